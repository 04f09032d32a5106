// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_drawable.h"

#include "prisel_i18n.h"
#include "prisel_strings.h"

// Decides whether a drawable can be worked on and words the reason when it cannot. Both functions
// fetch the item's name for the message, let the first matching check write it, and free the name;
// the caller frees a non-NULL result with g_free.
gchar *
prisel_drawable_refusal (gint32 drawable_id)
{
  gchar *name    = gimp_item_get_name (drawable_id);
  gchar *message = NULL;

  if (gimp_item_is_group (drawable_id))
    {
      message = g_strdup_printf (_(PRISEL_GIMP2_MSG_GROUP), name);
    }
  else
    {
      /* A lock on any group above the layer locks its pixels too. */
      for (gint32 item = drawable_id; item > 0 && ! message;
           item = gimp_item_get_parent (item))
        if (gimp_item_get_lock_content (item))
          {
            gchar *group = gimp_item_get_name (item);

            // The walk goes upwards and stops at the first lock: for a layer in group A inside
            // locked group B, the message names the layer and B.
            message = item == drawable_id
                      ? g_strdup_printf (_(PRISEL_GIMP2_MSG_LOCKED), name)
                      : g_strdup_printf (_(PRISEL_GIMP2_MSG_GROUP_LOCKED), name, group);
            g_free (group);
          }
    }

  g_free (name);
  return message;
}

// The order of the tests picks the wording: a layer mask also counts as a channel, and both are
// grayscale drawables, so the narrower tests come first.
gchar *
prisel_drawable_call_refusal (gint32 image_id, gint32 drawable_id)
{
  gchar *name    = gimp_item_get_name (drawable_id);
  gchar *message = NULL;

  if (gimp_item_get_image (drawable_id) != image_id)
    message = g_strdup_printf (_(PRISEL_GIMP2_MSG_OTHER_IMAGE), name);
  else if (gimp_item_is_layer_mask (drawable_id))
    message = g_strdup_printf (_(PRISEL_GIMP2_MSG_LAYER_MASK), name);
  else if (gimp_item_is_channel (drawable_id))
    message = g_strdup_printf (_(PRISEL_GIMP2_MSG_CHANNEL), name);
  else if (gimp_drawable_is_indexed (drawable_id))
    message = g_strdup_printf (_(PRISEL_GIMP2_MSG_INDEXED), name);
  else if (gimp_drawable_is_gray (drawable_id))
    message = g_strdup_printf (_(PRISEL_GIMP2_MSG_GRAY), name);
  else if (! gimp_drawable_is_rgb (drawable_id))
    message = g_strdup_printf (_(PRISEL_GIMP2_MSG_NOT_RGB), name);

  g_free (name);
  return message;
}
