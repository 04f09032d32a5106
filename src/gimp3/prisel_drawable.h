// SPDX-License-Identifier: GPL-3.0-or-later
/* What both GIMP 3 plug-ins ask of a drawable before touching it. */
#ifndef PRISEL_DRAWABLE_H
#define PRISEL_DRAWABLE_H

#include <libgimp/gimp.h>

/* Why the drawable cannot be corrected, or NULL: only the pixels of an RGB
 * layer that is not a group and whose pixels no lock (its own or a
 * group's) protects. */
static inline const char *
prisel_drawable_refusal (GimpDrawable *drawable)
{
  if (! GIMP_IS_LAYER (drawable) || ! gimp_drawable_is_rgb (drawable))
    return "Chromatic Aberration works on RGB layers only.";
  if (gimp_item_is_group (GIMP_ITEM (drawable)))
    return "Chromatic Aberration cannot change a layer group; pick one of its layers.";
  for (GimpItem *item = GIMP_ITEM (drawable); item; item = gimp_item_get_parent (item))
    if (gimp_item_get_lock_content (item))
      return "The layer's pixels are locked.";
  return NULL;
}

#endif
