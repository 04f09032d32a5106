// SPDX-License-Identifier: GPL-3.0-or-later
// The source area that a host declares as the input each output rectangle
// needs (the GEGL operation's get_required_for_output): every row span the
// engine reads must lie in it, or GEGL hands the operation pixels it never
// computed.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "prisel/geometry.h"
#include "internal/window.h"
#include "prisel/engine.h"
#include "reference.h"

namespace {

// Serves zeros and checks every request against the declared area.
class CheckingSource : public prisel::RowSourceT<std::uint8_t>
{
public:
  CheckingSource (int w, int h, const prisel::Area &area) : w_ (w), h_ (h), area_ (area) {}
  int width () const override { return w_; }
  int height () const override { return h_; }
  void get_row (std::uint8_t *buf, int x, int y, int w) override
  {
    ++reads;
    if (x < area_.x || x + w > area_.x + area_.w || y < area_.y || y >= area_.y + area_.h)
      ++outside;
    std::fill (buf, buf + static_cast<std::size_t> (w) * 4, 0);
  }
  int reads = 0, outside = 0;

private:
  int w_, h_;
  prisel::Area area_;
};

class NullSink : public prisel::RowSinkT<std::uint8_t>
{
public:
  void set_row (const std::uint8_t *, int, int, int) override {}
};

struct Rect
{
  int x1, x2, y1, y2;
};

// Reads outside the area, for the correction of r on a w x h source.
int
reads_outside (int w, int h, const prisel::Correction &p, const Rect &r, prisel::Area *area)
{
  *area = prisel::source_area (w, h, p, r.x1, r.x2, r.y1, r.y2);
  CheckingSource src (w, h, *area);
  NullSink dst;
  prisel_region<std::uint8_t> (src, dst, 4, p, r.x1, r.x2, r.y1, r.y2, prisel::Pass::final);
  return src.outside;
}

prisel::Correction
curved (prisel::Correction c, double r2b, double r2r, double r3b, double r3r)
{
  c.blue.r2 = r2b;
  c.red.r2 = r2r;
  c.blue.r3 = r3b;
  c.red.r3 = r3r;
  return c;
}

TEST (SourceArea, HoldsEveryReadForTiles)
{
  // A 300 x 200 layer in 64-pixel tiles, and amounts from none to far
  // beyond the layer, both signs, the infinite scale (-150: m + 2 * amount
  // = 0) included.
  const int W = 300, H = 200;
  const double amounts[] = { 0.0, 0.5, -0.5, 3.7, -3.7, 40.0, -149.5, -150.0, 1000.0, -1e300 };
  std::mt19937 rng (7);
  std::uniform_int_distribution<int> pick (0, sizeof amounts / sizeof amounts[0] - 1);
  for (int interp = 0; interp <= 2; interp++)
    for (int trial = 0; trial < 40; trial++)
      {
        const prisel::Correction p = correction (interp, amounts[pick (rng)], amounts[pick (rng)],
                                       amounts[pick (rng)], amounts[pick (rng)],
                                       amounts[pick (rng)], amounts[pick (rng)]);
        for (int ty = 0; ty < H; ty += 64)
          for (int tx = 0; tx < W; tx += 64)
            {
              const Rect r { tx, std::min (tx + 64, W), ty, std::min (ty + 64, H) };
              prisel::Area a;
              ASSERT_EQ (reads_outside (W, H, p, r, &a), 0)
                << "mode " << interp << " blue " << p.blue.lateral << " red " << p.red.lateral << " x "
                << p.blue.x << "/" << p.red.x << " y " << p.blue.y << "/" << p.red.y
                << " tile " << tx << "," << ty << " area " << a.x << "," << a.y << " "
                << a.w << "x" << a.h;
            }
      }
}

TEST (SourceArea, HoldsEveryReadForTilesWithCurves)
{
  // The same layer and tiles with curves: small and large, moustaches (r2
  // and r3 of opposite signs, so that the displacement peaks inside the
  // layer), the sign that pulls the corners in past the centre, huge.
  const int W = 300, H = 200;
  const double amounts[] = { 0.0, 0.5, -3.7, 40.0, -149.5 };
  const double curves[][2] = { { 0, 0 },     { 2.0, 0 },     { 0, -2.5 },  { 6.0, -6.5 }, { -5.0, 4.0 },
                               { 150.0, 0 }, { -90.0, 60.0 }, { 1e6, 0 }, { 0, -1e300 } };
  std::mt19937 rng (8);
  std::uniform_int_distribution<int> pick (0, sizeof amounts / sizeof amounts[0] - 1);
  std::uniform_int_distribution<int> pick_curve (0, sizeof curves / sizeof curves[0] - 1);
  for (int interp = 0; interp <= 2; interp++)
    for (int trial = 0; trial < 30; trial++)
      {
        const double *b = curves[pick_curve (rng)], *r = curves[pick_curve (rng)];
        prisel::Correction p = correction (interp, amounts[pick (rng)], amounts[pick (rng)], amounts[pick (rng)],
                                       amounts[pick (rng)], amounts[pick (rng)], amounts[pick (rng)]);
        p = curved (p, b[0], r[0], b[1], r[1]);
        if (!prisel::has_curve (p))
          p.blue.r3 = 1.0;
        for (int ty = 0; ty < H; ty += 64)
          for (int tx = 0; tx < W; tx += 64)
            {
              const Rect rc { tx, std::min (tx + 64, W), ty, std::min (ty + 64, H) };
              prisel::Area a;
              ASSERT_EQ (reads_outside (W, H, p, rc, &a), 0)
                << "mode " << interp << " curves " << b[0] << "/" << b[1] << " " << r[0] << "/" << r[1]
                << " tile " << tx << "," << ty << " area " << a.x << "," << a.y << " " << a.w << "x" << a.h;
            }
      }
}

// The taps that channel k's (0 red, 2 blue) model positions take for the
// rectangle.
void
channel_taps (int W, int H, const prisel::Correction &p, const Rect &r, int k, prisel::Span *cols,
              prisel::Span *rows)
{
  *cols = { W, -1 };
  *rows = { H, -1 };
  const int lo_tap = p.interpolation == 2 ? -1 : 0, hi_tap = p.interpolation == 0 ? 0 : p.interpolation == 1 ? 1 : 2;
  for (int y = r.y1; y < r.y2; y++)
    for (int x = r.x1; x < r.x2; x++)
      {
        const auto [sx, sy] = prisel_test::ref_position (W, H, p, x, y, k);
        int qx, qy;
        if (p.interpolation == 0)
          {
            qx = prisel_test::ref_index (sx + 0.5, W);
            qy = prisel_test::ref_index (sy + 0.5, H);
          }
        else
          {
            qx = static_cast<int> (prisel_test::ref_clamp (sx, W));
            qy = static_cast<int> (prisel_test::ref_clamp (sy, H));
          }
        cols->lo = std::min (cols->lo, std::max (qx + lo_tap, 0));
        cols->hi = std::max (cols->hi, std::min (qx + hi_tap, W - 1));
        rows->lo = std::min (rows->lo, std::max (qy + lo_tap, 0));
        rows->hi = std::max (rows->hi, std::min (qy + hi_tap, H - 1));
      }
}

// What the area must hold: the rectangle and both channels' taps.
prisel::Area
taps_of (int W, int H, const prisel::Correction &p, const Rect &r)
{
  int x_lo = r.x1, x_hi = r.x2 - 1, y_lo = r.y1, y_hi = r.y2 - 1;
  for (int k : { 0, 2 })
    {
      prisel::Span cols, rows;
      channel_taps (W, H, p, r, k, &cols, &rows);
      x_lo = std::min (x_lo, cols.lo);
      x_hi = std::max (x_hi, cols.hi);
      y_lo = std::min (y_lo, rows.lo);
      y_hi = std::max (y_hi, rows.hi);
    }
  return { x_lo, y_lo, x_hi - x_lo + 1, y_hi - y_lo + 1 };
}

TEST (SourceArea, CurvesWhoseExtremesLieInsideTheRectangle)
{
  // The source positions' extremes lie inside the rectangle, not at its
  // ends: a strong r2 term folds each row's columns back toward the centre
  // (dx - r2 dx^2 / R^2 peaks at dx = 75 on the 300 x 200 layer), a
  // moustache peaks half way out.  The area holds every read and every tap,
  // and at most a column or row more than the taps on each side.  On the
  // last layer the factor itself peaks between rows 123 and 129 of its one
  // column (which sample rows 136.4 and 107.6, and 150.3 between), so its
  // bound must take the parabola's vertex.
  struct Case
  {
    const char *what;
    int W, H;
    prisel::Correction p;
    Rect r;
    bool tight;
  } cases[] = {
    { "folded columns, right half", 300, 200, curved (correction (0, 0, 0, 0, 0, 0, 0), 150, 150, 0, 0),
      { 150, 300, 90, 110 }, true },
    { "folded columns, whole width", 300, 200, curved (correction (0, 0, 0, 0, 0, 0, 0), 150, -20, 0, 0),
      { 0, 300, 0, 200 }, true },
    { "folded rows, a column", 300, 200, curved (correction (0, 0, 0, 0, 0, 0, 0), 0, 200, 0, -30),
      { 148, 152, 100, 200 }, true },
    { "moustache", 300, 200, curved (correction (-1.0, 0, 1.0, 0.5, 0, 0, -0.5), 6.0, -5.0, -6.5, 5.5),
      { 0, 300, 0, 200 }, true },
    { "moustache, a tile", 300, 200, curved (correction (-1.0, 0, 1.0, 0.5, 0, 0, -0.5), 60.0, -50.0, -65.0, 55.0),
      { 200, 264, 120, 184 }, true },
    { "the factor's peak between two rows", 1, 160, curved (correction (0, -80.64, 0, 0, 0, 0, 0), -36000, 0, 32000, 0),
      { 0, 1, 80, 130 }, false },
  };
  for (const auto &c : cases)
    for (int interp : { 0, 1, 2 })
      {
        prisel::Correction p = c.p;
        p.interpolation = interp;
        prisel::Area a;
        EXPECT_EQ (reads_outside (c.W, c.H, p, c.r, &a), 0) << c.what << ", mode " << interp;
        const prisel::Area t = taps_of (c.W, c.H, p, c.r);
        EXPECT_LE (a.x, t.x) << c.what << ", mode " << interp;
        EXPECT_LE (a.y, t.y) << c.what << ", mode " << interp;
        EXPECT_GE (a.x + a.w, t.x + t.w) << c.what << ", mode " << interp;
        EXPECT_GE (a.y + a.h, t.y + t.h) << c.what << ", mode " << interp;
        if (c.tight)
          {
            EXPECT_GE (a.x, t.x - 1) << c.what << ", mode " << interp;
            EXPECT_GE (a.y, t.y - 1) << c.what << ", mode " << interp;
            EXPECT_LE (a.x + a.w, t.x + t.w + 1) << c.what << ", mode " << interp;
            EXPECT_LE (a.y + a.h, t.y + t.h + 1) << c.what << ", mode " << interp;
          }
      }
}

TEST (SourceArea, CurveSpansHoldEveryTapOfRandomRectangles)
{
  // Each channel's spans, which size the pass's window, row cache and
  // planes, against the taps of every pixel: rectangles of every shape
  // (strips, tiles, single pixels) and curves that bend gently, fold the
  // image back (the factor near zero or below it) or peak inside.
  std::mt19937 rng (11);
  auto real = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); };
  auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
  for (int iter = 0; iter < 600; iter++)
    {
      const int W = pick (1, 160), H = pick (1, 160);
      const int m = std::max (W, H);
      prisel::Correction p = correction (pick (0, 2), real (-0.45, 2) * m, 0, real (-5, 5), 0, real (-5, 5), 0);
      const double size = pick (0, 1) ? 0.05 * m : 2.0 * m;
      const double r2 = real (-size, size);
      p = curved (p, r2, 0, pick (0, 2) ? real (-size, size) : -r2 * real (0.3, 1.5), 0);
      Rect r { pick (0, W - 1), 0, pick (0, H - 1), 0 };
      r.x2 = pick (r.x1 + 1, W);
      r.y2 = pick (r.y1 + 1, H);
      const prisel::Geometry g = prisel::geometry (W, H, p);
      prisel::Span cols, rows, want_cols, want_rows;
      prisel::curve_spans (g, g.scale_blue, p.blue, p.interpolation, r.x1, r.x2, r.y1, r.y2, &cols, &rows);
      channel_taps (W, H, p, r, 2, &want_cols, &want_rows);
      ASSERT_TRUE (cols.lo <= want_cols.lo && cols.hi >= want_cols.hi && rows.lo <= want_rows.lo
                   && rows.hi >= want_rows.hi)
        << "case " << iter << ": " << W << "x" << H << " mode " << p.interpolation << " lateral "
        << p.blue.lateral << " r2 " << p.blue.r2 << " r3 " << p.blue.r3 << " rect " << r.x1 << ".." << r.x2
        << " x " << r.y1 << ".." << r.y2 << ": columns " << cols.lo << ".." << cols.hi << " for "
        << want_cols.lo << ".." << want_cols.hi << ", rows " << rows.lo << ".." << rows.hi << " for "
        << want_rows.lo << ".." << want_rows.hi;
    }
}

