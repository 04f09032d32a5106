// SPDX-License-Identifier: GPL-3.0-or-later
// The region pass: column window, row cache and the three resampling
// modes.  Every output byte follows double arithmetic in a fixed order;
// values that depend only on the column are computed once per pass.
#include "prisel/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <type_traits>
#include <vector>

#include "internal/coords.h"
#include "internal/curve.h"
#include "internal/kernels.h"
#include "internal/row_cache.h"
#include "internal/saturation.h"
#include "internal/tuning.h"
#include "internal/window.h"
#include "prisel/geometry.h"

namespace prisel {

namespace {

using kern::CubTable;
using kern::GROUP;
using kern::LinTable;
using kern::NearTable;

// Per-column values of one channel for the destination columns x1 .. x2 - 1,
// and the range of columns they sample.
struct ChannelCols
{
  NearTable near;
  LinTable lin;
  CubTable cub;
  int lo = 0, hi = 0; // sampled columns, inclusive
};

void
build_columns (ChannelCols &t, int mode, int W, int cx, double scale,
               double shift, int x1, int x2)
{
  const int n = x2 - x1;
  int lo = W, hi = -1;
  auto seen = [&] (int q) {
    lo = std::min (lo, q);
    hi = std::max (hi, q);
  };
  if (mode == PRISEL_INTERP_NONE)
    {
      t.near.q.resize (n);
      for (int x = x1; x < x2; x++)
        {
          const int q = round_clamp (source_coord (x, cx, scale, shift) + 0.5, W);
          t.near.q[x - x1] = q;
          seen (q);
        }
    }
  else if (mode == PRISEL_INTERP_LINEAR)
    {
      LinTable &L = t.lin;
      L.q.resize (n);
      L.q1.resize (n);
      L.fx.resize (n);
      for (int x = x1; x < x2; x++)
        {
          const double X = clamp_coord (source_coord (x, cx, scale, shift), W);
          const int q = static_cast<int> (X);
          const int i = x - x1;
          L.q[i] = q;
          L.q1[i] = q == W - 1 ? W - 1 : q + 1;
          L.fx[i] = X - q;
          seen (q);
          seen (L.q1[i]);
        }
    }
  else if (mode == PRISEL_INTERP_CUBIC)
    {
      CubTable &C = t.cub;
      C.c0.resize (n);
      C.q.resize (n);
      C.c2.resize (n);
      C.c3.resize (n);
      C.fx.resize (n);
      for (int x = x1; x < x2; x++)
        {
          const double X = clamp_coord (source_coord (x, cx, scale, shift), W);
          const int q = static_cast<int> (X);
          const int i = x - x1;
          C.q[i] = q;
          C.c0[i] = q == 0 ? 0 : q - 1;
          C.c2[i] = q == W - 1 ? q : q + 1;
          C.c3[i] = C.c2[i] == W - 1 ? C.c2[i] : C.c2[i] + 1;
          C.fx[i] = X - q;
          seen (C.c0[i]);
          seen (C.c3[i]);
        }
    }
  t.lo = lo;
  t.hi = hi;
}

// Makes the tap columns relative to the window's first column and marks the
// interpolating modes' groups whose taps are plain runs.
void
index_from_window (ChannelCols &t, int mode, int col_lo)
{
  if (mode == PRISEL_INTERP_NONE)
    for (int &q : t.near.q)
      q -= col_lo;
  else if (mode == PRISEL_INTERP_LINEAR)
    {
      LinTable &L = t.lin;
      const int n = static_cast<int> (L.q.size ());
      for (int i = 0; i < n; i++)
        {
          L.q[i] -= col_lo;
          L.q1[i] -= col_lo;
        }
      L.regular.assign (n / GROUP, 0);
      for (int g = 0; g < n / GROUP; g++)
        {
          bool run = true;
          for (int j = 0; j < GROUP; j++)
            {
              const int i = g * GROUP + j;
              run = run && L.q[i] == L.q[g * GROUP] + j && L.q1[i] == L.q[i] + 1;
            }
          L.regular[g] = run;
        }
    }
  else if (mode == PRISEL_INTERP_CUBIC)
    {
      CubTable &C = t.cub;
      const int n = static_cast<int> (C.q.size ());
      for (int i = 0; i < n; i++)
        {
          C.c0[i] -= col_lo;
          C.q[i] -= col_lo;
          C.c2[i] -= col_lo;
          C.c3[i] -= col_lo;
        }
      C.regular.assign (n / GROUP, 0);
      for (int g = 0; g < n / GROUP; g++)
        {
          bool run = true;
          for (int j = 0; j < GROUP; j++)
            {
              const int i = g * GROUP + j;
              run = run && C.q[i] == C.q[g * GROUP] + j && C.c0[i] == C.q[i] - 1 && C.c2[i] == C.q[i] + 1
                    && C.c3[i] == C.q[i] + 2;
            }
          C.regular[g] = run;
        }
    }
}

// Maximal runs of destination columns over which both channels' nearest
// columns advance one by one.
std::vector<kern::Run>
nearest_runs (const NearTable &red, const NearTable &blue)
{
  std::vector<kern::Run> runs;
  const int n = static_cast<int> (red.q.size ());
  for (int i0 = 0; i0 < n;)
    {
      int i1 = i0 + 1;
      while (i1 < n && red.q[i1] - i1 == red.q[i0] - i0 && blue.q[i1] - i1 == blue.q[i0] - i0)
        i1++;
      runs.push_back ({ i0, i1 });
      i0 = i1;
    }
  return runs;
}

void
window_from (const Geometry &g, int mode, int x1, int x2,
             const ChannelCols &rc, const ChannelCols &bc, int *col_lo,
             int *col_hi)
{
  classic_window (g, mode, x1, x2, col_lo, col_hi);
  if (mode >= PRISEL_INTERP_NONE && mode <= PRISEL_INTERP_CUBIC)
    {
      *col_lo = std::min ({ *col_lo, rc.lo, bc.lo });
      *col_hi = std::max ({ *col_hi, rc.hi, bc.hi });
    }
}

constexpr int RED = 0, BLUE = 1;
constexpr int NO_ROW = std::numeric_limits<int>::min ();

// A few source rows' horizontal results for one channel (linear: the top
// value of each column; cubic: the truncated horizontal kernel), so that each
// is computed once while consecutive destination rows use it.  Entries are
// keyed by source row and stamped with the destination row that last used
// them; a miss replaces the oldest, never one the current row uses.  One
// entry more than a destination row's taps: the rows of one destination row
// and the next one's new row, in as little memory as that takes.
template <typename T>
struct RowResults
{
  static constexpr int MOST = 5; // cubic's 4 taps, plus one
  int n = 0, entries = 0;
  int row[MOST], stamp[MOST];
  std::vector<T> data;

