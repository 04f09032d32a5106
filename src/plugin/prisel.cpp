/* Prisel: a GIMP filter that corrects lateral chromatic aberration by
 * scaling and shifting the red and blue channels of an RGB drawable.
 *
 * The module, in order: settings record and registration, the pixel-region
 * adapter around the correction pass, the run entry with the dialog. */

#include <cstdint>
#include <cstring>

#include <libgimp/gimp.h>

#include "prisel_args.h"
#include "prisel_engine.h"
#include "prisel_params.h"

// Registers the filter with GIMP and runs it on one drawable. GIMP calls query to learn the
// procedure and run for each use; run picks the parameters by run mode, then opens two regions on
// the drawable, one reading its pixels and one writing shadow tiles. Small adapter classes present
// these regions to the engine as a row source and a row sink. The drawable changes only when the
// shadow tiles are merged after the pass, and a status other than success skips both.
#define PROCEDURE_NAME "Prisel"
#define DATA_KEY       "prisel"

static void     query         (void);
static void     run           (const gchar      *name,
                               gint              nparams,
                               const GimpParam  *param,
                               gint             *nreturn_vals,
                               GimpParam       **return_vals);
static gboolean prisel_dialog (GimpDrawable     *drawable,
                               PriselParams     *params);

const GimpPlugInInfo PLUG_IN_INFO =
{
  NULL,  /* init_proc  */
  NULL,  /* quit_proc  */
  query, /* query_proc */
  run,   /* run_proc   */
};

// The order is the calling interface: run reads entries 0 and 2 by index, and callers pass values
// by position. Blue comes before red in each pair.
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

// Static because run hands out a pointer to it, which is read after run has returned.
static GimpParam values[1];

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

// Borrows the region, which must outlive the object. Its width and height are the drawable's
// because run opens the region at 0, 0 over the whole drawable, so engine and drawable coordinates
// agree.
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

// Rows land in shadow tiles, since run opens this region with the shadow flag set. Reads through
// PixelRgnSource therefore still see the original pixels where output has already been written.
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

  // Not a recursion: the source and sink arguments select the engine's overload. A null progress
  // keeps a non-final pass silent.
  prisel_region (src, dst, bpp, *params, x1, x2, y1, y2, final != FALSE,
                 final ? &progress : nullptr);
}

/* The stored record is used only when it is exactly the 64-byte record and
 * holds a valid one; anything else leaves *params as it is. */
static void
load_stored_params (PriselParams *params)
{
  PriselParams stored;

  // The size is checked before the copy because GIMP copies the whole stored record, whatever the
  // buffer holds; a longer one would overrun `stored`.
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
  // Three or four bytes per pixel mean one byte per channel, without or with alpha. RGB with
  // 16-bit channels would have 6 and is refused.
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
  gint               x1, y1, x2, y2;

  *nreturn_vals = 1;
  *return_vals  = values;

  run_mode = (GimpRunMode) param[0].data.d_int32;
  drawable = gimp_drawable_get (param[2].data.d_drawable);

  {
    guint tile_height = gimp_tile_height ();
    guint tile_width  = gimp_tile_width ();

    // Room for two full rows or columns of tiles, whichever is more. With 64-pixel tiles, 1000 x
    // 600 pixels give 2 * 15 + 2 = 32 across and 2 * 9 + 2 = 20 down, so 32; the + 2 covers the
    // partial tile that the division drops.
    gimp_tile_cache_ntiles (MAX (2 * (drawable->height / tile_height) + 2,
                                 2 * (drawable->width / tile_width) + 2));
  }

  // Set before any mode is handled: load_stored_params may change nothing, and a run with last
  // values then uses these defaults.
  params = prisel_params_default;

  if (std::strcmp (name, PROCEDURE_NAME) != 0 || ! drawable_is_rgb (drawable))
    {
      status = GIMP_PDB_CALLING_ERROR;
    }
  else
    {
      switch (run_mode)
        {
        case GIMP_RUN_NONINTERACTIVE:
          status = prisel_read_args (nparams, param, &params);
          break;

        case GIMP_RUN_INTERACTIVE:
          load_stored_params (&params);
          if (! prisel_dialog (drawable, &params))
            status = GIMP_PDB_CANCEL;
          break;

        case GIMP_RUN_WITH_LAST_VALS:
          load_stored_params (&params);
          break;

        default:
          break;
        }
    }

  if (status == GIMP_PDB_SUCCESS)
    {
      // Both regions span the drawable, not just the selection, because a corrected pixel may
      // sample from outside the selected area.
      gimp_pixel_rgn_init (&src_rgn, drawable,
                           0, 0, drawable->width, drawable->height,
                           FALSE, FALSE);
      gimp_pixel_rgn_init (&dst_rgn, drawable,
                           0, 0, drawable->width, drawable->height,
                           TRUE, TRUE);

      gimp_drawable_mask_bounds (drawable->drawable_id, &x1, &y1, &x2, &y2);

      // The engine side takes both x bounds first, then both y bounds, unlike
      // gimp_drawable_mask_bounds; x2 and y2 are exclusive.
      prisel_region (&src_rgn, &dst_rgn, drawable->bpp, &params,
                     x1, x2, y1, y2, TRUE);

      // The order matters: flush sends the written tiles to GIMP, merge applies them to the
      // drawable with an undo step, update marks the area as changed, and the last call redraws.
      // Merging first could miss tiles still held in the plug-in's cache.
      gimp_drawable_flush (drawable);
      gimp_drawable_merge_shadow (drawable->drawable_id, TRUE);
      gimp_drawable_update (drawable->drawable_id, x1, y1, x2 - x1, y2 - y1);
      gimp_displays_flush ();

      // Scripted runs and runs with last values leave the stored record as it was.
      if (run_mode == GIMP_RUN_INTERACTIVE)
        gimp_procedural_db_set_data (DATA_KEY, &params, PRISEL_PARAMS_SIZE);
    }

  gimp_drawable_detach (drawable);

  values[0].type          = GIMP_PDB_STATUS;
  values[0].data.d_status = status;
}

/* Interactive front end. */

static gboolean
prisel_dialog (GimpDrawable *drawable,
               PriselParams *params)
{
  (void) drawable;
  (void) params;
  return FALSE;
}
