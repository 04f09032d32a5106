// SPDX-License-Identifier: GPL-3.0-or-later
/* Prisel for GIMP 3: corrects lateral chromatic aberration by scaling and
 * shifting the red and blue channels of an RGB drawable.
 *
 * The module, in order: the plug-in class and the procedure's registration,
 * the settings, the correction through GEGL buffers (or as a non-destructive
 * filter), the preview, the dialog and its help, and the run function.  What
 * it shares with prisel-auto (the common registration, the checks a drawable
 * must pass) is in prisel_plugin.cpp. */

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include <libgimp/gimp.h>
#include <libgimp/gimpui.h>

#include "prisel/engine.h"
#include "prisel_blend.h"
#include "prisel_gegl_rows.h"
#include "prisel_host_progress.h"
#include "prisel_i18n.h"
#include "prisel_lens_metadata.h"
#include "prisel_plugin.h"
#include "prisel_strings.h"

/* The settings dialog's slider ranges; the arguments take any finite
 * amount. */
#define AMOUNT_SLIDER     10.0
#define SATURATION_SLIDER 100.0

/* The plug-in class. */

G_BEGIN_DECLS
#define PRISEL_TYPE (prisel_get_type ())
G_DECLARE_FINAL_TYPE (Prisel, prisel, PRISEL, PLUG_IN, GimpPlugIn)
G_END_DECLS

struct _Prisel
{
  GimpPlugIn parent_instance;
};

G_DEFINE_TYPE (Prisel, prisel, GIMP_TYPE_PLUG_IN)

GIMP_MAIN (PRISEL_TYPE)

static GimpValueArray *prisel_run (GimpProcedure        *procedure,
                                   GimpRunMode           run_mode,
                                   GimpImage            *image,
                                   GimpDrawable        **drawables,
                                   GimpProcedureConfig  *config,
                                   gpointer              run_data);

static GList *
prisel_query_procedures (GimpPlugIn *plug_in)
{
  (void) plug_in;
  return g_list_append (NULL, g_strdup (PRISEL_PROC));
}

static void
add_amount (GimpProcedure *procedure, const char *name, const char *nick,
            const char *blurb)
{
  /* The widest range: GIMP refuses a value outside the declared range before
   * the plug-in sees it, and every finite amount has a defined result. */
  gimp_procedure_add_double_argument (procedure, name, nick, blurb,
                                      -G_MAXDOUBLE, G_MAXDOUBLE, 0.0,
                                      G_PARAM_READWRITE);
}