  void
  init (int columns, int taps)
  {
    n = columns;
    entries = taps + 1;
    data.resize (static_cast<std::size_t> (entries) * n);
    for (int e = 0; e < entries; e++)
      row[e] = stamp[e] = NO_ROW;
  }

  // The entry for source row r, and whether it must be computed.
  T *
  get (int r, int y, bool *fresh)
  {
    int victim = 0;
    for (int e = 0; e < entries; e++)
      {
        if (row[e] == r)
          {
            stamp[e] = y;
            *fresh = false;
            return data.data () + static_cast<std::size_t> (e) * n;
          }
        if (stamp[e] < stamp[victim])
          victim = e;
      }
    row[victim] = r;
    stamp[victim] = y;
    *fresh = true;
    return data.data () + static_cast<std::size_t> (victim) * n;
  }
};

// Everything one pass owns: the row cache and the rows' horizontal results.
// The cache holds the column window of each row: rows[s] is the window's
// first pixel of the row in slot s (in row_buf, or in the source's own row
// when it lends them).
template <typename T>
struct PassState
{
  using H = typename kern::Sample<T>::H;
  RowSourceT<T> &src;
  const kern::KernelsT<T> &k;
  int bpp, mode, n;
  int col_lo, col_hi;
  const ChannelCols *cols[2];
  std::vector<T> storage;
  T *row_buf[ROW_CACHE_SLOTS];
  const T *rows[ROW_CACHE_SLOTS];
  const bool lending;
  int row_num[ROW_CACHE_SLOTS];
  int row_stamp[ROW_CACHE_SLOTS];
  std::vector<T> plane;            // one channel of a row's window
  RowResults<double> tops[2];      // linear
  RowResults<H> hs[2];             // cubic
  std::vector<T> red_out, blue_out; // one destination row
  std::vector<kern::Run> runs;      // nearest
  // Floating point: destination columns whose horizontal weight is zero, of
  // each channel; where the vertical weight is zero too they take the
  // source sample itself.
  std::vector<int> exact[2];

