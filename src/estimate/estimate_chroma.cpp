// SPDX-License-Identifier: GPL-3.0-or-later
// Subsampled chroma.  A camera JPEG usually stores its colour (Cb, Cr) at
// half resolution in both directions (4:2:0); the decoder brings it back to
// full resolution with a triangle filter (3/4 of the nearer chroma sample,
// 1/4 of the other).  Fine detail of red and blue is then carried by the
// luma, so how far their decoded edges move depends on the detail, and the
// measurement is less precise than the pixel grid suggests.  The test: the
// third difference -x[n-1] + 3x[n] - 3x[n+1] + x[n+2] of upsampled chroma
// vanishes wherever pixels n and n+1 share their chroma sample, and not
// between pairs.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "estimate_internal.h"

namespace prisel {
namespace est {

namespace {

constexpr int STRIPS = 48;     // bands of rows the test reads
constexpr int STRIP_ROWS = 12;
constexpr int STRIP_COLS = 2048; // at most, from a column that moves across
                                 // the image from strip to strip
// Chroma is smooth almost everywhere, where the third difference is lost in
// the decoder's rounding (about 1 chroma level).  So the test looks only at
// neighbouring positions n, n + 1 where the larger of the two third
// differences stands out (at least STRONG levels) and counts which phase
// the larger is at: a subsampled axis leaves its vanishing phase at most a
// few per cent of these, a full one a quarter to a half.  Pixels with a
// clipped channel are left out: clipping breaks the filter's pattern.
constexpr double STRONG = 6.0;
constexpr double MAX_SHARE = 0.08;
constexpr double MIN_COUNT = 100;
// The strips are read in ROUNDS interleaved rounds (each spread over the
// whole height); the test stops after a round once both axes are plain:
// EARLY_COUNT places or more, and the rarer phase under half the share or
// over twice it.  Most images are decided after the first round.
constexpr int ROUNDS = 4;
constexpr double EARLY_COUNT = 1000;

inline double
third (double a, double b, double c, double d)
{
  return -a + 3.0 * b - 3.0 * c + d;
}

// Which phase of an axis vanishes: 0 or 1, or -1 when the axis is full (or
// cannot be told).
int
vanishing_phase (const double wins[2])
{
  const double n = wins[0] + wins[1];
  if (!(n >= MIN_COUNT))
    return -1;
  if (wins[0] <= MAX_SHARE * n)
    return 0;
  if (wins[1] <= MAX_SHARE * n)
    return 1;
  return -1;
}

// Whether more strips could still change the phase found.
bool
decided (const double wins[2])
{
  const double n = wins[0] + wins[1], rare = std::min (wins[0], wins[1]);
  return n >= EARLY_COUNT && (rare <= 0.5 * MAX_SHARE * n || rare >= 2.0 * MAX_SHARE * n);
}

// Counts, along a line of n samples at `at (i)` (clipped: `clipped (i)`),
// the phase of the larger third difference at strong places.
template <class At, class Clipped>
void
count_wins (int n, int phase0, const At &at, const Clipped &clipped, double wins[2])
{
  for (int i = 1; i + 3 < n; ++i)
    {
      const double a = std::fabs (third (at (i - 1), at (i), at (i + 1), at (i + 2)));
      const double b = std::fabs (third (at (i), at (i + 1), at (i + 2), at (i + 3)));
      if (std::max (a, b) < STRONG)
        continue;
      // Clipping is tested only where it matters: few places are strong.
      bool cl = false;
      for (int k = -1; k <= 3; ++k)
        cl = cl || clipped (i + k);
      if (cl)
        continue;
      wins[(phase0 + (a > b ? i : i + 1)) & 1] += 1;
      ++i; // the next pair starts after this one
    }
}

} // namespace

ChromaGrid
detect_chroma (const Input &img, Pool &pool)
{
  ChromaGrid cg;
  const int W = img.width, H = img.height;
  if (W < 16 || H < STRIP_ROWS * 2)
    return cg;
  const int strips = std::min (STRIPS, H / STRIP_ROWS);
  // Per strip: horizontal phase 0, 1; vertical phase 0, 1.
  std::vector<std::array<double, 4>> counts (strips, { 0.0, 0.0, 0.0, 0.0 });
  const int SW = std::min (W, STRIP_COLS);
  const auto read_strip = [&] (int s, std::vector<float> &cb, std::vector<float> &cr,
                               std::vector<char> &clip) {
    const int y0 = static_cast<int> (static_cast<long long> (H - STRIP_ROWS) * s
                                     / std::max (1, strips - 1));
    // An even first column, so that the phases are the image's.
    const int x0 = static_cast<int> (static_cast<long long> (W - SW) * s / std::max (1, strips - 1))
                   & ~1;
    for (int j = 0; j < STRIP_ROWS; ++j)
      {
        const std::uint8_t *p = img.at (x0, y0 + j);
        for (int x = 0; x < SW; ++x, p += img.bpp)
          {
            const std::size_t i = static_cast<std::size_t> (j) * SW + x;
            const double r = p[0], g = p[1], b = p[2];
            clip[i] = std::min ({ p[0], p[1], p[2] }) == 0
                      || std::max ({ p[0], p[1], p[2] }) == 255;
            cb[i] = static_cast<float> (-0.168736 * r - 0.331264 * g + 0.5 * b);
            cr[i] = static_cast<float> (0.5 * r - 0.418688 * g - 0.081312 * b);
          }
      }
    std::array<double, 4> &cnt = counts[s];
    for (const std::vector<float> *pl : { &cb, &cr })
      {
        const float *c = pl->data ();
        for (int j = 0; j < STRIP_ROWS; ++j)
          {
            const std::size_t o = static_cast<std::size_t> (j) * SW;
            count_wins (
                SW, x0, [&] (int i) { return c[o + i]; }, [&] (int i) { return clip[o + i] != 0; },
                &cnt[0]);
          }
        for (int x = 0; x < SW; x += 2)
          count_wins (
              STRIP_ROWS, y0, [&] (int i) { return c[static_cast<std::size_t> (i) * SW + x]; },
              [&] (int i) { return clip[static_cast<std::size_t> (i) * SW + x] != 0; }, &cnt[2]);
      }
  };
  double h[2] = { 0.0, 0.0 }, v[2] = { 0.0, 0.0 };
  for (int round = 0; round < ROUNDS && !(decided (h) && decided (v)); ++round)
    {
      pool.run ((strips - round + ROUNDS - 1) / ROUNDS, 1, [&] (int k0, int k1) {
        const std::size_t n = static_cast<std::size_t> (STRIP_ROWS) * SW;
        std::vector<float> cb (n), cr (n);
        std::vector<char> clip (n);
        for (int k = k0; k < k1; ++k)
          read_strip (round + k * ROUNDS, cb, cr, clip);
      });
      // Summed in the strips' order, whichever were read.
      h[0] = h[1] = v[0] = v[1] = 0.0;
      for (const auto &cnt : counts)
        {
          h[0] += cnt[0];
          h[1] += cnt[1];
          v[0] += cnt[2];
          v[1] += cnt[3];
        }
    }
  const int phx = vanishing_phase (h), phy = vanishing_phase (v);
  if (phx >= 0)
    {
      cg.fx = 2;
      cg.px = phx;
    }
  if (phy >= 0)
    {
      cg.fy = 2;
      cg.py = phy;
    }
  return cg;
}

} // namespace est
} // namespace prisel
