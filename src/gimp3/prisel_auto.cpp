// SPDX-License-Identifier: GPL-3.0-or-later
/* Prisel Auto for GIMP 3: measures the colour fringes of an RGB layer and
 * hands the amounts to plug-in-prisel.
 *
 * Interactive: GIMP 3 opens a procedure's dialog on its last values, which
 * libgimp keeps with the image (a parasite) and, for other images, in the
 * profile; the arguments of an interactive call do not count.  So the
 * estimate is written into those last values for this image (the
 * interpolation, the saturation and the preview switch stay as they were)
 * and plug-in-prisel runs interactively; a cancel puts the image's last
 * values back.  An uncertain estimate is set all the same, after a message
 * that says why; when nothing could be measured the dialog opens unchanged.
 * Non-interactive: a reliable estimate is applied with linear resampling;
 * otherwise the call fails and the image is left alone.  With last values
 * (Repeat): plug-in-prisel runs on its last values (interpolation and
 * filter switch) with the new estimate. */

#include <cstdint>
#include <cstring>
#include <string>

#include <libgimp/gimp.h>

#include "prisel_estimate.h"
#include "prisel_i18n.h"
#include "prisel/image.h"
#include "prisel_plugin.h"
#include "prisel_strings.h"

/* Where libgimp 3.0 keeps plug-in-prisel's last values: on the image, and in
 * the profile's plug-in-settings folder. */
#define LAST_VALUES_PARASITE "GimpProcedureConfigRun-" PRISEL_PROC "-last"
#define LAST_VALUES_FILE     "GimpProcedureConfigRun-" PRISEL_PROC ".last"

G_BEGIN_DECLS
#define PRISEL_AUTO_TYPE (prisel_auto_get_type ())
G_DECLARE_FINAL_TYPE (PriselAuto, prisel_auto, PRISEL, AUTO, GimpPlugIn)
G_END_DECLS

struct _PriselAuto
{
  GimpPlugIn parent_instance;
};

G_DEFINE_TYPE (PriselAuto, prisel_auto, GIMP_TYPE_PLUG_IN)

GIMP_MAIN (PRISEL_AUTO_TYPE)

static const char *const AMOUNTS[] = { "blue", "red", "x-blue", "x-red", "y-blue", "y-red" };

static GimpValueArray *prisel_auto_run (GimpProcedure        *procedure,
                                        GimpRunMode           run_mode,
                                        GimpImage            *image,
                                        GimpDrawable        **drawables,
                                        GimpProcedureConfig  *config,
                                        gpointer              run_data);

static GList *
prisel_auto_query_procedures (GimpPlugIn *plug_in)
{
  (void) plug_in;
  return g_list_append (NULL, g_strdup (PRISEL_AUTO_PROC));
}

static GimpProcedure *
prisel_auto_create_procedure (GimpPlugIn  *plug_in,
                              const gchar *name)
{
  const char *const blurbs[] = {
    _(PRISEL_BLUE_BLURB),   _(PRISEL_RED_BLURB),    _(PRISEL_X_BLUE_BLURB),
    _(PRISEL_X_RED_BLURB),  _(PRISEL_Y_BLUE_BLURB), _(PRISEL_Y_RED_BLURB),
  };
  GimpProcedure *procedure;

  if (g_strcmp0 (name, PRISEL_AUTO_PROC) != 0)
    return NULL;

  procedure = prisel_image_procedure_new (plug_in, name, prisel_auto_run,
                                          _(PRISEL_AUTO_MENU_LABEL), _(PRISEL_AUTO_BLURB),
                                          _(PRISEL_AUTO_HELP));

  for (int i = 0; i < 6; i++)
    gimp_procedure_add_double_return_value (procedure, AMOUNTS[i], AMOUNTS[i], blurbs[i],
                                            -G_MAXDOUBLE, G_MAXDOUBLE, 0.0,
                                            G_PARAM_READWRITE);
  gimp_procedure_add_double_return_value (procedure, "confidence", _("Confidence"),
                                          _(PRISEL_CONFIDENCE_BLURB),
                                          0.0, 1.0, 0.0, G_PARAM_READWRITE);
  return procedure;
}

static void
prisel_auto_class_init (PriselAutoClass *klass)
{
  GimpPlugInClass *plug_in_class = GIMP_PLUG_IN_CLASS (klass);

  plug_in_class->query_procedures = prisel_auto_query_procedures;
  plug_in_class->create_procedure = prisel_auto_create_procedure;
  plug_in_class->set_i18n         = prisel_set_i18n;
}

static void
prisel_auto_init (PriselAuto *self)
{
  (void) self;
}

