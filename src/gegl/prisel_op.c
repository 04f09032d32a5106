// SPDX-License-Identifier: GPL-3.0-or-later
/* prisel:chromatic-aberration, the correction as a GEGL operation, so that
 * GIMP 3 can keep it as a non-destructive filter of a layer.  The pixels are
 * the engine's (prisel_op_process.cpp). */

/* The package's text domain: GEGL's enum macros look the modes' labels up
 * in it (dgettext); the property labels and descriptions go in as they
 * are. */
#define GETTEXT_PACKAGE "prisel"
#include <glib/gi18n-lib.h>

#include "prisel_strings.h"

#ifdef GEGL_PROPERTIES

/* The interpolation modes' table, as GEGL's enum lines: each mode's value
 * is its place in the table, which is its PRISEL_INTERP_* value. */
#define PRISEL_GEGL_ENUM_VALUE(id, value, nick, label) \
  enum_value (PRISEL_INTERPOLATION_##id, nick, label)
// GEGL's gegl-op.h includes this source again, under the name in GEGL_OP_C_SOURCE, with
// GEGL_PROPERTIES defined, and expands these declarations into the enum type, the property fields
// and their registration; the #else half holds the callbacks. prepare settles one pixel format for
// both pads, the two area callbacks tell GEGL which input to have ready and which output to
// recompute, and process hands the rectangle to the engine. The callbacks keep no state between
// calls: those that need the amounts read them afresh from the properties through params_of.
enum_start (prisel_interpolation)
  PRISEL_INTERPOLATIONS (PRISEL_GEGL_ENUM_VALUE)
enum_end (PriselInterpolation)

property_double (blue, PRISEL_GEGL_BLUE_LABEL, 0.0)
  description (PRISEL_GEGL_BLUE_BLURB)
  value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
  ui_range (-10.0, 10.0)
  ui_steps (0.1, 0.5)
  ui_digits (2)

property_double (red, PRISEL_GEGL_RED_LABEL, 0.0)
  description (PRISEL_GEGL_RED_BLURB)
  value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
  ui_range (-10.0, 10.0)
  ui_steps (0.1, 0.5)
  ui_digits (2)

property_enum (interpolation, PRISEL_GEGL_INTERPOLATION_LABEL, PriselInterpolation,
               prisel_interpolation, PRISEL_INTERPOLATION_LINEAR)
  description (PRISEL_GEGL_INTERPOLATION_BLURB)

property_double (x_blue, PRISEL_GEGL_X_BLUE_LABEL, 0.0)
  description (PRISEL_GEGL_X_BLUE_BLURB)
  value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
  ui_range (-10.0, 10.0)
  ui_steps (0.1, 0.5)
  ui_digits (2)

property_double (x_red, PRISEL_GEGL_X_RED_LABEL, 0.0)
  description (PRISEL_GEGL_X_RED_BLURB)
  value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
  ui_range (-10.0, 10.0)
  ui_steps (0.1, 0.5)
  ui_digits (2)

property_double (y_blue, PRISEL_GEGL_Y_BLUE_LABEL, 0.0)
  description (PRISEL_GEGL_Y_BLUE_BLURB)
  value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
  ui_range (-10.0, 10.0)
  ui_steps (0.1, 0.5)
  ui_digits (2)

property_double (y_red, PRISEL_GEGL_Y_RED_LABEL, 0.0)
  description (PRISEL_GEGL_Y_RED_BLURB)
  value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
  ui_range (-10.0, 10.0)
  ui_steps (0.1, 0.5)
  ui_digits (2)

property_double (r2_blue, PRISEL_GEGL_R2_BLUE_LABEL, 0.0)
  description (PRISEL_GEGL_R2_BLUE_BLURB)
  value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
  ui_range (-10.0, 10.0)
  ui_steps (0.1, 0.5)
  ui_digits (2)

property_double (r2_red, PRISEL_GEGL_R2_RED_LABEL, 0.0)
  description (PRISEL_GEGL_R2_RED_BLURB)
  value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
  ui_range (-10.0, 10.0)
  ui_steps (0.1, 0.5)
  ui_digits (2)

property_double (r3_blue, PRISEL_GEGL_R3_BLUE_LABEL, 0.0)
  description (PRISEL_GEGL_R3_BLUE_BLURB)
  value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
  ui_range (-10.0, 10.0)
  ui_steps (0.1, 0.5)
  ui_digits (2)

property_double (r3_red, PRISEL_GEGL_R3_RED_LABEL, 0.0)
  description (PRISEL_GEGL_R3_RED_BLURB)
  value_range (-G_MAXDOUBLE, G_MAXDOUBLE)
  ui_range (-10.0, 10.0)
  ui_steps (0.1, 0.5)
  ui_digits (2)

#else

#define GEGL_OP_FILTER
#define GEGL_OP_NAME     prisel_op
#define GEGL_OP_C_SOURCE prisel_op.c

#include "gegl-op.h"

#include "prisel_op.h"

#define PRISEL_SAME_VALUE(id, value, nick, label) \
  G_STATIC_ASSERT ((int) PRISEL_INTERPOLATION_##id == (int) (value));
PRISEL_INTERPOLATIONS (PRISEL_SAME_VALUE)
#undef PRISEL_SAME_VALUE

/* The properties as the engine's correction: each amount of the model is
 * the property of its name. */
static PriselCorrection
params_of (GeglOperation *operation)
{
  GeglProperties  *o = GEGL_PROPERTIES (operation);
  // Zeroed first, so that a field the lines below do not set reaches the engine as 0 and not as
  // stack garbage.
  PriselCorrection c = { 0 };

// An amount in PRISEL_AMOUNTS without a property of the same name fails to compile here. The
// reverse goes unnoticed: a property missing from that list compiles and shows, but never reaches
// the engine.
#define PRISEL_AMOUNT_OF(name, channel, field) c.channel.field = o->name;
  PRISEL_AMOUNTS (PRISEL_AMOUNT_OF)
#undef PRISEL_AMOUNT_OF
  c.interpolation = (int32_t) o->interpolation;
  return c;
}

static void
prepare (GeglOperation *operation)
{
  // The source format is NULL while nothing is connected; prisel_op_format then answers with RGBA
  // float.
  const Babl *format =
    prisel_op_format (gegl_operation_get_source_format (operation, "input"));

  // Both pads must carry the same format: process passes the engine a single one, with which it
  // reads the input and writes the output.
  gegl_operation_set_format (operation, "input", format);
  gegl_operation_set_format (operation, "output", format);
}

// Red and blue are sampled away from their own position, so the input needed is usually larger
// than roi. The area is worked out relative to the layer: with bbox->x at 100, a roi starting at
// 150 is column 50 there, and 100 is added back to the result.
static GeglRectangle
get_required_for_output (GeglOperation       *operation,
                         const gchar         *input_pad,
                         const GeglRectangle *roi)
{
  const GeglRectangle *bbox =
    gegl_operation_source_get_bounding_box (operation, "input");
  PriselCorrection p = params_of (operation);

  (void) input_pad;
  // Without a bounding box there is no centre to measure displacements from, so the request passes
  // through unchanged.
  if (! bbox)
    return *roi;
  return prisel_op_required (bbox, &p, roi);
}

/* The centre is the layer's, and a change anywhere can move what any output
 * pixel samples: the whole layer. */
static GeglRectangle
get_invalidated_by_change (GeglOperation       *operation,
                           const gchar         *input_pad,
                           const GeglRectangle *input_region)
{
  const GeglRectangle *bbox =
    gegl_operation_source_get_bounding_box (operation, "input");

  (void) input_pad;
  return bbox ? *bbox : *input_region;
}

// GEGL may split the output and run this on several threads at once, so the amounts are a local
// copy. The centre comes from bbox, not from roi, which lets separately corrected pieces meet
// without a seam.
static gboolean
process (GeglOperation       *operation,
         GeglBuffer          *input,
         GeglBuffer          *output,
         const GeglRectangle *roi,
         gint                 level)
{
  const GeglRectangle *bbox =
    gegl_operation_source_get_bounding_box (operation, "input");
  PriselCorrection p = params_of (operation);

  // The amounts go in at full-resolution scale and prisel_op_process divides them by 2^level: at
  // level 2, a shift of 8 pixels becomes 2. They must not be scaled here as well.
  return prisel_op_process (input, output, bbox, &p,
                            gegl_operation_get_format (operation, "output"),
                            roi, level);
}

static void
gegl_op_class_init (GeglOpClass *klass)
{
  GeglOperationClass       *operation_class = GEGL_OPERATION_CLASS (klass);
  GeglOperationFilterClass *filter_class    = GEGL_OPERATION_FILTER_CLASS (klass);

  // Callbacks not set here stay the filter class's own, among them the bounding box: the output
  // covers the same area as the input.
  operation_class->prepare                   = prepare;
  operation_class->get_required_for_output   = get_required_for_output;
  operation_class->get_invalidated_by_change = get_invalidated_by_change;
  // Holds only as long as process writes no shared data.
  operation_class->threaded                  = TRUE;
  filter_class->process                      = process;

  // The key and value pairs are read up to the closing NULL, which must stay last.
  gegl_operation_class_set_keys (operation_class,
    "name",        PRISEL_GEGL_OP,
    "title",       PRISEL_TITLE,
    "categories",  PRISEL_GEGL_CATEGORIES,
    "description", PRISEL_GEGL_DESCRIPTION,
    NULL);
}

#endif
