// SPDX-License-Identifier: GPL-3.0-or-later
/* Prisel: a GIMP filter that corrects lateral chromatic aberration by
 * scaling and shifting the red and blue channels of an RGB drawable.
 *
 * The module, in order: settings record and registration, the preview
 * handler, the run entry with the dialog, and the help callback.  The
 * pixels go to and from the engine in prisel_pixels.cpp. */

#include <cstring>
#include <memory>
#include <vector>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>
#include <X11/Xlib.h>

#include "prisel_args.h"
#include "prisel_drawable.h"
#include "prisel_gimp2_blurb.h"
#include "prisel_locale.h"
#include "prisel_params.h"
#include "prisel_pixels.h"
#include "prisel_settings.h"
#include "prisel_strings.h"

static void     query          (void);
static void     run            (const gchar      *name,
                                gint              nparams,
                                const GimpParam  *param,
                                gint             *nreturn_vals,
                                GimpParam       **return_vals);
static gboolean prisel_dialog  (GimpDrawable     *drawable,
                                PriselPixels     *pixels,
                                PriselParams     *params);
static void     preview_update (GimpPreview      *preview,
                                gpointer          data);
static void     prisel_help    (const gchar      *help_id,
                                gpointer          help_data);

const GimpPlugInInfo PLUG_IN_INFO =
{
  NULL,  /* init_proc  */
  NULL,  /* quit_proc  */
  query, /* query_proc */
  run,   /* run_proc   */
};

static const GimpParamDef args[] =
{
  { GIMP_PDB_INT32,    (gchar *) "run_mode",      (gchar *) PRISEL_GIMP2_RUN_MODE_BLURB },
  { GIMP_PDB_IMAGE,    (gchar *) "image",         (gchar *) PRISEL_GIMP2_IMAGE_BLURB },
  { GIMP_PDB_DRAWABLE, (gchar *) "drawable",      (gchar *) PRISEL_GIMP2_DRAWABLE_BLURB },
  { GIMP_PDB_FLOAT,    (gchar *) "blue",          (gchar *) PRISEL_BLUE_BLURB },
  { GIMP_PDB_FLOAT,    (gchar *) "red",           (gchar *) PRISEL_RED_BLURB },
  { GIMP_PDB_INT8,     (gchar *) "interpolation", (gchar *) PRISEL_GIMP2_INTERPOLATION_BLURB },
  { GIMP_PDB_FLOAT,    (gchar *) "x_blue",        (gchar *) PRISEL_X_BLUE_BLURB },
  { GIMP_PDB_FLOAT,    (gchar *) "x_red",         (gchar *) PRISEL_X_RED_BLURB },
  { GIMP_PDB_FLOAT,    (gchar *) "y_blue",        (gchar *) PRISEL_Y_BLUE_BLURB },
  { GIMP_PDB_FLOAT,    (gchar *) "y_red",         (gchar *) PRISEL_Y_RED_BLURB },
};

static GimpParam values[2];

MAIN ()

static void
query (void)
{
  gimp_install_procedure (PRISEL_GIMP2_PROC,
                          PRISEL_GIMP2_BLURB,
                          PRISEL_HELP,
                          PRISEL_AUTHOR,
                          PRISEL_COPYRIGHT,
                          PRISEL_DATE,
                          PRISEL_MENU_LABEL,
                          PRISEL_IMAGE_TYPES,
                          GIMP_PLUGIN,
                          G_N_ELEMENTS (args), 0,
                          args, NULL);

  gimp_plugin_menu_register (PRISEL_GIMP2_PROC, PRISEL_MENU_PATH);

  prisel_register_domain ();
}

/* What the preview renders with. */
struct PreviewData
{
  const PriselParams *params;
  PriselPixels       *pixels;
};

/* Draws the rectangle the preview shows as the correction would leave it
 * (through the selection, the saturation boost included), reading only
 * what that rectangle needs; the drawable is not touched. */
static void
preview_update (GimpPreview *preview,
                gpointer     data)
{
  const PreviewData *pd = (const PreviewData *) data;
  GimpDrawable      *drawable;
  gint               x, y, width, height;

  /* GIMP 2.10's preview can deliver an invalidation it queued before its
   * toggle was switched off (prisel_dialog applies the stored state after
   * creating it): show the layer as it is then, as the toggle says. */
  if (! gimp_preview_get_update (preview))
    {
      gimp_preview_draw (preview);
      return;
    }

  drawable = gimp_drawable_preview_get_drawable (GIMP_DRAWABLE_PREVIEW (preview));

  gimp_preview_get_position (preview, &x, &y);
  gimp_preview_get_size (preview, &width, &height);
  width  = MIN (width, (gint) drawable->width - x);
  height = MIN (height, (gint) drawable->height - y);
  if (width <= 0 || height <= 0)
    return;

  std::vector<guchar> rendered ((gsize) width * height * pd->pixels->samples ());
  pd->pixels->preview (*pd->params, x, y, width, height, rendered.data ());

  gimp_preview_area_draw (GIMP_PREVIEW_AREA (gimp_preview_get_area (preview)),
                          0, 0, width, height,
                          gimp_drawable_type (drawable->drawable_id),
                          rendered.data (), width * pd->pixels->samples ());
}

