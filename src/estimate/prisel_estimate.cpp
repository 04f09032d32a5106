// SPDX-License-Identifier: GPL-3.0-or-later
// Estimation of the lateral amounts and shifts of red and blue against green.
//
// Method: a direct parametric fit over edge tiles, coarse to fine, with
// robust weights.  For a channel c the correction samples the observed
// channel at P(p) = centre + (p - centre) * s - t, so the fit looks for the
// three numbers (s, tx, ty) that make C(P(p)) match green at p, over all
// pixels p of the chosen tiles at once:
//   - Each 16 x 16 tile has its own gain and offset (C ~ alpha G + beta), so
//     channels may differ in brightness, contrast or even sign.  They enter
//     linearly and are eliminated exactly from every Gauss-Newton step (a
//     Schur complement per tile), so the global step is a 3 x 3 solve.
//   - The residual's gradient is the model's, alpha times green's, so a
//     pixel constrains the fit only along the local gradient: a straight
//     edge counts along its normal and nowhere else, and a channel that green
//     does not explain (noise, unrelated colour) carries no information.
//   - C is sampled with a six-tap cubic convolution of fourth order; the
//     common four-tap kernel biases sharp edges by a few hundredths of a
//     pixel, depending on the sub-pixel phase.
//   - Cauchy weights on the residuals, with a scale taken from their median,
//     and tile weights by the share of the channel that green explains keep
//     noise, colourful texture and defocused areas from dragging the fit.
//   - Coarse to fine: one box-filtered level of about a quarter of a million
//     pixels, read from two rows of every f (the only pass over the whole
//     image), halved down to factor 8 for small images; at the coarsest a
//     block match per tile and a robust fit of the displacements give a start
//     that tolerates tens of pixels at the corners; then Gauss-Newton at each
//     level and at full resolution, where only the 512 tiles with the most
//     edge energy are read (every pixel, or one in two or four when there
//     are many), by an equal quota per region so that the outer parts, which
//     carry the lateral amount, are always represented.
//   - Subsampled chroma (camera JPEGs) is recognised (estimate_chroma.cpp);
//     the strongest edges of the outer image are then checked against the
//     tiles' setting (estimate_edges.cpp), and the uncertainty is wider.
// A direct fit rather than local shift measurements fitted afterwards: it
// needs no window size to trade accuracy for locality, it weights every pixel
// by the information it carries, and it has no model error from the scale
// varying across a window.  The uncertainty, the misfit test and the
// verdict are in estimate_verdict.cpp.
#include "prisel_estimate.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "estimate_internal.h"

