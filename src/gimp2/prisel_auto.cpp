// SPDX-License-Identifier: GPL-3.0-or-later
/* Prisel Auto: measures the colour fringes of an RGB drawable and hands the
 * amounts to "Prisel".
 *
 * Interactive: the estimate is written into the settings "Prisel" keeps under
 * "prisel" (interpolation, saturation and preview toggle stay as stored) and
 * "Prisel" opens its dialog on them; a cancel puts the stored settings back.
 * An unreliable estimate is set all the same, after a box that says why it
 * is uncertain; when nothing could be measured, a box says so and the dialog
 * opens on the stored settings.
 * Non-interactive: a reliable estimate is applied with linear resampling;
 * otherwise the call fails and the image is left alone.  With last values
 * (Repeat): the same, resampled with the stored interpolation. */

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "prisel_drawable.h"
#include "prisel_estimate.h"
#include "prisel_locale.h"
#include "prisel/image.h"
#include "prisel_params.h"
#include "prisel_settings.h"
#include "prisel_strings.h"

static void query (void);
static void run   (const gchar      *name,
                   gint              nparams,
                   const GimpParam  *param,
                   gint             *nreturn_vals,
                   GimpParam       **return_vals);

const GimpPlugInInfo PLUG_IN_INFO =
{
  NULL,
  NULL,
  query,
  run,
};

static const GimpParamDef args[] =
{
  { GIMP_PDB_INT32,    (gchar *) "run_mode", (gchar *) PRISEL_GIMP2_RUN_MODE_BLURB },
  { GIMP_PDB_IMAGE,    (gchar *) "image",    (gchar *) PRISEL_GIMP2_IMAGE_BLURB },
  { GIMP_PDB_DRAWABLE, (gchar *) "drawable", (gchar *) PRISEL_GIMP2_DRAWABLE_BLURB },
};

static const GimpParamDef return_args[] =
{
  { GIMP_PDB_FLOAT, (gchar *) "blue",       (gchar *) PRISEL_BLUE_BLURB },
  { GIMP_PDB_FLOAT, (gchar *) "red",        (gchar *) PRISEL_RED_BLURB },
  { GIMP_PDB_FLOAT, (gchar *) "x_blue",     (gchar *) PRISEL_X_BLUE_BLURB },
  { GIMP_PDB_FLOAT, (gchar *) "x_red",      (gchar *) PRISEL_X_RED_BLURB },
  { GIMP_PDB_FLOAT, (gchar *) "y_blue",     (gchar *) PRISEL_Y_BLUE_BLURB },
  { GIMP_PDB_FLOAT, (gchar *) "y_red",      (gchar *) PRISEL_Y_RED_BLURB },
  { GIMP_PDB_FLOAT, (gchar *) "confidence", (gchar *) PRISEL_CONFIDENCE_BLURB },
};

static GimpParam values[1 + G_N_ELEMENTS (return_args)];

MAIN ()

static void
query (void)
{
  gimp_install_procedure (PRISEL_AUTO_PROC,
                          PRISEL_AUTO_BLURB,
                          PRISEL_AUTO_HELP,
                          PRISEL_AUTHOR,
                          PRISEL_COPYRIGHT,
                          PRISEL_DATE,
                          PRISEL_AUTO_MENU_LABEL,
                          PRISEL_IMAGE_TYPES,
                          GIMP_PLUGIN,
                          G_N_ELEMENTS (args), G_N_ELEMENTS (return_args),
                          args, return_args);

  gimp_plugin_menu_register (PRISEL_AUTO_PROC, PRISEL_MENU_PATH);

  prisel_register_domain ();
}

/* The estimate's amounts into *p, the rest as it is. */
static void
set_estimate (PriselParams *p, const prisel::EstimateResult &est)
{
  prisel::Correction c = prisel_correction_of (*p);

  prisel::apply_estimate (est, &c);
  prisel_set_correction (p, c);
}

/* The whole drawable's pixels. */
static prisel::Image
read_drawable (GimpDrawable *drawable)
{
  prisel::Image img (drawable->width, drawable->height, drawable->bpp);
  GimpPixelRgn  rgn;

  gimp_tile_cache_ntiles (drawable->width / gimp_tile_width () + 2);
  gimp_pixel_rgn_init (&rgn, drawable, 0, 0, drawable->width, drawable->height,
                       FALSE, FALSE);
  gimp_pixel_rgn_get_rect (&rgn, img.pixels.data (), 0, 0,
                           drawable->width, drawable->height);
  return img;
}

