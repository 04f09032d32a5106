/* Prisel: a GIMP filter that corrects lateral chromatic aberration by
 * scaling and shifting the red and blue channels of an RGB drawable.
 *
 * The module, in order: settings record and registration, the pixel-region
 * adapter around the correction pass, the preview handler, the run entry
 * with the dialog, and the help callback. */

#include <cstdint>
#include <cstring>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "prisel_args.h"
#include "prisel_drawable.h"
#include "prisel_engine.h"
#include "prisel_params.h"

#define PROCEDURE_NAME "Prisel"
#define DATA_KEY       "prisel"

static void     query          (void);
static void     run            (const gchar      *name,
                                gint              nparams,
                                const GimpParam  *param,
                                gint             *nreturn_vals,
                                GimpParam       **return_vals);
static gboolean prisel_dialog  (GimpDrawable     *drawable,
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
  { GIMP_PDB_INT32,    (gchar *) "run_mode",      (gchar *) "Interactive, non-interactive" },
  { GIMP_PDB_IMAGE,    (gchar *) "image",         (gchar *) "Input image" },
  { GIMP_PDB_DRAWABLE, (gchar *) "drawable",      (gchar *) "Input drawable" },
  { GIMP_PDB_FLOAT,    (gchar *) "blue",          (gchar *) "Blue amount (lateral)" },
  { GIMP_PDB_FLOAT,    (gchar *) "red",           (gchar *) "Red amount (lateral)" },
  { GIMP_PDB_INT8,     (gchar *) "interpolation", (gchar *) "Interpolation 0=None/1=Linear/2=Cubic" },
  { GIMP_PDB_FLOAT,    (gchar *) "x_blue",        (gchar *) "Blue amount (x axis)" },
  { GIMP_PDB_FLOAT,    (gchar *) "x_red",         (gchar *) "Red amount (x axis)" },
  { GIMP_PDB_FLOAT,    (gchar *) "y_blue",        (gchar *) "Blue amount (y axis)" },
  { GIMP_PDB_FLOAT,    (gchar *) "y_red",         (gchar *) "Red amount (y axis)" },
};

static GimpParam values[2];

MAIN ()

static void
query (void)
{
  gimp_install_procedure (PROCEDURE_NAME,
                          "Prisel Version 3.0.2",
                          "Fix chromatic aberration caused by imperfect lens.  "
                          "It works by shifting red and blue components of "
                          "image pixels in the specified amounts.",
                          "Prisel developers",
                          "Prisel developers",
                          "2026",
                          "Chromatic Aberration...",
                          "RGB*",
                          GIMP_PLUGIN,
                          G_N_ELEMENTS (args), 0,
                          args, NULL);

  gimp_plugin_menu_register (PROCEDURE_NAME, "<Image>/Filters/Colors");
}

/* The engine's seam over the host's pixel regions and progress bar. */

namespace {

class PixelRgnSource : public prisel::RowSource
{
public:
  explicit PixelRgnSource (GimpPixelRgn *rgn) : rgn_ (rgn) {}
  int width () const override { return rgn_->w; }
  int height () const override { return rgn_->h; }
  void get_row (std::uint8_t *buf, int x, int y, int w) override
  {
    gimp_pixel_rgn_get_row (rgn_, buf, x, y, w);
  }

private:
  GimpPixelRgn *rgn_;
};

class PixelRgnSink : public prisel::RowSink
{
public:
  explicit PixelRgnSink (GimpPixelRgn *rgn) : rgn_ (rgn) {}
  void set_row (const std::uint8_t *buf, int x, int y, int w) override
  {
    gimp_pixel_rgn_set_row (rgn_, buf, x, y, w);
  }

private:
  GimpPixelRgn *rgn_;
};

class HostProgress : public prisel::Progress
{
public:
  void init (const char *message) override { gimp_progress_init (message); }
  void update (double fraction) override { gimp_progress_update (fraction); }
};

} // namespace

/* Corrects x1 <= x < x2, y1 <= y < y2 of src_rgn into dst_rgn; both regions
 * cover the whole drawable.  final: progress shown, no saturation boost. */
static void
prisel_region (GimpPixelRgn       *src_rgn,
               GimpPixelRgn       *dst_rgn,
               gint                bpp,
               const PriselParams *params,
               gint                x1,
               gint                x2,
               gint                y1,
               gint                y2,
               gboolean            final)
{
  PixelRgnSource src (src_rgn);
  PixelRgnSink   dst (dst_rgn);
  HostProgress   progress;

  prisel_region (src, dst, bpp, *params, x1, x2, y1, y2, final != FALSE,
                 final ? &progress : nullptr);
}