static GimpProcedure *
prisel_create_procedure (GimpPlugIn  *plug_in,
                         const gchar *name)
{
  GimpProcedure *procedure;

  if (g_strcmp0 (name, PRISEL_PROC) != 0)
    return NULL;

  procedure = prisel_image_procedure_new (plug_in, name, prisel_run, _(PRISEL_MENU_LABEL),
                                          PRISEL_BLURB, _(PRISEL_HELP));

  add_amount (procedure, "blue", _(PRISEL_GIMP3_BLUE_LABEL), _(PRISEL_BLUE_BLURB));
  add_amount (procedure, "red", _(PRISEL_GIMP3_RED_LABEL), _(PRISEL_RED_BLURB));
#define PRISEL_CHOICE(id, value, nick, label) nick, value, _(label), NULL,
  gimp_procedure_add_choice_argument (procedure, "interpolation",
                                      _(PRISEL_GIMP3_INTERPOLATION_LABEL),
                                      _(PRISEL_GIMP3_INTERPOLATION_BLURB),
                                      gimp_choice_new_with_values (
                                        PRISEL_INTERPOLATIONS (PRISEL_CHOICE) NULL),
                                      prisel_interpolation_nick (PRISEL_INTERP_LINEAR),
                                      G_PARAM_READWRITE);
#undef PRISEL_CHOICE
  /* Every field has a mnemonic of its own, and none is a dialog button's
   * (Reset, Load Saved Settings, Save Settings, Cancel, OK, Help): "Blue"
   * and "Red" have too few letters left for the X and Y axis fields, which
   * name their axis. */
  add_amount (procedure, "x-blue", _(PRISEL_GIMP3_X_BLUE_LABEL), _(PRISEL_X_BLUE_BLURB));
  add_amount (procedure, "x-red", _(PRISEL_GIMP3_X_RED_LABEL), _(PRISEL_X_RED_BLURB));
  add_amount (procedure, "y-blue", _(PRISEL_GIMP3_Y_BLUE_LABEL), _(PRISEL_Y_BLUE_BLURB));
  add_amount (procedure, "y-red", _(PRISEL_GIMP3_Y_RED_LABEL), _(PRISEL_Y_RED_BLURB));
  gimp_procedure_add_boolean_argument (procedure, "non-destructive",
                                       _(PRISEL_GIMP3_FILTER_LABEL), _(PRISEL_GIMP3_FILTER_BLURB),
                                       FALSE, G_PARAM_READWRITE);
  /* The curve comes after the arguments of earlier versions, so that calls
   * giving those by position keep their meaning. */
  add_amount (procedure, "r2-blue", _(PRISEL_GIMP3_R2_BLUE_LABEL), _(PRISEL_R2_BLUE_BLURB));
  add_amount (procedure, "r2-red", _(PRISEL_GIMP3_R2_RED_LABEL), _(PRISEL_R2_RED_BLURB));
  add_amount (procedure, "r3-blue", _(PRISEL_GIMP3_R3_BLUE_LABEL), _(PRISEL_R3_BLUE_BLURB));
  add_amount (procedure, "r3-red", _(PRISEL_GIMP3_R3_RED_LABEL), _(PRISEL_R3_RED_BLURB));

  gimp_procedure_add_double_aux_argument (procedure, "preview-saturation",
                                          _(PRISEL_GIMP3_SATURATION_LABEL),
                                          _(PRISEL_GIMP3_SATURATION_BLURB),
                                          -SATURATION_SLIDER, SATURATION_SLIDER, 0.0,
                                          G_PARAM_READWRITE);
  gimp_procedure_add_boolean_aux_argument (procedure, "preview", _(PRISEL_GIMP3_PREVIEW_LABEL),
                                           _(PRISEL_GIMP3_PREVIEW_BLURB),
                                           TRUE, G_PARAM_READWRITE);
  return procedure;
}

static void
prisel_class_init (PriselClass *klass)
{
  GimpPlugInClass *plug_in_class = GIMP_PLUG_IN_CLASS (klass);

  plug_in_class->query_procedures = prisel_query_procedures;
  plug_in_class->create_procedure = prisel_create_procedure;
  plug_in_class->set_i18n         = prisel_set_i18n;
}

static void
prisel_init (Prisel *prisel)
{
  (void) prisel;
}

/* Settings. */

/* An amount's argument: its name in the model with '-' for '_'. */
static std::string
amount_argument (const char *name)
{
  std::string arg = name;

  for (char &c : arg)
    if (c == '_')
      c = '-';
  return arg;
}

static prisel::Correction
correction_from_config (GimpProcedureConfig *config)
{
  prisel::Correction c{};

  prisel::for_each_amount (c, [config] (const char *name, double &amount) {
    g_object_get (config, amount_argument (name).c_str (), &amount, NULL);
  });
  c.interpolation = gimp_procedure_config_get_choice_id (config, "interpolation");
  return c;
}

/* The amounts into the config, with one notification for them all. */
static void
amounts_to_config (GimpProcedureConfig *config, const prisel::Correction &c)
{
  g_object_freeze_notify (G_OBJECT (config));
  prisel::for_each_amount (c, [config] (const char *name, double amount) {
    g_object_set (config, amount_argument (name).c_str (), amount, NULL);
  });
  g_object_thaw_notify (G_OBJECT (config));
}

/* The correction. */

