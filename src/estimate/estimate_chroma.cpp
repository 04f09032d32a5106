// Subsampled chroma.  A camera JPEG usually stores its colour (Cb, Cr) at
// half resolution in both directions (4:2:0); the decoder brings it back to
// full resolution with a triangle filter.  Fine detail of red and blue is
// then carried by the luma, so their decoded edges move only partly with the
// lens's fringes, and the correction that removes the most fringe from the
// decoded image is not the lens's own.  The fit finds that correction by
// matching each channel, per tile, against green and against green after
// the same round trip (the decoded channel of an aligned image is a mix of
// the two), so it needs:
//   - the test: whether, and on which grid, the chroma was subsampled.  The
//     triangle filter gives 3/4 of the nearer chroma sample and 1/4 of the
//     other, so the third difference -x[n-1] + 3x[n] - 3x[n+1] + x[n+2]
//     vanishes wherever pixels n and n+1 share their chroma sample, and not
//     between pairs;
//   - green after the round trip: averaged over each 2 x 2 block of the
//     grid (as libjpeg's encoder does) and upsampled by the same filter.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "estimate_internal.h"

namespace prisel {
namespace est {

namespace {

constexpr int STRIPS = 48;     // bands of rows the test reads
constexpr int STRIP_ROWS = 8;
// An axis is subsampled when the third difference at one phase carries at
// most this share of its energy at the other, and that other is clearly
// above the noise of 8-bit rounding (about 2 in squared chroma levels).
constexpr double PHASE_RATIO = 0.3;
constexpr double MIN_ENERGY = 4.0;

struct PhaseEnergy
{
  double e[2] = { 0.0, 0.0 };
  double n[2] = { 0.0, 0.0 };
};

inline double
third (double a, double b, double c, double d)
{
  return -a + 3.0 * b - 3.0 * c + d;
}

// Which phase of an axis vanishes: 0 or 1, or -1 when the axis is full.
int
vanishing_phase (const PhaseEnergy &pe)
{
  if (!(pe.n[0] > 0 && pe.n[1] > 0))
    return -1;
  const double m0 = pe.e[0] / pe.n[0], m1 = pe.e[1] / pe.n[1];
  const double lo = std::min (m0, m1), hi = std::max (m0, m1);
  if (!(hi >= MIN_ENERGY) || !(lo <= PHASE_RATIO * hi))
    return -1;
  return m0 < m1 ? 0 : 1;
}

} // namespace

ChromaGrid
detect_chroma (const ImageView &img, Pool &pool)
{
  ChromaGrid cg;
  const int W = img.width, H = img.height;
  if (W < 16 || H < STRIP_ROWS * 2)
    return cg;
  const int strips = std::min (STRIPS, H / STRIP_ROWS);
  std::vector<PhaseEnergy> hx (strips), vy (strips);
  pool.run (strips, 1, [&] (int s0, int s1) {
    std::vector<float> cb (static_cast<std::size_t> (STRIP_ROWS) * W),
        cr (static_cast<std::size_t> (STRIP_ROWS) * W);
    for (int s = s0; s < s1; ++s)
      {
        const int y0 = static_cast<int> (static_cast<long long> (H - STRIP_ROWS) * s
                                         / std::max (1, strips - 1));
        for (int j = 0; j < STRIP_ROWS; ++j)
          {
            const std::uint8_t *p = img.row (y0 + j);
            for (int x = 0; x < W; ++x, p += img.bpp)
              {
                const double r = p[0], g = p[1], b = p[2];
                cb[static_cast<std::size_t> (j) * W + x]
                    = static_cast<float> (-0.168736 * r - 0.331264 * g + 0.5 * b);
                cr[static_cast<std::size_t> (j) * W + x]
                    = static_cast<float> (0.5 * r - 0.418688 * g - 0.081312 * b);
              }
          }
        PhaseEnergy &h = hx[s], &v = vy[s];
        for (const std::vector<float> *pl : { &cb, &cr })
          {
            const float *c = pl->data ();
            for (int j = 0; j < STRIP_ROWS; ++j)
              {
                const float *row = c + static_cast<std::size_t> (j) * W;
                for (int x = 1; x + 2 < W; ++x)
                  {
                    const double d = third (row[x - 1], row[x], row[x + 1], row[x + 2]);
                    h.e[x & 1] += d * d;
                    h.n[x & 1] += 1;
                  }
              }
            for (int j = 1; j + 2 < STRIP_ROWS; ++j)
              {
                const int ph = (y0 + j) & 1;
                for (int x = 0; x < W; ++x)
                  {
                    const double d = third (c[static_cast<std::size_t> (j - 1) * W + x],
                                            c[static_cast<std::size_t> (j) * W + x],
                                            c[static_cast<std::size_t> (j + 1) * W + x],
                                            c[static_cast<std::size_t> (j + 2) * W + x]);
                    v.e[ph] += d * d;
                    v.n[ph] += 1;
                  }
              }
          }
      }
  });
  PhaseEnergy h, v;
  for (int s = 0; s < strips; ++s)
    for (int p = 0; p < 2; ++p)
      {
        h.e[p] += hx[s].e[p];
        h.n[p] += hx[s].n[p];
        v.e[p] += vy[s].e[p];
        v.n[p] += vy[s].n[p];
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

void
chroma_green (const ImageView &img, const ChromaGrid &cg, int x0, int y0, float *out)
{
  const int W = img.width, H = img.height;
  // Chroma sample i of an axis of factor 2 and phase p covers pixels
  // 2i + p and 2i + p + 1 (i may be -1 when p is 1).
  const auto sample_of = [] (int x, int f, int p) {
    return f == 1 ? x : (x - p + 2) / 2 - 1;
  };
  const int ix0 = sample_of (x0 - MARGIN, cg.fx, cg.px) - 1;
  const int ix1 = sample_of (x0 + TILE + MARGIN - 1, cg.fx, cg.px) + 1;
  const int iy0 = sample_of (y0 - MARGIN, cg.fy, cg.py) - 1;
  const int iy1 = sample_of (y0 + TILE + MARGIN - 1, cg.fy, cg.py) + 1;
  const int ilo_x = sample_of (0, cg.fx, cg.px), ihi_x = sample_of (W - 1, cg.fx, cg.px);
  const int ilo_y = sample_of (0, cg.fy, cg.py), ihi_y = sample_of (H - 1, cg.fy, cg.py);
  const int nx = ix1 - ix0 + 1, ny = iy1 - iy0 + 1;
  // Block means of green, edge pixels repeated past the image as the
  // encoder pads.
  float c[LTILE + 2][LTILE + 2];
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i)
      {
        const int si = std::clamp (ix0 + i, ilo_x, ihi_x), sj = std::clamp (iy0 + j, ilo_y, ihi_y);
        const int bx = cg.fx == 1 ? si : 2 * si + cg.px, by = cg.fy == 1 ? sj : 2 * sj + cg.py;
        double sum = 0.0;
        for (int dy = 0; dy < cg.fy; ++dy)
          for (int dx = 0; dx < cg.fx; ++dx)
            sum += img.at (std::clamp (bx + dx, 0, W - 1), std::clamp (by + dy, 0, H - 1))[1];
        c[j][i] = static_cast<float> (sum / (cg.fx * cg.fy));
      }
  // Upsampled: 3/4 of the nearer sample, 1/4 of the other, per axis.
  const auto taps = [] (int x, int f, int p, int i0, int *a, int *b, double *wa) {
    if (f == 1)
      {
        *a = *b = x - i0;
        *wa = 1.0;
        return;
      }
    const int i = (x - p + 2) / 2 - 1;
    const bool first = ((x - p) & 1) == 0;
    *a = i - i0;
    *b = (first ? i - 1 : i + 1) - i0;
    *wa = 0.75;
  };
  for (int yy = 0; yy < LTILE; ++yy)
    {
      const int y = y0 - MARGIN + yy;
      int ya, yb;
      double wya;
      taps (y, cg.fy, cg.py, iy0, &ya, &yb, &wya);
      for (int xx = 0; xx < LTILE; ++xx)
        {
          const int x = x0 - MARGIN + xx;
          int xa, xb;
          double wxa;
          taps (x, cg.fx, cg.px, ix0, &xa, &xb, &wxa);
          const double top = wxa * c[ya][xa] + (1.0 - wxa) * c[ya][xb];
          const double bot = wxa * c[yb][xa] + (1.0 - wxa) * c[yb][xb];
          out[yy * LTILE + xx] = static_cast<float> (wya * top + (1.0 - wya) * bot);
        }
    }
}

} // namespace est
} // namespace prisel
