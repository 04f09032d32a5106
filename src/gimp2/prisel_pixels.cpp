// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_pixels.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

#include "prisel/engine.h"
#include "prisel_blend.h"
#include "prisel_gegl_rows.h"
#include "prisel_host_progress.h"

namespace {

using prisel::BlendSink;
using prisel::BufferSink;
using prisel::BufferSource;
using prisel::MaskRows;
using prisel::SelectionBlend;

/* GEGL and babl start in a few tenths of a second: only when needed (8-bit
 * perceptual corrections do without). */
void
start_gegl ()
{
  static bool started = false;
  if (! started)
    gegl_init (NULL, NULL);
  started = true;
}

gboolean
pixel_regions (gint32 drawable_id)
{
  return gimp_image_get_precision (gimp_item_get_image (drawable_id)) == GIMP_PRECISION_U8_GAMMA;
}

/* 8-bit perceptual: the pixel regions of the drawable or its shadow. */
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

void
convert (const Babl *from, const Babl *to, const void *src, void *dst, long n)
{
  if (from == to)
    std::memcpy (dst, src, static_cast<std::size_t> (n) * babl_format_get_bytes_per_pixel (from));
  else
    babl_process (babl_fish (from, to), src, dst, n);
}

/* GIMP's merge of a shadow through the selection ("gimp:replace" at full
 * opacity, in linear RGBA float), on one pixel: in is the drawable, layer
 * the shadow, m the mask. */
inline void
replace_pixel (const float *in, const float *layer, float m, float *out)
{
  const float new_alpha = (layer[3] - in[3]) * m + in[3];
  const float ratio     = new_alpha != 0.0f ? m * layer[3] / new_alpha : m;

  for (int b = 0; b < 3; b++)
    out[b] = (layer[b] - in[b]) * ratio + in[b];
  out[3] = new_alpha;
}

/* The selection's mask in the drawable's coordinates. */
MaskRows
selection_mask (gint32 drawable_id)
{
  gint off_x, off_y;

  gimp_drawable_offsets (drawable_id, &off_x, &off_y);
  return MaskRows (gimp_drawable_get_buffer (gimp_image_get_selection (gimp_item_get_image (drawable_id))),
                   off_x, off_y);
}

/* The selection's values inside its bounds, in its own format.  GIMP
 * combines a channel into the selection in float, which rounds double and
 * u32 masks: restore () writes the values back as they were.  Written
 * after the selection's own undo step, they are also what a redo brings
 * back (GIMP keeps the mask it finds when it undoes). */
class SelectionValues
{
public:
  explicit SelectionValues (gint32 image_id)
    : selection_ (gimp_image_get_selection (image_id))
  {
    gboolean any = FALSE;
    gint     x1, y1, x2, y2;

    gimp_selection_bounds (image_id, &any, &x1, &y1, &x2, &y2);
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
  gint32                           selection_;
  std::optional<prisel::SavedArea> saved_;
};

} // namespace

gint
prisel_rgb_samples (GimpDrawable *drawable)
{
  if (! gimp_drawable_is_rgb (drawable->drawable_id))
    return 0;

  gint n = drawable->bpp;
  if (! pixel_regions (drawable->drawable_id))
    {
      start_gegl ();
      n = babl_format_get_n_components (gimp_drawable_get_format (drawable->drawable_id));
    }
  return n == 3 || n == 4 ? n : 0;
}

void
prisel_cache_tiles (guint width, guint height)
{
  /* A pass holds rows from up to six rows of tiles at once (the destination
   * row's, two for each of red's and blue's taps, the shadow's): room for
   * them all. */
  gimp_tile_cache_ntiles (MAX (2 * (height / gimp_tile_height ()) + 2,
                               6 * (width / gimp_tile_width () + 1)));
}

PriselPixels::PriselPixels (GimpDrawable *drawable)
  : drawable_ (drawable), id_ (drawable->drawable_id), pixel_rgn_ (pixel_regions (id_)),
    samples_ (drawable->bpp)
{
  if (! pixel_rgn_)
    samples_ = babl_format_get_n_components (own ());
}

PriselPixels::~PriselPixels ()
{
  if (buffer_)
    g_object_unref (buffer_);
}

const Babl *
PriselPixels::own ()
{
  if (! own_)
    {
      start_gegl ();
      own_ = gimp_drawable_get_format (id_);
    }
  return own_;
}

GeglBuffer *
PriselPixels::buffer ()
{
  if (! buffer_)
    buffer_ = gimp_drawable_get_buffer (id_);
  return buffer_;
}

template <typename T, typename S>
void
PriselPixels::correct_buffer (const PriselParams &params, gint x1, gint x2, gint y1, gint y2)
{
  const gint32       image_id  = gimp_item_get_image (id_);
  const bool         selection = ! gimp_selection_is_empty (image_id);
  GeglBuffer        *shadow    = gimp_drawable_get_shadow_buffer (id_);
  BufferSource<T, S>   src (buffer (), own_, 0, 0, drawable_->width, drawable_->height);
  prisel::HostProgress progress;

  if (! selection)
    {
      BufferSink<T, S> dst (shadow, own_, samples_, 0, 0);
      prisel_region (src, dst, samples_, prisel_correction_of (params), x1, x2, y1, y2,
                     prisel::Pass::final, &progress);
    }
  else
    {
      /* The shadow holds the whole drawable, blended through the mask
       * inside the selection's bounds, in the stored samples (see
       * prisel_blend.h) ... */
      MaskRows                        mask = selection_mask (id_);
      BufferSink<S>                   rows (shadow, own_, samples_, 0, 0);
      BlendSink<S>                    blended (rows, buffer (), own_, own_, samples_, mask);
      prisel::ConvertSink<T, S>       dst (blended, samples_);

      gegl_buffer_copy (buffer (), NULL, GEGL_ABYSS_NONE, shadow, NULL);
      prisel_region (src, dst, samples_, prisel_correction_of (params), x1, x2, y1, y2,
                     prisel::Pass::final, &progress);
    }

  gegl_buffer_flush (shadow);
  g_object_unref (shadow);

  if (! selection)
    {
      gimp_drawable_merge_shadow (id_, TRUE);
      return;
    }

  /* ... and is merged as it is, with the selection put aside for the
   * merge: one undo step, the selection as it was. */
  SelectionValues kept (image_id);
  gimp_image_undo_group_start (image_id);
  const gint32 saved = gimp_selection_save (image_id);
  gimp_selection_none (image_id);
  gimp_drawable_merge_shadow (id_, TRUE);
  gimp_image_select_item (image_id, GIMP_CHANNEL_OP_REPLACE, saved);
  kept.restore ();
  gimp_image_remove_channel (image_id, saved);
  gimp_image_undo_group_end (image_id);
}

void
PriselPixels::correct (const PriselParams &params, gint x1, gint x2, gint y1, gint y2)
{
  if (pixel_rgn_)
    {
      GimpPixelRgn         src_rgn, dst_rgn;
      prisel::HostProgress progress;

      gimp_pixel_rgn_init (&src_rgn, drawable_, 0, 0, drawable_->width, drawable_->height,
                           FALSE, FALSE);
      gimp_pixel_rgn_init (&dst_rgn, drawable_, 0, 0, drawable_->width, drawable_->height,
                           TRUE, TRUE);
      PixelRgnSource src (&src_rgn);
      PixelRgnSink   dst (&dst_rgn);

      prisel_region (src, dst, samples_, prisel_correction_of (params), x1, x2, y1, y2,
                     prisel::Pass::final, &progress);
      gimp_drawable_flush (drawable_);
      gimp_drawable_merge_shadow (id_, TRUE);
    }
  else
    prisel::visit_stored (own_, [&] (auto t, auto s) {
      correct_buffer<decltype (t), decltype (s)> (params, x1, x2, y1, y2);
    });

  gimp_drawable_update (id_, x1, y1, x2 - x1, y2 - y1);
}

template <typename T, typename S>
void
PriselPixels::preview_as (const PriselParams &params, gint x, gint y, gint width, gint height,
                          guchar *out)
{
  const std::size_t n = static_cast<std::size_t> (width) * height;
  const gint32      image_id = gimp_item_get_image (id_);
  GimpPixelRgn      src_rgn;

  std::unique_ptr<prisel::RowSourceT<T>> src;
  if constexpr (std::is_same_v<T, std::uint8_t>)
    if (pixel_rgn_)
      {
        gimp_pixel_rgn_init (&src_rgn, drawable_, 0, 0, drawable_->width, drawable_->height,
                             FALSE, FALSE);
        src = std::make_unique<PixelRgnSource> (&src_rgn);
      }
  if (! src)
    src = std::make_unique<BufferSource<T, S>> (buffer (), own_, 0, 0, drawable_->width,
                                                drawable_->height);

  /* The shadow as the drawable would hold it. */
  prisel::AreaSink<T, S> dst (prisel::Area { x, y, width, height }, samples_);
  S *const               shadow = dst.data ();
  prisel_region (*src, dst, samples_, prisel_correction_of (params), x, x + width, y, y + height,
                 prisel::Pass::preview, nullptr, { params.saturation });

  /* Without a selection GIMP takes the shadow as it is. */
  gint bx, by, bw, bh;
  if (gimp_selection_is_empty (image_id) ||
      ! gimp_drawable_mask_intersect (id_, &bx, &by, &bw, &bh))
    {
      if (pixel_rgn_)
        std::memcpy (out, shadow, n * samples_);
      else
        display (shadow, n, out);
      return;
    }

  std::vector<S> drawable (n * samples_);
  if (! pixel_rgn_)
    {
      /* Blended as correct_buffer blends. */
      std::vector<S>      blended (n * samples_);
      std::vector<double> mask (n);
      MaskRows            mask_rows = selection_mask (id_);
      SelectionBlend<S>   blend (own_, samples_);
      const GeglRectangle rect = { x, y, width, height };

      gegl_buffer_get (buffer (), &rect, 1.0, own_, drawable.data (), GEGL_AUTO_ROWSTRIDE,
                       GEGL_ABYSS_NONE);
      mask_rows.get (mask.data (), x, y, width, height);
      for (gint row = 0; row < height; row++)
        {
          const std::size_t at = static_cast<std::size_t> (row) * width;
          blend.row (drawable.data () + at * samples_, shadow + at * samples_,
                     mask.data () + at, width, blended.data () + at * samples_);
        }
      display (blended.data (), n, out);
      return;
    }

  /* 8-bit perceptual: merged by GIMP inside the selection's bounds, through
   * the mask, in linear RGBA float; nothing changes outside the bounds. */
  const Babl         *rgba_float = babl_format_with_space ("RGBA float", own ());
  std::vector<float>  in (n * 4), layer (n * 4), mask (n);

  gimp_pixel_rgn_get_rect (&src_rgn, reinterpret_cast<guchar *> (drawable.data ()), x, y, width,
                           height);
  convert (own_, rgba_float, drawable.data (), in.data (), n);
  convert (own_, rgba_float, shadow, layer.data (), n);
  selection_mask (id_).get (mask.data (), x, y, width, height);

  for (gint row = 0; row < height; row++)
    for (gint col = 0; col < width; col++)
      {
        const std::size_t i = static_cast<std::size_t> (row) * width + col;
        const gint        px = x + col, py = y + row;

        if (px >= bx && px < bx + bw && py >= by && py < by + bh)
          replace_pixel (&in[i * 4], &layer[i * 4], mask[i], &layer[i * 4]);
        else
          std::memcpy (&layer[i * 4], &in[i * 4], 4 * sizeof (float));
      }
  convert (rgba_float, own_, layer.data (), out, n);
}

void
PriselPixels::display (const void *stored, std::size_t n, guchar *out)
{
  const Babl *format = own ();
  convert (format, babl_format_with_space (samples_ == 4 ? "R'G'B'A u8" : "R'G'B' u8", format),
           stored, out, static_cast<long> (n));
}

void
PriselPixels::preview (const PriselParams &params, gint x, gint y, gint width, gint height,
                       guchar *out)
{
  /* Only what lies inside the drawable. */
  width  = MIN (width, drawable_->width - x);
  height = MIN (height, drawable_->height - y);
  if (x < 0 || y < 0 || width <= 0 || height <= 0)
    return;

  if (pixel_rgn_)
    preview_as<std::uint8_t, std::uint8_t> (params, x, y, width, height, out);
  else
    prisel::visit_stored (own_, [&] (auto t, auto s) {
      preview_as<decltype (t), decltype (s)> (params, x, y, width, height, out);
    });
}