namespace {

/* The selection's mask in the drawable's coordinates. */
prisel::MaskRows
selection_mask (GimpDrawable *drawable)
{
  gint off_x = 0, off_y = 0;

  gimp_drawable_get_offsets (drawable, &off_x, &off_y);
  return prisel::MaskRows (gimp_drawable_get_buffer (GIMP_DRAWABLE (
                             gimp_image_get_selection (gimp_item_get_image (GIMP_ITEM (drawable))))),
                           off_x, off_y);
}

/* The selection's values inside its bounds, in its own format.  GIMP
 * combines a channel into the selection in float, which rounds a double
 * mask: restore () writes the values back as they were. */
class SelectionValues
{
public:
  explicit SelectionValues (GimpImage *image)
    : selection_ (GIMP_DRAWABLE (gimp_image_get_selection (image)))
  {
    gboolean any = FALSE;
    gint     x1, y1, x2, y2;

    gimp_selection_bounds (image, &any, &x1, &y1, &x2, &y2);
    if (! any || x2 <= x1 || y2 <= y1)
      return;
    GeglBuffer *buffer = gimp_drawable_get_buffer (selection_);
    saved_.emplace (buffer, GeglRectangle { x1, y1, x2 - x1, y2 - y1 });
    g_object_unref (buffer);
  }

  void restore () const
  {
    if (! saved_)
      return;
    GeglBuffer *buffer = gimp_drawable_get_buffer (selection_);
    saved_->write_back (buffer);
    g_object_unref (buffer);
  }

private:
  GimpDrawable                    *selection_;
  std::optional<prisel::SavedArea> saved_;
};

} // namespace

/* Corrects x .. x + w - 1, y .. y + h - 1 of the drawable in its own format:
 * read from its buffer, written to its shadow buffer, merged as one undo
 * step.  Through a selection GIMP's merge blends in float, which would
 * change float and double samples that the correction does not move: at
 * those depths the shadow is the drawable blended here, merged with the
 * selection put aside. */
static void
correct_pixels (GimpDrawable *drawable, const prisel::Correction &params,
                int x, int y, int w, int h)
{
  GimpImage  *image    = gimp_item_get_image (GIMP_ITEM (drawable));
  const Babl *own      = gimp_drawable_get_format (drawable);
  const auto  depth    = prisel::format_sample_type (own);
  const Babl *format   = prisel::working_format (own, depth);
  const Babl *transfer = prisel::transfer_format (own, depth);
  const int   bpp      = babl_format_get_n_components (format);
  const int   W      = gimp_drawable_get_width (drawable);
  const int   H      = gimp_drawable_get_height (drawable);
  const bool  blend  = (depth == prisel::SampleType::f32 || depth == prisel::SampleType::f64)
                       && ! gimp_selection_is_empty (image);
  GeglBuffer *src    = gimp_drawable_get_buffer (drawable);
  GeglBuffer *dst    = gimp_drawable_get_shadow_buffer (drawable);

  prisel::visit_stored (transfer, [&] (auto tag, auto stored) {
    using T = decltype (tag);
    using S = decltype (stored);
    prisel::BufferSource<T, S> source (src, transfer, 0, 0, W, H);
    prisel::BufferSink<T, S>   sink (dst, transfer, bpp, 0, 0);
    prisel::HostProgress       progress;

    if (blend)
      {
        prisel::MaskRows        mask = selection_mask (drawable);
        prisel::BlendSink<T, S> blended (sink, src, transfer, format, bpp, mask);

        gegl_buffer_copy (src, NULL, GEGL_ABYSS_NONE, dst, NULL);
        prisel_region<T> (source, blended, bpp, params, x, x + w, y, y + h, prisel::Pass::final,
                          &progress);
      }
    else
      prisel_region<T> (source, sink, bpp, params, x, x + w, y, y + h, prisel::Pass::final, &progress);
    sink.flush ();
  });

  g_object_unref (src);
  gegl_buffer_flush (dst);
  g_object_unref (dst);

  if (blend)
    {
      SelectionValues kept (image);
      GimpChannel    *saved = gimp_selection_save (image);

      gimp_selection_none (image);
      gimp_drawable_merge_shadow (drawable, TRUE);
      gimp_image_select_item (image, GIMP_CHANNEL_OP_REPLACE, GIMP_ITEM (saved));
      kept.restore ();
      gimp_image_remove_channel (image, saved);
    }
  else
    gimp_drawable_merge_shadow (drawable, TRUE);
  gimp_drawable_update (drawable, x, y, w, h);
}

