// SPDX-License-Identifier: GPL-3.0-or-later
// The correction pass: geometry, column window, row cache, nearest, linear
// and cubic sampling of red and blue, and the preview saturation boost.
// Host-independent: rows come and go through the small seam below.
#ifndef PRISEL_ENGINE_H
#define PRISEL_ENGINE_H

#include <cstdint>

#include "prisel_params.h"

namespace prisel {

// Source pixels, read a row span at a time, in samples of type T
// (std::uint8_t, std::uint16_t, float or double).  width() and height() are
// the whole drawable's: they fix the centre and the clamping limits.
template <typename T>
class RowSourceT
{
public:
  virtual ~RowSourceT () = default;
  virtual int width () const = 0;
  virtual int height () const = 0;
  // Copy columns x .. x + w - 1 of row y (w pixels) into buf.
  virtual void get_row (T *buf, int x, int y, int w) = 0;
  // A source that holds its rows in memory may lend them instead: true here,
  // and lend_row (y) gives row y's first sample, valid through the pass.
  // The pass then asks for the same rows, in the same order, as it would
  // copy.
  virtual bool lends_rows () const { return false; }
  virtual const T *lend_row (int y)
  {
    (void) y;
    return nullptr;
  }
};

// Destination pixels, written a row span at a time.
template <typename T>
class RowSinkT
{
public:
  virtual ~RowSinkT () = default;
  virtual void set_row (const T *buf, int x, int y, int w) = 0;
};

using RowSource = RowSourceT<std::uint8_t>;
using RowSink = RowSinkT<std::uint8_t>;

// Progress of a final pass.
class Progress
{
public:
  virtual ~Progress () = default;
  virtual void init (const char *message) = 0;
  virtual void update (double fraction) = 0;
};

constexpr int ROW_CACHE_SLOTS = 20;
constexpr int ROW_EMPTY = -100;

// The row cache's two decisions.  cache_hit: the slot that holds `row`, or
// -1.  cache_victim: the slot a missing row goes into: the oldest stamp,
// then the held row farthest from `row`, then the lowest slot.
inline int
cache_hit (const int row_num[], int row)
{
  for (int i = 0; i < ROW_CACHE_SLOTS; i++)
    if (row_num[i] == row)
      return i;
  return -1;
}

inline int
cache_victim (const int row_num[], const int row_stamp[], int row)
{
  int victim = 0;
  long far = static_cast<long> (row_num[0]) - row;
  far = far < 0 ? -far : far;
  for (int i = 1; i < ROW_CACHE_SLOTS; i++)
    {
      long d = static_cast<long> (row_num[i]) - row;
      d = d < 0 ? -d : d;
      if (row_stamp[i] < row_stamp[victim]
          || (row_stamp[i] == row_stamp[victim] && d > far))
        {
          victim = i;
          far = d;
        }
    }
  return victim;
}

// Fetch source row `row` through the cache: a hit refreshes the slot's
// stamp; a miss calls fill (slot) for the victim slot, which then holds
// `row`.  Returns the slot.
template <typename Fill>
int
cache_fetch (int row_num[], int row_stamp[], int row, int stamp, Fill &&fill)
{
  int slot = cache_hit (row_num, row);
  if (slot < 0)
    {
      slot = cache_victim (row_num, row_stamp, row);
      fill (slot);
      row_num[slot] = row;
    }
  row_stamp[slot] = stamp;
  return slot;
}

// cache_fetch that copies a missing row's columns col_lo .. col_hi into the
// victim slot's buffer from offset on.  Returns the slot.
template <typename T>
int
load_slot (RowSourceT<T> &src, T *const row_buf[], int row_num[],
           int row_stamp[], int offset, int col_lo, int col_hi, int row,
           int stamp)
{
  return cache_fetch (row_num, row_stamp, row, stamp, [&] (int slot) {
    src.get_row (row_buf[slot] + offset, col_lo, row, col_hi - col_lo + 1);
  });
}

// Geometry of one pass over the source's full size.
struct Geometry
{
  int W = 0, H = 0, m = 0, cx = 0, cy = 0;
  double scale_blue = 1.0, scale_red = 1.0, scale_max = 1.0;
  double x_max = 0.0, x_min = 0.0;
};

Geometry prisel_geometry (int W, int H, const PriselParams &params);

// The inner loops come in a portable form and in vector forms; the widest
// the processor has is used unless another is chosen here.  The bytes are the
// same with each.  Returns false, changing nothing, when the processor lacks
// the chosen form.  Not to be called while a pass runs.
enum class KernelChoice
{
  best,
  portable,
  avx2,
  avx512
};
bool use_kernels (KernelChoice choice);

// libgimpcolor's integer HSV conversions, in place: red, green, blue (0 to
// 255) to hue (0 to 359), saturation and value (0 to 255), and back.
void rgb_to_hsv_int (int *red, int *green, int *blue);
void hsv_to_rgb_int (int *hue, int *saturation, int *value);

// The preview saturation boost, in place on n pixels of bpp samples.
// 8-bit: through the integer HSV above.  Other depths: saturation scaled in
// double with hue and value kept, cut at full saturation.
void prisel_saturate_row (std::uint8_t *row, int n, int bpp,
                          double saturation);
void prisel_saturate_row (std::uint16_t *row, int n, int bpp,
                          double saturation);
void prisel_saturate_row (float *row, int n, int bpp, double saturation);
void prisel_saturate_row (double *row, int n, int bpp, double saturation);

} // namespace prisel

// Correct x1 <= x < x2, y1 <= y < y2 of src into dst.  bpp is the number of
// samples a pixel has: 3 (RGB) or 4 (RGBA).  final: progress through
// `progress` (may be null), no saturation boost; otherwise no progress and
// the boost of params.saturation.
//
// T is std::uint8_t, std::uint16_t, float or double.  Integer samples take
// the 8-bit arithmetic with the sample's largest value in place of 255
// (truncation, clamps); floating-point samples take the same coordinates and
// weights with no rounding and no clamping of values, and a zero weight takes
// its tap exactly.  With every amount zero the pass copies its input.
template <typename T>
void prisel_region (prisel::RowSourceT<T> &src, prisel::RowSinkT<T> &dst,
                    int bpp, const PriselParams &params, int x1, int x2,
                    int y1, int y2, bool final,
                    prisel::Progress *progress = nullptr);

#endif
