// SPDX-License-Identifier: GPL-3.0-or-later
/* Whether a drawable's pixels can be corrected, for both plug-ins. */
#ifndef PRISEL_DRAWABLE_H
#define PRISEL_DRAWABLE_H

#include <libgimp/gimp.h>

/* NULL when the drawable's pixels may be changed; otherwise why not, as a
 * message for the user (newly allocated): a layer group, or pixels locked on
 * the layer or on a group holding it. */
gchar *prisel_drawable_refusal (gint32 drawable_id);

/* NULL when the call names an RGB layer of its own image; otherwise why the
 * call is wrong, as a message for the user (newly allocated): a drawable of
 * another image, a layer mask, a channel, a layer of an indexed or a
 * grayscale image. */
gchar *prisel_drawable_call_refusal (gint32 image_id, gint32 drawable_id);

#endif
