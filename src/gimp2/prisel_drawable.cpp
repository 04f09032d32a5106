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

gchar *
prisel_drawable_call_refusal (gint32 image_id, gint32 drawable_id)
{
  gchar *name    = gimp_item_get_name (drawable_id);
  gchar *message = NULL;

  if (gimp_item_get_image (drawable_id) != image_id)
    message = g_strdup_printf ("\"%s\" belongs to another image than the "
                               "one the call names: pass its own image.", name);
  else if (gimp_item_is_layer_mask (drawable_id))
    message = g_strdup_printf ("\"%s\" is a layer mask: Chromatic Aberration "
                               "corrects the colours of an RGB layer; select "
                               "the layer itself.", name);
  else if (gimp_item_is_channel (drawable_id))
    message = g_strdup_printf ("\"%s\" is a channel: Chromatic Aberration "
                               "corrects the colours of an RGB layer.", name);
  else if (gimp_drawable_is_indexed (drawable_id))
    message = g_strdup_printf ("\"%s\" is in an indexed image: convert the "
                               "image to RGB first (Image > Mode > RGB).", name);
  else if (gimp_drawable_is_gray (drawable_id))
    message = g_strdup_printf ("\"%s\" is in a grayscale image: convert the "
                               "image to RGB first (Image > Mode > RGB).", name);
  else if (! gimp_drawable_is_rgb (drawable_id))
    message = g_strdup_printf ("\"%s\" is not an RGB layer: Chromatic "
                               "Aberration corrects RGB layers only.", name);

  g_free (name);
  return message;
}