  PassState (RowSourceT<T> &s, const kern::KernelsT<T> &kk, int b, int m, int x1, int x2, int lo, int hi)
    : src (s), k (kk), bpp (b), mode (m), n (x2 - x1), col_lo (lo), col_hi (hi), lending (s.lends_rows ())
  {
    const std::size_t row_samples = static_cast<std::size_t> (col_hi - col_lo + 1) * b;
    if (!lending)
      storage.resize (row_samples * ROW_CACHE_SLOTS);
    for (int i = 0; i < ROW_CACHE_SLOTS; i++)
      {
        row_buf[i] = lending ? nullptr : storage.data () + row_samples * i;
        rows[i] = row_buf[i];
        row_num[i] = ROW_EMPTY;
        row_stamp[i] = ROW_EMPTY;
      }
    if (mode == PRISEL_INTERP_LINEAR || mode == PRISEL_INTERP_CUBIC)
      {
        for (int ch : { RED, BLUE })
          if (mode == PRISEL_INTERP_LINEAR)
            tops[ch].init (n, 2);
          else
            hs[ch].init (n, 4);
        plane.resize (col_hi - col_lo + 1);
        red_out.resize (n);
        blue_out.resize (n);
      }
  }

  int
  fetch (int row, int stamp)
  {
    if (!lending)
      return load_slot (src, row_buf, row_num, row_stamp, 0, col_lo, col_hi, row, stamp);
    return cache_fetch (row_num, row_stamp, row, stamp, [&] (int slot) {
      rows[slot] = src.lend_row (row) + static_cast<std::size_t> (col_lo) * bpp;
    });
  }

  // The window of channel ch of the row in slot s as a plane.
  void
  load_plane (int s, int ch)
  {
    k.deinterleave (rows[s] + (ch == RED ? 0 : 2), col_hi - col_lo + 1, bpp, plane.data ());
  }

  // Horizontal results of the row in slot s, for destination row y.
  const double *
  top (int s, int ch, int y)
  {
    bool fresh;
    double *t = tops[ch].get (row_num[s], y, &fresh);
    if (fresh)
      {
        load_plane (s, ch);
        k.lin_top (plane.data (), cols[ch]->lin, 0, n, t);
      }
    return t;
  }

  const H *
  h (int s, int ch, int y)
  {
    bool fresh;
    H *t = hs[ch].get (row_num[s], y, &fresh);
    if (fresh)
      {
        load_plane (s, ch);
        k.cub_h (plane.data (), cols[ch]->cub, 0, n, t);
      }
    return t;
  }