/* Adds the correction as the layer's topmost non-destructive filter. */
static gboolean
add_filter (GimpDrawable *drawable, const prisel::Correction &params, GError **error)
{
  GimpDrawableFilter       *filter;
  GimpDrawableFilterConfig *config;
  GParamSpec               *prop;

  filter = gimp_drawable_filter_new (drawable, PRISEL_GEGL_OP, _(PRISEL_TITLE));
  if (! filter)
    {
      g_set_error (error, GIMP_PLUG_IN_ERROR, 0, _(PRISEL_GIMP3_MSG_NO_GEGL_OP), PRISEL_GEGL_OP);
      return FALSE;
    }

  config = gimp_drawable_filter_get_config (filter);
  prisel::for_each_amount (params, [config] (const char *name, double amount) {
    g_object_set (config, amount_argument (name).c_str (), amount, NULL);
  });
  /* GIMP hands a GEGL enum property to plug-ins as a choice of its nicks. */
  prop = g_object_class_find_property (G_OBJECT_GET_CLASS (config), "interpolation");
  if (prop && G_IS_PARAM_SPEC_STRING (prop))
    g_object_set (config, "interpolation", prisel_interpolation_nick (params.interpolation), NULL);
  else if (prop && G_IS_PARAM_SPEC_ENUM (prop))
    g_object_set (config, "interpolation", params.interpolation, NULL);

  gimp_drawable_append_filter (drawable, filter);
  return TRUE;
}

/* The preview: the engine's preview pass over the visible area of the
 * drawable's 8-bit rendering, the whole drawable as its source. */

/* Draws the rendering of x .. x + w - 1, y .. y + h - 1 into the preview.
 * With a selection the preview shows the layer as it is outside it, blended
 * through the selection mask as the final merge blends; GIMP 3.0's own
 * blending (what gimp_preview_draw_buffer does then) does not show the
 * rendering as it is inside the selection, so it is done here. */
static void
preview_draw (GimpPreview *preview, GimpDrawable *drawable, GeglBuffer *buffer,
              const Babl *format, int bpp, guchar *rendered, int x, int y, int w, int h)
{
  GimpImage *image = gimp_item_get_image (GIMP_ITEM (drawable));

  if (gimp_selection_is_empty (image))
    {
      gimp_preview_draw_buffer (preview, rendered, w * bpp);
      return;
    }

  std::vector<guchar> original (static_cast<std::size_t> (w) * h * bpp);
  std::vector<guchar> mask (static_cast<std::size_t> (w) * h, 0);
  gegl_buffer_get (buffer, GEGL_RECTANGLE (x, y, w, h), 1.0, format, original.data (),
                   GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);

  /* The selection covers the image; the layer may reach beyond it, where
   * nothing is selected. */
  gint off_x, off_y;
  gimp_drawable_get_offsets (drawable, &off_x, &off_y);
  const int sx1 = MAX (x + off_x, 0), sy1 = MAX (y + off_y, 0);
  const int sx2 = MIN (x + off_x + w, gimp_image_get_width (image));
  const int sy2 = MIN (y + off_y + h, gimp_image_get_height (image));
  if (sx1 < sx2 && sy1 < sy2)
    {
      GeglBuffer *selection =
        gimp_drawable_get_buffer (GIMP_DRAWABLE (gimp_image_get_selection (image)));
      gegl_buffer_get (selection, GEGL_RECTANGLE (sx1, sy1, sx2 - sx1, sy2 - sy1), 1.0,
                       babl_format ("Y u8"),
                       mask.data () + static_cast<std::size_t> (sy1 - off_y - y) * w
                         + (sx1 - off_x - x),
                       w, GEGL_ABYSS_NONE);
      g_object_unref (selection);
    }

  /* Exact at mask 0 and 255. */
  for (int i = 0; i < w * h; i++)
    for (int k = 0; k < bpp; k++)
      {
        const guint m = mask[i];
        const guint v = original[i * bpp + k] * (255 - m) + rendered[i * bpp + k] * m;
        rendered[i * bpp + k] = static_cast<guchar> ((v + 127) / 255);
      }

  gimp_preview_area_draw (GIMP_PREVIEW_AREA (gimp_preview_get_area (preview)), 0, 0, w, h,
                          gimp_drawable_type (drawable), rendered, w * bpp);
}

