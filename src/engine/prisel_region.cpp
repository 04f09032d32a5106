// The region pass: geometry, column window, row cache and the three
// resampling modes.  Every output byte follows the stated double arithmetic;
// values that depend only on the column are computed once per pass.
#include "prisel_engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

// Resamples the red and blue samples of an image rectangle, each at its own scale and shift, and
// passes the other samples through. prisel_region clamps the rectangle, builds one column table
// per channel, and derives from them the span of columns to read. run_rows then goes down the
// rectangle: the row function for the mode gets its source rows through the cache in Pass, looks
// up horizontal positions in the tables, and fills one output row that goes to the sink. The
// column span must be set before the first row is fetched, and destination rows must rise, because
// the row number serves as the cache's age stamp.
extern "C" const PriselParams prisel_params_default = {
  0.0, 0.0, 1, PRISEL_INTERP_LINEAR, 0.0, 0.0, 0.0, 0.0, 0.0,
};

// Amounts have no upper or lower limit here, they must only be finite; the mode must be 0, 1 or 2.
// p is dereferenced at once, so it must not be null.
extern "C" int
prisel_params_valid (const PriselParams *p)
{
  return std::isfinite (p->blue) && std::isfinite (p->red)
         && std::isfinite (p->saturation) && std::isfinite (p->x_blue)
         && std::isfinite (p->x_red) && std::isfinite (p->y_blue)
         && std::isfinite (p->y_red) && p->interpolation >= 0
         && p->interpolation <= 2;
}

