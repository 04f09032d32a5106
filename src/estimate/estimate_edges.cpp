// SPDX-License-Identifier: GPL-3.0-or-later
// The strongest edges of the outer image, for subsampled colour.
//
// A camera JPEG keeps its colour at half resolution.  Where the detail is
// finer than that (grass, foliage, fallen leaves, fine colour texture), the
// decoded red and blue take their detail from the luma, at green's place:
// such tiles see only a part of the fringe, and when they are most of the
// image the fit over tiles settles on a part of it.  The high-contrast edges
// of the outer image, where a fringe shows most (branches or a ridge against
// the sky), keep their colour and want the whole fringe corrected.  So, on
// subsampled colour, the fit is repeated on those edges alone, and the image
// takes that setting when the tiles' setting leaves clearly more fringe
// there and the edges' own is precise; when it is not, the verdict counts
// the distance between the two.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "estimate_internal.h"

namespace prisel {
namespace est {

namespace {

constexpr double EDGE_RADIUS = 0.6; // of the way from the centre to the corners
constexpr double EDGE_SHARE = 0.05; // the strongest 5% of the pixels there
constexpr int LATTICE = 2;          // every second pixel both ways is tested
constexpr int HIST_LATTICE = 4;     // and every fourth for the threshold
constexpr int MIN_STRONG = 8;       // strong lattice pixels a block needs (of 64)
constexpr int BORDER = 8;           // pixels left out at the image border
constexpr int EDGE_STEP = 1;        // the fit reads every pixel
// Green's gradient is binned by its length, in quarter levels a pixel.
constexpr int BINS = 1024;
constexpr double BIN = 0.25;
// The tiles' setting is replaced when it leaves more than this many times
// the RMS fringe of the edges' own setting on the edges (red or blue), and
// the edges' setting is itself precise: its standard deviation at the
// corners, tiles that disagree counted fully, at most EDGE_SIGMA (few or
// discordant strong edges give none).
constexpr double SWITCH_RATIO = 1.08;
constexpr double EDGE_SIGMA = 0.2; // px

// Green's gradient at p, twelve times the fit's derivative (1, -8, 0, 8, -1)
// / 12, squared: whole numbers.
inline int
green_e2 (const std::uint8_t *p, std::ptrdiff_t b, std::ptrdiff_t s)
{
  const int eu = 8 * (p[b] - p[-b]) - (p[2 * b] - p[-2 * b]);
  const int ev = 8 * (p[s] - p[-s]) - (p[2 * s] - p[-2 * s]);
  return eu * eu + ev * ev;
}

} // namespace

EdgeCheck
check_strong_edges (const Frame &fr, const Input &img, const Theta plain[2], Pool &pool)
{
  EdgeCheck out;
  const int W = img.width, H = img.height;
  if (W < 4 * BORDER + 2 * TILE || H < 4 * BORDER + 2 * TILE)
    return out;
  const double rc = std::hypot (std::max (fr.cx, W - 1 - fr.cx), std::max (fr.cy, H - 1 - fr.cy));
  const double r2min = EDGE_RADIUS * EDGE_RADIUS * rc * rc;
  const auto outer = [&] (int x, int y) {
    const double dx = x - fr.cx, dy = y - fr.cy;
    return dx * dx + dy * dy >= r2min;
  };
  // The columns xa .. xb of row y that are not outer (none when xa > xb).
  const auto inner_span = [&] (int y, int *xa, int *xb) {
    const double dy = y - fr.cy, rest = r2min - dy * dy;
    *xa = 1;
    *xb = 0;
    if (!(rest > 0.0))
      return;
    const double hw = std::sqrt (rest);
    int a = static_cast<int> (std::floor (fr.cx - hw));
    int b = static_cast<int> (std::ceil (fr.cx + hw));
    while (a <= b && outer (a, y))
      ++a;
    while (b >= a && outer (b, y))
      --b;
    *xa = a;
    *xb = b;
  };
  const std::ptrdiff_t bpp = img.bpp, stride = static_cast<std::ptrdiff_t> (img.stride ());

  // The threshold: the gradient that the strongest EDGE_SHARE of the outer
  // lattice pixels reach, from a histogram of the lengths.
  const int rows = (H - 2 * BORDER + HIST_LATTICE - 1) / HIST_LATTICE;
  const int chunks = std::min (rows, 64);
  std::vector<std::array<double, BINS>> part (static_cast<std::size_t> (chunks));
  pool.run (chunks, 1, [&] (int c0, int c1) {
    for (int c = c0; c < c1; ++c)
      {
        std::array<double, BINS> &h = part[c];
        h.fill (0.0);
        for (int r = rows * c / chunks; r < rows * (c + 1) / chunks; ++r)
          {
            const int y = BORDER + r * HIST_LATTICE;
            int xa, xb;
            inner_span (y, &xa, &xb);
            const std::uint8_t *row = img.row (y) + 1;
            for (int x = BORDER; x < W - BORDER; x += HIST_LATTICE)
              {
                if (x >= xa && x <= xb)
                  {
                    // Past the inner span, on the lattice.
                    x += (xb - x) / HIST_LATTICE * HIST_LATTICE;
                    continue;
                  }
                const double e = std::sqrt (1.0 * green_e2 (row + x * bpp, bpp, stride));
                h[std::min (static_cast<int> (e / (12.0 * BIN)), BINS - 1)] += 1.0;
              }
          }
      }
  });
  std::array<double, BINS> hist;
  hist.fill (0.0);
  for (const auto &h : part)
    for (int i = 0; i < BINS; ++i)
      hist[i] += h[i];
  double total = 0.0;
  for (double v : hist)
    total += v;
  if (!(total > 0.0))
    return out;
  int bin = BINS - 1;
  for (double above = 0.0; bin > 0; --bin)
    {
      above += hist[bin];
      if (above >= EDGE_SHARE * total)
        break;
    }
  // At least a clear edge: flat images have nothing strong to compare.
  const double g_min = std::max (bin * BIN, SHARP_GRADIENT);
  out.min_g2 = g_min * g_min;
  // The same in green_e2's whole numbers (144 g_min^2 is one).
  const int e2_min = static_cast<int> (std::lround (144.0 * out.min_g2));

  // Blocks of the tile size on a fixed grid with enough strong outer pixels.
  const int nbx = (W - 2 * BORDER) / TILE, nby = (H - 2 * BORDER) / TILE;
  std::vector<TileRef> cand (static_cast<std::size_t> (nbx) * nby);
  std::vector<char> keep (cand.size (), 0);
  pool.run (nby, 1, [&] (int j0, int j1) {
    for (int j = j0; j < j1; ++j)
      for (int i = 0; i < nbx; ++i)
        {
          const int x0 = BORDER + i * TILE, y0 = BORDER + j * TILE;
          // Nearest and farthest points of the block from the centre.
          const double x1 = x0 + TILE - 1.0, y1 = y0 + TILE - 1.0;
          const double nx = std::clamp (static_cast<double> (fr.cx), 1.0 * x0, x1) - fr.cx;
          const double ny = std::clamp (static_cast<double> (fr.cy), 1.0 * y0, y1) - fr.cy;
          const double fx = std::max (std::fabs (x0 - fr.cx), std::fabs (x1 - fr.cx));
          const double fy = std::max (std::fabs (y0 - fr.cy), std::fabs (y1 - fr.cy));
          int n = 0;
          if (fx * fx + fy * fy >= r2min)
            {
              const bool all_outer = nx * nx + ny * ny >= r2min;
              for (int y = y0; y < y0 + TILE; y += LATTICE)
                {
                  const std::uint8_t *row = img.row (y) + 1;
                  for (int x = x0; x < x0 + TILE; x += LATTICE)
                    n += (all_outer || outer (x, y))
                         && green_e2 (row + x * bpp, bpp, stride) >= e2_min;
                }
            }
          const std::size_t k = static_cast<std::size_t> (j) * nbx + i;
          cand[k] = { x0, y0, static_cast<double> (n) };
          keep[k] = n >= MIN_STRONG;
        }
  });
  std::vector<TileRef> strong;
  for (std::size_t k = 0; k < cand.size (); ++k)
    if (keep[k])
      strong.push_back (cand[k]);
  out.tiles = pick_tiles (strong, W, H, FULL_TILE_BUDGET);
  if (static_cast<int> (out.tiles.size ()) < MIN_SHARP_TILES)
    return out;

  // The fit on those edges, from the tiles' setting, and the fringe each
  // setting leaves there.
  const View<std::uint8_t> ic[2] = { view_of (img, 0), view_of (img, 2) };
  const View<std::uint8_t> g = view_of (img, 1);
  fit_level (fr, ic, g, 1, out.tiles, plain, 16, true, EDGE_STEP, pool, out.fit, out.min_g2,
             CHROMA_FLOOR);
  const Theta edge[2] = { out.fit[0].th, out.fit[1].th };
  std::vector<double> left_plain[2], left_edge[2];
  tile_misfit (fr, ic, g, out.tiles, plain, EDGE_STEP, out.min_g2, pool, left_plain);
  tile_misfit (fr, ic, g, out.tiles, edge, EDGE_STEP, out.min_g2, pool, left_edge);
  bool precise = true;
  for (int k = 0; k < 2; ++k)
    {
      double sp = 0.0, se = 0.0;
      for (std::size_t t = 0; t < out.tiles.size (); ++t)
        if (left_plain[k][t] >= 0.0 && left_edge[k][t] >= 0.0)
          {
            sp += left_plain[k][t];
            se += left_edge[k][t];
          }
      if (!(se > 0.0) || out.fit[k].tiles.size () < static_cast<std::size_t> (MIN_SHARP_TILES))
        return out;
      out.ratio[k] = std::sqrt (sp / se);
      precise = precise && out.fit[k].converged && out.fit[k].sigma <= EDGE_SIGMA;
    }
  // Both channels or neither: the edges decide for the image.
  out.clear = std::max (out.ratio[0], out.ratio[1]) > SWITCH_RATIO;
  out.use[0] = out.use[1] = out.clear && precise;
  out.done = true;
  return out;
}

} // namespace est
} // namespace prisel