  // Floating point, a row whose vertical weight is zero: the columns of
  // `exact` take channel ch of the row in slot s at their tap column q
  // (relative to the window) unchanged, so no value, not even a signalling
  // not-a-number, goes through a conversion.
  void
  keep_exact (int s, int ch, double fy, const std::vector<int> &q, T *out)
  {
    if constexpr (!kern::Sample<T>::integer)
      {
        if (fy != 0.0)
          return;
        const T *row = rows[s] + (ch == RED ? 0 : 2);
        for (int i : exact[ch])
          out[i] = row[static_cast<std::size_t> (q[i]) * bpp];
      }
    else
      {
        (void) s, (void) ch, (void) fy, (void) q, (void) out;
      }
  }
};

// Row values of an interpolating mode: the clamped coordinate's floor and
// weight.
inline void
row_values (int H, double sy, int *P, double *fy)
{
  const double Y = clamp_coord (sy, H);
  *P = static_cast<int> (Y);
  *fy = Y - *P;
}

template <typename T>
void
row_nearest (PassState<T> &p, const Geometry &g, const Correction &prm, int y,
             const T *cur, T *out)
{
  const int blue_row = round_clamp (source_coord (y, g.cy, g.scale_blue, prm.blue.y) + 0.5, g.H);
  const int red_row = round_clamp (source_coord (y, g.cy, g.scale_red, prm.red.y) + 0.5, g.H);
  const int sb = p.fetch (blue_row, y);
  const int sr = p.fetch (red_row, y);
  p.k.nearest (p.rows[sr], p.rows[sb], cur, p.cols[RED]->near.q.data (), p.cols[BLUE]->near.q.data (), p.runs,
               p.bpp, out);
}

template <typename T>
void
row_linear (PassState<T> &p, const Geometry &g, const Correction &prm, int y,
            const T *cur, T *out)
{
  const int H = g.H;
  int Pb, Pr;
  double fyb, fyr;
  row_values (H, source_coord (y, g.cy, g.scale_blue, prm.blue.y), &Pb, &fyb);
  row_values (H, source_coord (y, g.cy, g.scale_red, prm.red.y), &Pr, &fyr);
  const int bu = p.fetch (Pb, y);
  const int ru = p.fetch (Pr, y);
  const int bl = Pb != H - 1 ? p.fetch (Pb + 1, y) : bu;
  const int rl = Pr != H - 1 ? p.fetch (Pr + 1, y) : ru;
  p.k.lin_vertical (p.top (ru, RED, y), p.top (rl, RED, y), 1 - fyr, fyr, p.n, p.red_out.data ());
  p.k.lin_vertical (p.top (bu, BLUE, y), p.top (bl, BLUE, y), 1 - fyb, fyb, p.n, p.blue_out.data ());
  p.keep_exact (ru, RED, fyr, p.cols[RED]->lin.q, p.red_out.data ());
  p.keep_exact (bu, BLUE, fyb, p.cols[BLUE]->lin.q, p.blue_out.data ());
  p.k.interleave (p.red_out.data (), p.blue_out.data (), cur, p.n, p.bpp, out);
}

template <typename T>
void
row_cubic (PassState<T> &p, const Geometry &g, const Correction &prm, int y,
           const T *cur, T *out)
{
  const int H = g.H;
  int Pb, Pr;
  double fyb, fyr;
  row_values (H, source_coord (y, g.cy, g.scale_blue, prm.blue.y), &Pb, &fyb);
  row_values (H, source_coord (y, g.cy, g.scale_red, prm.red.y), &Pr, &fyr);
  const int b1 = p.fetch (Pb, y);
  const int r1 = p.fetch (Pr, y);
  const int b0 = Pb != 0 ? p.fetch (Pb - 1, y) : b1;
  const int r0 = Pr != 0 ? p.fetch (Pr - 1, y) : r1;
  const int b2 = Pb != H - 1 ? p.fetch (Pb + 1, y) : b1;
  const int r2 = Pr != H - 1 ? p.fetch (Pr + 1, y) : r1;
  const int b3 = Pb != H - 1 && Pb != H - 2 ? p.fetch (Pb + 2, y) : b2;
  const int r3 = Pr != H - 1 && Pr != H - 2 ? p.fetch (Pr + 2, y) : r2;
  p.k.cub_vertical (p.h (r0, RED, y), p.h (r1, RED, y), p.h (r2, RED, y), p.h (r3, RED, y), fyr, p.n,
                    p.red_out.data ());
  p.k.cub_vertical (p.h (b0, BLUE, y), p.h (b1, BLUE, y), p.h (b2, BLUE, y), p.h (b3, BLUE, y), fyb, p.n,
                    p.blue_out.data ());
  p.keep_exact (r1, RED, fyr, p.cols[RED]->cub.q, p.red_out.data ());
  p.keep_exact (b1, BLUE, fyb, p.cols[BLUE]->cub.q, p.blue_out.data ());
  p.k.interleave (p.red_out.data (), p.blue_out.data (), cur, p.n, p.bpp, out);
}

template <typename T>
void
run_rows (PassState<T> &p, const Geometry &g, const Correction &prm, int x1,
          int y1, int y2, Pass pass, Progress *progress,
          const PreviewOptions &preview, RowSinkT<T> &dst, T *out)
{
  const bool final = pass == Pass::final;
  const bool boost = !final && preview.saturation != 0.0;
  for (int y = y1; y < y2; y++)
    {
      // The current row from the rectangle's first column.
      const T *cur = p.rows[p.fetch (y, y)] + static_cast<std::size_t> (x1 - p.col_lo) * p.bpp;
      switch (prm.interpolation)
        {
        case PRISEL_INTERP_NONE:
          row_nearest (p, g, prm, y, cur, out);
          break;
        case PRISEL_INTERP_LINEAR:
          row_linear (p, g, prm, y, cur, out);
          break;
        case PRISEL_INTERP_CUBIC:
          row_cubic (p, g, prm, y, cur, out);
          break;
        default:
          // Red and blue unchanged.
          std::memcpy (out, cur, static_cast<std::size_t> (p.n) * p.bpp * sizeof (T));
          break;
        }
      if (boost)
        saturate_row (out, p.n, p.bpp, preview.saturation);
      dst.set_row (out, x1, y, p.n);
      if (final && progress && (y - y1) % 8 == 0)
        progress->update (static_cast<double> (y - y1) / static_cast<double> (y2 - y1));
    }
}

// The widest set the processor has, unless a caller chose another.
const kern::Kernels *
best_kernels ()
{
  for (auto set : { kern::KernelSet::avx512, kern::KernelSet::avx2 })
    if (const kern::Kernels *k = kern::kernels_for (set))
      return k;
  return &kern::portable;
}

const kern::Kernels *chosen = nullptr;
kern::KernelSet chosen_wide = kern::KernelSet::avx512; // the widest there is

template <typename T>
const kern::KernelsT<T> &
kernels ()
{
  if constexpr (std::is_same_v<T, std::uint8_t>)
    {
      static const kern::Kernels *const best = best_kernels ();
      return chosen ? *chosen : *best;
    }
  else
    return kern::wide_kernels<T> (chosen_wide);
}

// A pass with a curve: every destination pixel has its own source
// position, so the source rows of a destination row vary along it.  Each
// destination row's coordinates are computed first: within the row, a
// channel's factor, source row and row weight depend on |dx| alone, so they
// are computed once for each |dx|.  Each channel then reads a band of source
// rows, from the lowest to the highest row its taps take, through a row
// cache with room for every row one destination row reads.  Fetch order,
// for each destination row: the row itself, then blue's band from its first
// row to its last, then red's.  Each row of a band is split into a plane of
// the channel, kept while later destination rows' bands hold the row, from
// which every column takes its taps.
template <typename T>
class CurvePass
{
public:
  CurvePass (RowSourceT<T> &src, int bpp, const Geometry &g, const Correction &c, int x1, int x2, int y1, int y2)
    : src_ (src), k_ (kernels<T> ()), ck_ (kern::curve_kernels<T> (chosen_wide)),
      coords_ (kern::curve_coords (chosen_wide)), bpp_ (bpp), g_ (g), mode_ (c.interpolation), x1_ (x1),
      n_ (x2 - x1), lending_ (src.lends_rows ())
  {
    amounts_[RED] = c.red;
    amounts_[BLUE] = c.blue;
    scale_[RED] = g.scale_red;
    scale_[BLUE] = g.scale_blue;

    // The window: the rectangle's own columns and both channels' spans.
    col_lo_ = x1;
    col_hi_ = x2 - 1;
    for (int ch : { RED, BLUE })
      {
        Span cols, rows;
        curve_spans (g, scale_[ch], amounts_[ch], mode_, x1, x2, y1, y2, &cols, &rows);
        col_lo_ = std::min (col_lo_, cols.lo);
        col_hi_ = std::max (col_hi_, cols.hi);
      }
    width_ = col_hi_ - col_lo_ + 1;
    split_.resize (width_);

    // Room for what one destination row reads: its own row and each
    // channel's band, from each row's spans.
    int need = ROW_CACHE_SLOTS, band[2] = { 1, 1 };
    for (int y = y1; y < y2; y++)
      {
        int rows_here = 1;
        for (int ch : { RED, BLUE })
          {
            Span cols, rows;
            curve_spans (g, scale_[ch], amounts_[ch], mode_, x1, x2, y, y + 1, &cols, &rows, 1);
            band[ch] = std::max (band[ch], rows.hi - rows.lo + 1);
            rows_here += rows.hi - rows.lo + 1;
          }
        need = std::max (need, rows_here);
      }
    slots_ = std::min (need, std::max (ROW_CACHE_SLOTS, g.H));
    row_num_.assign (slots_, ROW_EMPTY);
    row_stamp_.assign (slots_, ROW_EMPTY);
    slot_of_.assign (g.H, -1);
    rows_.assign (slots_, nullptr);
    if (!lending_)
      {
        storage_.resize (row_samples () * slots_);
        for (int i = 0; i < slots_; i++)
          rows_[i] = storage_.data () + row_samples () * i;
      }

    // The |dx| of the rectangle's columns: k0 .. k1.
    const int a = x1 - g.cx, b = x2 - 1 - g.cx;
    const int k0 = a <= 0 && b >= 0 ? 0 : std::min (std::abs (a), std::abs (b));
    const int k1 = std::max (std::abs (a), std::abs (b));
    const int radii = k1 - k0 + 1;
    for (int ch : { RED, BLUE })
      {
        Channel &c = channel_[ch];
        kern::CurveLine &line = lines_[ch];
        radii_[ch].resize (radii);
        c.out.resize (n_);
        // A power of two of planes, at least a band's rows; integer samples
        // as doubles unless the band is tall.
        int entries = 1;
        while (entries < band[ch])
          entries *= 2;
        c.raw = !std::is_same_v<kern::PlaneOf<T>, T> && band[ch] > kern::CURVE_WIDE_PLANES;
        if (c.raw)
          c.raw_planes.resize (static_cast<std::size_t> (entries) * stride ());
        else
          c.planes.resize (static_cast<std::size_t> (entries) * stride ());
        c.tag.assign (entries, -1);
        c.mask = entries - 1;
        c.band_slot.reserve (band[ch]);
        line.n = n_;
        line.dx0 = a;
        line.k0 = k0;
        line.count = radii;
        line.cx = g.cx;
        line.cy = g.cy;
        line.shift_x = amounts_[ch].x;
        line.shift_y = amounts_[ch].y;
        line.W = g.W;
        line.H = g.H;
        line.scale = scale_[ch];
        const Curve curve = curve_of (g, amounts_[ch]);
        line.c2 = curve.c2;
        line.c3 = curve.c3;
        line.col_lo = col_lo_;
        line.width = width_;
        line.mode = mode_;
      }
  }