static void
preview_update (GimpPreview         *preview,
                GimpProcedureConfig *config)
{
  GimpDrawable *drawable;
  GeglBuffer   *buffer;
  const Babl   *format;
  prisel::Correction params;
  gdouble       saturation = 0.0;
  gint          x, y, w, h, bpp;

  /* An invalidation queued before the toggle went off: show the layer as it
   * is, as the toggle says. */
  if (! gimp_preview_get_update (preview))
    {
      gimp_preview_draw (preview);
      return;
    }

  drawable = gimp_drawable_preview_get_drawable (GIMP_DRAWABLE_PREVIEW (preview));
  format   = prisel_u8_format (drawable);
  bpp      = babl_format_get_n_components (format);
  params   = correction_from_config (config);
  buffer   = gimp_drawable_get_buffer (drawable);
  g_object_get (config, "preview-saturation", &saturation, NULL);

  gimp_preview_get_position (preview, &x, &y);
  gimp_preview_get_size (preview, &w, &h);

  {
    prisel::BufferSource<std::uint8_t> source (buffer, format, 0, 0,
                                               gimp_drawable_get_width (drawable),
                                               gimp_drawable_get_height (drawable));
    prisel::AreaSink<std::uint8_t>     sink (prisel::Area { x, y, w, h }, bpp);

    prisel_region<std::uint8_t> (source, sink, bpp, params, x, x + w, y, y + h,
                                 prisel::Pass::preview, nullptr, { saturation });
    preview_draw (preview, drawable, buffer, format, bpp, sink.data (), x, y, w, h);
  }

  g_object_unref (buffer);
}

/* The dialog. */

/* The help text, in an information box of its own above the dialog
 * (help_data is the dialog: GimpDialog passes itself), as in GIMP 2.10;
 * gimp_message () would show it in GIMP's warning box. */
static void
prisel_help (const gchar *help_id,
             gpointer     help_data)
{
  GtkWidget *box;
  GList     *labels;

  (void) help_id;

  box = gtk_message_dialog_new (GTK_IS_WINDOW (help_data) ? GTK_WINDOW (help_data) : NULL,
                                GTK_DIALOG_DESTROY_WITH_PARENT,
                                GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE,
                                "%s", _(PRISEL_HELP_TEXT));
  gtk_window_set_title (GTK_WINDOW (box), _(PRISEL_HELP_TITLE));
  /* The text can be selected and copied. */
  labels = gtk_container_get_children (
    GTK_CONTAINER (gtk_message_dialog_get_message_area (GTK_MESSAGE_DIALOG (box))));
  for (GList *l = labels; l; l = l->next)
    if (GTK_IS_LABEL (l->data))
      gtk_label_set_selectable (GTK_LABEL (l->data), TRUE);
  g_list_free (labels);
  g_signal_connect (box, "response", G_CALLBACK (gtk_widget_destroy), NULL);
  gtk_widget_show (box);
}

/* A scale entry whose slider covers -range .. range while its spin button
 * takes every value the argument does. */
