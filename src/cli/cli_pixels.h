// The tool's image buffers: 8-bit interleaved rows, not cleared when made
// (every byte is written by a decoder or the correction before it is read),
// and views of them, or of a prisel::Image, for the engine.
#ifndef PRISEL_CLI_PIXELS_H
#define PRISEL_CLI_PIXELS_H

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "prisel_image.h"

namespace prisel::cli {

class Pixels
{
public:
  Pixels () = default;
  // Throws std::bad_alloc when the memory cannot be had.
  Pixels (int width, int height, int bpp);
  Pixels (Pixels &&o) noexcept { *this = static_cast<Pixels &&> (o); }
  Pixels &operator= (Pixels &&o) noexcept;
  Pixels (const Pixels &) = delete;
  Pixels &operator= (const Pixels &) = delete;
  ~Pixels () { reset (); }

  void reset (); // gives the memory back; the size becomes 0 x 0

  int width = 0, height = 0, bpp = 3;
  std::size_t stride () const { return static_cast<std::size_t> (width) * bpp; }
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
  ConstView (const Pixels &p) : data (p.data ()), width (p.width), height (p.height), bpp (p.bpp) {}
  ConstView (const Image &i) : data (i.pixels.data ()), width (i.width), height (i.height), bpp (i.bpp) {}
  std::size_t stride () const { return static_cast<std::size_t> (width) * bpp; }
  const std::uint8_t *at (int x, int y) const
  {
    return data + stride () * y + static_cast<std::size_t> (x) * bpp;
  }
};

// Rows first_row .. first_row + height - 1 of an image `width` wide: the
// whole of it, or a run of rows kept on its own.
struct View
{
  std::uint8_t *data;
  int width, height, bpp;
  int first_row = 0;
  View (std::uint8_t *d, int w, int h, int b, int first) : data (d), width (w), height (h), bpp (b), first_row (first) {}
  View (Pixels &p) : data (p.data ()), width (p.width), height (p.height), bpp (p.bpp) {}
  View (Image &i) : data (i.pixels.data ()), width (i.width), height (i.height), bpp (i.bpp) {}
  std::size_t stride () const { return static_cast<std::size_t> (width) * bpp; }
  std::uint8_t *at (int x, int y) const
  {
    return data + stride () * (y - first_row) + static_cast<std::size_t> (x) * bpp;
  }
};

class ViewSource : public RowSource
{
public:
  explicit ViewSource (ConstView v) : v_ (v) {}
  int width () const override { return v_.width; }
  int height () const override { return v_.height; }
  void get_row (std::uint8_t *buf, int x, int y, int w) override
  {
    std::memcpy (buf, v_.at (x, y), static_cast<std::size_t> (w) * v_.bpp);
  }

private:
  ConstView v_;
};

class ViewSink : public RowSink
{
public:
  explicit ViewSink (View v) : v_ (v) {}
  void set_row (const std::uint8_t *buf, int x, int y, int w) override
  {
    std::memcpy (v_.at (x, y), buf, static_cast<std::size_t> (w) * v_.bpp);
  }

private:
  View v_;
};

} // namespace prisel::cli

#endif
