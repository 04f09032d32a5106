// SPDX-License-Identifier: GPL-3.0-or-later
// An interleaved image in memory and its adapters to the engine's seam, for
// the CLI, the tests and the benchmarks.  T is the sample type:
// std::uint8_t, std::uint16_t, float or double.
#ifndef PRISEL_IMAGE_H
#define PRISEL_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "prisel_engine.h"

namespace prisel {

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
};

using Image = ImageT<std::uint8_t>;
using Image16 = ImageT<std::uint16_t>;
using ImageF = ImageT<float>;
using ImageD = ImageT<double>;

// Read-only rows of an 8-bit interleaved image held elsewhere.
struct ImageView
{
  const std::uint8_t *data = nullptr;
  int width = 0, height = 0, bpp = 3;

  ImageView () = default;
  ImageView (const std::uint8_t *d, int w, int h, int b) : data (d), width (w), height (h), bpp (b) {}
  ImageView (const Image &img) : data (img.pixels.data ()), width (img.width), height (img.height), bpp (img.bpp) {}
  std::size_t stride () const { return static_cast<std::size_t> (width) * bpp; }
  const std::uint8_t *row (int y) const { return data + stride () * y; }
  const std::uint8_t *at (int x, int y) const { return row (y) + static_cast<std::size_t> (x) * bpp; }
};

template <typename T>
class ImageSourceT : public RowSourceT<T>
{
public:
  explicit ImageSourceT (const ImageT<T> &img) : img_ (img) {}
  int width () const override { return img_.width; }
  int height () const override { return img_.height; }
  void get_row (T *buf, int x, int y, int w) override
  {
    std::memcpy (buf, img_.at (x, y), static_cast<std::size_t> (w) * img_.bpp * sizeof (T));
  }
  bool lends_rows () const override { return true; }
  const T *lend_row (int y) override { return img_.row (y); }

private:
  const ImageT<T> &img_;
};

template <typename T>
class ImageSinkT : public RowSinkT<T>
{
public:
  explicit ImageSinkT (ImageT<T> &img) : img_ (img) {}
  void set_row (const T *buf, int x, int y, int w) override
  {
    std::memcpy (img_.at (x, y), buf, static_cast<std::size_t> (w) * img_.bpp * sizeof (T));
  }

private:
  ImageT<T> &img_;
};

using ImageSource = ImageSourceT<std::uint8_t>;
using ImageSink = ImageSinkT<std::uint8_t>;

// The final correction of x1 <= x < x2, y1 <= y < y2 of `in` into `out`
// (same size and bpp; pixels outside the rectangle are left as they are).
template <typename T>
inline void
correct_image (const ImageT<T> &in, ImageT<T> &out, const PriselParams &params,
               int x1, int x2, int y1, int y2, Progress *progress = nullptr)
{
  ImageSourceT<T> src (in);
  ImageSinkT<T> dst (out);
  prisel_region (src, dst, in.bpp, params, x1, x2, y1, y2, true, progress);
}

template <typename T>
inline ImageT<T>
corrected (const ImageT<T> &in, const PriselParams &params)
{
  ImageT<T> out = in;
  correct_image (in, out, params, 0, in.width, 0, in.height);
  return out;
}

} // namespace prisel

#endif