TEST (SourceArea, EdgeCases)
{
  struct
  {
    int w, h;
    prisel::Correction p{};
    Rect r;
  } cases[] = {
    { 1, 1, correction (2, 2.0, -2.0, 1.0, -1.0, 1.0, -1.0), { 0, 1, 0, 1 } },
    { 1, 23, correction (2, 0.0, 0.0, 0.0, 0.0, 5.5, -5.5), { 0, 1, 3, 4 } },
    { 23, 1, correction (1, -11.5, 3.0, 0.25, 0.0, 0.0, 0.0), { 22, 23, 0, 1 } },
    { 97, 61, correction (0, -48.5, -48.5, 0.0, 0.0, 0.0, 0.0), { 48, 49, 30, 31 } },
    { 97, 61, correction (2, -48.5, 3.5, 0.0, 0.0, 0.0, 0.0), { 40, 60, 20, 40 } },
    { 97, 61, correction (2, 1e300, -1e300, 1e300, -1e300, -1e300, 1e300), { 0, 97, 0, 61 } },
    // A pure shift: the area is the rectangle moved by the shift, and taps.
    { 200, 100, correction (2, 0.0, 0.0, 10.0, 10.0, 0.0, 0.0), { 100, 110, 40, 50 } },
    // Curves not finite, huge, and with an infinite scale.
    { 97, 61, curved (correction (1, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0), NAN, 0, 0, 0), { 40, 60, 20, 40 } },
    { 97, 61, curved (correction (2, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0), 0, 0, HUGE_VAL, 1.0), { 40, 60, 20, 40 } },
    { 97, 61, curved (correction (0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0), 1e300, -1e300, 0, 0), { 0, 97, 0, 61 } },
    { 97, 61, curved (correction (2, -48.5, 3.5, 0.0, 0.0, 0.0, 0.0), 3.0, -2.0, -1.0, 0), { 40, 60, 20, 40 } },
  };
  for (const auto &c : cases)
    {
      prisel::Area a;
      EXPECT_EQ (reads_outside (c.w, c.h, c.p, c.r, &a), 0)
        << c.w << "x" << c.h << " rect " << c.r.x1 << ".." << c.r.x2;
      EXPECT_GE (a.x, 0);
      EXPECT_GE (a.y, 0);
      EXPECT_LE (a.x + a.w, c.w);
      EXPECT_LE (a.y + a.h, c.h);
    }
}

TEST (SourceArea, SmallForSmallAmounts)
{
  // A tile in the middle of a large layer with a small correction needs a
  // few pixels around it, not the layer.
  const prisel::Correction p = correction (2, 1.5, -1.0, 0.5, -0.5, 0.25, -0.25);
  const prisel::Area a = prisel::source_area (6000, 4000, p, 2944, 3072, 1984, 2112);
  EXPECT_LE (a.w, 128 + 16);
  EXPECT_LE (a.h, 128 + 16);
  EXPECT_LE (a.x, 2944);
  EXPECT_LE (a.y, 1984);
}

TEST (SourceArea, EmptyOutsideTheSource)
{
  const prisel::Area a = prisel::source_area (50, 50, correction (1, 0, 0, 0, 0, 0, 0), 60, 80, 0, 10);
  EXPECT_EQ (a.w, 0);
  EXPECT_EQ (a.h, 0);
}

} // namespace
