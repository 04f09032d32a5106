// SPDX-License-Identifier: GPL-3.0-or-later
// The tool's image buffers: interleaved rows of 8-bit, 16-bit or float
// samples, not cleared when made (every byte is written by a decoder or
// the correction before it is read), and views of them, or of a
// prisel::Image, that give the engine its typed views.
#ifndef PRISEL_CLI_PIXELS_H
#define PRISEL_CLI_PIXELS_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "cli_depth.h"
#include "prisel/image.h"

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

// How far a decoder on a thread of its own has filled an image, top row
// first, so that the rows can be corrected and encoded while the rest is
// decoded.  The last row comes only once the whole file decoded well.
class RowsReady
{
public:
  // The decoder's side: the image is made (its size is known), rows
  // 0 .. rows - 1 are there, and the end (all rows there, or none to come).
  void begin ();
  void publish (int rows);
  void done (bool ok, int height);

  // False when the decoder stopped before it made the image.
  bool wait_begun () const;
  // Returns once row y is there; throws RowsFailed when the decoder failed
  // first.
  void wait_row (int y) const
  {
    if (y >= rows_.load (std::memory_order_acquire))
      wait_slow (y);
  }

private:
  // A reader waiting for its row: woken alone when the row comes, not with
  // all the others on every rows published.
  struct Waiter
  {
    int row;
    std::condition_variable cv;
  };
  void wait_slow (int y) const;
  std::atomic<int> rows_{ 0 };
  mutable std::mutex m_;
  mutable std::condition_variable cv_;
  mutable std::vector<Waiter *> waiters_;
  bool begun_ = false, over_ = false;
};

struct RowsFailed : std::runtime_error
{
  RowsFailed () : std::runtime_error ("the input could not be decoded") {}
};

// A decoder running on a thread of its own, into Pixels held elsewhere.
struct Decoding
{
  RowsReady ready;
  std::thread thread;
  bool ok = false;
  std::string why; // the decoder's reason when it failed

  // Waits for the decoder to end; its reason in *why when it failed.
  bool finish (std::string *reason)
  {
    if (thread.joinable ())
      thread.join ();
    if (!ok && reason)
      *reason = why;
    return ok;
  }
  ~Decoding () { finish (nullptr); }
};

// Pixels seen as the engine's rows.
struct ConstView
{
  const std::uint8_t *data;
  int width, height, bpp;
  Depth depth = Depth::u8;
  const RowsReady *ready = nullptr; // set while a decoder still fills them
  ConstView (const Pixels &p) : data (p.data ()), width (p.width), height (p.height), bpp (p.bpp), depth (p.depth) {}
  ConstView (const Image &i) : data (i.pixels.data ()), width (i.width), height (i.height), bpp (i.bpp) {}
  std::size_t pixel_bytes () const { return static_cast<std::size_t> (bpp) * sample_bytes (depth); }
  std::size_t stride () const { return static_cast<std::size_t> (width) * pixel_bytes (); }
  const std::uint8_t *at (int x, int y) const
  {
    return data + stride () * y + static_cast<std::size_t> (x) * pixel_bytes ();
  }
  // The pixels as samples of type T, the view's depth.
  template <typename T>
  ImageView<const T> typed () const
  {
    return { reinterpret_cast<const T *> (data), width, height, bpp };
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
  // The rows held, from first_row on, as samples of type T, the view's
  // depth.
  template <typename T>
  ImageView<T> typed () const
  {
    return { reinterpret_cast<T *> (data), width, height, bpp };
  }
};

// The views as the engine's rows of samples of type T, which is the views'
// depth.
// The engine's in-memory source, waiting for each row while a decoder
// still fills them.
template <typename T>
class ViewSourceT : public ImageSourceT<T>
{
public:
  explicit ViewSourceT (ConstView v) : ImageSourceT<T> (v.typed<T> ()), ready_ (v.ready) {}
  void get_row (T *buf, int x, int y, int w) override
  {
    if (ready_)
      ready_->wait_row (y);
    ImageSourceT<T>::get_row (buf, x, y, w);
  }
  const T *lend_row (int y) override
  {
    if (ready_)
      ready_->wait_row (y);
    return ImageSourceT<T>::lend_row (y);
  }

private:
  const RowsReady *ready_;
};

// The engine's rows written into the rows a View holds.
template <typename T>
class ViewSinkT : public RowSinkT<T>
{
public:
  explicit ViewSinkT (View v) : rows_ (v.typed<T> ()), first_row_ (v.first_row) {}
  void set_row (const T *buf, int x, int y, int w) override
  {
    std::memcpy (rows_.at (x, y - first_row_), buf, static_cast<std::size_t> (w) * rows_.bpp * sizeof (T));
  }

private:
  ImageView<T> rows_;
  int first_row_;
};

using ViewSource = ViewSourceT<std::uint8_t>;
using ViewSink = ViewSinkT<std::uint8_t>;

// The image converted to another depth, as convert_samples does.
Pixels converted_pixels (const Pixels &in, Depth to);

// The image as displayed under its EXIF orientation (1 to 8: turned and
// mirrored so that its top row is the picture's top), and a displayed
// image back in the order it is stored.
Pixels oriented_pixels (const Pixels &stored, int orientation);
Pixels stored_pixels (const Pixels &displayed, int orientation);

} // namespace prisel::cli

#endif
