// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's seam over GEGL buffers, for both GIMP plug-ins and the GEGL
// operation: which engine sample type a babl format takes, the working
// format that keeps a format's own values, and row sources and sinks.
//
// Rows travel through GEGL as samples S of their babl format and reach the
// engine as samples T: the same type, or a stored half (S std::uint16_t, T
// float) or u32 (S std::uint32_t, T double) widened and narrowed exactly
// (prisel_samples.h), so that a sample the engine does not move keeps every
// bit.  visit_stored () gives the pair for a format.
#ifndef PRISEL_GEGL_ROWS_H
#define PRISEL_GEGL_ROWS_H

#include <gegl.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "prisel/engine.h"
#include "prisel/geometry.h"
#include "prisel/sample.h"
#include "prisel_samples.h"

namespace prisel {

// The engine's sample type that holds every value of `format`'s components
// exactly: babl's u8 and u16 their own, half and float in float, u32 and
// double in double.
SampleType format_sample_type (const Babl *format);

// `format`'s own model (its components, their TRC, alpha) and space, with
// the engine's sample type `type`: the format the engine works in, so that
// no value is converted when `type` is format_sample_type (format).  A format
// outside the RGB family (grey, premultiplied, CMYK, ...) gives RGB(A) with
// its TRC kind.
const Babl *working_format (const Babl *format, SampleType type);

// The format rows of `format` travel through GEGL in at sample type
// `type`: the working format, except that u32 samples stay u32 at double.
// babl may turn u32 into double and back by way of float, which moves them
// by up to 128 steps; the adapters below widen them to double and narrow
// them back themselves, exactly.
const Babl *transfer_format (const Babl *format, SampleType type);

// Whether `format`'s samples are u32.
bool has_u32_samples (const Babl *format);

// Calls f (T (), S ()) with S the C type of `format`'s samples (babl's u8,
// u16, u32, half as std::uint16_t, float or double) and T the engine's
// sample type for them (format_sample_type).
template <typename F>
void
visit_stored (const Babl *format, F &&f)
{
  const Babl *type = babl_format_get_type (format, 0);
  if (type == babl_type ("u32"))
    f (double (), std::uint32_t ());
  else if (type == babl_type ("half"))
    f (float (), std::uint16_t ());
  else
    visit (format_sample_type (format), [&] (auto t) { f (t, t); });
}

// gegl_buffer_get of `rect` at `scale` in `format`, whose samples are S,
// into samples of T (by way of `stored` when the types differ).
template <typename S, typename T>
void
get_samples (GeglBuffer *buffer, const GeglRectangle *rect, double scale, const Babl *format,
             T *out, std::vector<S> &stored)
{
  if constexpr (std::is_same_v<T, S>)
    gegl_buffer_get (buffer, rect, scale, format, out, GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  else
    {
      stored.resize (static_cast<std::size_t> (rect->width) * rect->height
                     * babl_format_get_n_components (format));
      gegl_buffer_get (buffer, rect, scale, format, stored.data (), GEGL_AUTO_ROWSTRIDE,
                       GEGL_ABYSS_NONE);
      convert_samples (stored.data (), out, stored.size ());
    }
}

template <typename S, typename T>
void
get_samples (GeglBuffer *buffer, const GeglRectangle *rect, double scale, const Babl *format,
             T *out)
{
  std::vector<S> stored;
  get_samples (buffer, rect, scale, format, out, stored);
}

// gegl_buffer_set of `rect` at `level` in `format`, whose samples are S,
// from samples of T (by way of `stored` when the types differ).
template <typename S, typename T>
void
set_samples (GeglBuffer *buffer, const GeglRectangle *rect, int level, const Babl *format,
             const T *in, std::vector<S> &stored)
{
  if constexpr (std::is_same_v<T, S>)
    gegl_buffer_set (buffer, rect, level, format, in, GEGL_AUTO_ROWSTRIDE);
  else
    {
      stored.resize (static_cast<std::size_t> (rect->width) * rect->height
                     * babl_format_get_n_components (format));
      convert_samples (in, stored.data (), stored.size ());
      gegl_buffer_set (buffer, rect, level, format, stored.data (), GEGL_AUTO_ROWSTRIDE);
    }
}

template <typename S, typename T>
void
set_samples (GeglBuffer *buffer, const GeglRectangle *rect, int level, const Babl *format,
             const T *in)
{
  std::vector<S> stored;
  set_samples (buffer, rect, level, format, in, stored);
}

// Rows of a buffer read through GEGL in `format` (samples S), as samples
// of T.  The engine's (0, 0) is the buffer's (x0, y0); width and height are
// those of the whole drawable or layer.  scale: GEGL's sampling scale
// (1 / 2^level for a mipmap level, whose coordinates are the level's own).
template <typename T, typename S = T>
class BufferSource : public RowSourceT<T>
{
public:
  BufferSource (GeglBuffer *buffer, const Babl *format, int x0, int y0, int w, int h,
                double scale = 1.0)
    : buffer_ (buffer), format_ (format), x0_ (x0), y0_ (y0), w_ (w), h_ (h), scale_ (scale)
  {
  }
  int width () const override { return w_; }
  int height () const override { return h_; }
  void get_row (T *buf, int x, int y, int w) override
  {
    const GeglRectangle r = { x0_ + x, y0_ + y, w, 1 };
    get_samples (buffer_, &r, scale_, format_, buf, stored_);
  }

private:
  GeglBuffer *buffer_;
  const Babl *format_;
  int x0_, y0_, w_, h_;
  double scale_;
  std::vector<S> stored_;
};

// Rows of samples of T written into a buffer in `format` (samples S), a
// band of rows at a time (GEGL takes a band far faster than its rows one by
// one).  flush() writes what is held; the destructor flushes too.
template <typename T, typename S = T>
class BufferSink : public RowSinkT<T>
{
public:
  BufferSink (GeglBuffer *buffer, const Babl *format, int bpp, int x0, int y0)
    : buffer_ (buffer), format_ (format), bpp_ (bpp), x0_ (x0), y0_ (y0)
  {
  }
  ~BufferSink () override { flush (); }
  BufferSink (const BufferSink &) = delete;
  BufferSink &operator= (const BufferSink &) = delete;

  void set_row (const T *buf, int x, int y, int w) override
  {
    if (rows_ > 0 && (x != x_ || w != w_ || y != y_ + rows_ || rows_ == BAND))
      flush ();
    if (rows_ == 0)
      {
        x_ = x;
        y_ = y;
        w_ = w;
        band_.resize (static_cast<std::size_t> (w) * bpp_ * BAND);
      }
    std::memcpy (band_.data () + static_cast<std::size_t> (rows_) * w * bpp_, buf,
                 static_cast<std::size_t> (w) * bpp_ * sizeof (T));
    rows_++;
  }

  void flush ()
  {
    if (rows_ == 0)
      return;
    const GeglRectangle r = { x0_ + x_, y0_ + y_, w_, rows_ };
    set_samples (buffer_, &r, 0, format_, band_.data (), stored_);
    rows_ = 0;
  }

private:
  static constexpr int BAND = 32;
  GeglBuffer *buffer_;
  const Babl *format_;
  int bpp_, x0_, y0_;
  int x_ = 0, y_ = 0, w_ = 0, rows_ = 0;
  std::vector<T> band_;
  std::vector<S> stored_;
};

// Rows of T passed on to a sink of S, converted (convert_samples).
template <typename T, typename S>
class ConvertSink : public RowSinkT<T>
{
public:
  ConvertSink (RowSinkT<S> &out, int bpp) : out_ (out), bpp_ (bpp) {}
  void set_row (const T *buf, int x, int y, int w) override
  {
    if constexpr (std::is_same_v<T, S>)
      out_.set_row (buf, x, y, w);
    else
      {
        row_.resize (static_cast<std::size_t> (w) * bpp_);
        convert_samples (buf, row_.data (), row_.size ());
        out_.set_row (row_.data (), x, y, w);
      }
  }

private:
  RowSinkT<S> &out_;
  int bpp_;
  std::vector<S> row_;
};

// Rows of an area held in memory (read from a buffer at once), the rest of
// the source read through GEGL when asked for.
template <typename T>
class AreaSource : public RowSourceT<T>
{
public:
  AreaSource (const Area &area, int bpp, RowSourceT<T> &rest)
    : area_ (area), bpp_ (bpp), rest_ (rest),
      pixels_ (static_cast<std::size_t> (area.w) * area.h * bpp)
  {
  }
  T *data () { return pixels_.data (); }
  int width () const override { return rest_.width (); }
  int height () const override { return rest_.height (); }
  void get_row (T *buf, int x, int y, int w) override
  {
    if (x >= area_.x && x + w <= area_.x + area_.w && y >= area_.y && y < area_.y + area_.h)
      std::memcpy (buf,
                   pixels_.data () + (static_cast<std::size_t> (y - area_.y) * area_.w + (x - area_.x)) * bpp_,
                   static_cast<std::size_t> (w) * bpp_ * sizeof (T));
    else
      rest_.get_row (buf, x, y, w);
  }

private:
  Area area_;
  int bpp_;
  RowSourceT<T> &rest_;
  std::vector<T> pixels_;
};

// Rows of T written into a rectangle held in memory, as samples of S
// (converted when the types differ).
template <typename T, typename S = T>
class AreaSink : public RowSinkT<T>
{
public:
  AreaSink (const Area &area, int bpp)
    : area_ (area), bpp_ (bpp), pixels_ (static_cast<std::size_t> (area.w) * area.h * bpp)
  {
  }
  S *data () { return pixels_.data (); }
  void set_row (const T *buf, int x, int y, int w) override
  {
    convert_samples (buf,
                     pixels_.data () + (static_cast<std::size_t> (y - area_.y) * area_.w + (x - area_.x)) * bpp_,
                     static_cast<std::size_t> (w) * bpp_);
  }

private:
  Area area_;
  int bpp_;
  std::vector<S> pixels_;
};

} // namespace prisel

#endif