static GimpPDBStatusType
run_prisel (GimpRunMode         mode,
            gint32              image_id,
            gint32              drawable_id,
            const PriselParams &p)
{
  gint              nreturn = 0;
  GimpParam        *ret;
  GimpPDBStatusType status;

  ret = gimp_run_procedure (PRISEL_GIMP2_PROC, &nreturn,
                            GIMP_PDB_INT32,    (gint32) mode,
                            GIMP_PDB_IMAGE,    image_id,
                            GIMP_PDB_DRAWABLE, drawable_id,
                            GIMP_PDB_FLOAT,    p.blue,
                            GIMP_PDB_FLOAT,    p.red,
                            GIMP_PDB_INT8,     (guint8) p.interpolation,
                            GIMP_PDB_FLOAT,    p.x_blue,
                            GIMP_PDB_FLOAT,    p.x_red,
                            GIMP_PDB_FLOAT,    p.y_blue,
                            GIMP_PDB_FLOAT,    p.y_red,
                            GIMP_PDB_END);
  status = nreturn > 0 ? ret[0].data.d_status : GIMP_PDB_EXECUTION_ERROR;
  gimp_destroy_params (ret, nreturn);
  return status;
}

/* A box on the image window that the user closes before the dialog opens. */
static void
auto_message_box (const gchar *text)
{
  GtkWidget *box;

  gimp_ui_init ("prisel-auto", FALSE);
  box = gtk_message_dialog_new (NULL, GTK_DIALOG_MODAL, GTK_MESSAGE_WARNING,
                                GTK_BUTTONS_OK, "%s", text);
  gtk_window_set_title (GTK_WINDOW (box), _("Chromatic Aberration (Auto)"));
  gimp_window_set_transient (GTK_WINDOW (box));
  gtk_dialog_run (GTK_DIALOG (box));
  gtk_widget_destroy (box);
  while (gtk_events_pending ())
    gtk_main_iteration ();
}