  // Destination row y into out (n pixels).
  void
  row (int y, T *out)
  {
    const T *cur = rows_[fetch (y, y)] + static_cast<std::size_t> (x1_ - col_lo_) * bpp_;

    for (kern::CurveLine &line : lines_)
      line.dy = y - g_.cy;
    coords_.radii (lines_, radii_);
    for (int ch : { RED, BLUE })
      band_of (channel_[ch], radii_[ch]);
    for (int ch : { BLUE, RED })
      {
        Channel &c = channel_[ch];
        c.band_slot.clear ();
        for (int r = c.lo; r <= c.hi; r++)
          c.band_slot.push_back (fetch (r, y));
      }
    for (int ch : { RED, BLUE })
      {
        Channel &c = channel_[ch];
        if (c.raw)
          {
            make_planes (c, ch == RED ? 0 : 2, c.raw_planes.data ());
            const bool narrow = c.raw_planes.size () < (std::size_t (1) << 31);
            ck_.sample_raw (lines_[ch], radii_[ch], { c.raw_planes.data (), stride (), c.mask, narrow },
                            c.out.data ());
          }
        else
          {
            make_planes (c, ch == RED ? 0 : 2, c.planes.data ());
            const bool narrow = c.planes.size () < (std::size_t (1) << 31);
            ck_.sample (lines_[ch], radii_[ch], { c.planes.data (), stride (), c.mask, narrow }, c.out.data ());
          }
      }
    k_.interleave (channel_[RED].out.data (), channel_[BLUE].out.data (), cur, n_, bpp_, out);
  }

private:
  struct Channel
  {
    std::vector<T> out;          // the channel of the destination row
    int lo = 0, hi = 0;          // the band of source rows
    std::vector<int> band_slot;  // the cache slot of each row of the band
    // Planes of the band's rows: row r in entry r & mask, tag[e] the row
    // entry e holds.
    int mask = 0;
    std::vector<kern::PlaneOf<T>> planes;
    bool raw = false;          // the planes hold the samples as they are
    std::vector<T> raw_planes; // then
    std::vector<int> tag;
  };

