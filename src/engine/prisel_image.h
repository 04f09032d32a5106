// An 8-bit interleaved image in memory and its adapters to the engine's seam,
// for the CLI, the tests and the benchmarks.
#ifndef PRISEL_IMAGE_H
#define PRISEL_IMAGE_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "prisel_engine.h"

namespace prisel {

struct Image
{
  int width = 0, height = 0, bpp = 3;
  std::vector<std::uint8_t> pixels; // row-major, width * bpp bytes a row

  Image () = default;
  Image (int w, int h, int b)
    : width (w), height (h), bpp (b),
      pixels (static_cast<std::size_t> (w) * h * b)
  {
  }
  std::size_t stride () const { return static_cast<std::size_t> (width) * bpp; }
  std::uint8_t *row (int y) { return pixels.data () + stride () * y; }
  const std::uint8_t *row (int y) const { return pixels.data () + stride () * y; }
  std::uint8_t *at (int x, int y) { return row (y) + static_cast<std::size_t> (x) * bpp; }
  const std::uint8_t *at (int x, int y) const { return row (y) + static_cast<std::size_t> (x) * bpp; }
};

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

class ImageSource : public RowSource
{
public:
  explicit ImageSource (const Image &img) : img_ (img) {}
  int width () const override { return img_.width; }
  int height () const override { return img_.height; }
  void get_row (std::uint8_t *buf, int x, int y, int w) override
  {
    std::memcpy (buf, img_.at (x, y), static_cast<std::size_t> (w) * img_.bpp);
  }

private:
  const Image &img_;
};

class ImageSink : public RowSink
{
public:
  explicit ImageSink (Image &img) : img_ (img) {}
  void set_row (const std::uint8_t *buf, int x, int y, int w) override
  {
    std::memcpy (img_.at (x, y), buf, static_cast<std::size_t> (w) * img_.bpp);
  }

private:
  Image &img_;
};

// The final correction of x1 <= x < x2, y1 <= y < y2 of `in` into `out`
// (same size and bpp; pixels outside the rectangle are left as they are).
inline void
correct_image (const Image &in, Image &out, const PriselParams &params,
               int x1, int x2, int y1, int y2, Progress *progress = nullptr)
{
  ImageSource src (in);
  ImageSink dst (out);
  prisel_region (src, dst, in.bpp, params, x1, x2, y1, y2, true, progress);
}

inline Image
corrected (const Image &in, const PriselParams &params)
{
  Image out = in;
  correct_image (in, out, params, 0, in.width, 0, in.height);
  return out;
}

} // namespace prisel

#endif
