// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_pixels.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <new>

#include <sys/mman.h>

namespace prisel::cli {

namespace {

// Large buffers are mapped on their own, in huge pages where the system
// gives them: far fewer page faults when the decoder first writes them.
constexpr std::size_t HUGE_PAGE = std::size_t (2) << 20;
// At 4 MiB and up, rounding to whole huge pages adds less than half the buffer's size; smaller
// buffers stay on the heap.
constexpr std::size_t MAP_FROM = std::size_t (4) << 20;

} // namespace

// Memory is taken before any size field is set, and a throw leaves nothing to free.
Pixels::Pixels (int w, int h, int b, Depth d)
{
  const std::size_t pixel = static_cast<std::size_t> (b) * sample_bytes (d);
  // Dividing instead of multiplying keeps the test itself from wrapping, and the limit of half the
  // range leaves room for the rounding up below. A height of 0 divides by 1.
  if (w < 0 || h < 0 || b < 1
      || static_cast<std::size_t> (w) * pixel > std::numeric_limits<std::size_t>::max () / 2 / (h ? h : 1))
    throw std::bad_alloc ();
  const std::size_t bytes = static_cast<std::size_t> (w) * pixel * h;
  if (bytes >= MAP_FROM)
    {
      // Rounded up to whole huge pages: 5,000,000 bytes become 3 x 2 MiB = 6,291,456.
      const std::size_t len = (bytes + HUGE_PAGE - 1) / HUGE_PAGE * HUGE_PAGE;
      void *p = mmap (nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      // mmap reports failure as MAP_FAILED, which is not a null pointer.
      if (p == MAP_FAILED)
        throw std::bad_alloc ();
#ifdef MADV_HUGEPAGE
      // Only advice: the result is ignored because the mapping works with ordinary pages too.
      madvise (p, len, MADV_HUGEPAGE);
#endif
      data_ = static_cast<std::uint8_t *> (p);
      // The rounded length, which munmap needs; being nonzero, it also tells reset() that the
      // memory is not from malloc.
      mapped_ = len;
    }
  else
    {
      // malloc (0) may return null, which would pass for a failure, so an empty image asks for one
      // byte.
      data_ = static_cast<std::uint8_t *> (std::malloc (bytes ? bytes : 1));
      if (!data_)
        throw std::bad_alloc ();
    }
  width = w;
  height = h;
  bpp = b;
  depth = d;
}

Pixels &
Pixels::operator= (Pixels &&o) noexcept
{
  // Moving an object onto itself would otherwise free the very buffer it is to keep.
  if (this != &o)
    {
      reset ();
      width = o.width;
      height = o.height;
      bpp = o.bpp;
      depth = o.depth;
      data_ = o.data_;
      mapped_ = o.mapped_;
      // The source must forget the buffer, or both destructors would free it.
      o.data_ = nullptr;
      o.mapped_ = 0;
      o.width = o.height = 0;
    }
  return *this;
}

void
Pixels::reset ()
{
  if (mapped_)
    munmap (data_, mapped_);
  else
    std::free (data_);
  // Cleared so that a second reset, such as the destructor's, frees nothing.
  data_ = nullptr;
  mapped_ = 0;
  width = height = 0;
}

namespace {

// Goes upward from the first sample, so src and dst must not be one buffer when To is wider:
// writing d[0] would overwrite s[1].
template <typename To, typename From>
void
convert_typed (const void *src, void *dst, std::size_t n)
{
  const auto *s = static_cast<const From *> (src);
  auto *d = static_cast<To *> (dst);
  for (std::size_t i = 0; i < n; i++)
    d[i] = converted<To> (s[i]);
}

} // namespace

void
convert_samples (const void *src, Depth from, void *dst, Depth to, std::size_t n)
{
  if (from == to)
    {
      if (src != dst)
        std::memmove (dst, src, n * sample_bytes (from));
      return;
    }
  // The nested visits turn the two run-time depths into types; f and t serve only for their types.
  visit (from, [&] (auto f) {
    visit (to, [&] (auto t) { convert_typed<decltype (t), decltype (f)> (src, dst, n); });
  });
}

Pixels
converted_pixels (const Pixels &in, Depth to)
{
  Pixels out (in.width, in.height, in.bpp, to);
  // Counted in samples, not pixels or bytes, since the two images have different strides.
  const std::size_t n = static_cast<std::size_t> (in.width) * in.bpp;
  for (int y = 0; y < in.height; y++)
    convert_samples (in.row (y), in.depth, out.row (y), to, n);
  return out;
}

namespace {

// The stored column and row of the displayed pixel (xd, yd) of an image
// stored w x h under EXIF orientation o.
inline void
stored_of (int o, int w, int h, int xd, int yd, int *xs, int *ys)
{
  // Orientation 6 with 4 x 3 stored: displayed (0, 0) comes from column 0, row 2, the bottom left,
  // and (2, 0) from column 0, row 0. Values outside 2 to 8 leave the pixel in place.
  switch (o)
    {
    case 2: *xs = w - 1 - xd, *ys = yd; break;
    case 3: *xs = w - 1 - xd, *ys = h - 1 - yd; break;
    case 4: *xs = xd, *ys = h - 1 - yd; break;
    case 5: *xs = yd, *ys = xd; break;
    case 6: *xs = yd, *ys = h - 1 - xd; break;
    case 7: *xs = w - 1 - yd, *ys = h - 1 - xd; break;
    case 8: *xs = w - 1 - yd, *ys = xd; break;
    default: *xs = xd, *ys = yd;
    }
}

} // namespace

Pixels
oriented_pixels (const Pixels &stored, int orientation)
{
  // Orientations 5 to 8 swap the axes: 4 x 3 stored is 3 x 4 displayed.
  const bool turned = orientation >= 5 && orientation <= 8;
  Pixels out (turned ? stored.height : stored.width, turned ? stored.width : stored.height, stored.bpp, stored.depth);
  const std::size_t px = static_cast<std::size_t> (stored.bpp) * sample_bytes (stored.depth);
  for (int yd = 0; yd < out.height; yd++)
    for (int xd = 0; xd < out.width; xd++)
      {
        int xs, ys;
        stored_of (orientation, stored.width, stored.height, xd, yd, &xs, &ys);
        std::memcpy (out.row (yd) + px * xd, stored.row (ys) + px * xs, px);
      }
  return out;
}

Pixels
stored_pixels (const Pixels &displayed, int orientation)
{
  const bool turned = orientation >= 5 && orientation <= 8;
  Pixels out (turned ? displayed.height : displayed.width, turned ? displayed.width : displayed.height, displayed.bpp,
              displayed.depth);
  const std::size_t px = static_cast<std::size_t> (displayed.bpp) * sample_bytes (displayed.depth);
  for (int yd = 0; yd < displayed.height; yd++)
    for (int xd = 0; xd < displayed.width; xd++)
      {
        int xs, ys;
        // The same mapping as oriented_pixels with the copy reversed, so it must be given the
        // stored size, which here is out's.
        stored_of (orientation, out.width, out.height, xd, yd, &xs, &ys);
        std::memcpy (out.row (ys) + px * xs, displayed.row (yd) + px * xd, px);
      }
  return out;
}

void
RowsReady::begin ()
{
  std::lock_guard<std::mutex> lock (m_);
  begun_ = true;
  cv_.notify_all ();
}

void
RowsReady::publish (int rows)
{
  std::lock_guard<std::mutex> lock (m_);
  // Pairs with the acquire load in wait_row: a reader that sees the new count without the lock
  // also sees the pixels written before it.
  rows_.store (rows, std::memory_order_release);
  for (Waiter *w : waiters_)
    if (w->row < rows)
      w->cv.notify_one ();
}

void
RowsReady::done (bool ok, int height)
{
  std::lock_guard<std::mutex> lock (m_);
  // On failure the count stays, so rows already published can still be read.
  if (ok)
    rows_.store (height, std::memory_order_release);
  over_ = true;
  cv_.notify_all ();
  for (Waiter *w : waiters_)
    w->cv.notify_one ();
}

bool
RowsReady::wait_begun () const
{
  std::unique_lock<std::mutex> lock (m_);
  // over_ ends the wait too, or a decoder that failed before begin () would leave the caller
  // asleep.
  cv_.wait (lock, [this] { return begun_ || over_; });
  return begun_;
}

void
RowsReady::wait_slow (int y) const
{
  std::unique_lock<std::mutex> lock (m_);
  // Lives on this thread's stack; it is listed and removed under the lock, so publish () and done
  // () never meet a dead pointer.
  Waiter w{ y, {} };
  waiters_.push_back (&w);
  // Tested under the lock before sleeping, which catches a row published since wait_row looked;
  // the mutex gives the ordering, so a relaxed load is enough.
  w.cv.wait (lock, [&] { return y < rows_.load (std::memory_order_relaxed) || over_; });
  waiters_.erase (std::find (waiters_.begin (), waiters_.end (), &w));
  // Tests the row, not over_: one that came before the failure is still good.
  if (y >= rows_.load (std::memory_order_relaxed))
    throw RowsFailed ();
}

} // namespace prisel::cli
