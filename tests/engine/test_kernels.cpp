// SPDX-License-Identifier: GPL-3.0-or-later
// The 8-bit cubic loops of each vector set against the portable ones, on
// inputs that put the kernel's value on and next to the integers where its
// truncation steps: weights of a few bits (exact results), weights with
// long expansions (results a rounding away from an integer), flat and
// extreme taps.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "internal/kernels.h"

using namespace prisel::kern;

namespace {

// Weights: zero, a few bits, thirds and tenths, next to 0 and 1, random.
std::vector<double>
weights ()
{
  std::vector<double> w = { 0.0, 0.5, 0.25, 0.75, 0.125, 0.375, 0.0625, 0.9375, 1.0 / 3, 2.0 / 3, 0.1, 0.2, 0.3,
                            0.7, 0.9, 1.0 / 7, std::nextafter (1.0, 0.0), std::nextafter (0.0, 1.0), 1e-9,
                            std::nextafter (0.5, 0.0), std::nextafter (0.5, 1.0) };
  std::mt19937 rng (7);
  for (int i = 0; i < 43; i++)
    w.push_back (std::ldexp (static_cast<double> (rng () % 4096), -12) + std::ldexp (rng () % 1000, -40));
  for (int i = 0; i < 64; i++)
    w.push_back (std::uniform_real_distribution<double> (0.0, 1.0) (rng));
  return w;
}

const std::vector<const Kernels *> &
vector_sets ()
{
  static const std::vector<const Kernels *> sets = [] {
    std::vector<const Kernels *> s;
    for (KernelSet k : { KernelSet::avx2, KernelSet::avx512 })
      if (const Kernels *p = kernels_for (k))
        s.push_back (p);
    return s;
  }();
  return sets;
}

} // namespace

// Every weight against every tap pair p1, p2 with outer taps from the
// extremes and neighbours: all bytes on a regular run of columns.
TEST (CubicLoops, HorizontalMatchesPortable)
{
  if (vector_sets ().empty ())
    GTEST_SKIP () << "this processor has no vector set";
  const int outer[] = { 0, 1, 128, 255 };
  // Columns 4c + 1 .. 4c + 4 of the plane are the taps of column c; one
  // column per (p0, p1, p2, p3).
  std::vector<std::uint8_t> plane;
  for (int p0 : outer)
    for (int p1 = 0; p1 < 256; p1++)
      for (int p2 = 0; p2 < 256; p2 += 5)
        for (int p3 : { 0, 255, p1, p2 })
          plane.insert (plane.end (), { static_cast<std::uint8_t> (p0), static_cast<std::uint8_t> (p1),
                                        static_cast<std::uint8_t> (p2), static_cast<std::uint8_t> (p3) });
  const int n = static_cast<int> (plane.size () / 4) / GROUP * GROUP;
  // The same taps as plain runs: column i reads plane[i - 1 .. i + 2] of a
  // plane shifted so that each column's run is its own four bytes.
  std::vector<std::uint8_t> runs (static_cast<std::size_t> (n) * 4 + 4);
  CubTable t;
  for (int i = 0; i < n; i++)
    {
      t.c0.push_back (4 * i + 1);
      t.q.push_back (4 * i + 2);
      t.c2.push_back (4 * i + 3);
      t.c3.push_back (4 * i + 4);
      for (int k = 0; k < 4; k++)
        runs[4 * i + 1 + k] = plane[4 * i + k];
    }
  t.regular.assign (n / GROUP, 0);
  std::vector<std::int32_t> want (n), got (n);
  for (double fx : weights ())
    {
      t.fx.assign (n, fx);
      portable.cub_h (runs.data (), t, 0, n, want.data ());
      for (const Kernels *k : vector_sets ())
        {
          k->cub_h (runs.data (), t, 0, n, got.data ());
          for (int i = 0; i < n; i++)
            ASSERT_EQ (got[i], want[i]) << "fx " << fx << ", column " << i;
        }
    }
}

// Regular runs (the vector forms' own loads) over random and flat rows,
// each column with its own weight.
TEST (CubicLoops, HorizontalRunsMatchPortable)
{
  if (vector_sets ().empty ())
    GTEST_SKIP () << "this processor has no vector set";
  const int n = 4096;
  std::mt19937 rng (3);
  std::vector<std::uint8_t> plane (n + 3);
  for (int i = 0; i < n + 3; i++)
    plane[i] = i % 512 < 128 ? 200 : i % 512 < 256 ? (i & 1) * 255 : rng () & 255;
  const std::vector<double> w = weights ();
  CubTable t;
  for (int i = 0; i < n; i++)
    {
      t.c0.push_back (i);
      t.q.push_back (i + 1);
      t.c2.push_back (i + 2);
      t.c3.push_back (i + 3);
      t.fx.push_back (w[(i * 7 + i / 64) % w.size ()]);
    }
  t.regular.assign (n / GROUP, 1);
  t.fx_single.assign (t.fx.begin (), t.fx.end ()); // as the pass gives them
  std::vector<std::int32_t> want (n), got (n);
  portable.cub_h (plane.data (), t, 0, n, want.data ());
  for (const Kernels *k : vector_sets ())
    {
      k->cub_h (plane.data (), t, 0, n, got.data ());
      for (int i = 0; i < n; i++)
        ASSERT_EQ (got[i], want[i]) << "column " << i << ", fx " << t.fx[i];
    }
}

// Every weight over horizontal results from the whole range they take
// (-32 .. 287), random and in steps, flat and alternating.
TEST (CubicLoops, VerticalMatchesPortable)
{
  if (vector_sets ().empty ())
    GTEST_SKIP () << "this processor has no vector set";
  const int n = 1 << 16;
  std::mt19937 rng (11);
  std::vector<std::int32_t> h[4];
  for (int k = 0; k < 4; k++)
    {
      h[k].resize (n);
      for (int i = 0; i < n; i++)
        {
          const int kind = (i >> 12) & 3;
          h[k][i] = kind == 0   ? static_cast<int> (rng () % 320) - 32
                    : kind == 1 ? ((i >> (2 * k)) & 3) * 106 - 32
                    : kind == 2 ? (i & 255) - (k & 1) * ((i >> 8) & 15)
                                : ((k + i) & 1 ? 287 : -32);
        }
    }
  std::vector<std::uint8_t> want (n), got (n);
  for (double fy : weights ())
    {
      portable.cub_vertical (h[0].data (), h[1].data (), h[2].data (), h[3].data (), fy, n, want.data ());
      for (const Kernels *k : vector_sets ())
        {
          k->cub_vertical (h[0].data (), h[1].data (), h[2].data (), h[3].data (), fy, n, got.data ());
          for (int i = 0; i < n; i++)
            ASSERT_EQ (got[i], want[i]) << "fy " << fy << ", column " << i;
        }
    }
}