/* The message that goes with a failed call's status: GIMP shows it (and
 * passes it on to the caller).  values keeps it until the plug-in ends. */
static void
set_message (gchar *message,
             gint  *nreturn_vals)
{
  values[1].type          = GIMP_PDB_STRING;
  values[1].data.d_string = message;
  *nreturn_vals = 2;
}

/* Whether the dialog can open: the display GIMP gives its plug-ins (or,
 * without one, $DISPLAY), as gimp_ui_init () hands it to GTK. */
static gboolean
display_available (void)
{
  const gchar *name = gimp_display_name ();
  Display     *display;

  if (! name)
    name = g_getenv ("DISPLAY");
  if (! name || ! name[0])
    return FALSE;
  display = XOpenDisplay (name);
  if (! display)
    return FALSE;
  XCloseDisplay (display);
  return TRUE;
}

static void
run (const gchar      *name,
     gint              nparams,
     const GimpParam  *param,
     gint             *nreturn_vals,
     GimpParam       **return_vals)
{
  GimpPDBStatusType  status = GIMP_PDB_SUCCESS;
  GimpRunMode        run_mode;
  GimpDrawable      *drawable;
  PriselParams       params;
  gint               x1, y1, width, height;
  gchar             *message = NULL;  /* why it failed, kept for GIMP */

  *nreturn_vals = 1;
  *return_vals  = values;
  values[0].type          = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;

  prisel_bind_own_catalogs ();

  /* A call through the PDB can carry fewer arguments than registered. */
  if (nparams < 3)
    {
      set_message (g_strdup (_(PRISEL_GIMP2_MSG_TOO_FEW_ARGS)), nreturn_vals);
      return;
    }

  /* Pixels in the drawable's own precision (see prisel_pixels.h). */
  gimp_plugin_enable_precision ();

  run_mode = (GimpRunMode) param[0].data.d_int32;
  drawable = gimp_drawable_get (param[2].data.d_drawable);

  prisel_cache_tiles (drawable->width, drawable->height);

  params = prisel_params_default;

  if (std::strcmp (name, PRISEL_GIMP2_PROC) != 0)
    status = GIMP_PDB_CALLING_ERROR;

  /* What the call names must be an RGB layer of its image; samples 0 to 2
   * are red, green and blue only in an RGB or RGBA drawable. */
  if (status == GIMP_PDB_SUCCESS &&
      ((message = prisel_drawable_call_refusal (param[1].data.d_image,
                                                drawable->drawable_id)) ||
       prisel_rgb_samples (drawable) == 0))
    {
      status = GIMP_PDB_CALLING_ERROR;
      if (! message)
        message = g_strdup (_(PRISEL_GIMP2_MSG_RGB_ONLY));
    }

  /* Said before any dialog opens, so that nothing is set up in vain. */
  if (status == GIMP_PDB_SUCCESS &&
      (message = prisel_drawable_refusal (drawable->drawable_id)))
    status = GIMP_PDB_EXECUTION_ERROR;

  if (status == GIMP_PDB_SUCCESS)
    {
      const char *why = NULL;

      switch (run_mode)
        {
        case GIMP_RUN_NONINTERACTIVE:
          status = prisel_read_args (nparams, param, &params, &why);
          if (why)
            message = g_strdup (why);
          break;

        case GIMP_RUN_INTERACTIVE:
        case GIMP_RUN_WITH_LAST_VALS:
          params = prisel_settings_from (prisel_stored_blob ());
          break;

        default:
          break;
        }
    }

  /* A selection that misses the layer leaves nothing to correct. */
  const gboolean touched =
    status == GIMP_PDB_SUCCESS &&
    gimp_drawable_mask_intersect (drawable->drawable_id, &x1, &y1, &width, &height);

  std::unique_ptr<PriselPixels> pixels;
  if (touched)
    pixels = std::make_unique<PriselPixels> (drawable);

  /* Without a display the dialog could not open (GTK would end the
   * process). */
  if (touched && run_mode == GIMP_RUN_INTERACTIVE && ! display_available ())
    {
      status  = GIMP_PDB_CALLING_ERROR;
      message = g_strdup (_(PRISEL_GIMP2_MSG_NO_DISPLAY));
    }

  if (touched && status == GIMP_PDB_SUCCESS && run_mode == GIMP_RUN_INTERACTIVE &&
      ! prisel_dialog (drawable, pixels.get (), &params))
    status = GIMP_PDB_CANCEL;

  if (touched && status == GIMP_PDB_SUCCESS)
    {
      pixels->correct (params, x1, x1 + width, y1, y1 + height);
      gimp_displays_flush ();

      if (run_mode == GIMP_RUN_INTERACTIVE)
        gimp_procedural_db_set_data (PRISEL_DATA_KEY, &params, PRISEL_PARAMS_SIZE);
    }

  pixels.reset ();
  gimp_drawable_detach (drawable);

  values[0].type          = GIMP_PDB_STATUS;
  values[0].data.d_status = status;
  if (message)
    set_message (message, nreturn_vals);
}