static void
scale_entry (GimpProcedureDialog *dialog, const char *property, double range,
             double step, double page, int digits)
{
  GtkWidget *entry = gimp_procedure_dialog_get_scale_entry (dialog, property, 1.0);

  gimp_scale_entry_set_bounds (GIMP_SCALE_ENTRY (entry), -range, range, TRUE);
  gimp_label_spin_set_increments (GIMP_LABEL_SPIN (entry), step, page);
  gimp_label_spin_set_digits (GIMP_LABEL_SPIN (entry), digits);
}

/* One of the frames "Lateral", "X axis", "Y axis" (blue above red) and
 * "Curve" (the r squared terms above the r cubed ones). */
static GtkWidget *
amounts_frame (GimpProcedureDialog *dialog, const char *id, const char *title,
               std::initializer_list<const char *> amounts)
{
  GtkWidget *frame;
  gchar *label = g_strconcat (id, "-label", NULL);
  gchar *box   = g_strconcat (id, "-box", NULL);
  GList *ids   = NULL;

  for (const char *amount : amounts)
    {
      scale_entry (dialog, amount, AMOUNT_SLIDER, 0.1, 0.5, 2);
      ids = g_list_append (ids, (gpointer) amount);
    }
  gimp_procedure_dialog_get_label (dialog, label, _(title), FALSE, FALSE);
  gimp_procedure_dialog_fill_box_list (dialog, box, ids);
  frame = gimp_procedure_dialog_fill_frame (dialog, id, label, FALSE, box);
  g_list_free (ids);
  g_free (label);
  g_free (box);
  return frame;
}

/* "From lens profile": the amounts of lensfun's profile for what the
 * image's metadata names, or a box saying what it names and why no profile
 * matches, the amounts left as they are. */

struct LensButton
{
  GimpProcedureConfig *config;
  GimpDrawable        *drawable;
  GtkWidget           *dialog;
  GtkWidget           *label; /* what was applied */
};

static void
lens_message (GtkWidget *parent, const std::string &text)
{
  GtkWidget *box = gtk_message_dialog_new (GTK_WINDOW (parent), GTK_DIALOG_DESTROY_WITH_PARENT,
                                           GTK_MESSAGE_INFO, GTK_BUTTONS_CLOSE, "%s",
                                           text.c_str ());

  gtk_window_set_title (GTK_WINDOW (box), _(PRISEL_GIMP3_LENS_TITLE));
  g_signal_connect (box, "response", G_CALLBACK (gtk_widget_destroy), NULL);
  gtk_widget_show (box);
}

static void
from_lens_profile (GtkButton *button, LensButton *lens)
{
  GimpImage    *image    = gimp_item_get_image (GIMP_ITEM (lens->drawable));
  GimpMetadata *metadata = gimp_image_get_metadata (image);
  const prisel::lens::Query query =
    prisel::lens_query (metadata ? GEXIV2_METADATA (metadata) : NULL);
  prisel::Correction c = correction_from_config (lens->config);

  (void) button;
  const prisel::lens::Profile profile =
    prisel::lens_profile (query, gimp_drawable_get_width (lens->drawable),
                          gimp_drawable_get_height (lens->drawable), &c);
  if (! profile.found)
    {
      const std::string found = metadata ? prisel::lens_query_text (query)
                                         : std::string (_(PRISEL_GIMP3_MSG_LENS_NO_METADATA));
      gchar *text = g_strdup_printf (_(PRISEL_GIMP3_MSG_NO_LENS_PROFILE), found.c_str (),
                                     profile.reason.c_str ());
      lens_message (lens->dialog, text);
      g_free (text);
    }
  else
    {
      gchar *focal = g_strdup_printf (_(PRISEL_GIMP3_MSG_LENS_FOCAL), profile.focal);
      gchar *text  = g_strdup_printf (_(PRISEL_GIMP3_MSG_LENS_APPLIED), profile.lens.c_str (),
                                      profile.camera.c_str (), focal);
      amounts_to_config (lens->config, c);
      gtk_label_set_text (GTK_LABEL (lens->label), text);
      g_free (text);
      g_free (focal);
    }
  if (metadata)
    g_object_unref (metadata);
}

