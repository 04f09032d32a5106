// SPDX-License-Identifier: GPL-3.0-or-later
// The geometry of the fitted parameters at the image corners, and the small
// dense solves of the fit.
#include <algorithm>
#include <cmath>
#include <utility>

#include "estimate_internal.h"

namespace prisel {
namespace est {

// Solves small linear systems by elimination on a private copy, and turns a covariance or a step
// of the three fitted parameters into pixels at the image corners. The 3 x 3 inverse is built from
// three such solves. A false return means the output must not be used, since it may be unset,
// partly written or not finite.
bool
solve (int n, const double *A, const double *b, double *x)
{
  double M[6][7];
  double scale = 0.0;
  for (int i = 0; i < n; ++i)
    scale = std::max (scale, std::fabs (A[i * n + i]));
  // Every later threshold is relative to scale, so an all-zero diagonal fails here, as does an
  // infinite one.
  if (!(scale > 0.0) || !std::isfinite (scale))
    return false;
  for (int i = 0; i < n; ++i)
    {
      // With scale 100 the ridge is 1e-10 and the pivot limit below 1e-12, so an all-zero row and
      // column still passes; its unknown is 0 if its b is 0.
      for (int j = 0; j < n; ++j)
        M[i][j] = A[i * n + j] + (i == j ? 1e-12 * scale : 0.0);
      M[i][n] = b[i];
    }
  for (int c = 0; c < n; ++c)
    {
      int piv = c;
      for (int r = c + 1; r < n; ++r)
        if (std::fabs (M[r][c]) > std::fabs (M[piv][c]))
          piv = r;
      // Negated so that a NaN pivot fails too.
      if (!(std::fabs (M[piv][c]) > 1e-14 * scale))
        return false;
      if (piv != c)
        for (int k = 0; k <= n; ++k)
          std::swap (M[c][k], M[piv][k]);
      for (int r = c + 1; r < n; ++r)
        {
          const double f = M[r][c] / M[c][c];
          for (int k = c; k <= n; ++k)
            M[r][k] -= f * M[c][k];
        }
    }
  for (int i = n - 1; i >= 0; --i)
    {
      double v = M[i][n];
      for (int k = i + 1; k < n; ++k)
        v -= M[i][k] * x[k];
      x[i] = v / M[i][i];
    }
  for (int i = 0; i < n; ++i)
    if (!std::isfinite (x[i]))
      return false;
  return true;
}

bool
solve3 (const double A[3][3], const double b[3], double x[3])
{
  return solve (3, &A[0][0], b, x);
}

bool
invert3 (const double A[3][3], double inv[3][3])
{
  for (int c = 0; c < 3; ++c)
    {
      // Solving for unit vector c gives column c of the inverse. A is read again each round, so
      // inv must not overlap it.
      const double e[3] = { c == 0 ? 1.0 : 0.0, c == 1 ? 1.0 : 0.0, c == 2 ? 1.0 : 0.0 };
      double x[3];
      if (!solve3 (A, e, x))
        return false;
      for (int r = 0; r < 3; ++r)
        inv[r][c] = x[r];
    }
  return true;
}

// The largest of f (jx, jy) over the four corners, where jx and jy are the
// corner's position derivatives.
template <typename F>
static double
worst_corner (const Frame &fr, F f)
{
  // Pixel centres, hence W - 1 and H - 1.
  const double xs[2] = { 0.0, fr.W - 1.0 }, ys[2] = { 0.0, fr.H - 1.0 };
  double worst = 0.0;
  for (double X : xs)
    for (double Y : ys)
      {
        double jx[3], jy[3];
        position_jacobian (fr, X, Y, jx, jy);
        worst = std::max (worst, f (jx, jy));
      }
  return worst;
}

double
corner_sigma (const Frame &fr, const double C[3][3])
{
  return worst_corner (fr, [&] (const double *jx, const double *jy) {
    double var = 0.0;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j)
        var += (jx[i] * jx[j] + jy[i] * jy[j]) * C[i][j];
    // Sum of the x and y variances; rounding can leave it slightly negative.
    return std::sqrt (std::max (var, 0.0));
  });
}

double
corner_step (const Frame &fr, const double d[3])
{
  return worst_corner (fr, [&] (const double *jx, const double *jy) {
    double ex = 0, ey = 0;
    for (int i = 0; i < 3; ++i)
      {
        ex += jx[i] * d[i];
        ey += jy[i] * d[i];
      }
    // For d = (0, 3, 4), ex = -3 and ey = -4, giving 5 px at each corner.
    return std::hypot (ex, ey);
  });
}

} // namespace est
} // namespace prisel