/* Interactive front end. */

/* Since GIMP 2.10 the preview keeps its "Preview" toggle to itself and no
 * longer uses the address given at creation: this handler keeps the record's
 * field in step with it instead. */
static void
preview_toggle_update (GObject    *preview,
                       GParamSpec *pspec,
                       gpointer    data)
{
  (void) pspec;
  *(gboolean *) data = gimp_preview_get_update (GIMP_PREVIEW (preview));
}

/* A scale entry's two handlers, in this order: the field takes the new
 * value, then the preview is invalidated and renders with it.  The field
 * starts as the entry shows it (a value beyond the entry's bounds is shown
 * and applied at the bound). */
static void
connect_scale_entry (GtkObject *adj,
                     gdouble   *field,
                     GtkWidget *preview)
{
  *field = gtk_adjustment_get_value (GTK_ADJUSTMENT (adj));
  g_signal_connect_data (adj, "value_changed",
                         G_CALLBACK (gimp_double_adjustment_update), field,
                         NULL, (GConnectFlags) 0);
  g_signal_connect_data (adj, "value_changed",
                         G_CALLBACK (gimp_preview_invalidate), preview,
                         NULL, G_CONNECT_SWAPPED);
}

/* One of the frames "Lateral", "X axis", "Y axis": blue above red. */
static void
add_axis_frame (GtkWidget   *main_vbox,
                GtkWidget   *preview,
                const gchar *title,
                const gchar *blue_label,
                gdouble     *blue,
                const gchar *red_label,
                gdouble     *red)
{
  GtkWidget *frame;
  GtkWidget *table;
  GtkObject *adj;

  frame = gimp_frame_new (_(title));
  gtk_box_pack_start (GTK_BOX (main_vbox), frame, FALSE, FALSE, 0);
  gtk_widget_show (frame);

  table = gtk_table_new (2, 2, FALSE);
  gtk_table_set_col_spacings (GTK_TABLE (table), 6);
  gtk_table_set_row_spacings (GTK_TABLE (table), 6);
  gtk_container_add (GTK_CONTAINER (frame), table);
  gtk_widget_show (table);

  /* The sliders span -10 to 10; the spin buttons take any amount up to the
   * largest image side, so that a stored, estimated or typed amount beyond
   * the sliders shows as it is applied. */
  adj = gimp_scale_entry_new (GTK_TABLE (table), 0, 0, _(blue_label), 150, 4,
                              *blue, -10.0, 10.0, 0.1, 0.5, 1,
                              FALSE, -GIMP_MAX_IMAGE_SIZE, GIMP_MAX_IMAGE_SIZE,
                              NULL, NULL);
  connect_scale_entry (adj, blue, preview);

  adj = gimp_scale_entry_new (GTK_TABLE (table), 0, 1, _(red_label), 150, 4,
                              *red, -10.0, 10.0, 0.1, 0.5, 1,
                              FALSE, -GIMP_MAX_IMAGE_SIZE, GIMP_MAX_IMAGE_SIZE,
                              NULL, NULL);
  connect_scale_entry (adj, red, preview);
}

/* The settings dialog with its live preview.  The widgets write straight
 * into *params; TRUE when the user pressed OK. */