/* The drawable's 8-bit rendering, as the estimator reads it. */
static prisel::Image
read_drawable (GimpDrawable *drawable)
{
  const Babl *format = prisel_u8_format (drawable);
  const int   bpp    = babl_format_get_n_components (format);
  prisel::Image img (gimp_drawable_get_width (drawable),
                     gimp_drawable_get_height (drawable), bpp);
  GeglBuffer *buffer = gimp_drawable_get_buffer (drawable);

  gegl_buffer_get (buffer, GEGL_RECTANGLE (0, 0, img.width, img.height), 1.0, format,
                   img.pixels.data (), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  g_object_unref (buffer);
  return img;
}

/* plug-in-prisel's last values as GimpConfig text: the image's, else the
 * profile's, else none. */
static std::string
last_values (GimpImage *image)
{
  std::string   text;
  GimpParasite *parasite = gimp_image_get_parasite (image, LAST_VALUES_PARASITE);

  if (parasite)
    {
      guint32       size = 0;
      const char   *data = (const char *) gimp_parasite_get_data (parasite, &size);
      text.assign (data, strnlen (data, size));
      gimp_parasite_free (parasite);
      return text;
    }
  gchar *path = g_build_filename (gimp_directory (), "plug-in-settings", LAST_VALUES_FILE,
                                  NULL);
  gchar *contents = NULL;
  if (g_file_get_contents (path, &contents, NULL, NULL))
    text = contents;
  g_free (contents);
  g_free (path);
  return text;
}

/* text with each amount's line "(name value)" set to the estimate's; the
 * other settings stay. */
static std::string
with_amounts (const std::string &text, const double values[6])
{
  std::string out;
  bool        done[6] = {};
  gchar     **lines   = g_strsplit (text.c_str (), "\n", -1);

  for (gchar **l = lines; *l; l++)
    {
      std::string line = *l;
      for (int i = 0; i < 6; i++)
        if (line.rfind (std::string ("(") + AMOUNTS[i] + " ", 0) == 0)
          {
            char buf[G_ASCII_DTOSTR_BUF_SIZE];
            line = std::string ("(") + AMOUNTS[i] + " " +
                   g_ascii_dtostr (buf, sizeof buf, values[i]) + ")";
            done[i] = true;
          }
      if (! line.empty () && line[0] != '#')
        out += line + "\n";
    }
  g_strfreev (lines);
  for (int i = 0; i < 6; i++)
    if (! done[i])
      {
        char buf[G_ASCII_DTOSTR_BUF_SIZE];
        out += std::string ("(") + AMOUNTS[i] + " " +
               g_ascii_dtostr (buf, sizeof buf, values[i]) + ")\n";
      }
  return out;
}

/* Sets the amounts in plug-in-prisel's last values for the image. */
static void
set_last_amounts (GimpImage *image, const double values[6])
{
  const std::string text = with_amounts (last_values (image), values);
  GimpParasite *p = gimp_parasite_new (LAST_VALUES_PARASITE, GIMP_PARASITE_PERSISTENT,
                                       text.size () + 1, text.c_str ());
  gimp_image_attach_parasite (image, p);
  gimp_parasite_free (p);
}

/* Runs plug-in-prisel on the drawable; non-interactively with the given
 * amounts and linear resampling. */
static GimpPDBStatusType
run_prisel (GimpRunMode run_mode, GimpImage *image, GimpDrawable *drawable,
            const double values[6], GError **error)
{
  GimpProcedure       *procedure = gimp_pdb_lookup_procedure (gimp_get_pdb (), PRISEL_PROC);
  GimpProcedureConfig *config;
  GimpValueArray      *result;
  GimpPDBStatusType    status;
  GimpDrawable        *drawables[] = { drawable, NULL };

  if (! procedure)
    {
      g_set_error (error, GIMP_PLUG_IN_ERROR, 0, _("%s is not installed."), PRISEL_PROC);
      return GIMP_PDB_EXECUTION_ERROR;
    }
  config = gimp_procedure_create_config (procedure);
  g_object_set (config, "run-mode", run_mode, "image", image, "drawables", drawables, NULL);
  if (run_mode == GIMP_RUN_NONINTERACTIVE)
    {
      for (int i = 0; i < 6; i++)
        g_object_set (config, AMOUNTS[i], values[i], NULL);
      g_object_set (config, "interpolation", "linear", NULL);
    }
  result = gimp_procedure_run_config (procedure, config);
  status = (GimpPDBStatusType) GIMP_VALUES_GET_ENUM (result, 0);
  if (status != GIMP_PDB_SUCCESS && status != GIMP_PDB_CANCEL)
    g_set_error (error, GIMP_PLUG_IN_ERROR, 0, _("%s failed: %s"), PRISEL_PROC,
                 gimp_pdb_get_last_error (gimp_get_pdb ()));
  gimp_value_array_unref (result);
  g_object_unref (config);
  return status;
}

static GimpValueArray *
prisel_auto_run (GimpProcedure        *procedure,
                 GimpRunMode           run_mode,
                 GimpImage            *image,
                 GimpDrawable        **drawables,
                 GimpProcedureConfig  *config,
                 gpointer              run_data)
{
  GimpDrawable          *drawable;
  const char            *refusal;
  prisel::EstimateResult est;
  GimpPDBStatusType      status;
  GError                *error = NULL;

  (void) config;
  (void) run_data;
  gegl_init (NULL, NULL);

  refusal = prisel_drawables_refusal (drawables);
  if (refusal)
    return prisel_calling_error (procedure, refusal);
  drawable = drawables[0];

  gimp_progress_init (_(PRISEL_MSG_MEASURING));
  est = prisel::estimate (read_drawable (drawable));
  /* Ended, so that a message goes to its own box rather than to the
   * progress's status bar. */
  gimp_progress_end ();

  const double values[6] = { est.blue, est.red, est.x_blue, est.x_red, est.y_blue, est.y_red };
  const std::string why = est.reason.empty () ? _("not enough sharp detail") : est.reason;
  /* The amounts the image does not show, which the estimate leaves at 0. */
  std::string unmeasured;
  for (int i = 0; est.measured && i < 6; i++)
    if (! est.amount_measured[i])
      unmeasured += std::string (unmeasured.empty () ? "" : ", ") + AMOUNTS[i];
  const std::string unmeasured_text = unmeasured.empty ()
    ? std::string ()
    : std::string (_("\n\nNot measured (the image has no structure that shows them), left at 0: "))
      + unmeasured + ".";
  const std::string note_text = est.note.empty ()
    ? std::string ()
    : std::string (_("\n\nNote: ")) + est.note + ".";

  if (run_mode == GIMP_RUN_INTERACTIVE)
    {
      GimpParasite *before = gimp_image_get_parasite (image, LAST_VALUES_PARASITE);

      /* A measured estimate is set, reliable or not; an uncertain one after
       * a message that says why. */
      if (est.measured)
        set_last_amounts (image, values);
      if (! est.reliable || ! unmeasured.empty () || ! est.note.empty ())
        {
          gchar *text = ! est.measured
            ? g_strdup_printf (_("Nothing could be measured in this image (%s).  The dialog "
                                 "opens on your last settings."), why.c_str ())
            : est.reliable
            ? g_strdup_printf (_("The dialog opens set to the measured amounts.%s%s"),
                               note_text.c_str (), unmeasured_text.c_str ())
            : g_strdup_printf (_("The colour fringes of this image could be measured only "
                                 "roughly (%s).  The dialog opens set to this estimate: check "
                                 "it in the preview before you press OK.%s%s"),
                               why.c_str (), note_text.c_str (), unmeasured_text.c_str ());
          gimp_message (text);
          g_free (text);
        }

      status = run_prisel (GIMP_RUN_INTERACTIVE, image, drawable, values, &error);

      if (status != GIMP_PDB_SUCCESS && est.measured)
        {
          /* The image's last values as they were. */
          if (before)
            gimp_image_attach_parasite (image, before);
          else
            gimp_image_detach_parasite (image, LAST_VALUES_PARASITE);
        }
      if (before)
        gimp_parasite_free (before);
    }
  else if (est.reliable && run_mode == GIMP_RUN_WITH_LAST_VALS)
    {
      /* Repeat: plug-in-prisel on its last values (the interpolation and
       * the filter switch last confirmed) with the new estimate. */
      set_last_amounts (image, values);
      status = run_prisel (GIMP_RUN_WITH_LAST_VALS, image, drawable, values, &error);
    }
  else if (est.reliable)
    {
      status = run_prisel (GIMP_RUN_NONINTERACTIVE, image, drawable, values, &error);
    }
  else
    {
      status = GIMP_PDB_EXECUTION_ERROR;
      error  = g_error_new (GIMP_PLUG_IN_ERROR, 0,
                            _("The colour fringes cannot be measured reliably (%s); "
                              "confidence %.2f.  Nothing was changed."),
                            why.c_str (), est.confidence);
    }

  GimpValueArray *result = gimp_procedure_new_return_values (procedure, status, error);
  if (status == GIMP_PDB_SUCCESS)
    {
      for (int i = 0; i < 6; i++)
        GIMP_VALUES_SET_DOUBLE (result, 1 + i, values[i]);
      GIMP_VALUES_SET_DOUBLE (result, 7, CLAMP (est.confidence, 0.0, 1.0));
    }
  return result;
}
