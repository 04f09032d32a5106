// SPDX-License-Identifier: GPL-3.0-or-later
/* What both GIMP 3 plug-ins share: their procedures' common registration,
 * the checks the drawables must pass, and the 8-bit rendering of a
 * drawable. */
#ifndef PRISEL_PLUGIN_H
#define PRISEL_PLUGIN_H

#include <libgimp/gimp.h>

/* An image procedure for an RGB drawable, in the menu Filters > Colors
 * under menu_label, with its documentation and the attribution (the texts
 * as they are shown: translated). */
GimpProcedure *prisel_image_procedure_new (GimpPlugIn       *plug_in,
                                           const gchar      *name,
                                           GimpRunImageFunc  run_func,
                                           const char       *menu_label,
                                           const char       *blurb,
                                           const char       *help);

/* Both plug-ins' GimpPlugInClass::set_i18n: the "prisel" domain, with the
 * catalogs in "locale" in the plug-in's own folder (plug-ins/prisel/locale,
 * plug-ins/prisel-auto/locale), in a profile as in the system's folder. */
gboolean prisel_set_i18n (GimpPlugIn   *plug_in,
                          const gchar  *procedure_name,
                          gchar       **gettext_domain,
                          gchar       **catalog_dir);

/* Why the drawables cannot be corrected (translated), or NULL: exactly one, and only the
 * pixels of an RGB layer that is not a group and whose pixels no lock (its
 * own or a group's) protects. */
const char *prisel_drawables_refusal (GimpDrawable **drawables);

/* The same, and the drawable must be one of image's. */
const char *prisel_drawables_refusal (GimpImage     *image,
                                      GimpDrawable **drawables);

/* The calling error that carries message. */
GimpValueArray *prisel_calling_error (GimpProcedure *procedure,
                                      const char    *message);

/* The format of the drawable's 8-bit rendering: R'G'B' or R'G'B'A u8 in
 * its colour space. */
const Babl *prisel_u8_format (GimpDrawable *drawable);

#endif
