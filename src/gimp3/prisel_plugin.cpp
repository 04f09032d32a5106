// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_plugin.h"

#include "prisel_i18n.h"
#include "prisel_strings.h"

// Gives image procedures a common frame and settles what a run must know before it reads pixels.
// The procedure is built first, and its caller may then add return values to it, as
// prisel_auto_create_procedure does. At run time the drawables pass the refusal checks; a text
// other than NULL goes to prisel_calling_error, and only after NULL is drawables[0] fit for
// prisel_u8_format.
GimpProcedure *
prisel_image_procedure_new (GimpPlugIn       *plug_in,
                            const gchar      *name,
                            GimpRunImageFunc  run_func,
                            const char       *menu_label,
                            const char       *blurb,
                            const char       *help)
{
  GimpProcedure *procedure;

  procedure = gimp_image_procedure_new (plug_in, name, GIMP_PDB_PROC_TYPE_PLUGIN,
                                        run_func, NULL, NULL);

  gimp_procedure_set_image_types (procedure, PRISEL_IMAGE_TYPES);
  // This only governs the menu entry; a call through the PDB bypasses it, so the run function
  // still has to check the drawables.
  gimp_procedure_set_sensitivity_mask (procedure, GIMP_PROCEDURE_SENSITIVE_DRAWABLE);
  gimp_procedure_set_menu_label (procedure, menu_label);
  gimp_procedure_add_menu_path (procedure, PRISEL_MENU_PATH);
  gimp_procedure_set_documentation (procedure, blurb, help, name);
  gimp_procedure_set_attribution (procedure, PRISEL_AUTHOR, PRISEL_COPYRIGHT, PRISEL_DATE);
  return procedure;
}

gboolean
prisel_set_i18n (GimpPlugIn   *plug_in,
                 const gchar  *procedure_name,
                 gchar       **gettext_domain,
                 gchar       **catalog_dir)
{
  (void) plug_in;
  (void) procedure_name;
  *gettext_domain = g_strdup (GETTEXT_PACKAGE);
  *catalog_dir    = g_strdup (PRISEL_CATALOG_FOLDER);
  return TRUE;
}

const char *
prisel_drawables_refusal (GimpDrawable **drawables)
{
  // Tested first, so that drawables[0] exists below: 0 or 2 drawables end here.
  if (gimp_core_object_array_get_length ((GObject **) drawables) != 1)
    return _(PRISEL_GIMP3_MSG_ONE_DRAWABLE);

  GimpDrawable *drawable = drawables[0];

  if (! GIMP_IS_LAYER (drawable) || ! gimp_drawable_is_rgb (drawable))
    return _(PRISEL_GIMP3_MSG_RGB_ONLY);
  if (gimp_item_is_group (GIMP_ITEM (drawable)))
    return _(PRISEL_GIMP3_MSG_GROUP);
  // Starts at the layer itself and climbs until there is no parent, so a lock on the outer of two
  // nested groups also refuses the layer.
  for (GimpItem *item = GIMP_ITEM (drawable); item; item = gimp_item_get_parent (item))
    if (gimp_item_get_lock_content (item))
      return _(PRISEL_GIMP3_MSG_LOCKED);
  return NULL;
}

const char *
prisel_drawables_refusal (GimpImage *image, GimpDrawable **drawables)
{
  // Any count but one skips the image comparison and is refused by the call below.
  if (gimp_core_object_array_get_length ((GObject **) drawables) == 1 &&
      gimp_image_get_id (gimp_item_get_image (GIMP_ITEM (drawables[0]))) !=
        gimp_image_get_id (image))
    return _(PRISEL_GIMP3_MSG_OTHER_IMAGE);
  return prisel_drawables_refusal (drawables);
}

GimpValueArray *
prisel_calling_error (GimpProcedure *procedure, const char *message)
{
  // The return values take ownership of the new GError, so the caller must not free it.
  return gimp_procedure_new_return_values (procedure, GIMP_PDB_CALLING_ERROR,
                                           g_error_new_literal (GIMP_PLUG_IN_ERROR, 0,
                                                                message));
}

const Babl *
prisel_u8_format (GimpDrawable *drawable)
{
  // Keeping the drawable's own space avoids a conversion to sRGB; a pixel takes 4 bytes with
  // alpha, else 3.
  return babl_format_with_space (gimp_drawable_has_alpha (drawable)
                                 ? "R'G'B'A u8" : "R'G'B' u8",
                                 babl_format_get_space (gimp_drawable_get_format (drawable)));
}