  std::size_t stride () const { return static_cast<std::size_t> (width_) + 4; }
  std::size_t row_samples () const { return static_cast<std::size_t> (width_) * bpp_; }

  void
  band_of (Channel &c, const kern::CurveRadii &r) const
  {
    const int last = g_.H - 1;
    if (mode_ == PRISEL_INTERP_NONE)
      {
        c.lo = r.p_lo;
        c.hi = r.p_hi;
      }
    else if (mode_ == PRISEL_INTERP_LINEAR)
      {
        c.lo = r.p_lo;
        c.hi = std::min (r.p_hi + 1, last);
      }
    else
      {
        c.lo = std::max (r.p_lo - 1, 0);
        c.hi = std::min (r.p_hi + 2, last);
      }
  }

  int
  fetch (int row, int stamp)
  {
    return cache_fetch_indexed (
      row_num_.data (), row_stamp_.data (), slot_of_, row, stamp,
      [&] (int slot) {
        if (lending_)
          rows_[slot] = src_.lend_row (row) + static_cast<std::size_t> (col_lo_) * bpp_;
        else
          src_.get_row (storage_.data () + row_samples () * slot, col_lo_, row, width_);
      },
      slots_);
  }

  // The planes of the band's rows, channel sample k of each pixel.
  template <typename P>
  void
  make_planes (Channel &c, int k, P *planes)
  {
    for (int r = c.lo; r <= c.hi; r++)
      {
        const int e = r & c.mask;
        if (c.tag[e] == r)
          continue;
        P *plane = planes + stride () * e;
        const T *row = rows_[c.band_slot[r - c.lo]] + k;
        if constexpr (std::is_same_v<P, T>)
          k_.deinterleave (row, width_, bpp_, plane + 1);
        else
          {
            k_.deinterleave (row, width_, bpp_, split_.data ());
            ck_.plane (split_.data (), width_, plane + 1);
          }
        plane[0] = plane[1];
        plane[width_ + 1] = plane[width_ + 2] = plane[width_ + 3] = plane[width_];
        c.tag[e] = r;
      }
  }

