#include "prisel_pixels.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <vector>

#include "prisel_engine.h"

namespace {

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

/* Every other precision: the GEGL buffers, in one format throughout. */
template <typename T>
class BufferSource : public prisel::RowSourceT<T>
{
public:
  BufferSource (GeglBuffer *buffer, const Babl *format)
    : buffer_ (buffer), format_ (format),
      width_ (gegl_buffer_get_width (buffer)), height_ (gegl_buffer_get_height (buffer))
  {
  }
  int width () const override { return width_; }
  int height () const override { return height_; }
  void get_row (T *buf, int x, int y, int w) override
  {
    const GeglRectangle row = { x, y, w, 1 };
    gegl_buffer_get (buffer_, &row, 1.0, format_, buf, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  }

private:
  GeglBuffer *buffer_;
  const Babl *format_;
  int         width_, height_;
};

template <typename T>
class BufferSink : public prisel::RowSinkT<T>
{
public:
  BufferSink (GeglBuffer *buffer, const Babl *format) : buffer_ (buffer), format_ (format) {}
  void set_row (const T *buf, int x, int y, int w) override
  {
    const GeglRectangle row = { x, y, w, 1 };
    gegl_buffer_set (buffer_, &row, 0, format_, buf, GEGL_AUTO_ROWSTRIDE);
  }

private:
  GeglBuffer *buffer_;
  const Babl *format_;
};

/* The preview's rectangle in memory. */
template <typename T>
class RectSink : public prisel::RowSinkT<T>
{
public:
  RectSink (T *data, int x0, int y0, int width, int samples)
    : data_ (data), x0_ (x0), y0_ (y0), width_ (width), samples_ (samples)
  {
  }
  void set_row (const T *buf, int x, int y, int w) override
  {
    std::memcpy (data_ + (static_cast<std::size_t> (y - y0_) * width_ + (x - x0_)) * samples_, buf,
                 static_cast<std::size_t> (w) * samples_ * sizeof (T));
  }

private:
  T  *data_;
  int x0_, y0_, width_, samples_;
};

class HostProgress : public prisel::Progress
{
public:
  void init (const char *message) override { gimp_progress_init (message); }
  void update (double fraction) override { gimp_progress_update (fraction); }
};

/* The drawable's model and TRC in another component type, in its space. */
const Babl *
with_type (const Babl *format, const char *type)
{
  gchar      *name = g_strdup_printf ("%s %s", babl_get_name (babl_format_get_model (format)), type);
  const Babl *with = babl_format_with_space (name, format);

  g_free (name);
  return with;
}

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

  if (new_alpha != 0.0f)
    {
      const float ratio = m * layer[3] / new_alpha;

      for (int b = 0; b < 3; b++)
        out[b] = (layer[b] - in[b]) * ratio + in[b];
    }
  else
    {
      for (int b = 0; b < 3; b++)
        out[b] = in[b];
    }
  out[3] = new_alpha;
}

} // namespace

gint
prisel_rgb_samples (GimpDrawable *drawable)
{
  if (! gimp_drawable_is_rgb (drawable->drawable_id))
    return 0;

  const gint n = babl_format_get_n_components (gimp_drawable_get_format (drawable->drawable_id));

  return n == 3 || n == 4 ? n : 0;
}

PriselPixels::PriselPixels (GimpDrawable *drawable)
  : drawable_ (drawable), id_ (drawable->drawable_id)
{
  own_     = gimp_drawable_get_format (id_);
  samples_ = babl_format_get_n_components (own_);

  const Babl *type = babl_format_get_type (own_, 0);

  format_ = own_;
  if (gimp_image_get_precision (gimp_item_get_image (id_)) == GIMP_PRECISION_U8_GAMMA)
    depth_ = Depth::pixel_rgn_u8;
  else if (type == babl_type ("u8"))
    depth_ = Depth::u8;
  else if (type == babl_type ("u16"))
    depth_ = Depth::u16;
  else if (type == babl_type ("half") || type == babl_type ("float"))
    {
      depth_  = Depth::f32;
      format_ = with_type (own_, "float");
    }
  else
    {
      /* u32 and double: a double holds every u32 value exactly. */
      depth_  = Depth::f64;
      format_ = with_type (own_, "double");
    }
}

PriselPixels::~PriselPixels ()
{
  if (buffer_)
    g_object_unref (buffer_);
}

GeglBuffer *
PriselPixels::buffer ()
{
  if (! buffer_)
    buffer_ = gimp_drawable_get_buffer (id_);
  return buffer_;
}

template <typename T>
void
PriselPixels::correct_buffer (const PriselParams &params, gint x1, gint x2, gint y1, gint y2)
{
  GeglBuffer     *shadow = gimp_drawable_get_shadow_buffer (id_);
  BufferSource<T> src (buffer (), format_);
  BufferSink<T>   dst (shadow, format_);
  HostProgress    progress;

  prisel_region (src, dst, samples_, params, x1, x2, y1, y2, true, &progress);

  gegl_buffer_flush (shadow);
  g_object_unref (shadow);
}

