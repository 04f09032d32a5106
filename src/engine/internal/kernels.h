// SPDX-License-Identifier: GPL-3.0-or-later
// Inner loops of the region pass, in a portable form and in AVX2 and
// AVX-512 forms chosen at run time.  All give the same bytes: the vector
// forms do the same double operations in the same order, lane by lane.
#ifndef PRISEL_KERNELS_H
#define PRISEL_KERNELS_H

#include <cstdint>
#include <vector>

namespace prisel {
namespace kern {

// Per-column values of one channel for the destination columns x1 .. x2 - 1.
// Tap columns are relative to the column window's first column, to index a
// channel plane (interpolating modes) or a row's window (nearest).
// regular[g] is set when the GROUP columns from GROUP * g on take consecutive
// columns with the usual neighbours, so their taps are plain runs.
struct NearTable
{
  std::vector<int> q;
};

// Destination columns i0 .. i1 - 1 over which both channels' nearest columns
// advance one by one (q[i] - i constant for each), so a row's red and blue
// there are plain runs of source pixels.
struct Run
{
  int i0, i1;
};

struct LinTable
{
  std::vector<int> q, q1;
  std::vector<double> fx;
  std::vector<std::uint8_t> regular;
};

struct CubTable
{
  std::vector<int> c0, q, c2, c3;
  std::vector<double> fx;
  std::vector<std::uint8_t> regular;
};

constexpr int GROUP = 16;

// What a sample type takes: the cubic kernel's horizontal results are
// truncated ints for integer samples and doubles for floating-point ones.
template <typename T>
struct Sample
{
  using H = double;
  static constexpr bool integer = false;
};
template <>
struct Sample<std::uint8_t>
{
  using H = std::int32_t;
  static constexpr bool integer = true;
  static constexpr double top = 255.0;
};
template <>
struct Sample<std::uint16_t>
{
  using H = std::int32_t;
  static constexpr bool integer = true;
  static constexpr double top = 65535.0;
};

template <typename T>
struct KernelsT
{
  using H = typename Sample<T>::H;
  // plane[j] = row[j * bpp] for j < count (row points at the channel's sample).
  void (*deinterleave) (const T *row, int count, int bpp, T *plane);
  // top[i] = a + (b - a) * fx of column i, for i0 <= i < i1.
  void (*lin_top) (const T *plane, const LinTable &t, int i0, int i1, double *top);
  // out[i] = sample of top * gy + bottom * fy (integers: + 0.5, truncated, clamped).
  void (*lin_vertical) (const double *top, const double *bottom, double gy, double fy, int n, T *out);
  // h[i] = the cubic kernel over the four taps of column i (integers:
  // truncated), for i0 <= i < i1.
  void (*cub_h) (const T *plane, const CubTable &t, int i0, int i1, H *h);
  // out[i] = sample of kernel (h0, h1, h2, h3, fy) (integers: + 0.5,
  // truncated, clamped).
  void (*cub_vertical) (const H *h0, const H *h1, const H *h2, const H *h3, double fy, int n, T *out);
  // Nearest mode for one row: pixel i of out takes red from rrow at column
  // rq[i], blue from brow at column bq[i], the rest from cur (pixel i);
  // the runs cover 0 .. n - 1 in order.
  void (*nearest) (const T *rrow, const T *brow, const T *cur, const int *rq, const int *bq,
                   const std::vector<Run> &runs, int bpp, T *out);
  // Pixel i of out: red[i], green and samples 3.. from cur, blue[i].
  void (*interleave) (const T *red, const T *blue, const T *cur, int n, int bpp, T *out);
};

using Kernels = KernelsT<std::uint8_t>;

extern const Kernels portable;

enum class KernelSet
{
  portable,
  avx2,
  avx512
};

// 8-bit loops; null when the processor lacks the set's vector units.
const Kernels *kernels_for (KernelSet set);

// The loops of the wider samples (std::uint16_t, float, double), in the
// widest form the processor has unless `set` asks for the portable one.
template <typename T>
const KernelsT<T> &wide_kernels (KernelSet set);

} // namespace kern
} // namespace prisel

#endif