/* Draws the rendering of x .. x + width - 1, y .. y + height - 1 (in the
 * shadow tiles) into the preview.  With a selection the preview shows the
 * layer as it is outside it, blended through the selection mask as the
 * final merge blends.  GIMP 2.10's own blending (what
 * gimp_drawable_preview_draw_region does then) offsets the rows wrongly
 * wherever the selection begins below the rows it draws, so it is done
 * here. */
static void
preview_draw (GimpPreview  *preview,
              GimpDrawable *drawable,
              GimpPixelRgn *src_rgn,
              GimpPixelRgn *dst_rgn,
              gint          x,
              gint          y,
              gint          width,
              gint          height)
{
  gint32        image_id = gimp_item_get_image (drawable->drawable_id);
  gint          bpp      = drawable->bpp;
  GimpPixelRgn  shadow_rgn;
  guchar       *original, *rendered, *mask;
  gint          off_x, off_y;
  gint          sx1, sy1, sx2, sy2;

  if (gimp_selection_is_empty (image_id))
    {
      gimp_drawable_preview_draw_region (GIMP_DRAWABLE_PREVIEW (preview), dst_rgn);
      return;
    }

  original = g_new (guchar, (gsize) width * height * bpp);
  rendered = g_new (guchar, (gsize) width * height * bpp);
  mask     = g_new0 (guchar, (gsize) width * height);

  gimp_pixel_rgn_get_rect (src_rgn, original, x, y, width, height);
  gimp_pixel_rgn_init (&shadow_rgn, drawable,
                       0, 0, drawable->width, drawable->height, FALSE, TRUE);
  gimp_pixel_rgn_get_rect (&shadow_rgn, rendered, x, y, width, height);

  /* The selection covers the image; the layer may reach beyond it, where
   * nothing is selected. */
  gimp_drawable_offsets (drawable->drawable_id, &off_x, &off_y);
  sx1 = MAX (x + off_x, 0);
  sy1 = MAX (y + off_y, 0);
  sx2 = MIN (x + off_x + width, gimp_image_width (image_id));
  sy2 = MIN (y + off_y + height, gimp_image_height (image_id));
  if (sx1 < sx2 && sy1 < sy2)
    {
      GimpDrawable *selection = gimp_drawable_get (gimp_image_get_selection (image_id));
      GimpPixelRgn  mask_rgn;
      gint          row;

      gimp_pixel_rgn_init (&mask_rgn, selection, sx1, sy1, sx2 - sx1, sy2 - sy1,
                           FALSE, FALSE);
      for (row = sy1; row < sy2; row++)
        gimp_pixel_rgn_get_row (&mask_rgn,
                                mask + (gsize) (row - off_y - y) * width + (sx1 - off_x - x),
                                sx1, row, sx2 - sx1);
      gimp_drawable_detach (selection);
    }

  /* Exact at mask 0 and 255 (gimp_preview_area_mask is not). */
  for (gint i = 0; i < width * height; i++)
    for (gint k = 0; k < bpp; k++)
      {
        guint m = mask[i];
        guint v = original[i * bpp + k] * (255 - m) + rendered[i * bpp + k] * m;

        rendered[i * bpp + k] = (guchar) ((v + 127) / 255);
      }

  gimp_preview_area_draw (GIMP_PREVIEW_AREA (gimp_preview_get_area (preview)),
                          0, 0, width, height,
                          gimp_drawable_type (drawable->drawable_id),
                          rendered, width * bpp);

  g_free (original);
  g_free (rendered);
  g_free (mask);
}

/* Renders the rectangle the preview shows into the drawable's shadow tiles
 * (never the drawable itself) and draws it.  Both regions cover the whole
 * drawable, so centre and clamping are those of the final correction. */
static void
preview_update (GimpPreview *preview,
                gpointer     data)
{
  const PriselParams *params = (const PriselParams *) data;
  GimpDrawable       *drawable;
  GimpPixelRgn        src_rgn, dst_rgn;
  gint                x, y, width, height;

  /* GIMP 2.10's preview can deliver an invalidation it queued before its
   * toggle was switched off (prisel_dialog applies the stored state after
   * creating it): show the layer as it is then, as the toggle says. */
  if (! gimp_preview_get_update (preview))
    {
      gimp_preview_draw (preview);
      return;
    }

  drawable = gimp_drawable_preview_get_drawable (GIMP_DRAWABLE_PREVIEW (preview));

  gimp_pixel_rgn_init (&src_rgn, drawable,
                       0, 0, drawable->width, drawable->height, FALSE, FALSE);
  gimp_pixel_rgn_init (&dst_rgn, drawable,
                       0, 0, drawable->width, drawable->height, TRUE, TRUE);

  gimp_preview_get_position (preview, &x, &y);
  gimp_preview_get_size (preview, &width, &height);

  prisel_region (&src_rgn, &dst_rgn, drawable->bpp, params,
                 x, x + width, y, y + height, FALSE);

  preview_draw (preview, drawable, &src_rgn, &dst_rgn, x, y, width, height);
}