namespace prisel {

namespace {

// (int) v clamped to 0 .. n - 1, decided in floating point first so that no
// out-of-range double is converted; not-a-number gives 0.
inline int
round_clamp (double v, int n)
{
  // With n = 256, 300.2 and 256.0 both give 255, while 255.9 passes on and truncates to 255. Every
  // comparison with not-a-number is false, which is how it falls through to 0.
  if (v >= n)
    return n - 1;
  if (v >= 1.0)
    return static_cast<int> (v);
  return 0;
}

// A coordinate clamped to [0, n - 1]; not-a-number gives 0.
inline double
clamp_coord (double s, int n)
{
  // Written as a negated test so that not-a-number takes this branch too; s <= 0.0 would let it
  // through.
  if (!(s > 0.0))
    return 0.0;
  // The limit is n - 1, not n, so a coordinate on the last column or row has a fraction of exactly
  // 0 and its missing neighbour gets no weight.
  if (s >= n - 1)
    return n - 1;
  return s;
}

// Source coordinate of destination index i of one channel: product, plus the
// centre, minus the shift.
inline double
source_coord (int i, int c, double scale, double shift)
{
  // The centre is a fixed point when the shift is 0. With c = 50, scale 0.5 and shift 3, index 80
  // maps to 30 * 0.5 + 50 - 3 = 62. The result may lie outside the image; callers clamp it.
  return (static_cast<double> (i - c) * scale + c) - shift;
}

// (int) v5 stored as a byte: 0 when at most 0, 255 when at least 255.
inline std::uint8_t
to_byte (double v5)
{
  // Truncates, so callers that want rounding add 0.5 first: 23.75 is passed as 24.25 and stored as
  // 24.
  return static_cast<std::uint8_t> (round_clamp (v5, 256));
}

// Catmull-Rom kernel on four integer taps, in the stated nested order.
inline double
cubic (int p0, int p1, int p2, int p3, double t)
{
  // At t = 0 the result is p1 and at t = 1 it is p2; p0 and p3 only shape the curve between. It
  // can leave the range of the taps: 0, 255, 255, 0 at t = 0.5 gives 286.875. The coefficients
  // stay in int, so only the nested products are rounded.
  const int k0 = 2 * p1;
  const int k1 = p2 - p0;
  const int k2 = 2 * p0 - 5 * p1 + 4 * p2 - p3;
  const int k3 = -p0 + 3 * p1 - 3 * p2 + p3;
  return 0.5 * (k0 + t * (k1 + t * (k2 + t * k3)));
}

// Per-column values of one channel, byte offsets already multiplied by bpp.
struct NearCol
{
  // Offset of the pixel's first sample, counted from column 0 of the source row; the reader adds 0
  // for red or 2 for blue.
  int o;
};
struct LinCol
{
  // Offsets of the left and right taps; they are equal at the last column.
  int o0, o1;
  double fx;
};
struct CubCol
{
  // Offsets of the four taps from left to right. fx is measured from o1 towards o2.
  int o0, o1, o2, o3;
  double fx;
};

// Only the vector that belongs to the pass's mode is filled; the others stay empty, so a row
// function must match the mode the table was built with.
struct ChannelCols
{
  std::vector<NearCol> near;
  std::vector<LinCol> lin;
  std::vector<CubCol> cub;
  int lo = 0, hi = 0; // sampled columns, inclusive
};

// Column tables of one channel for x1 .. x2 - 1 (x2 > x1) and the range of
// columns they sample.
void
build_columns (ChannelCols &t, int mode, int W, int cx, double scale,
               double shift, int x1, int x2, int bpp)
{
  const int n = x2 - x1;
  // Starts as an empty range, lo above hi, so the first sampled column sets both ends. A mode
  // outside the three leaves it that way.
  int lo = W, hi = -1;
  auto seen = [&] (int q) {
    lo = std::min (lo, q);
    hi = std::max (hi, q);
  };
  if (mode == PRISEL_INTERP_NONE)
    {
      t.near.resize (n);
      for (int x = x1; x < x2; x++)
        {
          // Adding 0.5 before truncation picks the nearest column: 62.4 becomes 62.9 and gives 62,
          // 62.5 becomes 63.0 and gives 63.
          const int q = round_clamp (source_coord (x, cx, scale, shift) + 0.5, W);
          t.near[x - x1] = { q * bpp };
          seen (q);
        }
    }
  else if (mode == PRISEL_INTERP_LINEAR)
    {
      t.lin.resize (n);
      for (int x = x1; x < x2; x++)
        {
          const double X = clamp_coord (source_coord (x, cx, scale, shift), W);
          const int q = static_cast<int> (X);
          // The right tap is repeated at the edge. For W = 100, a coordinate of 98.25 uses columns
          // 98 and 99 with fx = 0.25, and 99 uses column 99 twice with fx = 0.
          const int q1 = q == W - 1 ? W - 1 : q + 1;
          t.lin[x - x1] = { q * bpp, q1 * bpp, X - q };
          seen (q);
          seen (q1);
        }
    }
  else if (mode == PRISEL_INTERP_CUBIC)
    {
      t.cub.resize (n);
      for (int x = x1; x < x2; x++)
        {
          const double X = clamp_coord (source_coord (x, cx, scale, shift), W);
          const int q = static_cast<int> (X);
          // Taps beyond either edge repeat the edge column. With W = 100, q = 0 takes 0, 0, 1, 2
          // and q = 98 takes 97, 98, 99, 99.
          const int c0 = q == 0 ? 0 : q - 1;
          const int c2 = q == W - 1 ? q : q + 1;
          const int c3 = c2 == W - 1 ? c2 : c2 + 1;
          t.cub[x - x1] = { c0 * bpp, q * bpp, c2 * bpp, c3 * bpp, X - q };
          // The taps never decrease from c0 to c3, so recording the two outer ones covers the
          // inner two.
          seen (c0);
          seen (c3);
        }
    }
  t.lo = lo;
  t.hi = hi;
}

// The classic window from the rectangle's two ends, widened for the
// interpolating modes.
void
classic_window (const Geometry &g, int mode, int x1, int x2, int *col_lo,
                int *col_hi)
{
  // Shifts are subtracted, so the larger one reaches farthest left and is paired with the left
  // end; the smaller one is paired with the right end.
  const int A = round_clamp (source_coord (x1, g.cx, g.scale_max, g.x_max) + 0.5, g.W);
  const int B = round_clamp (source_coord (x2 - 1, g.cx, g.scale_max, g.x_min) + 0.5, g.W);
  // The rectangle's own columns stay inside the window whatever the shifts, because green and the
  // samples from the fourth on are copied from them.
  int lo = std::min (x1, A);
  int hi = std::max (x2 - 1, B);
  const int widen = mode == PRISEL_INTERP_NONE ? 0 : mode == PRISEL_INTERP_CUBIC ? 2 : 1;
  for (int i = 0; i < widen; i++)
    {
      // Each side grows one column at a time and stops at the image edge, so the window never
      // leaves 0 .. W - 1.
      if (lo > 0)
        lo--;
      if (hi < g.W - 1)
        hi++;
    }
  *col_lo = lo;
  *col_hi = hi;
}

// Everything one pass owns.
struct Pass
{
  RowSource &src;
  int bpp;
  int col_lo = 0, col_hi = 0, byte_offset = 0;
  std::vector<std::uint8_t> storage;
  std::uint8_t *row_buf[ROW_CACHE_SLOTS];
  int row_num[ROW_CACHE_SLOTS];
  int row_stamp[ROW_CACHE_SLOTS];

