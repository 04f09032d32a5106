// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_pixels.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "prisel_blend.h"
#include "prisel/engine.h"
#include "prisel/sample.h"
#include "prisel_samples.h"

namespace {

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

/* Engine samples from stored samples and back: the same type copied, or
 * half / u32 widened to float / double and narrowed again. */
template <typename To, typename From>
inline To
convert_sample (From v)
{
  if constexpr (std::is_same_v<To, From>)
    return v;
  else if constexpr (std::is_same_v<From, std::uint32_t>)
    return prisel::u32_to_double (v);
  else if constexpr (std::is_same_v<To, std::uint32_t>)
    return prisel::double_to_u32 (v);
  else if constexpr (std::is_same_v<From, std::uint16_t>)
    return prisel::half_to_float (v);
  else
    return prisel::float_to_half (v);
}

template <typename From, typename To>
void
convert_samples (const From *from, To *to, std::size_t n)
{
  if constexpr (std::is_same_v<To, From>)
    std::memcpy (to, from, n * sizeof (To));
  else
    for (std::size_t i = 0; i < n; i++)
      to[i] = convert_sample<To, From> (from[i]);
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

/* Every other precision: the GEGL buffers in the drawable's own format,
 * S the stored sample, T the engine's. */
template <typename T, typename S>
class BufferSource : public prisel::RowSourceT<T>
{
public:
  BufferSource (GeglBuffer *buffer, const Babl *format, int samples)
    : buffer_ (buffer), format_ (format), samples_ (samples),
      width_ (gegl_buffer_get_width (buffer)), height_ (gegl_buffer_get_height (buffer))
  {
  }
  int width () const override { return width_; }
  int height () const override { return height_; }
  void get_row (T *buf, int x, int y, int w) override
  {
    const GeglRectangle row = { x, y, w, 1 };
    if constexpr (std::is_same_v<T, S>)
      gegl_buffer_get (buffer_, &row, 1.0, format_, buf, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    else
      {
        stored_.resize (static_cast<std::size_t> (w) * samples_);
        gegl_buffer_get (buffer_, &row, 1.0, format_, stored_.data (), GEGL_AUTO_ROWSTRIDE,
                         GEGL_ABYSS_NONE);
        convert_samples (stored_.data (), buf, stored_.size ());
      }
  }

private:
  GeglBuffer    *buffer_;
  const Babl    *format_;
  int            samples_, width_, height_;
  std::vector<S> stored_;
};

template <typename T, typename S>
class BufferSink : public prisel::RowSinkT<T>
{
public:
  BufferSink (GeglBuffer *buffer, const Babl *format, int samples)
    : buffer_ (buffer), format_ (format), samples_ (samples)
  {
  }
  void set_row (const T *buf, int x, int y, int w) override
  {
    const GeglRectangle row = { x, y, w, 1 };
    if constexpr (std::is_same_v<T, S>)
      gegl_buffer_set (buffer_, &row, 0, format_, buf, GEGL_AUTO_ROWSTRIDE);
    else
      {
        stored_.resize (static_cast<std::size_t> (w) * samples_);
        convert_samples (buf, stored_.data (), stored_.size ());
        gegl_buffer_set (buffer_, &row, 0, format_, stored_.data (), GEGL_AUTO_ROWSTRIDE);
      }
  }

private:
  GeglBuffer    *buffer_;
  const Babl    *format_;
  int            samples_;
  std::vector<S> stored_;
};

/* The preview's rectangle in memory, as stored samples. */
template <typename T, typename S>
class RectSink : public prisel::RowSinkT<T>
{
public:
  RectSink (S *data, int x0, int y0, int width, int samples)
    : data_ (data), x0_ (x0), y0_ (y0), width_ (width), samples_ (samples)
  {
  }
  void set_row (const T *buf, int x, int y, int w) override
  {
    convert_samples (buf, data_ + (static_cast<std::size_t> (y - y0_) * width_ + (x - x0_)) * samples_,
                static_cast<std::size_t> (w) * samples_);
  }

private:
  S  *data_;
  int x0_, y0_, width_, samples_;
};

class HostProgress : public prisel::Progress
{
public:
  void init (const char *message) override { gimp_progress_init (message); }
  void update (double fraction) override { gimp_progress_update (fraction); }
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

/* The selection's mask, rows of the drawable's coordinates, in double (or
 * float, as GIMP's merge reads it). */
class MaskRows
{
public:
  MaskRows (gint32 drawable_id)
    : buffer_ (gimp_drawable_get_buffer (gimp_image_get_selection (gimp_item_get_image (drawable_id))))
  {
    gimp_drawable_offsets (drawable_id, &off_x_, &off_y_);
  }
  ~MaskRows () { g_object_unref (buffer_); }
  MaskRows (const MaskRows &) = delete;
  MaskRows &operator= (const MaskRows &) = delete;

  /* Outside the image nothing is selected. */
  template <typename M>
  void
  get (M *mask, int x, int y, int w, int h = 1)
  {
    static_assert (std::is_same_v<M, double> || std::is_same_v<M, float>);
    const GeglRectangle rect = { x + off_x_, y + off_y_, w, h };
    gegl_buffer_get (buffer_, &rect, 1.0,
                     babl_format (std::is_same_v<M, double> ? "Y double" : "Y float"), mask,
                     GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  }

private:
  GeglBuffer *buffer_;
  gint        off_x_, off_y_;
};

/* The shadow's rows through the selection (see prisel_blend.h). */
template <typename T, typename S>
class BlendSink : public prisel::RowSinkT<T>
{
public:
  BlendSink (GeglBuffer *shadow, GeglBuffer *drawable, const Babl *format, int samples,
             MaskRows &mask, SelectionBlend<S> &blend)
    : shadow_ (shadow), drawable_ (drawable), format_ (format), samples_ (samples), mask_ (mask),
      blend_ (blend)
  {
  }
  void set_row (const T *buf, int x, int y, int w) override
  {
    const GeglRectangle row = { x, y, w, 1 };
    const std::size_t   n = static_cast<std::size_t> (w) * samples_;

    corrected_.resize (n);
    original_.resize (n);
    out_.resize (n);
    mask_row_.resize (w);
    convert_samples (buf, corrected_.data (), n);
    gegl_buffer_get (drawable_, &row, 1.0, format_, original_.data (), GEGL_AUTO_ROWSTRIDE,
                     GEGL_ABYSS_NONE);
    mask_.get (mask_row_.data (), x, y, w);
    blend_.row (original_.data (), corrected_.data (), mask_row_.data (), w, out_.data ());
    gegl_buffer_set (shadow_, &row, 0, format_, out_.data (), GEGL_AUTO_ROWSTRIDE);
  }

private:
  GeglBuffer         *shadow_, *drawable_;
  const Babl         *format_;
  int                 samples_;
  MaskRows           &mask_;
  SelectionBlend<S>  &blend_;
  std::vector<S>      corrected_, original_, out_;
  std::vector<double> mask_row_;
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

namespace {

/* GIMP's precisions onto the engine's sample types: the type each is
 * corrected in, and the type it is stored in where the engine has none
 * (half widened to float, u32 to double; prisel_samples.h). */
prisel::SampleType
engine_type (PriselPixels::Depth d)
{
  using Depth = PriselPixels::Depth;
  switch (d)
    {
    case Depth::pixel_rgn_u8:
    case Depth::u8:
      return prisel::SampleType::u8;
    case Depth::u16:
      return prisel::SampleType::u16;
    case Depth::half:
    case Depth::f32:
      return prisel::SampleType::f32;
    case Depth::u32:
    case Depth::f64:
      break;
    }
  return prisel::SampleType::f64;
}

/* Calls f (T (), S ()) with T the engine's sample type for d and S the
 * stored one. */
template <typename F>
void
with_precision (PriselPixels::Depth d, F &&f)
{
  using Depth = PriselPixels::Depth;
  if (d == Depth::half)
    f (float (), std::uint16_t ());
  else if (d == Depth::u32)
    f (double (), std::uint32_t ());
  else
    prisel::visit (engine_type (d), [&] (auto t) { f (t, t); });
}

} // namespace

PriselPixels::PriselPixels (GimpDrawable *drawable)
  : drawable_ (drawable), id_ (drawable->drawable_id), depth_ (Depth::pixel_rgn_u8),
    samples_ (drawable->bpp)
{
  if (pixel_regions (id_))
    return;

  const Babl *type = babl_format_get_type (own (), 0);

  samples_ = babl_format_get_n_components (own_);
  depth_   = type == babl_type ("u8")    ? Depth::u8
             : type == babl_type ("u16") ? Depth::u16
             : type == babl_type ("u32") ? Depth::u32
             : type == babl_type ("half") ? Depth::half
             : type == babl_type ("float") ? Depth::f32
                                           : Depth::f64;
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
  BufferSource<T, S> src (buffer (), own_, samples_);
  HostProgress       progress;

  if (! selection)
    {
      BufferSink<T, S> dst (shadow, own_, samples_);
      prisel_region (src, dst, samples_, prisel_correction_of (params), x1, x2, y1, y2,
                     prisel::Pass::final, &progress);
    }
  else
    {
      /* The shadow holds the whole drawable, blended through the mask
       * inside the selection's bounds (see prisel_blend.h) ... */
      MaskRows          mask (id_);
      SelectionBlend<S> blend (own_, samples_);
      BlendSink<T, S>   dst (shadow, buffer (), own_, samples_, mask, blend);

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
  gimp_image_undo_group_start (image_id);
  const gint32 saved = gimp_selection_save (image_id);
  gimp_selection_none (image_id);
  gimp_drawable_merge_shadow (id_, TRUE);
  gimp_image_select_item (image_id, GIMP_CHANNEL_OP_REPLACE, saved);
  gimp_image_remove_channel (image_id, saved);
  gimp_image_undo_group_end (image_id);
}

void
PriselPixels::correct (const PriselParams &params, gint x1, gint x2, gint y1, gint y2)
{
  switch (depth_)
    {
    case Depth::pixel_rgn_u8:
      {
        GimpPixelRgn src_rgn, dst_rgn;
        HostProgress progress;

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
      break;
    default:
      with_precision (depth_, [&] (auto t, auto s) {
        correct_buffer<decltype (t), decltype (s)> (params, x1, x2, y1, y2);
      });
      break;
    }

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
  /* The shadow as the drawable would hold it. */
  std::vector<S>    shadow (n * samples_);

  std::unique_ptr<prisel::RowSourceT<T>> src;
  if constexpr (std::is_same_v<T, std::uint8_t>)
    if (depth_ == Depth::pixel_rgn_u8)
      {
        gimp_pixel_rgn_init (&src_rgn, drawable_, 0, 0, drawable_->width, drawable_->height,
                             FALSE, FALSE);
        src = std::make_unique<PixelRgnSource> (&src_rgn);
      }
  if (! src)
    src = std::make_unique<BufferSource<T, S>> (buffer (), own_, samples_);

  RectSink<T, S> dst (shadow.data (), x, y, width, samples_);
  prisel_region (*src, dst, samples_, prisel_correction_of (params), x, x + width, y, y + height,
                 prisel::Pass::preview, nullptr, { params.saturation });

  /* Without a selection GIMP takes the shadow as it is. */
  gint bx, by, bw, bh;
  if (gimp_selection_is_empty (image_id) ||
      ! gimp_drawable_mask_intersect (id_, &bx, &by, &bw, &bh))
    {
      if (depth_ == Depth::pixel_rgn_u8)
        std::memcpy (out, shadow.data (), n * samples_);
      else
        display (shadow.data (), n, out);
      return;
    }

  std::vector<S> drawable (n * samples_);
  if (depth_ != Depth::pixel_rgn_u8)
    {
      /* Blended as correct_buffer blends. */
      std::vector<S>      blended (n * samples_);
      std::vector<double> mask (n);
      MaskRows            mask_rows (id_);
      SelectionBlend<S>   blend (own_, samples_);
      const GeglRectangle rect = { x, y, width, height };

      gegl_buffer_get (buffer (), &rect, 1.0, own_, drawable.data (), GEGL_AUTO_ROWSTRIDE,
                       GEGL_ABYSS_NONE);
      mask_rows.get (mask.data (), x, y, width, height);
      for (gint row = 0; row < height; row++)
        {
          const std::size_t at = static_cast<std::size_t> (row) * width;
          blend.row (drawable.data () + at * samples_, shadow.data () + at * samples_,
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
  convert (own_, rgba_float, shadow.data (), layer.data (), n);
  MaskRows (id_).get (mask.data (), x, y, width, height);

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

  with_precision (depth_, [&] (auto t, auto s) {
    preview_as<decltype (t), decltype (s)> (params, x, y, width, height, out);
  });
}