/* The button and, beside it, what it last applied: a row of its own below
 * `above` (a widget the dialog has placed: the row holds no argument, so
 * the dialog's own boxes do not take it). */
static void
lens_row (GtkWidget *above, LensButton *lens)
{
  GtkWidget *parent = gtk_widget_get_parent (above);
  GtkWidget *box    = gtk_box_new (GTK_ORIENTATION_HORIZONTAL, 6);
  GtkWidget *button = gtk_button_new_with_mnemonic (_(PRISEL_GIMP3_LENS_BUTTON));
  gint       position = 0;

  gtk_container_child_get (GTK_CONTAINER (parent), above, "position", &position, NULL);
  gtk_box_pack_start (GTK_BOX (parent), box, FALSE, FALSE, 0);
  gtk_box_reorder_child (GTK_BOX (parent), box, position + 1);
  gtk_widget_show (box);
  gimp_help_set_help_data (button, _(PRISEL_GIMP3_LENS_TOOLTIP), NULL);
  lens->label = gtk_label_new (NULL);
  gtk_label_set_ellipsize (GTK_LABEL (lens->label), PANGO_ELLIPSIZE_END);
  gtk_label_set_xalign (GTK_LABEL (lens->label), 0.0);
  gtk_box_pack_start (GTK_BOX (box), button, FALSE, FALSE, 0);
  gtk_box_pack_start (GTK_BOX (box), lens->label, TRUE, TRUE, 0);
  gtk_widget_show (button);
  gtk_widget_show (lens->label);
  g_signal_connect (button, "clicked", G_CALLBACK (from_lens_profile), lens);
}

static gboolean
prisel_dialog (GimpProcedure       *procedure,
               GimpProcedureConfig *config,
               GimpDrawable        *drawable,
               gboolean             whole_layer)
{
  GtkWidget *dialog;
  GtkWidget *preview;
  gboolean   use_header_bar = FALSE;
  gboolean   ok;

  gimp_ui_init (PRISEL_BINARY);

  /* As gimp_procedure_dialog_new () makes it, with the help of 2.10. */
  g_object_get (gtk_settings_get_default (), "gtk-dialogs-use-header", &use_header_bar, NULL);
  dialog = GTK_WIDGET (g_object_new (GIMP_TYPE_PROCEDURE_DIALOG,
                                     "procedure",      procedure,
                                     "config",         config,
                                     "title",          _(PRISEL_TITLE),
                                     "role",           PRISEL_BINARY,
                                     "help-func",      prisel_help,
                                     "help-id",        PRISEL_PROC,
                                     "use-header-bar", use_header_bar,
                                     NULL));

  preview = gimp_drawable_preview_new_from_drawable (drawable);
  gtk_box_pack_start (GTK_BOX (gtk_dialog_get_content_area (GTK_DIALOG (dialog))),
                      preview, TRUE, TRUE, 0);
  gtk_widget_show (preview);
  g_object_bind_property (config, "preview", preview, "update",
                          (GBindingFlags) (G_BINDING_BIDIRECTIONAL | G_BINDING_SYNC_CREATE));
  g_signal_connect (preview, "invalidated", G_CALLBACK (preview_update), config);
  g_signal_connect_swapped (config, "notify", G_CALLBACK (gimp_preview_invalidate), preview);

  scale_entry (GIMP_PROCEDURE_DIALOG (dialog), "preview-saturation",
               SATURATION_SLIDER, 1.0, 10.0, 0);
  amounts_frame (GIMP_PROCEDURE_DIALOG (dialog), "lateral", PRISEL_LATERAL_FRAME,
                 { "blue", "red" });
  amounts_frame (GIMP_PROCEDURE_DIALOG (dialog), "x-axis", PRISEL_X_AXIS_FRAME,
                 { "x-blue", "x-red" });
  amounts_frame (GIMP_PROCEDURE_DIALOG (dialog), "y-axis", PRISEL_Y_AXIS_FRAME,
                 { "y-blue", "y-red" });
  GtkWidget *curve = amounts_frame (GIMP_PROCEDURE_DIALOG (dialog), "curve",
                                    PRISEL_CURVE_FRAME,
                                    { "r2-blue", "r2-red", "r3-blue", "r3-red" });

  if (! whole_layer)
    {
      GtkWidget *toggle = gimp_procedure_dialog_get_widget (GIMP_PROCEDURE_DIALOG (dialog),
                                                            "non-destructive", G_TYPE_NONE);
      gtk_widget_set_sensitive (toggle, FALSE);
      gimp_help_set_help_data (toggle, _(PRISEL_GIMP3_MSG_FILTER_ON_SELECTION), NULL);
    }

  gimp_procedure_dialog_fill (GIMP_PROCEDURE_DIALOG (dialog),
                              "preview-saturation", "interpolation",
                              "lateral", "x-axis", "y-axis", "curve",
                              "non-destructive", NULL);
  LensButton lens = { config, drawable, dialog, NULL };
  lens_row (curve, &lens);

  ok = gimp_procedure_dialog_run (GIMP_PROCEDURE_DIALOG (dialog));
  g_signal_handlers_disconnect_by_data (config, preview);
  gtk_widget_destroy (dialog);
  return ok;
}