  RowSourceT<T> &src_;
  const kern::KernelsT<T> &k_;
  const kern::CurveKernelsT<T> &ck_;
  const kern::CurveCoords &coords_;
  int bpp_;
  const Geometry &g_;
  int mode_, x1_, n_;
  const bool lending_;
  ChannelAmounts amounts_[2];
  double scale_[2];
  int col_lo_ = 0, col_hi_ = 0, width_ = 0;
  int slots_ = ROW_CACHE_SLOTS;
  std::vector<int> row_num_, row_stamp_, slot_of_;
  std::vector<const T *> rows_;
  std::vector<T> storage_;
  std::vector<T> split_; // a channel of a row's window, before it becomes a plane
  kern::CurveLine lines_[2];   // red's and blue's coordinates of a destination row
  kern::CurveRadii radii_[2];  // and their values of each |dx|
  Channel channel_[2];
};

template <typename T>
void
run_curve_rows (CurvePass<T> &p, int n, int bpp, int x1, int y1, int y2, Pass pass, Progress *progress,
                const PreviewOptions &preview, RowSinkT<T> &dst)
{
  const bool final = pass == Pass::final;
  const bool boost = !final && preview.saturation != 0.0;
  std::vector<T> out (static_cast<std::size_t> (n) * bpp);
  for (int y = y1; y < y2; y++)
    {
      p.row (y, out.data ());
      if (boost)
        saturate_row (out.data (), n, bpp, preview.saturation);
      dst.set_row (out.data (), x1, y, n);
      if (final && progress && (y - y1) % 8 == 0)
        progress->update (static_cast<double> (y - y1) / static_cast<double> (y2 - y1));
    }
}

// Floating point: the destination columns of a table whose weight is zero.
std::vector<int>
zero_weights (const std::vector<double> &fx)
{
  std::vector<int> cols;
  for (int i = 0; i < static_cast<int> (fx.size ()); i++)
    if (fx[i] == 0.0)
      cols.push_back (i);
  return cols;
}

} // namespace

bool
use_kernels (KernelChoice choice)
{
  const kern::Kernels *k = nullptr;
  switch (choice)
    {
    case KernelChoice::best:
      k = best_kernels ();
      break;
    case KernelChoice::portable:
      k = kern::kernels_for (kern::KernelSet::portable);
      break;
    case KernelChoice::avx2:
      k = kern::kernels_for (kern::KernelSet::avx2);
      break;
    case KernelChoice::avx512:
      k = kern::kernels_for (kern::KernelSet::avx512);
      break;
    }
  if (!k)
    return false;
  chosen = k;
  chosen_wide = choice == KernelChoice::portable ? kern::KernelSet::portable
                : choice == KernelChoice::avx2   ? kern::KernelSet::avx2
                                                 : kern::KernelSet::avx512;
  return true;
}

} // namespace prisel