  Pass (RowSource &s, int W, int b) : src (s), bpp (b)
  {
    // Slots are as wide as the whole source although only the window is filled, so table offsets
    // counted from column 0 index a slot directly.
    const std::size_t row_bytes = static_cast<std::size_t> (W) * b;
    storage.resize (row_bytes * ROW_CACHE_SLOTS);
    for (int i = 0; i < ROW_CACHE_SLOTS; i++)
      {
        // These pointers refer into storage, which must not be resized once they are set.
        row_buf[i] = storage.data () + row_bytes * i;
        // ROW_EMPTY is negative, so it matches no real row, and as a stamp it is older than every
        // destination row, so unused slots are taken before held rows are replaced.
        row_num[i] = ROW_EMPTY;
        row_stamp[i] = ROW_EMPTY;
      }
  }

  const std::uint8_t *
  fetch (int row, int stamp)
  {
    return load_data (src, row_buf, row_num, row_stamp, byte_offset, col_lo,
                      col_hi, row, stamp);
  }
};

// Green and bytes 3 .. bpp - 1 from the current row; red and blue are
// written by the mode afterwards.
template <int BPP>
inline void
copy_pass_through (std::uint8_t *o, const std::uint8_t *c, int bpp)
{
  // BPP is the sample count fixed at compile time, or 0 to use the run-time bpp. With 3 there is
  // nothing left to copy after green.
  o[1] = c[1];
  if (BPP == 4)
    o[3] = c[3];
  else if (BPP == 0)
    for (int k = 3; k < bpp; k++)
      o[k] = c[k];
}

// Red and blue each read a single source row, chosen by the same round-and-clamp rule as their
// columns.
template <int BPP>
void
row_nearest (Pass &p, const Geometry &g, const PriselParams &prm,
             const ChannelCols &rc, const ChannelCols &bc, int y, int x1,
             int x2, const std::uint8_t *cur, std::uint8_t *out)
{
  const int bpp = BPP ? BPP : p.bpp;
  const int blue_row = round_clamp (source_coord (y, g.cy, g.scale_blue, prm.y_blue) + 0.5, g.H);
  const int red_row = round_clamp (source_coord (y, g.cy, g.scale_red, prm.y_red) + 0.5, g.H);
  const std::uint8_t *brow = p.fetch (blue_row, y);
  const std::uint8_t *rrow = p.fetch (red_row, y);
  const NearCol *rn = rc.near.data ();
  const NearCol *bn = bc.near.data ();
  // cur is indexed from column 0 of the source, but out starts at the rectangle's first column, so
  // only cur needs the x1 offset.
  const std::uint8_t *c = cur + x1 * bpp;
  for (int i = 0, n = x2 - x1; i < n; i++, c += bpp, out += bpp)
    {
      out[0] = rrow[rn[i].o];
      copy_pass_through<BPP> (out, c, bpp);
      out[2] = brow[bn[i].o + 2];
    }
}

struct LinRow
{
  const std::uint8_t *upper, *lower;
  double fy, gy; // gy = 1 - fy
};

// Splits the clamped row coordinate into the upper row *P, within 0 .. H - 1, and the fraction *fy
// towards the next row, below 1.
inline void
lin_row_values (int H, double sy, int *P, double *fy)
{
  const double Y = clamp_coord (sy, H);
  *P = static_cast<int> (Y);
  *fy = Y - *P;
}

inline std::uint8_t
lin_sample (const LinRow &r, const LinCol &c, int k)
{
  // Blends along the upper and lower rows first, then between them, rounding only at the end. Taps
  // 10, 20 above and 30, 50 below with fx = 0.25 give 12.5 and 35; with fy = 0.5 that is 23.75,
  // stored as 24.
  const int a = r.upper[c.o0 + k], b = r.upper[c.o1 + k];
  const int cc = r.lower[c.o0 + k], d = r.lower[c.o1 + k];
  const double top = a + (b - a) * c.fx;
  const double bottom = cc + (d - cc) * c.fx;
  const double v = top * r.gy + bottom * r.fy;
  return to_byte (v + 0.5);
}

template <int BPP>
void
row_linear (Pass &p, const Geometry &g, const PriselParams &prm,
            const ChannelCols &rc, const ChannelCols &bc, int y, int x1,
            int x2, const std::uint8_t *cur, std::uint8_t *out)
{
  const int bpp = BPP ? BPP : p.bpp;
  const int H = g.H;
  int Pb, Pr;
  double fyb, fyr;
  lin_row_values (H, source_coord (y, g.cy, g.scale_blue, prm.y_blue), &Pb, &fyb);
  lin_row_values (H, source_coord (y, g.cy, g.scale_red, prm.y_red), &Pr, &fyr);
  LinRow b, r;
  b.upper = p.fetch (Pb, y);
  r.upper = p.fetch (Pr, y);
  // There is no row below the last one. The upper row stands in, and since the coordinate was
  // clamped to H - 1 its fy is 0, so the result is unaffected.
  b.lower = Pb != H - 1 ? p.fetch (Pb + 1, y) : b.upper;
  r.lower = Pr != H - 1 ? p.fetch (Pr + 1, y) : r.upper;
  b.fy = fyb;
  b.gy = 1 - fyb;
  r.fy = fyr;
  r.gy = 1 - fyr;
  const LinCol *rl = rc.lin.data ();
  const LinCol *bl = bc.lin.data ();
  const std::uint8_t *c = cur + x1 * bpp;
  for (int i = 0, n = x2 - x1; i < n; i++, c += bpp, out += bpp)
    {
      out[0] = lin_sample (r, rl[i], 0);
      copy_pass_through<BPP> (out, c, bpp);
      out[2] = lin_sample (b, bl[i], 2);
    }
}

struct CubRow
{
  const std::uint8_t *t0, *t1, *t2, *t3;
  double fy;
};

inline std::uint8_t
cub_sample (const CubRow &r, const CubCol &c, int k)
{
  // Each row's horizontal result is truncated to int before the vertical step, and this is part of
  // the defined output: 286.875 goes on as 286. The values are not clamped here and may be
  // negative or above 255, so they must not be narrowed to bytes.
  const int h0 = static_cast<int> (cubic (r.t0[c.o0 + k], r.t0[c.o1 + k], r.t0[c.o2 + k], r.t0[c.o3 + k], c.fx));
  const int h1 = static_cast<int> (cubic (r.t1[c.o0 + k], r.t1[c.o1 + k], r.t1[c.o2 + k], r.t1[c.o3 + k], c.fx));
  const int h2 = static_cast<int> (cubic (r.t2[c.o0 + k], r.t2[c.o1 + k], r.t2[c.o2 + k], r.t2[c.o3 + k], c.fx));
  const int h3 = static_cast<int> (cubic (r.t3[c.o0 + k], r.t3[c.o1 + k], r.t3[c.o2 + k], r.t3[c.o3 + k], c.fx));
  // Only the final value is rounded and clamped, which removes any overshoot left by either
  // direction.
  return to_byte (cubic (h0, h1, h2, h3, r.fy) + 0.5);
}

template <int BPP>
void
row_cubic (Pass &p, const Geometry &g, const PriselParams &prm,
           const ChannelCols &rc, const ChannelCols &bc, int y, int x1,
           int x2, const std::uint8_t *cur, std::uint8_t *out)
{
  const int bpp = BPP ? BPP : p.bpp;
  const int H = g.H;
  int Pb, Pr;
  double fyb, fyr;
  lin_row_values (H, source_coord (y, g.cy, g.scale_blue, prm.y_blue), &Pb, &fyb);
  lin_row_values (H, source_coord (y, g.cy, g.scale_red, prm.y_red), &Pr, &fyr);
  CubRow b, r;
  // With the current row, a destination row needs at most nine source rows here, fewer than the
  // cache's slots. Since all of them carry the stamp y, none is evicted while its pointer is still
  // in use; a mode with more taps must keep within ROW_CACHE_SLOTS.
  b.t1 = p.fetch (Pb, y);
  r.t1 = p.fetch (Pr, y);
  // Rows missing at the top or bottom repeat the nearest one, as the columns do. With H = 10 and
  // Pb = 8 the rows are 7, 8, 9, 9. t1 must be set before t0 and t2, and t2 before t3, because
  // each may be reused.
  b.t0 = Pb != 0 ? p.fetch (Pb - 1, y) : b.t1;
  r.t0 = Pr != 0 ? p.fetch (Pr - 1, y) : r.t1;
  b.t2 = Pb != H - 1 ? p.fetch (Pb + 1, y) : b.t1;
  r.t2 = Pr != H - 1 ? p.fetch (Pr + 1, y) : r.t1;
  b.t3 = Pb != H - 1 && Pb != H - 2 ? p.fetch (Pb + 2, y) : b.t2;
  r.t3 = Pr != H - 1 && Pr != H - 2 ? p.fetch (Pr + 2, y) : r.t2;
  b.fy = fyb;
  r.fy = fyr;
  const CubCol *rcc = rc.cub.data ();
  const CubCol *bcc = bc.cub.data ();
  const std::uint8_t *c = cur + x1 * bpp;
  for (int i = 0, n = x2 - x1; i < n; i++, c += bpp, out += bpp)
    {
      out[0] = cub_sample (r, rcc[i], 0);
      copy_pass_through<BPP> (out, c, bpp);
      out[2] = cub_sample (b, bcc[i], 2);
    }
}

// Interpolation outside 0 .. 2: every byte of the current row unchanged.
void
row_copy (int bpp, int x1, int x2, const std::uint8_t *cur, std::uint8_t *out)
{
  std::memcpy (out, cur + static_cast<std::size_t> (x1) * bpp,
               static_cast<std::size_t> (x2 - x1) * bpp);
}

// Handles rows y1 .. y2 - 1 in rising order, reusing out for each; the sink receives the row
// before the next one overwrites it.
template <int BPP>
void
run_rows (Pass &p, const Geometry &g, const PriselParams &prm,
          const ChannelCols &rc, const ChannelCols &bc, int x1, int x2,
          int y1, int y2, bool final, Progress *progress, RowSink &dst,
          std::uint8_t *out)
{
  const int mode = prm.interpolation;
  // A saturation of 0.0 means no boost, so the preview then gives the same bytes as the final
  // pass.
  const bool boost = !final && prm.saturation != 0.0;
  for (int y = y1; y < y2; y++)
    {
      // Fetched in every mode, as it supplies the samples that are not resampled. Its stamp y also
      // protects it from eviction by the tap rows fetched next.
      const std::uint8_t *cur = p.fetch (y, y);
      switch (mode)
        {
        case PRISEL_INTERP_NONE:
          row_nearest<BPP> (p, g, prm, rc, bc, y, x1, x2, cur, out);
          break;
        case PRISEL_INTERP_LINEAR:
          row_linear<BPP> (p, g, prm, rc, bc, y, x1, x2, cur, out);
          break;
        case PRISEL_INTERP_CUBIC:
          row_cubic<BPP> (p, g, prm, rc, bc, y, x1, x2, cur, out);
          break;
        default:
          row_copy (p.bpp, x1, x2, cur, out);
          break;
        }
      if (boost)
        prisel_saturate_row (out, x2 - x1, p.bpp, prm.saturation);
      dst.set_row (out, x1, y, x2 - x1);
      // Reports on the first row and every eighth after it, as the share of rows before this one:
      // 20 rows give 0, 0.4 and 0.8.
      if (final && progress && (y - y1) % 8 == 0)
        progress->update (static_cast<double> (y - y1) / static_cast<double> (y2 - y1));
    }
}

} // namespace

int
load_slot (RowSource &src, std::uint8_t *const row_buf[], int row_num[],
           int row_stamp[], int byte_offset, int col_lo, int col_hi, int row,
           int stamp)
{
  // A hit must renew the stamp, otherwise a row still in use for this destination row could look
  // old and be replaced.
  for (int i = 0; i < ROW_CACHE_SLOTS; i++)
    if (row_num[i] == row)
      {
        row_stamp[i] = stamp;
        return i;
      }
  int victim = 0;
  // Distance decides only between equal stamps: if slots holding rows 5 and 9 are equally old and
  // row 10 is wanted, row 5 goes. The strict comparison below keeps the lower slot on a full tie.
  long far = std::labs (static_cast<long> (row_num[0]) - row);
  for (int i = 1; i < ROW_CACHE_SLOTS; i++)
    {
      const long d = std::labs (static_cast<long> (row_num[i]) - row);
      if (row_stamp[i] < row_stamp[victim]
          || (row_stamp[i] == row_stamp[victim] && d > far))
        {
          victim = i;
          far = d;
        }
    }
  // Only the window's columns are read. They land where a full row would have them as long as
  // byte_offset is col_lo times the samples per pixel; the rest of the slot holds no valid pixels.
  src.get_row (row_buf[victim] + byte_offset, col_lo, row, col_hi - col_lo + 1);
  row_num[victim] = row;
  row_stamp[victim] = stamp;
  return victim;
}

Geometry
prisel_geometry (int W, int H, const PriselParams &prm)
{
  Geometry g;
  g.W = W;
  g.H = H;
  // The longer side sets the scale for both axes, so the correction is uniform.
  g.m = std::max (W, H);
  g.cx = W / 2;
  g.cy = H / 2;
  // An amount is a displacement in pixels at the ends of the longer side. With m = 1000 and blue =
  // 10 the scale is 1000 / 1020, about 0.9804, so a point 500 from the centre samples about 490.2
  // from it. Zero gives exactly 1.
  g.scale_blue = g.m / (g.m + 2 * prm.blue);
  g.scale_red = g.m / (g.m + 2 * prm.red);
  g.scale_max = g.scale_blue > g.scale_red ? g.scale_blue : g.scale_red;
  g.x_max = prm.x_blue > prm.x_red ? prm.x_blue : prm.x_red;
  g.x_min = prm.x_blue < prm.x_red ? prm.x_blue : prm.x_red;
  return g;
}

namespace {

void
window_from (const Geometry &g, const PriselParams &prm, int x1, int x2,
             const ChannelCols &rc, const ChannelCols &bc, int *col_lo,
             int *col_hi)
{
  const int mode = prm.interpolation;
  classic_window (g, mode, x1, x2, col_lo, col_hi);
  // The classic window looks only at the larger scale, which is not always the one reaching
  // farthest. With centre 50 and x1 = 80, scale 1 samples column 80 but scale 0.5 samples 65.
  // Merging the ranges actually sampled keeps every tap inside the columns that are read.
  if (mode >= PRISEL_INTERP_NONE && mode <= PRISEL_INTERP_CUBIC)
    {
      *col_lo = std::min ({ *col_lo, rc.lo, bc.lo });
      *col_hi = std::max ({ *col_hi, rc.hi, bc.hi });
    }
}

} // namespace

// Gives the same window prisel_region uses, without running a pass. It needs x2 > x1 and does not
// clamp the rectangle itself.
void
prisel_column_window (const Geometry &g, const PriselParams &prm, int x1,
                      int x2, int *col_lo, int *col_hi)
{
  ChannelCols rc, bc;
  // One sample per pixel makes the offsets plain column numbers; the window does not depend on
  // bpp.
  build_columns (rc, prm.interpolation, g.W, g.cx, g.scale_red, prm.x_red, x1, x2, 1);
  build_columns (bc, prm.interpolation, g.W, g.cx, g.scale_blue, prm.x_blue, x1, x2, 1);
  window_from (g, prm, x1, x2, rc, bc, col_lo, col_hi);
}

} // namespace prisel

