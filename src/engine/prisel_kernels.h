// Inner loops of the region pass, in a portable form and in a vector form
// chosen at run time.  Both give the same bytes: the vector forms do the
// same double operations in the same order, lane by lane.
#ifndef PRISEL_KERNELS_H
#define PRISEL_KERNELS_H

#include <cstdint>
#include <vector>

namespace prisel {
namespace kern {

// Per-column values of one channel for the destination columns x1 .. x2 - 1.
// Tap columns of the interpolating modes are relative to the column window's
// first column, to index a channel plane; nearest columns are absolute.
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

struct Kernels
{
  // plane[j] = row[j * bpp] for j < count (row points at the channel's byte).
  void (*deinterleave) (const std::uint8_t *row, int count, int bpp, std::uint8_t *plane);
  // top[i] = a + (b - a) * fx of column i, for i0 <= i < i1.
  void (*lin_top) (const std::uint8_t *plane, const LinTable &t, int i0, int i1, double *top);
  // out[i] = byte of (int) (top * gy + bottom * fy + 0.5).
  void (*lin_vertical) (const double *top, const double *bottom, double gy, double fy, int n, std::uint8_t *out);
  // h[i] = (int) of the cubic kernel over the four taps of column i, for
  // i0 <= i < i1.
  void (*cub_h) (const std::uint8_t *plane, const CubTable &t, int i0, int i1, std::int32_t *h);
  // out[i] = byte of (int) (kernel (h0, h1, h2, h3, fy) + 0.5).
  void (*cub_vertical) (const std::int32_t *h0, const std::int32_t *h1, const std::int32_t *h2,
                        const std::int32_t *h3, double fy, int n, std::uint8_t *out);
  // Nearest mode for one row: pixel i of out takes red from rrow at column
  // rq[i], blue from brow at column bq[i], the rest from cur (pixel i);
  // the runs cover 0 .. n - 1 in order.
  void (*nearest) (const std::uint8_t *rrow, const std::uint8_t *brow, const std::uint8_t *cur, const int *rq,
                   const int *bq, const std::vector<Run> &runs, int bpp, std::uint8_t *out);
  // Pixel i of out: red[i], green and bytes 3.. from cur, blue[i].
  void (*interleave) (const std::uint8_t *red, const std::uint8_t *blue, const std::uint8_t *cur, int n, int bpp,
                      std::uint8_t *out);
};

extern const Kernels portable;

enum class KernelSet
{
  portable,
  avx2,
  avx512
};

// Null when the processor lacks the set's vector units.
const Kernels *kernels_for (KernelSet set);

} // namespace kern
} // namespace prisel

#endif
