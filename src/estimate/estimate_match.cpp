// SPDX-License-Identifier: GPL-3.0-or-later
// The start: at the coarsest level, a block match per tile and a robust fit
// of the displacements, for amounts up to a few tens of pixels at the
// corners.
#include <algorithm>
#include <cmath>
#include <vector>

#include "estimate_internal.h"

namespace prisel {
namespace est {

namespace {

// Finds a starting displacement model of three parameters for red and for blue, each against
// green, from one reduced level. block_match turns each tile and channel into a Match or drops it,
// and fit_matches solves each channel's list by least squares, reweighted on every pass. A Match
// carries green's gradient directions along with the shift, so a tile counts mainly across its
// edges, where the shift can be measured. Too few matches or an unsolvable system give the zero
// model.
struct Match
{
  double X, Y;   // tile centre, full resolution
  double dx, dy; // displacement of the channel, full-resolution pixels
  // The trace equals the match's best score. A purely vertical edge gives (score, 0, 0), so its dy
  // has no say in the fit.
  double S[3];   // green's structure tensor (xx, xy, yy), normalised weight
};

// Per tile and channel (red, blue): the integer shift within +-r maximising
// the squared normalised correlation of the channel with green, refined by
// parabolas.  Both channels in one parallel pass.
void
block_match (const Level &L, const std::vector<TileRef> &tiles, int r, Pool &pool,
             std::vector<Match> kept[2])
{
  // Indices 0 to nt - 1 are red and nt to 2 * nt - 1 blue; i % nt gives the tile for both.
  const int nt = static_cast<int> (tiles.size ());
  std::vector<Match> out (2 * tiles.size ());
  std::vector<char> ok (2 * tiles.size (), 0);
  const Plane &g = L.ch[1];
  pool.run (2 * nt, 4, [&] (int i0, int i1) {
    const int side = 2 * r + 1;
    std::vector<double> score (static_cast<std::size_t> (side) * side);
    for (int i = i0; i < i1; ++i)
      {
        const TileRef &t = tiles[i % nt];
        const Plane &c = L.ch[i < nt ? 0 : 2];
        double sg = 0, sgg = 0, sxx = 0, sxy = 0, syy = 0;
        for (int y = t.y0; y < t.y0 + TILE; ++y)
          for (int x = t.x0; x < t.x0 + TILE; ++x)
            {
              const double v = g.at (x, y);
              sg += v;
              sgg += v * v;
              const double gx = 0.5 * (g.at (x + 1, y) - g.at (x - 1, y));
              const double gy = 0.5 * (g.at (x, y + 1) - g.at (x, y - 1));
              sxx += gx * gx;
              sxy += gx * gy;
              syy += gy * gy;
            }
        const double n = TILE_PIXELS;
        const double vg = sgg - sg * sg / n;
        // A flat tile has nothing to correlate. Written as a negation so that NaN is rejected too.
        if (!(vg > 1e-6))
          continue;
        double best = -1.0;
        int bx = 0, by = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            {
              double &sc = score[(dy + r) * side + (dx + r)];
              // Marks a shift whose block leaves the plane. Real scores are not negative, so
              // refine can tell the two apart.
              sc = -1.0;
              if (t.x0 + dx < 0 || t.y0 + dy < 0 || t.x0 + TILE + dx > c.w
                  || t.y0 + TILE + dy > c.h)
                continue;
              double sc_ = 0, scc = 0, scg = 0;
              for (int y = t.y0; y < t.y0 + TILE; ++y)
                {
                  // dx is folded into the pointer, so cr[x] is the shifted pixel that pairs with
                  // gr[x].
                  const float *cr = c.px.data () + static_cast<std::size_t> (y + dy) * c.w + dx;
                  const float *gr = g.px.data () + static_cast<std::size_t> (y) * g.w;
                  for (int x = t.x0; x < t.x0 + TILE; ++x)
                    {
                      const double cv = cr[x], gv = gr[x];
                      sc_ += cv;
                      scc += cv * cv;
                      scg += cv * gv;
                    }
                }
              const double vc = scc - sc_ * sc_ / n;
              const double cov = scg - sc_ * sg / n;
              // vc, vg and cov all carry the same factor n, which cancels. Squaring drops the
              // sign, so a channel that darkens where green brightens matches as well.
              sc = vc > 1e-6 ? cov * cov / (vc * vg) : 0.0;
              if (sc > best)
                {
                  best = sc;
                  bx = dx;
                  by = dy;
                }
            }
        // Asks for a correlation of at least 0.5 in size; also drops a tile for which no shift
        // fitted.
        if (best < 0.25)
          continue;
        // Offset of the peak of a parabola through three scores. For 0.6, 0.9, 0.8, den is -0.4
        // and the offset 0.25, towards the higher neighbour. A missing neighbour or a curve
        // without a peak leaves the whole-pixel shift.
        auto refine = [&] (double sm, double s0, double sp) {
          const double den = sm - 2 * s0 + sp;
          if (sm < 0 || sp < 0 || !(den < 0))
            return 0.0;
          return std::clamp (0.5 * (sm - sp) / den, -0.5, 0.5);
        };
        const auto at = [&] (int dx, int dy) {
          if (dx < -r || dx > r || dy < -r || dy > r)
            return -1.0;
          return score[(dy + r) * side + (dx + r)];
        };
        const double fx = bx + refine (at (bx - 1, by), best, at (bx + 1, by));
        const double fy = by + refine (at (bx, by - 1), best, at (bx, by + 1));
        const double tr = sxx + syy;
        if (!(tr > 0))
          continue;
        Match &m = out[i];
        // Pixel centres have whole coordinates, hence the 0.5: at f = 8, 16 level pixels from x0 =
        // 2 cover 16 to 143, with centre 79.5.
        m.X = L.f * (t.x0 + TILE / 2.0) - 0.5;
        m.Y = L.f * (t.y0 + TILE / 2.0) - 0.5;
        m.dx = fx * L.f;
        m.dy = fy * L.f;
        m.S[0] = best * sxx / tr;
        m.S[1] = best * sxy / tr;
        m.S[2] = best * syy / tr;
        ok[i] = 1;
      }
  });
  // Gathered serially, so the lists keep tile order whichever thread finished first.
  for (int i = 0; i < 2 * nt; ++i)
    if (ok[i])
      kept[i < nt ? 0 : 1].push_back (out[i]);
}

// Robust fit of the displacement model to block matches, with a shrinking
// outlier scale (in full-resolution pixels).
Theta
fit_matches (const Frame &fr, const std::vector<Match> &ms, double scale0)
{
  Theta th{ 0.0, 0.0, 0.0 };
  if (ms.size () < 4)
    return th;
  std::vector<double> w (ms.size (), 1.0);
  for (int pass = 0; pass < 12; ++pass)
    {
      // Normal equations of the weighted fit: A sums w J'SJ and b sums w J'S d over the matches.
      double A[3][3] = {}, b[3] = {};
      for (std::size_t i = 0; i < ms.size (); ++i)
        {
          const Match &m = ms[i];
          double jx[3], jy[3];
          position_jacobian (fr, m.X, m.Y, jx, jy);
          // Displacement model: D = J theta, the source position minus X.
          for (int p = 0; p < 3; ++p)
            {
              const double sp_x = m.S[0] * jx[p] + m.S[1] * jy[p];
              const double sp_y = m.S[1] * jx[p] + m.S[2] * jy[p];
              for (int q = 0; q < 3; ++q)
                A[p][q] += w[i] * (sp_x * jx[q] + sp_y * jy[q]);
              b[p] += w[i] * (sp_x * m.dx + sp_y * m.dy);
            }
        }
      double x[3];
      if (!solve3 (A, b, x))
        return Theta{ 0.0, 0.0, 0.0 };
      th = { x[0], x[1], x[2] };
      // Halves for four passes, then holds: from 16 it goes 8, 4, 2, 1 and stays at 1. The floor
      // of 0.25 keeps small residuals from being treated as outliers.
      const double c = std::max (scale0 / (1 << std::min (pass, 4)), 0.25);
      for (std::size_t i = 0; i < ms.size (); ++i)
        {
          const Match &m = ms[i];
          double jx[3], jy[3];
          position_jacobian (fr, m.X, m.Y, jx, jy);
          const double ex = m.dx - (jx[0] * x[0] + jx[1] * x[1] + jx[2] * x[2]);
          const double ey = m.dy - (jy[0] * x[0] + jy[1] * x[1] + jy[2] * x[2]);
          const double tr = m.S[0] + m.S[2];
          // Dividing by the trace removes the match score, leaving a squared error in pixels.
          // block_match keeps only scores of 0.25 or more, so tr is not zero.
          const double e2 = (m.S[0] * ex * ex + 2 * m.S[1] * ex * ey + m.S[2] * ey * ey) / tr;
          // An error of c halves the weight and one of 3c leaves a tenth; it never reaches zero,
          // so a match can recover in a later pass.
          w[i] = 1.0 / (1.0 + e2 / (c * c));
        }
    }
  return th;
}

} // namespace

// th[0] is red and th[1] blue. Tile positions are in pixels of L, and the outlier scale starts at
// two of them.
void
start_by_block_match (const Frame &fr, const Level &L, const std::vector<TileRef> &tiles, int r,
                      Pool &pool, Theta th[2])
{
  std::vector<Match> ms[2];
  block_match (L, tiles, r, pool, ms);
  for (int k = 0; k < 2; ++k)
    th[k] = fit_matches (fr, ms[k], 2.0 * L.f);
}

} // namespace est
} // namespace prisel