template <typename T>
void
prisel_region (prisel::RowSourceT<T> &src, prisel::RowSinkT<T> &dst, int bpp,
               const prisel::Correction &params, int x1, int x2, int y1,
               int y2, prisel::Pass pass, prisel::Progress *progress,
               const prisel::PreviewOptions &preview)
{
  using namespace prisel;
  const bool final = pass == Pass::final;
  if (final && progress)
    progress->init ("Shifting pixel components...");

  const int W = src.width ();
  const int H = src.height ();
  // The rectangle can only lie inside the source.
  x1 = std::max (x1, 0);
  y1 = std::max (y1, 0);
  x2 = std::min (x2, W);
  y2 = std::min (y2, H);

  if (bpp >= 3 && x2 > x1 && y2 > y1)
    {
      const Geometry g = geometry (W, H, params);
      const int mode = params.interpolation;
      if (has_curve (params) && mode >= PRISEL_INTERP_NONE && mode <= PRISEL_INTERP_CUBIC)
        {
          CurvePass<T> p (src, bpp, g, params, x1, x2, y1, y2);
          run_curve_rows (p, x2 - x1, bpp, x1, y1, y2, pass, progress, preview, dst);
          if (final && progress)
            progress->update (0.0);
          return;
        }
      ChannelCols rc, bc;
      build_columns (rc, mode, W, g.cx, g.scale_red, params.red.x, x1, x2);
      build_columns (bc, mode, W, g.cx, g.scale_blue, params.blue.x, x1, x2);

      int col_lo, col_hi;
      window_from (g, mode, x1, x2, rc, bc, &col_lo, &col_hi);
      index_from_window (rc, mode, col_lo);
      index_from_window (bc, mode, col_lo);
      PassState<T> p (src, kernels<T> (), bpp, mode, x1, x2, col_lo, col_hi);
      p.cols[RED] = &rc;
      p.cols[BLUE] = &bc;
      if (mode == PRISEL_INTERP_NONE)
        p.runs = nearest_runs (rc.near, bc.near);
      if constexpr (!kern::Sample<T>::integer)
        {
          if (mode == PRISEL_INTERP_LINEAR)
            for (int ch : { RED, BLUE })
              p.exact[ch] = zero_weights (p.cols[ch]->lin.fx);
          else if (mode == PRISEL_INTERP_CUBIC)
            for (int ch : { RED, BLUE })
              p.exact[ch] = zero_weights (p.cols[ch]->cub.fx);
        }
      std::vector<T> out_row (static_cast<std::size_t> (p.n) * bpp);
      run_rows (p, g, params, x1, y1, y2, pass, progress, preview, dst, out_row.data ());
    }

  if (final && progress)
    progress->update (0.0);
}

#define PRISEL_REGION_FOR(T)                                                                     \
  template void prisel_region<T> (prisel::RowSourceT<T> &, prisel::RowSinkT<T> &, int,             \
                                  const prisel::Correction &, int, int, int, int, prisel::Pass,    \
                                  prisel::Progress *, const prisel::PreviewOptions &);
PRISEL_REGION_FOR (std::uint8_t)
PRISEL_REGION_FOR (std::uint16_t)
PRISEL_REGION_FOR (float)
PRISEL_REGION_FOR (double)