namespace prisel {

using namespace est;

const char *
chroma_name (Chroma c)
{
  switch (c)
    {
    case Chroma::full:
      return "4:4:4";
    case Chroma::half_x:
      return "4:2:2";
    case Chroma::half_xy:
      return "4:2:0";
    case Chroma::half_y:
      return "4:4:0";
    case Chroma::unknown:
      break;
    }
  return "unknown";
}

namespace {

ChromaGrid
grid_of (Chroma c)
{
  ChromaGrid g;
  g.fx = c == Chroma::half_x || c == Chroma::half_xy ? 2 : 1;
  g.fy = c == Chroma::half_y || c == Chroma::half_xy ? 2 : 1;
  return g;
}

Chroma
chroma_of (const ChromaGrid &g)
{
  if (g.fx == 2)
    return g.fy == 2 ? Chroma::half_xy : Chroma::half_x;
  return g.fy == 2 ? Chroma::half_y : Chroma::full;
}

} // namespace

EstimateResult
estimate (const Image &img, const EstimateOptions &opt)
{
  if (img.pixels.size () < img.stride () * static_cast<std::size_t> (std::max (img.height, 0)))
    {
      EstimateResult res;
      res.reason = "the image is too small to measure (it needs at least 64 x 64 pixels)";
      return res;
    }
  return estimate (img.view (), opt);
}

EstimateResult
estimate (ImageView<const std::uint8_t> img, const EstimateOptions &opt)
{
  EstimateResult res;
  const int W = img.width, H = img.height;
  if (W < 64 || H < 64 || (img.bpp != 3 && img.bpp != 4) || !img.data)
    {
      res.reason = "the image is too small to measure (it needs at least 64 x 64 pixels)";
      return res;
    }
  PoolLease lease (opt.threads);
  Pool &pool = lease.pool ();

  const Frame fr = frame (W, H);

  // One reduced level, about a quarter of a million pixels or more, read
  // from two rows of every f.
  int f = 2;
  while (f < 8 && static_cast<double> (W) * H / (4.0 * f * f) >= 250000.0)
    f *= 2;
  std::vector<Level> levels;
  levels.push_back (reduce_image (img, f, 2, pool));
  // Halvings to factor 8 for the start, while the image allows.
  while (levels.back ().f < 8 && std::min (levels.back ().w, levels.back ().h) / 2 >= 48)
    levels.push_back (halve (levels.back (), pool));

  // Start at the coarsest: a block match per tile and a robust fit of the
  // displacements.  Then the fit at each level, coarse to fine.
  Theta th[2];
  FitOut fo[2];
  for (int li = static_cast<int> (levels.size ()) - 1; li >= 0; --li)
    {
      const Level &L = levels[li];
      const std::vector<TileRef> coarse
          = pick_tiles (level_candidates (L, pool, 0.5), L.w, L.h, COARSE_TILE_BUDGET);
      if (li == static_cast<int> (levels.size ()) - 1)
        start_by_block_match (fr, L, coarse, std::min (12, static_cast<int> (std::ceil (24.0 / L.f))),
                              pool, th);
      const View<float> lc[2] = { view_of (L.ch[0]), view_of (L.ch[2]) };
      fit_level (fr, lc, view_of (L.ch[1]), L.f, coarse, th, 4, false, 2, pool, fo);
      th[0] = fo[0].th;
      th[1] = fo[1].th;
      ++res.levels;
    }

  // Full resolution, with the chroma as it was stored.
  Measurement m;
  const std::vector<TileRef> tiles
      = full_tiles (img, levels.front (), pool, FULL_TILE_BUDGET, &m.sharp_tiles);
  ChromaGrid grid = opt.chroma == Chroma::unknown ? detect_chroma (img, pool) : grid_of (opt.chroma);
  m.chroma = chroma_of (grid);
  // Every pixel of a tile, every second or every fourth (a diagonal
  // lattice), for about 32768 samples or more.
  int step = 1;
  while (step < 4 && static_cast<long long> (tiles.size ()) * TILE_PIXELS / (2 * step) >= 32768)
    step *= 2;
  res.samples = static_cast<int> (tiles.size ()) * TILE_PIXELS / step;
  // Subsampled colour changes nothing in the fit: matching the decoded
  // channels against each other is what finds the correction that leaves
  // them least apart, which on the benchmark's JPEGs is within a few per
  // cent of the best (the lens's own amounts, measured where the file kept
  // the colour, were further off).  Where fine texture that lost its colour
  // makes most of the tiles, the strongest outer edges are fitted too
  // (estimate_edges.cpp).  It widens the uncertainty.
  const View<std::uint8_t> ic[2] = { view_of (img, 0), view_of (img, 2) };
  fit_level (fr, ic, view_of (img, 1), 1, tiles, th, 16, true, step, pool, m.fit, 0.0,
             grid.subsampled () ? CHROMA_FLOOR : 0.0);
  ++res.levels;
  if (grid.subsampled ())
    {
      const Theta plain[2] = { m.fit[0].th, m.fit[1].th };
      m.edges = check_strong_edges (fr, img, plain, pool);
    }

  give_verdict (fr, m, opt, &res);
  return res;
}

void
apply_estimate (const EstimateResult &est, Correction *c)
{
#define PRISEL_APPLY_AMOUNT(name, channel, field) c->channel.field = est.name;
  PRISEL_LINEAR_AMOUNTS (PRISEL_APPLY_AMOUNT)
#undef PRISEL_APPLY_AMOUNT
}

double
corner_error (int W, int H, const Correction &a, const Correction &b)
{
  const Geometry ga = geometry (W, H, a), gb = geometry (W, H, b);
  double worst = 0.0;
  for (Channel ch : { Channel::red, Channel::blue })
    for (double x : { 0.0, W - 1.0 })
      for (double y : { 0.0, H - 1.0 })
        {
          const Point pa = source_position (ga, a, ch, x, y);
          const Point pb = source_position (gb, b, ch, x, y);
          worst = std::max (worst, std::hypot (pa.x - pb.x, pa.y - pb.y));
        }
  return worst;
}

} // namespace prisel