void
prisel_region (prisel::RowSource &src, prisel::RowSink &dst, int bpp,
               const PriselParams &params, int x1, int x2, int y1, int y2,
               bool final, prisel::Progress *progress)
{
  using namespace prisel;
  // Comes before the rectangle is checked, so even an empty one gets an init and the closing
  // update.
  if (final && progress)
    progress->init ("Shifting pixel components...");

  const int W = src.width ();
  const int H = src.height ();
  // The rectangle can only lie inside the source.
  x1 = std::max (x1, 0);
  y1 = std::max (y1, 0);
  x2 = std::min (x2, W);
  y2 = std::min (y2, H);

  // With fewer than three samples there is no blue to correct; then, or when clamping leaves an
  // empty rectangle, nothing is read or written.
  if (bpp >= 3 && x2 > x1 && y2 > y1)
    {
      const Geometry g = prisel_geometry (W, H, params);
      ChannelCols rc, bc;
      const int mode = params.interpolation;
      build_columns (rc, mode, W, g.cx, g.scale_red, params.x_red, x1, x2, bpp);
      build_columns (bc, mode, W, g.cx, g.scale_blue, params.x_blue, x1, x2, bpp);

      Pass p (src, W, bpp);
      // Must precede the first fetch: cached rows are not read again when the window changes, so
      // it has to stay fixed for the whole pass.
      window_from (g, params, x1, x2, rc, bc, &p.col_lo, &p.col_hi);
      p.byte_offset = p.col_lo * bpp;
      std::vector<std::uint8_t> out_row (static_cast<std::size_t> (x2 - x1) * bpp);

      // The two common layouts get loops with a constant pixel size; more than four samples use
      // the run-time count.
      if (bpp == 3)
        run_rows<3> (p, g, params, rc, bc, x1, x2, y1, y2, final, progress, dst, out_row.data ());
      else if (bpp == 4)
        run_rows<4> (p, g, params, rc, bc, x1, x2, y1, y2, final, progress, dst, out_row.data ());
      else
        run_rows<0> (p, g, params, rc, bc, x1, x2, y1, y2, final, progress, dst, out_row.data ());
    }

  if (final && progress)
    progress->update (0.0);
}
