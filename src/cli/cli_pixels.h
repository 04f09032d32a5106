// The tool's image buffers: 8-bit interleaved rows, not cleared when made
// (every byte is written by a decoder or the correction before it is read),
// and views of them, or of a prisel::Image, for the engine.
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
  const RowsReady *ready = nullptr; // set while a decoder still fills them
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
    if (v_.ready)
      v_.ready->wait_row (y);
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
