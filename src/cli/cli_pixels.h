// The tool's image buffers: interleaved rows of 8-bit, 16-bit or float
// samples, not cleared when made (every byte is written by a decoder or
// the correction before it is read), and views of them, or of a
// prisel::Image, for the engine.
#ifndef PRISEL_CLI_PIXELS_H
#define PRISEL_CLI_PIXELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "cli_depth.h"
#include "prisel_image.h"

namespace prisel::cli {

class Pixels
{
public:
  Pixels () = default;
  // Throws std::bad_alloc when the memory cannot be had.
  Pixels (int width, int height, int bpp, Depth depth = Depth::u8);
  Pixels (Pixels &&o) noexcept { *this = static_cast<Pixels &&> (o); }
  Pixels &operator= (Pixels &&o) noexcept;
  Pixels (const Pixels &) = delete;
  Pixels &operator= (const Pixels &) = delete;
  ~Pixels () { reset (); }

  void reset (); // gives the memory back; the size becomes 0 x 0

  int width = 0, height = 0, bpp = 3; // bpp: samples a pixel
  Depth depth = Depth::u8;
  std::size_t stride () const { return static_cast<std::size_t> (width) * bpp * sample_bytes (depth); }
  std::size_t size () const { return stride () * height; }
  std::uint8_t *data () { return data_; }
  const std::uint8_t *data () const { return data_; }
  std::uint8_t *row (int y) { return data_ + stride () * y; }
  const std::uint8_t *row (int y) const { return data_ + stride () * y; }

private:
  std::uint8_t *data_ = nullptr;
  std::size_t mapped_ = 0; // bytes mapped, or 0 when from the heap
};

// Pixels seen as the engine's rows.
struct ConstView
{
  const std::uint8_t *data;
  int width, height, bpp;
  Depth depth = Depth::u8;
  ConstView (const Pixels &p) : data (p.data ()), width (p.width), height (p.height), bpp (p.bpp), depth (p.depth) {}
  ConstView (const Image &i) : data (i.pixels.data ()), width (i.width), height (i.height), bpp (i.bpp) {}
  std::size_t pixel_bytes () const { return static_cast<std::size_t> (bpp) * sample_bytes (depth); }
  std::size_t stride () const { return static_cast<std::size_t> (width) * pixel_bytes (); }
  const std::uint8_t *at (int x, int y) const
  {
    return data + stride () * y + static_cast<std::size_t> (x) * pixel_bytes ();
  }
};

// Rows first_row .. first_row + height - 1 of an image `width` wide: the
// whole of it, or a run of rows kept on its own.
struct View
{
  std::uint8_t *data;
  int width, height, bpp;
  int first_row = 0;
  Depth depth = Depth::u8;
  View (std::uint8_t *d, int w, int h, int b, int first, Depth dp = Depth::u8)
    : data (d), width (w), height (h), bpp (b), first_row (first), depth (dp)
  {
  }
  View (Pixels &p) : data (p.data ()), width (p.width), height (p.height), bpp (p.bpp), depth (p.depth) {}
  View (Image &i) : data (i.pixels.data ()), width (i.width), height (i.height), bpp (i.bpp) {}
  std::size_t pixel_bytes () const { return static_cast<std::size_t> (bpp) * sample_bytes (depth); }
  std::size_t stride () const { return static_cast<std::size_t> (width) * pixel_bytes (); }
  std::uint8_t *at (int x, int y) const
  {
    return data + stride () * (y - first_row) + static_cast<std::size_t> (x) * pixel_bytes ();
  }
};

// The views as the engine's rows of samples of type T, which is the views'
// depth.
template <typename T>
class ViewSourceT : public RowSourceT<T>
{
public:
  explicit ViewSourceT (ConstView v) : v_ (v) {}
  int width () const override { return v_.width; }
  int height () const override { return v_.height; }
  void get_row (T *buf, int x, int y, int w) override
  {
    std::memcpy (buf, v_.at (x, y), static_cast<std::size_t> (w) * v_.pixel_bytes ());
  }

private:
  ConstView v_;
};

template <typename T>
class ViewSinkT : public RowSinkT<T>
{
public:
  explicit ViewSinkT (View v) : v_ (v) {}
  void set_row (const T *buf, int x, int y, int w) override
  {
    std::memcpy (v_.at (x, y), buf, static_cast<std::size_t> (w) * v_.pixel_bytes ());
  }

private:
  View v_;
};

using ViewSource = ViewSourceT<std::uint8_t>;
using ViewSink = ViewSinkT<std::uint8_t>;

// The image converted to another depth, as convert_samples does.
Pixels converted_pixels (const Pixels &in, Depth to);

} // namespace prisel::cli

#endif
