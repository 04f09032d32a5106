// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_drawable.h"

gchar *
prisel_drawable_refusal (gint32 drawable_id)
{
  gchar *name    = gimp_item_get_name (drawable_id);
  gchar *message = NULL;

  if (gimp_item_is_group (drawable_id))
    {
      message = g_strdup_printf ("\"%s\" is a layer group, whose pixels come "
                                 "from its layers: select one of its layers "
                                 "instead.", name);
    }
  else
    {
      /* A lock on any group above the layer locks its pixels too. */
      for (gint32 item = drawable_id; item > 0 && ! message;
           item = gimp_item_get_parent (item))
        if (gimp_item_get_lock_content (item))
          {
            gchar *group = gimp_item_get_name (item);

            message = item == drawable_id
                      ? g_strdup_printf ("The pixels of \"%s\" are locked: "
                                         "unlock them in the Layers dialog "
                                         "first.", name)
                      : g_strdup_printf ("The pixels of \"%s\" are locked by "
                                         "its layer group \"%s\": unlock them "
                                         "in the Layers dialog first.",
                                         name, group);
            g_free (group);
          }
    }

  g_free (name);
  return message;
}