static void
run (const gchar      *name,
     gint              nparams,
     const GimpParam  *param,
     gint             *nreturn_vals,
     GimpParam       **return_vals)
{
  GimpPDBStatusType     status = GIMP_PDB_SUCCESS;
  prisel::EstimateResult est;
  gchar                *message = NULL;  /* why it failed, kept for GIMP */

  *nreturn_vals = 1;
  *return_vals  = values;

  prisel_bind_own_catalogs ();

  if (std::strcmp (name, PRISEL_AUTO_PROC) != 0 || nparams < 3)
    status = GIMP_PDB_CALLING_ERROR;

  const GimpRunMode run_mode = status == GIMP_PDB_SUCCESS
                               ? (GimpRunMode) param[0].data.d_int32
                               : GIMP_RUN_NONINTERACTIVE;
  const gint32 image_id    = status == GIMP_PDB_SUCCESS ? param[1].data.d_image : -1;
  const gint32 drawable_id = status == GIMP_PDB_SUCCESS ? param[2].data.d_drawable : -1;

  if (status == GIMP_PDB_SUCCESS &&
      (! gimp_item_is_valid (drawable_id) || ! gimp_drawable_is_rgb (drawable_id)))
    status = GIMP_PDB_CALLING_ERROR;

  /* As "Prisel" refuses them, before anything is measured or stored. */
  if (status == GIMP_PDB_SUCCESS &&
      (message = prisel_drawable_refusal (drawable_id)))
    status = GIMP_PDB_EXECUTION_ERROR;

  /* A selection that misses the layer leaves nothing to correct. */
  gint x, y, width, height;
  const gboolean touched =
    status == GIMP_PDB_SUCCESS &&
    gimp_drawable_mask_intersect (drawable_id, &x, &y, &width, &height);

  if (touched)
    {
      GimpDrawable *drawable = gimp_drawable_get (drawable_id);

      if (drawable->bpp != 3 && drawable->bpp != 4)
        status = GIMP_PDB_CALLING_ERROR;
      else
        {
          gimp_progress_init (_(PRISEL_MSG_MEASURING));
          est = prisel::estimate (read_drawable (drawable));
          /* Ended, so that a message goes to its own box rather than to
           * the progress's status bar. */
          gimp_progress_end ();
        }
      gimp_drawable_detach (drawable);
    }

  if (touched && status == GIMP_PDB_SUCCESS)
    {
      if (run_mode == GIMP_RUN_INTERACTIVE)
        {
          const std::vector<guint8> before = prisel_stored_blob ();

          if (est.measured)
            {
              PriselParams p = prisel_settings_from (before);
              set_estimate (&p, est);
              gimp_procedural_db_set_data (PRISEL_DATA_KEY, &p, PRISEL_PARAMS_SIZE);
            }
          /* The amounts the image does not show, which the estimate
           * leaves at 0. */
          static const char *const names[] = { N_ ("blue"), N_ ("red"), N_ ("x blue"),
                                               N_ ("x red"), N_ ("y blue"), N_ ("y red") };
          std::string unmeasured;
          for (int i = 0; est.measured && i < prisel::AMOUNT_COUNT; i++)
            if (! est.amount_measured[i])
              unmeasured += std::string (unmeasured.empty () ? "" : ", ") + _(names[i]);
          if (! unmeasured.empty ())
            unmeasured = std::string (_("\n\nNot measured (the image has no structure that "
                                        "shows them), left at 0: ")) + unmeasured + ".";
          if (! est.reliable || ! unmeasured.empty ())
            {
              gchar *text = est.measured
                ? (est.reliable
                   ? g_strdup_printf (_("The dialog opens set to the measured "
                                        "amounts.%s"), unmeasured.c_str ())
                   : g_strdup_printf (_("The colour fringes of this image could be "
                                        "measured only roughly: %s.\n\nThe dialog "
                                        "opens set to this estimate: check it in the "
                                        "preview before you press OK.%s"),
                                      est.reason.c_str (), unmeasured.c_str ()))
                : g_strdup_printf (_("Nothing could be measured in this image: "
                                     "%s.\n\nThe dialog opens on your last "
                                     "settings."),
                                   est.reason.c_str ());
              auto_message_box (text);
              g_free (text);
            }

          status = run_prisel (GIMP_RUN_INTERACTIVE, image_id, drawable_id,
                               prisel_settings_from (prisel_stored_blob ()));

          if (status != GIMP_PDB_SUCCESS && est.measured)
            {
              /* Put back what was stored; with nothing stored before, the
               * defaults are what "Prisel" would have used. */
              if (before.empty ())
                gimp_procedural_db_set_data (PRISEL_DATA_KEY, &prisel_params_default,
                                             PRISEL_PARAMS_SIZE);
              else
                gimp_procedural_db_set_data (PRISEL_DATA_KEY, before.data (),
                                             before.size ());
            }
        }
      else if (est.reliable)
        {
          /* Repeat (Ctrl+F) resamples as last confirmed in the dialog. */
          PriselParams p = prisel_params_default;
          p.interpolation = run_mode == GIMP_RUN_WITH_LAST_VALS
                            ? prisel_settings_from (prisel_stored_blob ()).interpolation
                            : PRISEL_INTERP_LINEAR;
          set_estimate (&p, est);
          status = run_prisel (GIMP_RUN_NONINTERACTIVE, image_id, drawable_id, p);
        }
      else
        {
          /* Why, for the caller: GIMP shows it instead of "failed". */
          status  = GIMP_PDB_EXECUTION_ERROR;
          message = g_strdup_printf ("The colour fringes cannot be measured "
                                     "reliably (%s); confidence %.2f.  Nothing "
                                     "was changed.",
                                     est.reason.empty () ? "not enough sharp detail"
                                                         : est.reason.c_str (),
                                     est.confidence);
        }
    }

  values[0].type          = GIMP_PDB_STATUS;
  values[0].data.d_status = status;

  if (message)
    {
      /* GIMP shows a failed filter's message string. */
      values[1].type          = GIMP_PDB_STRING;
      values[1].data.d_string = message;
      *nreturn_vals = 2;
    }
  else if (status == GIMP_PDB_SUCCESS || status == GIMP_PDB_CANCEL ||
           status == GIMP_PDB_EXECUTION_ERROR)
    {
      const gdouble out[] = { est.blue, est.red, est.x_blue, est.x_red,
                              est.y_blue, est.y_red, est.confidence };
      for (gsize i = 0; i < G_N_ELEMENTS (out); i++)
        {
          values[1 + i].type         = GIMP_PDB_FLOAT;
          values[1 + i].data.d_float = out[i];
        }
      *nreturn_vals = G_N_ELEMENTS (values);
    }
}
