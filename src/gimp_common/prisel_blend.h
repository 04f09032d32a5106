// SPDX-License-Identifier: GPL-3.0-or-later
/* A correction blended with the drawable through the selection mask, as the
 * plug-ins do themselves where GIMP's merge of the shadow would not keep the
 * samples it does not move: that merge blends in linear RGBA float, so double
 * and u32 samples lose their precision, infinities turn into not-a-number
 * and float perceptual samples move by an ulp.  Here, where the mask is 0
 * the drawable's own samples, where it is 1 the correction's, in between the
 * blend GIMP's merge makes of the samples the correction moved (it keeps
 * alpha, so the colour's share is the mask's), in linear light in double. */
#ifndef PRISEL_BLEND_H
#define PRISEL_BLEND_H

#include <gegl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "prisel/engine.h"
#include "prisel_gegl_rows.h"
#include "prisel_samples.h"

namespace prisel {

template <typename S>
class SelectionBlend
{
public:
  /* own: the babl format of the rows' samples (type S, 3 or 4 of them). */
  SelectionBlend (const Babl *own, int samples)
    : own_ (own), linear_ (babl_format_with_space ("RGBA double", own)), samples_ (samples)
  {
  }

  /* n pixels of the drawable (original) and of the correction through
   * their mask values into out. */
  void
  row (const S *original, const S *corrected, const double *mask, int n, S *out)
  {
    const std::size_t pixel = samples_ * sizeof (S);
    bool partial = false;

    for (int i = 0; i < n; i++)
      {
        const std::size_t at = static_cast<std::size_t> (i) * samples_;

        std::memcpy (out + at, mask[i] >= 1.0 ? corrected + at : original + at, pixel);
        partial = partial || (mask[i] > 0.0 && mask[i] < 1.0);
      }
    if (! partial)
      return;

    in_.resize (static_cast<std::size_t> (n) * 4);
    layer_.resize (in_.size ());
    blended_.resize (static_cast<std::size_t> (n) * samples_);
    if (! to_linear_)
      {
        to_linear_   = babl_fish (own_, linear_);
        from_linear_ = babl_fish (linear_, own_);
      }
    babl_process (to_linear_, original, in_.data (), n);
    babl_process (to_linear_, corrected, layer_.data (), n);
    for (int i = 0; i < n; i++)
      for (int b = 0; b < 3; b++)
        layer_[i * 4 + b] = (layer_[i * 4 + b] - in_[i * 4 + b]) * mask[i] + in_[i * 4 + b];
    babl_process (from_linear_, layer_.data (), blended_.data (), n);
    /* Red and blue blended where the correction moved them; green and
     * alpha, which it keeps, as they are (the blend of a sample with
     * itself is that sample, which a round trip through linear light
     * would not always give back). */
    for (int i = 0; i < n; i++)
      if (mask[i] > 0.0 && mask[i] < 1.0)
        for (int b : { 0, 2 })
          {
            const std::size_t at = static_cast<std::size_t> (i) * samples_ + b;
            if (std::memcmp (&corrected[at], &original[at], sizeof (S)) != 0)
              out[at] = blended_[at];
          }
  }

private:
  const Babl         *own_, *linear_;
  const Babl         *to_linear_ = nullptr, *from_linear_ = nullptr;  /* once needed */
  int                 samples_;
  std::vector<double> in_, layer_;
  std::vector<S>      blended_;
};

// The selection's mask, in rows of a drawable's coordinates, in double (or
// float, as GIMP 2.10's merge reads it): `selection` is the image's
// selection buffer, whose reference the rows take over, and (off_x, off_y)
// the drawable's offsets in the image.  Outside the image nothing is
// selected.
class MaskRows
{
public:
  MaskRows (GeglBuffer *selection, int off_x, int off_y)
    : buffer_ (selection), off_x_ (off_x), off_y_ (off_y), stored_ (stored_type (selection))
  {
  }
  ~MaskRows () { g_object_unref (buffer_); }
  MaskRows (const MaskRows &) = delete;
  MaskRows &operator= (const MaskRows &) = delete;