/* The stored record is used only when it is exactly the 64-byte record and
 * holds a valid one; anything else leaves *params as it is. */
static void
load_stored_params (PriselParams *params)
{
  PriselParams stored;

  if (gimp_procedural_db_get_data_size (DATA_KEY) != PRISEL_PARAMS_SIZE)
    return;

  if (gimp_procedural_db_get_data (DATA_KEY, &stored) &&
      prisel_params_valid (&stored))
    *params = stored;
}

/* Bytes 0 to 2 are red, green and blue only in an RGB or RGBA drawable. */
static gboolean
drawable_is_rgb (GimpDrawable *drawable)
{
  return gimp_drawable_is_rgb (drawable->drawable_id) &&
         (drawable->bpp == 3 || drawable->bpp == 4);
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
  GimpPixelRgn       src_rgn, dst_rgn;
  gint               x1, y1, x2, y2, width, height;
  gchar             *message = NULL;  /* why it failed, kept for GIMP */

  *nreturn_vals = 1;
  *return_vals  = values;
  values[0].type          = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;

  /* A call through the PDB can carry fewer arguments than registered. */
  if (nparams < 3)
    return;

  run_mode = (GimpRunMode) param[0].data.d_int32;
  drawable = gimp_drawable_get (param[2].data.d_drawable);

  {
    guint tile_height = gimp_tile_height ();
    guint tile_width  = gimp_tile_width ();

    gimp_tile_cache_ntiles (MAX (2 * (drawable->height / tile_height) + 2,
                                 2 * (drawable->width / tile_width) + 2));
  }

  params = prisel_params_default;

  if (std::strcmp (name, PROCEDURE_NAME) != 0 || ! drawable_is_rgb (drawable))
    status = GIMP_PDB_CALLING_ERROR;

  /* Said before any dialog opens, so that nothing is set up in vain. */
  if (status == GIMP_PDB_SUCCESS &&
      (message = prisel_drawable_refusal (drawable->drawable_id)))
    status = GIMP_PDB_EXECUTION_ERROR;

  if (status == GIMP_PDB_SUCCESS)
    {
      switch (run_mode)
        {
        case GIMP_RUN_NONINTERACTIVE:
          status = prisel_read_args (nparams, param, &params);
          break;

        case GIMP_RUN_INTERACTIVE:
        case GIMP_RUN_WITH_LAST_VALS:
          load_stored_params (&params);
          break;

        default:
          break;
        }
    }

  /* A selection that misses the layer leaves nothing to correct. */
  const gboolean touched =
    status == GIMP_PDB_SUCCESS &&
    gimp_drawable_mask_intersect (drawable->drawable_id, &x1, &y1, &width, &height);

  if (touched && run_mode == GIMP_RUN_INTERACTIVE &&
      ! prisel_dialog (drawable, &params))
    status = GIMP_PDB_CANCEL;

  if (touched && status == GIMP_PDB_SUCCESS)
    {
      x2 = x1 + width;
      y2 = y1 + height;

      gimp_pixel_rgn_init (&src_rgn, drawable,
                           0, 0, drawable->width, drawable->height,
                           FALSE, FALSE);
      gimp_pixel_rgn_init (&dst_rgn, drawable,
                           0, 0, drawable->width, drawable->height,
                           TRUE, TRUE);

      prisel_region (&src_rgn, &dst_rgn, drawable->bpp, &params,
                     x1, x2, y1, y2, TRUE);

      gimp_drawable_flush (drawable);
      gimp_drawable_merge_shadow (drawable->drawable_id, TRUE);
      gimp_drawable_update (drawable->drawable_id, x1, y1, x2 - x1, y2 - y1);
      gimp_displays_flush ();

      if (run_mode == GIMP_RUN_INTERACTIVE)
        gimp_procedural_db_set_data (DATA_KEY, &params, PRISEL_PARAMS_SIZE);
    }

  gimp_drawable_detach (drawable);

  values[0].type          = GIMP_PDB_STATUS;
  values[0].data.d_status = status;
  if (message)
    {
      /* GIMP shows a failed filter's message string. */
      values[1].type          = GIMP_PDB_STRING;
      values[1].data.d_string = message;
      *nreturn_vals = 2;
    }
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

  frame = gimp_frame_new (title);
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
  adj = gimp_scale_entry_new (GTK_TABLE (table), 0, 0, blue_label, 150, 4,
                              *blue, -10.0, 10.0, 0.1, 0.5, 1,
                              FALSE, -GIMP_MAX_IMAGE_SIZE, GIMP_MAX_IMAGE_SIZE,
                              NULL, NULL);
  connect_scale_entry (adj, blue, preview);

  adj = gimp_scale_entry_new (GTK_TABLE (table), 0, 1, red_label, 150, 4,
                              *red, -10.0, 10.0, 0.1, 0.5, 1,
                              FALSE, -GIMP_MAX_IMAGE_SIZE, GIMP_MAX_IMAGE_SIZE,
                              NULL, NULL);
  connect_scale_entry (adj, red, preview);
}

