// SPDX-License-Identifier: GPL-3.0-or-later
// Reduced levels of the image and the choice of tiles to fit.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "estimate_internal.h"

namespace prisel {
namespace est {

namespace {

// Builds box-averaged float copies of an 8-bit image and picks the square tiles where green has
// strong gradients. reduce_image makes a level from pixel rows and halve derives the next one from
// it; level_candidates lists the usable tiles of a level, while full_tiles screens on a fine
// level, measures the survivors on the image itself and hands them to pick_tiles, which spreads
// the choice over a grid of regions. Parallel passes write only to slots of their own index and
// score ties are broken by position, so the choice does not depend on thread timing. Both
// statistics helpers read one pixel beyond the tile, so callers keep a margin.
TileStats
plane_tile_stats (const Plane &g, int x0, int y0, int tw, int th)
{
  TileStats s;
  for (int y = y0; y < y0 + th; ++y)
    for (int x = x0; x < x0 + tw; ++x)
      {
        const double gx = 0.5 * (g.at (x + 1, y) - g.at (x - 1, y));
        const double gy = 0.5 * (g.at (x, y + 1) - g.at (x, y - 1));
        const double e = gx * gx + gy * gy;
        s.energy += e;
        // Holds the squared gradient until the loop ends, which leaves a single square root per
        // tile.
        s.max_grad = std::max (s.max_grad, e);
      }
  s.max_grad = std::sqrt (s.max_grad);
  return s;
}

// Edge statistics of green over a full-resolution tile.
TileStats
image_tile_stats (const Input &img, int x0, int y0)
{
  TileStats s;
  const int bpp = img.bpp;
  // Signed, because the row above is reached with p[-st].
  const std::ptrdiff_t st = static_cast<std::ptrdiff_t> (img.stride ());
  // Starts inverted so that the first pixel sets both ends.
  int lo = 255, hi = 0;
  for (int y = y0; y < y0 + TILE; ++y)
    {
      const std::uint8_t *p = img.at (x0, y) + 1;
      for (int x = 0; x < TILE; ++x, p += bpp)
        {
          lo = std::min (lo, static_cast<int> (*p));
          hi = std::max (hi, static_cast<int> (*p));
          const double gx = 0.5 * (p[bpp] - p[-bpp]);
          const double gy = 0.5 * (p[st] - p[-st]);
          const double e = gx * gx + gy * gy;
          s.energy += e;
          s.max_grad = std::max (s.max_grad, e);
        }
    }
  s.max_grad = std::sqrt (s.max_grad);
  s.range = hi - lo;
  return s;
}

} // namespace

// ---------------------------------------------------------------- levels

Level
reduce_image (const Input &img, int f, int rows_read, Pool &pool)
{
  Level L;
  L.f = f;
  // Rounds down: a width of 1003 at f = 4 gives 250, and the last 3 columns are not used.
  L.w = img.width / f;
  L.h = img.height / f;
  for (auto &p : L.ch)
    {
      p.w = L.w;
      p.h = L.h;
      p.px.resize (static_cast<std::size_t> (L.w) * L.h);
    }
  const int bpp = img.bpp;
  const int n = L.w * f * bpp; // bytes of a row that the level covers
  // Rows read: all f, or the middle `rows` of them (same centre).
  const int rows = std::min (f, rows_read);
  // With f = 8 and rows_read = 4, rows 2 to 5 of each eight are summed and norm is 1/32, since all
  // 8 columns still count.
  const int skip = (f - rows) / 2;
  const float norm = 1.0f / static_cast<float> (f * rows);
  pool.run (L.h, 2, [&] (int j0, int j1) {
    // One accumulator per chunk, so threads share nothing. Sixteen bits hold 257 rows of 255
    // (65535); a larger row count could wrap.
    std::vector<std::uint16_t> acc (static_cast<std::size_t> (n));
    for (int j = j0; j < j1; ++j)
      {
        // Byte pointers may alias anything: restrict lets the sums vectorise.
        std::uint16_t *__restrict a = acc.data ();
        // The first row is assigned, not added, which clears the sums left by the previous output
        // row.
        const std::uint8_t *__restrict r0 = img.row (j * f + skip);
        for (int k = 0; k < n; ++k)
          a[k] = r0[k];
        for (int dy = 1; dy < rows; ++dy)
          {
            const std::uint8_t *__restrict r = img.row (j * f + skip + dy);
            for (int k = 0; k < n; ++k)
              a[k] = static_cast<std::uint16_t> (a[k] + r[k]);
          }
        float *out[3];
        for (int c = 0; c < 3; ++c)
          out[c] = L.ch[c].px.data () + static_cast<std::size_t> (j) * L.w;
        for (int i = 0; i < L.w; ++i)
          {
            // The rows are already summed here, so only f columns remain to be added for each
            // output pixel.
            const std::uint16_t *p = acc.data () + static_cast<std::size_t> (i) * f * bpp;
            unsigned r = 0, g = 0, b = 0;
            for (int dx = 0; dx < f; ++dx, p += bpp)
              {
                r += p[0];
                g += p[1];
                b += p[2];
              }
            out[0][i] = static_cast<float> (r) * norm;
            out[1][i] = static_cast<float> (g) * norm;
            out[2][i] = static_cast<float> (b) * norm;
          }
      }
  });
  return L;
}

// Averages blocks of 2 x 2 pixels. An odd last row or column is dropped, so 2 * i + 1 and 2 * j +
// 1 stay inside `in` without an edge check.
Level
halve (const Level &in, Pool &pool)
{
  Level L;
  L.f = in.f * 2;
  L.w = in.w / 2;
  L.h = in.h / 2;
  for (int c = 0; c < 3; ++c)
    {
      Plane &p = L.ch[c];
      p.w = L.w;
      p.h = L.h;
      p.px.resize (static_cast<std::size_t> (L.w) * L.h);
    }
  pool.run (L.h, 16, [&] (int j0, int j1) {
    for (int c = 0; c < 3; ++c)
      for (int j = j0; j < j1; ++j)
        for (int i = 0; i < L.w; ++i)
          {
            const Plane &s = in.ch[c];
            L.ch[c].px[static_cast<std::size_t> (j) * L.w + i]
                = 0.25f * (s.at (2 * i, 2 * j) + s.at (2 * i + 1, 2 * j)
                           + s.at (2 * i, 2 * j + 1) + s.at (2 * i + 1, 2 * j + 1));
          }
  });
  return L;
}

// ---------------------------------------------------------------- tiles

std::vector<TileRef>
pick_tiles (const std::vector<TileRef> &cand, int w, int h, int budget)
{
  // Works in two rounds: each region first keeps its best `quota` tiles, then free places go to
  // the best of the rest wherever they lie. With 16 regions and a budget of 40 the quota is 2, so
  // at most 32 come from the first round. x0 and y0 must be in the same units as w and h.
  const int n = static_cast<int> (cand.size ());
  if (n <= budget)
    return cand;
  // The index breaks ties, which makes this a strict total order; nth_element then has just one
  // possible set to select.
  const auto better = [&] (int a, int b) {
    return cand[a].score > cand[b].score || (cand[a].score == cand[b].score && a < b);
  };
  std::vector<std::vector<int>> bucket (REGIONS * REGIONS);
  for (int i = 0; i < n; ++i)
    {
      const int rx = std::min (REGIONS - 1, cand[i].x0 * REGIONS / w);
      const int ry = std::min (REGIONS - 1, cand[i].y0 * REGIONS / h);
      bucket[ry * REGIONS + rx].push_back (i);
    }
  // At least 1, so a small budget does not empty every region.
  const int quota = std::max (1, budget / (REGIONS * REGIONS));
  std::vector<char> taken (n, 0);
  int count = 0;
  for (auto &b : bucket)
    {
      if (static_cast<int> (b.size ()) > quota)
        {
          std::nth_element (b.begin (), b.begin () + quota, b.end (), better);
          b.resize (quota);
        }
      for (int i : b)
        taken[i] = 1;
      count += static_cast<int> (b.size ());
    }
  // Regions with fewer tiles than the quota leave places open, as does the rounding of the quota.
  if (count < budget)
    {
      std::vector<int> rest;
      for (int i = 0; i < n; ++i)
        if (!taken[i])
          rest.push_back (i);
      const int need = budget - count;
      if (static_cast<int> (rest.size ()) > need)
        {
          std::nth_element (rest.begin (), rest.begin () + need, rest.end (), better);
          rest.resize (need);
        }
      for (int i : rest)
        taken[i] = 1;
    }
  // Collecting through the flags restores the order of `cand`, which nth_element has shuffled
  // within the index lists.
  std::vector<TileRef> out;
  for (int i = 0; i < n; ++i)
    if (taken[i])
      out.push_back (cand[i]);
  return out;
}

std::vector<TileRef>
level_candidates (const Level &L, Pool &pool, double min_grad)
{
  // Leaves two pixels on each side, enough for the central differences here and in the block
  // match.
  const int ntx = (L.w - 4) / TILE, nty = (L.h - 4) / TILE;
  std::vector<TileRef> all (static_cast<std::size_t> (std::max (0, ntx * nty)));
  // Bytes rather than vector<bool>, whose packed bits would make threads write to the same word.
  std::vector<char> keep (all.size (), 0);
  pool.run (static_cast<int> (all.size ()), 8, [&] (int i0, int i1) {
    for (int i = i0; i < i1; ++i)
      {
        const int x0 = 2 + (i % ntx) * TILE, y0 = 2 + (i / ntx) * TILE;
        const TileStats s = plane_tile_stats (L.ch[1], x0, y0, TILE, TILE);
        all[i] = { x0, y0, s.energy };
        // The steepest gradient decides whether a tile stays, the summed energy how it ranks: wide
        // faint texture may have much energy and still be dropped.
        keep[i] = s.max_grad >= min_grad;
      }
  });
  std::vector<TileRef> out;
  for (std::size_t i = 0; i < all.size (); ++i)
    if (keep[i])
      out.push_back (all[i]);
  return out;
}

std::vector<TileRef>
full_tiles (const Input &img, const Level &fine, Pool &pool, int budget,
            int *sharp_tiles)
{
  const int W = img.width, H = img.height;
  const int ntx = (W - 8) / TILE, nty = (H - 8) / TILE;
  const int per = TILE / fine.f; // level pixels a tile side
  // Three times the budget, shared among the regions and rounded up, so that the full-resolution
  // test can reject tiles and still leave a choice. A budget of 100 over 16 regions gives 19 each.
  const int quota = (3 * budget + REGIONS * REGIONS - 1) / (REGIONS * REGIONS);
  std::vector<std::vector<TileRef>> region (REGIONS * REGIONS);
  if (ntx > 0 && nty > 0)
    pool.run (REGIONS * REGIONS, 1, [&] (int r0, int r1) {
      for (int r = r0; r < r1; ++r)
        {
          const int rx = r % REGIONS, ry = r / REGIONS;
          std::vector<TileRef> &out = region[r];
          // Neighbouring regions use the same division for their common bound, so no tile is
          // missed or taken twice: 10 rows over 4 regions split at 0, 2, 5, 7 and 10.
          for (int ty = ry * nty / REGIONS; ty < (ry + 1) * nty / REGIONS; ++ty)
            for (int tx = rx * ntx / REGIONS; tx < (rx + 1) * ntx / REGIONS; ++tx)
              {
                const int x0 = 4 + tx * TILE, y0 = 4 + ty * TILE;
                const int lx = x0 / fine.f, ly = y0 / fine.f;
                // The differences read columns lx - 1 to lx + per, and rows likewise, so these
                // must exist in the level. At f = 8 the first tile has lx = 4 / 8 = 0 and is
                // skipped.
                if (lx < 1 || ly < 1 || lx + per + 1 > fine.w || ly + per + 1 > fine.h)
                  continue;
                // A cheap screen only: at f = 4 a level gradient of an eighth of SHARP_GRADIENT is
                // enough to pass.
                const TileStats s = plane_tile_stats (fine.ch[1], lx, ly, per, per);
                // A box of f pixels keeps at least 1/f of a sharp edge's slope.
                if (s.max_grad * fine.f >= 0.5 * SHARP_GRADIENT)
                  out.push_back ({ x0, y0, s.energy });
              }
          if (static_cast<int> (out.size ()) > quota)
            {
              // Position breaks ties here, since the tiles carry no index.
              std::nth_element (out.begin (), out.begin () + quota, out.end (),
                                [] (const TileRef &a, const TileRef &b) {
                                  return a.score > b.score
                                         || (a.score == b.score
                                             && (a.y0 < b.y0 || (a.y0 == b.y0 && a.x0 < b.x0)));
                                });
              out.resize (quota);
            }
        }
    });
  std::vector<TileRef> first;
  for (const auto &r : region)
    first.insert (first.end (), r.begin (), r.end ());
  std::vector<char> sharp (first.size (), 0);
  pool.run (static_cast<int> (first.size ()), 16, [&] (int i0, int i1) {
    for (int i = i0; i < i1; ++i)
      {
        const TileStats s = image_tile_stats (img, first[i].x0, first[i].y0);
        // Replaces the level's energy, so pick_tiles ranks by what the full-resolution pixels
        // show.
        first[i].score = s.energy;
        // Sharp: a steep edge, and one no wider than a few pixels (a
        // Gaussian edge of sd 3 rises by 0.13 of its step a pixel).
        sharp[i] = s.max_grad >= SHARP_GRADIENT && s.max_grad >= SHARP_SLOPE * s.range;
      }
  });
  // The caller's count is taken from this list before the budget cuts it, so it can exceed the
  // number of tiles returned.
  std::vector<TileRef> sharp_ones;
  for (std::size_t i = 0; i < first.size (); ++i)
    if (sharp[i])
      sharp_ones.push_back (first[i]);
  *sharp_tiles = static_cast<int> (sharp_ones.size ());
  return pick_tiles (sharp_ones, W, H, budget);
}

} // namespace est
} // namespace prisel