static gboolean
prisel_dialog (GimpDrawable *drawable,
               PriselPixels *pixels,
               PriselParams *params)
{
  PreviewData  preview_data = { params, pixels };
  GtkWidget *dialog;
  GtkWidget *main_vbox;
  GtkWidget *preview;
  GtkWidget *table;
  GtkWidget *combo;
  GtkObject *adj;
  gboolean   ok;

  gimp_ui_init (PRISEL_BINARY, TRUE);

  dialog = gimp_dialog_new (_(PRISEL_TITLE), PRISEL_BINARY,
                            NULL, (GtkDialogFlags) 0,
                            prisel_help, PRISEL_PROC,
                            GTK_STOCK_CANCEL, GTK_RESPONSE_CANCEL,
                            GTK_STOCK_OK,     GTK_RESPONSE_OK,
                            NULL);
  /* Kept above the image window it was started from, as GIMP's filters. */
  gimp_window_set_transient (GTK_WINDOW (dialog));

  main_vbox = gtk_vbox_new (FALSE, 12);
  gtk_container_set_border_width (GTK_CONTAINER (main_vbox), 12);
  gtk_container_add (GTK_CONTAINER (GTK_DIALOG (dialog)->vbox), main_vbox);
  gtk_widget_show (main_vbox);

  preview = gimp_drawable_preview_new (drawable, &params->update_preview);
  gimp_preview_set_update (GIMP_PREVIEW (preview), params->update_preview);
  g_signal_connect_data (preview, "notify::update",
                         G_CALLBACK (preview_toggle_update),
                         &params->update_preview, NULL, (GConnectFlags) 0);
  gtk_box_pack_start (GTK_BOX (main_vbox), preview, TRUE, TRUE, 0);
  gtk_widget_show (preview);
  g_signal_connect_data (preview, "invalidated",
                         G_CALLBACK (preview_update), &preview_data,
                         NULL, (GConnectFlags) 0);

  table = gtk_table_new (2, 2, FALSE);
  gtk_table_set_col_spacings (GTK_TABLE (table), 6);
  gtk_table_set_row_spacings (GTK_TABLE (table), 6);
  gtk_box_pack_start (GTK_BOX (main_vbox), table, FALSE, FALSE, 0);
  gtk_widget_show (table);

  adj = gimp_scale_entry_new (GTK_TABLE (table), 0, 0, _(PRISEL_GIMP2_SATURATION_LABEL),
                              150, 4, params->saturation,
                              -100.0, 100.0, 1.0, 10.0, 0,
                              TRUE, 0.0, 0.0, NULL, NULL);
  connect_scale_entry (adj, &params->saturation, preview);

#define PRISEL_COMBO_ITEM(id, value, nick, label) _(label), value,
  combo = gimp_int_combo_box_new (PRISEL_INTERPOLATIONS (PRISEL_COMBO_ITEM) NULL);
#undef PRISEL_COMBO_ITEM
  gimp_int_combo_box_connect (GIMP_INT_COMBO_BOX (combo), params->interpolation,
                              G_CALLBACK (gimp_int_combo_box_get_active),
                              &params->interpolation);
  gimp_table_attach_aligned (GTK_TABLE (table), 0, 1, _(PRISEL_GIMP2_INTERPOLATION_LABEL),
                             0.0, 0.5, combo, 2, FALSE);
  g_signal_connect_data (combo, "changed",
                         G_CALLBACK (gimp_preview_invalidate), preview,
                         NULL, G_CONNECT_SWAPPED);

  add_axis_frame (main_vbox, preview, PRISEL_LATERAL_FRAME,
                  PRISEL_GIMP2_LATERAL_BLUE_LABEL, &params->blue,
                  PRISEL_GIMP2_LATERAL_RED_LABEL, &params->red);
  add_axis_frame (main_vbox, preview, PRISEL_X_AXIS_FRAME,
                  PRISEL_GIMP2_BLUE_LABEL, &params->x_blue, PRISEL_GIMP2_RED_LABEL, &params->x_red);
  add_axis_frame (main_vbox, preview, PRISEL_Y_AXIS_FRAME,
                  PRISEL_GIMP2_BLUE_LABEL, &params->y_blue, PRISEL_GIMP2_RED_LABEL, &params->y_red);

  gtk_widget_show (dialog);

  ok = gimp_dialog_run (GIMP_DIALOG (dialog)) == GTK_RESPONSE_OK;

  gtk_widget_destroy (dialog);

  return ok;
}

/* The help text, in a box of its own above the dialog (help_data is the
 * dialog: GimpDialog passes itself). */
static void
prisel_help (const gchar *help_id,
             gpointer     help_data)
{
  GtkWidget *box;

  (void) help_id;

  box = gtk_message_dialog_new (GTK_IS_WINDOW (help_data) ? GTK_WINDOW (help_data) : NULL,
                                GTK_DIALOG_DESTROY_WITH_PARENT,
                                GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE,
                                "%s", _(PRISEL_HELP_TEXT));
  gtk_window_set_title (GTK_WINDOW (box), _(PRISEL_HELP_TITLE));
  /* The text can be selected and copied. */
  gtk_label_set_selectable (GTK_LABEL (GTK_MESSAGE_DIALOG (box)->label), TRUE);
  g_signal_connect_data (box, "response", G_CALLBACK (gtk_widget_destroy), NULL,
                         NULL, (GConnectFlags) 0);
  gtk_widget_show (box);
}
