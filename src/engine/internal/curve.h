// SPDX-License-Identifier: GPL-3.0-or-later
// Inner loops of a pass with a curve, where every destination pixel has its
// own source position: the per-column coordinates of a destination row, and
// the sampling from the rows' channel planes.  A portable form and AVX2 and
// AVX-512 forms, chosen at run time, with the same bytes: the vector forms
// do the same double operations in the same order, lane by lane (square
// root and division are correctly rounded in every form).
#ifndef PRISEL_INTERNAL_CURVE_H
#define PRISEL_INTERNAL_CURVE_H

#include <cstdint>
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
  int k0 = 0;         // the smallest |dx| of the row: factor j is |dx| = k0 + j
  double dy = 0.0;    // y - cy
  double cx = 0.0, cy = 0.0;
  double shift_x = 0.0, shift_y = 0.0;
  int W = 0, H = 0;
  int col_lo = 0;     // the window's first column
  int width = 1;      // and its columns
  int mode = 0;       // PRISEL_INTERP_NONE, _LINEAR or _CUBIC
};

// One channel's taps for one destination row, per column i.  Nearest: q the
// column (from the window's first column) and p the row sampled.  The
// window holds every column sampled; q is kept inside it all the same, so
// that no tap is read outside a plane.
// Interpolating modes: q and p the floors of the clamped coordinates, fx and
// fy their weights.  p_lo and p_hi: the smallest and largest p.
struct CurveTaps
{
  std::vector<std::int32_t> q, p;
  std::vector<double> fx, fy;
  int p_lo = 0, p_hi = 0;

  void
  resize (int n)
  {
    q.resize (n);
    p.resize (n);
    fx.resize (n);
    fy.resize (n);
  }
};

// Planes of one channel: row r's plane is at plane_at[r - row_lo] in
// `planes`, column j of the window at + j, with one copy of the first column
// before it and three of the last after it (the taps a clamp at an image
// edge repeats).
template <typename T>
struct CurvePlanes
{
  const T *planes;
  const std::int64_t *plane_at;
  int row_lo;
};

struct CurveCoords
{
  // rho[j] = sqrt (k * k + dy * dy) / R, k = k0 + j, for j < count.
  void (*radii) (int k0, int count, double dy, double R, double *rho);
  // f[j] = scale - (r2 * rho[j] + r3 * rho[j] * rho[j]) / R, for j < count.
  void (*factors) (const double *rho, int count, double scale, double r2, double r3, double R, double *f);
  // The taps of each column: f = f[|dx| - k0], source position
  // ((dx * f + cx) - shift_x, (dy * f + cy) - shift_y).
  void (*taps) (const CurveLine &line, const double *f, CurveTaps &t);
};

template <typename T>
struct CurveKernelsT
{
  // out[i] = channel of destination column i, for i < n, in line.mode.
  void (*sample) (const CurveLine &line, const CurveTaps &t, const CurvePlanes<T> &planes, T *out);
};

// The widest form the processor has, at most `set`.
const CurveCoords &curve_coords (KernelSet set);
template <typename T>
const CurveKernelsT<T> &curve_kernels (KernelSet set);

} // namespace kern
} // namespace prisel

#endif
