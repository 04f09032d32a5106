// SPDX-License-Identifier: GPL-3.0-or-later
// The correction pass: red and blue of a rectangle resampled by the model,
// green and alpha kept.  Host-independent: rows come and go through the
// small seam below.
#ifndef PRISEL_ENGINE_H
#define PRISEL_ENGINE_H

#include <cstdint>

#include "prisel/correction.h"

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

// final: the result, with progress.  preview: what a preview shows, with
// the preview's options and no progress.
enum class Pass
{
  final,
  preview
};

struct PreviewOptions
{
  // Saturation boost, percent (-100 to 100): strengthens or weakens the
  // colours so that fringes are easier to judge.  8-bit: through
  // libgimpcolor's integer HSV; other depths: saturation scaled in double
  // with hue and value kept, cut at full saturation.
  double saturation = 0.0;
};

} // namespace prisel

// Correct x1 <= x < x2, y1 <= y < y2 of src into dst.  bpp is the number of
// samples a pixel has: 3 (RGB) or 4 (RGBA).  A final pass reports through
// `progress` (may be null); a preview pass applies `preview`.
//
// T is std::uint8_t, std::uint16_t, float or double.  Integer samples take
// the 8-bit arithmetic with the sample's largest value in place of 255
// (truncation, clamps); floating-point samples take the same coordinates and
// weights with no rounding and no clamping of values, and a zero weight takes
// its tap exactly.  With every amount zero the pass copies its input.
template <typename T>
void prisel_region (prisel::RowSourceT<T> &src, prisel::RowSinkT<T> &dst,
                    int bpp, const prisel::Correction &correction, int x1,
                    int x2, int y1, int y2,
                    prisel::Pass pass = prisel::Pass::final,
                    prisel::Progress *progress = nullptr,
                    const prisel::PreviewOptions &preview = {});

#endif
