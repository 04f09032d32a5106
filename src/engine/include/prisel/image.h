// SPDX-License-Identifier: GPL-3.0-or-later
// Interleaved images in memory: a typed strided view, an owning image that
// gives out views, and their adapters to the engine's seam.  T is the sample
// type: std::uint8_t, std::uint16_t, float or double (const for a read-only
// view).
#ifndef PRISEL_IMAGE_H
#define PRISEL_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

#include "prisel/engine.h"

namespace prisel {

template <typename T> struct ImageT;

// Pixels held elsewhere: row y starts at data + y * row_stride, bpp samples
// a pixel.
template <typename T>
struct ImageView
{
  T *data = nullptr;
  int width = 0, height = 0, bpp = 3;
  std::ptrdiff_t row_stride = 0; // samples from one row to the next

  ImageView () = default;
  ImageView (T *d, int w, int h, int b, std::ptrdiff_t stride)
    : data (d), width (w), height (h), bpp (b), row_stride (stride)
  {
  }
  // Rows that follow one another without a gap.
  ImageView (T *d, int w, int h, int b)
    : ImageView (d, w, h, b, static_cast<std::ptrdiff_t> (w) * b)
  {
  }
  // A read-only view of a writable one.
  template <typename U, typename = std::enable_if_t<std::is_same_v<T, const U>>>
  ImageView (const ImageView<U> &v) : ImageView (v.data, v.width, v.height, v.bpp, v.row_stride)
  {
  }
  // Views of an owning image.
  ImageView (ImageT<std::remove_const_t<T>> &img);
  template <typename U = T, typename = std::enable_if_t<std::is_const_v<U>>>
  ImageView (const ImageT<std::remove_const_t<T>> &img);

  std::ptrdiff_t stride () const { return row_stride; }
  T *row (int y) const { return data + row_stride * y; }
  T *at (int x, int y) const { return row (y) + static_cast<std::ptrdiff_t> (x) * bpp; }
};

// An image that owns its pixels, rows without gaps.
template <typename T>
struct ImageT
{
  int width = 0, height = 0, bpp = 3; // bpp: samples a pixel
  std::vector<T> pixels;              // row-major, width * bpp samples a row

  ImageT () = default;
  ImageT (int w, int h, int b)
    : width (w), height (h), bpp (b),
      pixels (static_cast<std::size_t> (w) * h * b)
  {
  }
  std::size_t stride () const { return static_cast<std::size_t> (width) * bpp; }
  T *row (int y) { return pixels.data () + stride () * y; }
  const T *row (int y) const { return pixels.data () + stride () * y; }
  T *at (int x, int y) { return row (y) + static_cast<std::size_t> (x) * bpp; }
  const T *at (int x, int y) const { return row (y) + static_cast<std::size_t> (x) * bpp; }
  ImageView<T> view () { return *this; }
  ImageView<const T> view () const { return *this; }
};

template <typename T>
ImageView<T>::ImageView (ImageT<std::remove_const_t<T>> &img)
  : ImageView (img.pixels.data (), img.width, img.height, img.bpp)
{
}

template <typename T>
template <typename U, typename>
ImageView<T>::ImageView (const ImageT<std::remove_const_t<T>> &img)
  : ImageView (img.pixels.data (), img.width, img.height, img.bpp)
{
}

using Image = ImageT<std::uint8_t>;
using Image16 = ImageT<std::uint16_t>;
using ImageF = ImageT<float>;
using ImageD = ImageT<double>;

// The view's rows as the engine's source; it lends them.
template <typename T>
class ImageSourceT : public RowSourceT<T>
{
public:
  explicit ImageSourceT (ImageView<const T> img) : img_ (img) {}
  int width () const override { return img_.width; }
  int height () const override { return img_.height; }
  void get_row (T *buf, int x, int y, int w) override
  {
    std::memcpy (buf, img_.at (x, y), static_cast<std::size_t> (w) * img_.bpp * sizeof (T));
  }
  bool lends_rows () const override { return true; }
  const T *lend_row (int y) override { return img_.row (y); }

private:
  ImageView<const T> img_;
};

template <typename T>
class ImageSinkT : public RowSinkT<T>
{
public:
  explicit ImageSinkT (ImageView<T> img) : img_ (img) {}
  void set_row (const T *buf, int x, int y, int w) override
  {
    std::memcpy (img_.at (x, y), buf, static_cast<std::size_t> (w) * img_.bpp * sizeof (T));
  }

private:
  ImageView<T> img_;
};

using ImageSource = ImageSourceT<std::uint8_t>;
using ImageSink = ImageSinkT<std::uint8_t>;

// The final correction of x1 <= x < x2, y1 <= y < y2 of `in` into `out`
// (same size and bpp; pixels outside the rectangle are left as they are).
template <typename T>
inline void
correct_image (ImageView<const T> in, ImageView<T> out, const Correction &c, int x1, int x2, int y1,
               int y2, Progress *progress = nullptr)
{
  ImageSourceT<T> src (in);
  ImageSinkT<T> dst (out);
  prisel_region (src, dst, in.bpp, c, x1, x2, y1, y2, Pass::final, progress);
}

template <typename T>
inline void
correct_image (const ImageT<T> &in, ImageT<T> &out, const Correction &c, int x1, int x2, int y1,
               int y2, Progress *progress = nullptr)
{
  correct_image<T> (in.view (), out.view (), c, x1, x2, y1, y2, progress);
}

template <typename T>
inline ImageT<T>
corrected (const ImageT<T> &in, const Correction &c)
{
  ImageT<T> out = in;
  correct_image (in, out, c, 0, in.width, 0, in.height);
  return out;
}

} // namespace prisel

#endif
