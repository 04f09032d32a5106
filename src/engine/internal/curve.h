// SPDX-License-Identifier: GPL-3.0-or-later
// Inner loops of a pass with a curve, where every destination pixel has its
// own source position: the coordinates of a destination row, and the
// sampling from the rows' channel planes.  A portable form and AVX2 and
// AVX-512 forms, chosen at run time, with the same bytes: the vector forms
// do the same double operations in the same order, lane by lane (square
// root and division are correctly rounded in every form).
#ifndef PRISEL_INTERNAL_CURVE_H
#define PRISEL_INTERNAL_CURVE_H

#include <cstddef>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "internal/kernels.h"

namespace prisel {
namespace kern {

// One destination row of a channel: the columns x1 .. x1 + n - 1 and what
// their coordinates take.
struct CurveLine
{
  int n = 0;
  int dx0 = 0;        // x1 - cx
  int k0 = 0;         // the smallest |dx| of the row
  int count = 0;      // and the number of |dx| from it on
  double dy = 0.0;    // y - cy
  double cx = 0.0, cy = 0.0;
  double shift_x = 0.0, shift_y = 0.0;
  int W = 0, H = 0;
  double scale = 1.0; // the channel's scale and curve (curve_of)
  double c2 = 0.0, c3 = 0.0;
  int col_lo = 0;     // the window's first column
  int width = 1;      // and its columns
  int mode = 0;       // PRISEL_INTERP_NONE, _LINEAR or _CUBIC
};

// A channel's values of one destination row that depend on |dx| alone, for
// |dx| = k0 + j: the factor f, and from the source row coordinate
// (dy * f + cy) - shift_y the row p (nearest: the row sampled; otherwise the
// floor of the clamped coordinate) and its weight fy.  p_lo and p_hi: the
// smallest and largest p.
struct CurveRadii
{
  std::vector<double> f, fy;
  std::vector<std::int32_t> p;
  int p_lo = 0, p_hi = 0;

  void
  resize (int count)
  {
    f.resize (count);
    fy.resize (count);
    p.resize (count);
  }
};

// What a plane of samples of type T holds: integer samples as doubles
// (exact), so that each is converted once per source row rather than at
// every tap; floating-point samples as they are.
template <typename T>
using PlaneOf = std::conditional_t<Sample<T>::integer, double, T>;

// The planes of one channel's source rows, samples held as P: row r's
// plane starts at planes + (r & mask) * stride + 1, one copy of its first
// column before it and three of its last after it (the taps that a clamp at
// an image edge repeats).  narrow: every plane offset fits 31 bits.
template <typename P>
struct CurvePlanes
{
  const P *planes;
  std::size_t stride;
  int mask;
  bool narrow;
};

// Bands of more rows than this keep integer samples as they are (a curve
// that spans much of the image), so that the planes take no more memory
// than the rows they come from; they are read by the portable form.
constexpr int CURVE_WIDE_PLANES = 256;

struct CurveCoords
{
  // The values of each |dx| = k = k0 + j (j < count) of both channels'
  // lines (the same columns and row): r2 = k * k + dy * dy, r = sqrt (r2),
  // then for each channel f = scale - (c2 * r + c3 * r2) (the scale itself
  // without a curve), its row and weight, and their range.
  void (*radii) (const CurveLine line[2], CurveRadii radii[2]);
};

template <typename T>
struct CurveKernelsT
{
  // out[i] = channel of destination column i, for i < line.n, in line.mode:
  // column dx0 + i takes the values of |dx0 + i| and the source column
  // coordinate (dx * f + cx) - shift_x, whose column (from the window's
  // first one, kept inside the window) and weight follow as for the row.
  void (*sample) (const CurveLine &line, const CurveRadii &r, const CurvePlanes<PlaneOf<T>> &planes, T *out);
  // The same from planes of the samples as they are.
  void (*sample_raw) (const CurveLine &line, const CurveRadii &r, const CurvePlanes<T> &planes, T *out);
  // plane[j] = split[j] for j < count, as a plane holds it.
  void (*plane) (const T *split, int count, PlaneOf<T> *plane);
};

// The widest form the processor has, at most `set`.
const CurveCoords &curve_coords (KernelSet set);
template <typename T>
const CurveKernelsT<T> &curve_kernels (KernelSet set);

} // namespace kern
} // namespace prisel

#endif