/* The run function. */

static GimpValueArray *
prisel_run (GimpProcedure        *procedure,
            GimpRunMode           run_mode,
            GimpImage            *image,
            GimpDrawable        **drawables,
            GimpProcedureConfig  *config,
            gpointer              run_data)
{
  GimpDrawable *drawable;
  const char   *refusal;
  prisel::Correction params;
  gboolean      non_destructive = FALSE;
  GError       *error           = NULL;
  gint          x, y, w, h;

  (void) run_data;
  gegl_init (NULL, NULL);

  refusal = prisel_drawables_refusal (image, drawables);
  if (refusal)
    return prisel_calling_error (procedure, refusal);
  drawable = drawables[0];

  params = correction_from_config (config);
  if (! prisel::finite_amounts (params))
    return prisel_calling_error (procedure, _(PRISEL_MSG_AMOUNTS_NOT_FINITE));

  /* A selection that misses the drawable: nothing to do. */
  if (! gimp_drawable_mask_intersect (drawable, &x, &y, &w, &h))
    return gimp_procedure_new_return_values (procedure, GIMP_PDB_SUCCESS, NULL);

  /* GIMP hands a filter on a selection only the selected rectangle, as if it
   * were the whole layer: the correction would centre on it. */
  g_object_get (config, "non-destructive", &non_destructive, NULL);
  if (non_destructive && ! gimp_selection_is_empty (image))
    {
      if (run_mode != GIMP_RUN_INTERACTIVE)
        return prisel_calling_error (procedure, _(PRISEL_GIMP3_MSG_FILTER_ON_SELECTION));
      g_object_set (config, "non-destructive", FALSE, NULL);
    }

  if (run_mode == GIMP_RUN_INTERACTIVE)
    {
      if (! prisel_dialog (procedure, config, drawable,
                           gimp_selection_is_empty (image)))
        return gimp_procedure_new_return_values (procedure, GIMP_PDB_CANCEL, NULL);
      params = correction_from_config (config);
      g_object_get (config, "non-destructive", &non_destructive, NULL);
    }

  gimp_image_undo_group_start (image);
  if (non_destructive)
    add_filter (drawable, params, &error);
  else
    correct_pixels (drawable, params, x, y, w, h);
  gimp_image_undo_group_end (image);

  if (error)
    return gimp_procedure_new_return_values (procedure, GIMP_PDB_EXECUTION_ERROR, error);

  gimp_displays_flush ();
  return gimp_procedure_new_return_values (procedure, GIMP_PDB_SUCCESS, NULL);
}