void
PriselPixels::correct (const PriselParams &params, gint x1, gint x2, gint y1, gint y2)
{
  switch (depth_)
    {
    case Depth::pixel_rgn_u8:
      {
        GimpPixelRgn   src_rgn, dst_rgn;
        HostProgress   progress;

        gimp_pixel_rgn_init (&src_rgn, drawable_, 0, 0, drawable_->width, drawable_->height,
                             FALSE, FALSE);
        gimp_pixel_rgn_init (&dst_rgn, drawable_, 0, 0, drawable_->width, drawable_->height,
                             TRUE, TRUE);
        PixelRgnSource src (&src_rgn);
        PixelRgnSink   dst (&dst_rgn);

        prisel_region (src, dst, samples_, params, x1, x2, y1, y2, true, &progress);
        gimp_drawable_flush (drawable_);
      }
      break;
    case Depth::u8:
      correct_buffer<std::uint8_t> (params, x1, x2, y1, y2);
      break;
    case Depth::u16:
      correct_buffer<std::uint16_t> (params, x1, x2, y1, y2);
      break;
    case Depth::f32:
      correct_buffer<float> (params, x1, x2, y1, y2);
      break;
    case Depth::f64:
      correct_buffer<double> (params, x1, x2, y1, y2);
      break;
    }

  gimp_drawable_merge_shadow (id_, TRUE);
  gimp_drawable_update (id_, x1, y1, x2 - x1, y2 - y1);
}

template <typename T>
void
PriselPixels::preview_as (const PriselParams &params, gint x, gint y, gint width, gint height,
                          guchar *out)
{
  const std::size_t n = static_cast<std::size_t> (width) * height;
  std::vector<T>    corrected (n * samples_);
  GimpPixelRgn      src_rgn;

  std::unique_ptr<prisel::RowSourceT<T>> src;
  if constexpr (std::is_same_v<T, std::uint8_t>)
    if (depth_ == Depth::pixel_rgn_u8)
      {
        gimp_pixel_rgn_init (&src_rgn, drawable_, 0, 0, drawable_->width, drawable_->height,
                             FALSE, FALSE);
        src = std::make_unique<PixelRgnSource> (&src_rgn);
      }
  if (! src)
    src = std::make_unique<BufferSource<T>> (buffer (), format_);

  RectSink<T> dst (corrected.data (), x, y, width, samples_);
  prisel_region (*src, dst, samples_, params, x, x + width, y, y + height, false);

  /* The shadow as the drawable's format holds it. */
  const std::size_t   bytes = n * babl_format_get_bytes_per_pixel (own_);
  std::vector<guchar> shadow (bytes);
  convert (format_, own_, corrected.data (), shadow.data (), n);

  /* With a selection, GIMP merges inside the selection's bounds, through
   * the mask, in linear light; nothing changes outside the bounds.
   * Without one, it takes the shadow as it is. */
  const gint32 image_id = gimp_item_get_image (id_);
  gint         bx, by, bw, bh;

  if (! gimp_selection_is_empty (image_id) &&
      gimp_drawable_mask_intersect (id_, &bx, &by, &bw, &bh))
    {
      const Babl         *rgba_float = babl_format_with_space ("RGBA float", own_);
      std::vector<T>      original (n * samples_);
      std::vector<guchar> drawable (bytes);
      std::vector<float>  in (n * 4), layer (n * 4), mask (n);
      gint                off_x, off_y;

      for (gint row = 0; row < height; row++)
        src->get_row (original.data () + static_cast<std::size_t> (row) * width * samples_, x,
                      y + row, width);
      convert (format_, own_, original.data (), drawable.data (), n);
      convert (own_, rgba_float, drawable.data (), in.data (), n);
      convert (own_, rgba_float, shadow.data (), layer.data (), n);

      GeglBuffer *mask_buf = gimp_drawable_get_buffer (gimp_image_get_selection (image_id));
      gimp_drawable_offsets (id_, &off_x, &off_y);
      const GeglRectangle mask_rect = { x + off_x, y + off_y, width, height };
      gegl_buffer_get (mask_buf, &mask_rect, 1.0, babl_format ("Y float"), mask.data (),
                       GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
      g_object_unref (mask_buf);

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
      convert (rgba_float, own_, layer.data (), shadow.data (), n);
    }

  convert (own_, babl_format_with_space (samples_ == 4 ? "R'G'B'A u8" : "R'G'B' u8", own_),
           shadow.data (), out, n);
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

  switch (depth_)
    {
    case Depth::pixel_rgn_u8:
    case Depth::u8:
      preview_as<std::uint8_t> (params, x, y, width, height, out);
      break;
    case Depth::u16:
      preview_as<std::uint16_t> (params, x, y, width, height, out);
      break;
    case Depth::f32:
      preview_as<float> (params, x, y, width, height, out);
      break;
    case Depth::f64:
      preview_as<double> (params, x, y, width, height, out);
      break;
    }
}