  // w x h mask values from (x, y) on, row after row.  A linear one-channel
  // mask is read as it is stored and widened here, exactly: babl's own
  // conversion may take a path through RGB whose luminance weights do not
  // sum to exactly 1, and which path it takes depends on the machine.
  template <typename M>
  void
  get (M *mask, int x, int y, int w, int h = 1)
  {
    static_assert (std::is_same_v<M, double> || std::is_same_v<M, float>);
    const GeglRectangle rect = { x + off_x_, y + off_y_, w, h };
    const std::size_t   n = static_cast<std::size_t> (w) * h;
    switch (stored_)
      {
      case Stored::u8: widen<std::uint8_t> (rect, mask, n, 255.0); return;
      case Stored::u16: widen<std::uint16_t> (rect, mask, n, 65535.0); return;
      case Stored::u32: widen<std::uint32_t> (rect, mask, n, 4294967295.0); return;
      case Stored::half: widen<std::uint16_t> (rect, mask, n, 0.0); return;
      case Stored::f32: widen<float> (rect, mask, n, 1.0); return;
      case Stored::f64: widen<double> (rect, mask, n, 1.0); return;
      case Stored::other: break;
      }
    gegl_buffer_get (buffer_, &rect, 1.0,
                     babl_format (std::is_same_v<M, double> ? "Y double" : "Y float"), mask,
                     GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  }

private:
  enum class Stored { u8, u16, u32, half, f32, f64, other };

  static Stored
  stored_type (GeglBuffer *buffer)
  {
    const Babl *format = gegl_buffer_get_format (buffer);
    if (babl_format_get_n_components (format) != 1
        || std::strcmp (babl_get_name (babl_format_get_model (format)), "Y") != 0)
      return Stored::other;
    const char *type = babl_get_name (babl_format_get_type (format, 0));
    static const struct { const char *name; Stored stored; } types[] = {
      { "u8", Stored::u8 },     { "u16", Stored::u16 },  { "u32", Stored::u32 },
      { "half", Stored::half }, { "float", Stored::f32 }, { "double", Stored::f64 },
    };
    for (const auto &t : types)
      if (std::strcmp (type, t.name) == 0)
        return t.stored;
    return Stored::other;
  }

  // An integer sample over its largest value; a half (max 0) through
  // half_to_float.
  template <typename S, typename M>
  void
  widen (const GeglRectangle &rect, M *mask, std::size_t n, double max)
  {
    raw_.resize (n * sizeof (S));
    gegl_buffer_get (buffer_, &rect, 1.0, gegl_buffer_get_format (buffer_), raw_.data (),
                     GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
    for (std::size_t i = 0; i < n; i++)
      {
        S v;
        std::memcpy (&v, raw_.data () + i * sizeof (S), sizeof (S));
        double d;
        if constexpr (std::is_floating_point_v<S>)
          d = v;
        else if (max == 0.0)
          d = half_to_float (static_cast<std::uint16_t> (v));
        else
          d = v / max;
        mask[i] = static_cast<M> (d);
      }
  }

  GeglBuffer                *buffer_;
  int                        off_x_, off_y_;
  Stored                     stored_;
  std::vector<unsigned char> raw_;
};

// A rectangle of a buffer's samples kept in the buffer's own format and
// written back exactly: GIMP's selection calls combine a channel into the
// selection in float, which rounds double and u32 masks.
class SavedArea
{
public:
  SavedArea (GeglBuffer *buffer, const GeglRectangle &rect)
    : rect_ (rect), format_ (gegl_buffer_get_format (buffer)),
      values_ (static_cast<std::size_t> (rect.width) * rect.height
               * babl_format_get_bytes_per_pixel (format_))
  {
    gegl_buffer_get (buffer, &rect_, 1.0, format_, values_.data (), GEGL_AUTO_ROWSTRIDE,
                     GEGL_ABYSS_NONE);
  }

  void write_back (GeglBuffer *buffer) const
  {
    gegl_buffer_set (buffer, &rect_, 0, format_, values_.data (), GEGL_AUTO_ROWSTRIDE);
    gegl_buffer_flush (buffer);
  }

private:
  GeglRectangle              rect_;
  const Babl                *format_;
  std::vector<unsigned char> values_;
};

// The correction's rows blended with the drawable's through the mask
// (SelectionBlend) on their way to `out`: the drawable read from `drawable`
// in `format` (samples S, see get_samples), blended as samples of
// `blend_format` (T, 3 or 4 of them a pixel).
template <typename T, typename S = T>
class BlendSink : public RowSinkT<T>
{
public:
  BlendSink (RowSinkT<T> &out, GeglBuffer *drawable, const Babl *format, const Babl *blend_format,
             int samples, MaskRows &mask)
    : out_ (out), drawable_ (drawable), format_ (format), samples_ (samples), mask_ (mask),
      blend_ (blend_format, samples)
  {
  }

  void set_row (const T *buf, int x, int y, int w) override
  {
    const GeglRectangle row = { x, y, w, 1 };
    const std::size_t   n = static_cast<std::size_t> (w) * samples_;

    original_.resize (n);
    blended_.resize (n);
    mask_row_.resize (w);
    get_samples (drawable_, &row, 1.0, format_, original_.data (), stored_);
    mask_.get (mask_row_.data (), x, y, w);
    blend_.row (original_.data (), buf, mask_row_.data (), w, blended_.data ());
    out_.set_row (blended_.data (), x, y, w);
  }

private:
  RowSinkT<T>        &out_;
  GeglBuffer         *drawable_;
  const Babl         *format_;
  int                 samples_;
  MaskRows           &mask_;
  SelectionBlend<T>   blend_;
  std::vector<T>      original_, blended_;
  std::vector<S>      stored_;
  std::vector<double> mask_row_;
};

} // namespace prisel

#endif