/* The settings dialog with its live preview.  The widgets write straight
 * into *params; TRUE when the user pressed OK. */
static gboolean
prisel_dialog (GimpDrawable *drawable,
               PriselParams *params)
{
  GtkWidget *dialog;
  GtkWidget *main_vbox;
  GtkWidget *preview;
  GtkWidget *table;
  GtkWidget *combo;
  GtkObject *adj;
  gboolean   ok;

  gimp_ui_init ("prisel", TRUE);

  dialog = gimp_dialog_new ("Chromatic Aberration", "prisel",
                            NULL, (GtkDialogFlags) 0,
                            prisel_help, "plug-in-prisel",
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
                         G_CALLBACK (preview_update), params,
                         NULL, (GConnectFlags) 0);

  table = gtk_table_new (2, 2, FALSE);
  gtk_table_set_col_spacings (GTK_TABLE (table), 6);
  gtk_table_set_row_spacings (GTK_TABLE (table), 6);
  gtk_box_pack_start (GTK_BOX (main_vbox), table, FALSE, FALSE, 0);
  gtk_widget_show (table);

  adj = gimp_scale_entry_new (GTK_TABLE (table), 0, 0, "Preview _saturation:",
                              150, 4, params->saturation,
                              -100.0, 100.0, 1.0, 10.0, 0,
                              TRUE, 0.0, 0.0, NULL, NULL);
  connect_scale_entry (adj, &params->saturation, preview);

  combo = gimp_int_combo_box_new ("None (Fastest)", PRISEL_INTERP_NONE,
                                  "Linear",         PRISEL_INTERP_LINEAR,
                                  "Cubic (Best)",   PRISEL_INTERP_CUBIC,
                                  NULL);
  gimp_int_combo_box_connect (GIMP_INT_COMBO_BOX (combo), params->interpolation,
                              G_CALLBACK (gimp_int_combo_box_get_active),
                              &params->interpolation);
  gimp_table_attach_aligned (GTK_TABLE (table), 0, 1, "_Interpolation:",
                             0.0, 0.5, combo, 2, FALSE);
  g_signal_connect_data (combo, "changed",
                         G_CALLBACK (gimp_preview_invalidate), preview,
                         NULL, G_CONNECT_SWAPPED);

  add_axis_frame (main_vbox, preview, "Lateral",
                  "_Blue:", &params->blue, "_Red:", &params->red);
  add_axis_frame (main_vbox, preview, "X axis",
                  "Blue:", &params->x_blue, "Red:", &params->x_red);
  add_axis_frame (main_vbox, preview, "Y axis",
                  "Blue:", &params->y_blue, "Red:", &params->y_red);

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
                                "%s",
                                "Select the amount in pixels to shift for blue and red "
                                "components of image.  Lateral chromatic aberration means "
                                "there is no aberration at the image center but it increases "
                                "gradually toward the edge of image.  X axis and Y axis "
                                "aberrations mean the amount of aberration is the same "
                                "throughout the image.\n\n"
                                "For lateral aberration, the number of pixel is the amount "
                                "shifted at the extreme edge of the image (width or height "
                                "whatever is the larger), and positive number means moving "
                                "in outward direction.\n\n"
                                "For X axis and Y axis, the number of pixel is the actual "
                                "shift, and positive number means moving rightward or "
                                "downward.");
  gtk_window_set_title (GTK_WINDOW (box), "Chromatic Aberration Help");
  /* The text can be selected and copied. */
  gtk_label_set_selectable (GTK_LABEL (GTK_MESSAGE_DIALOG (box)->label), TRUE);
  g_signal_connect_data (box, "response", G_CALLBACK (gtk_widget_destroy), NULL,
                         NULL, (GConnectFlags) 0);
  gtk_widget_show (box);
}
