// SPDX-License-Identifier: GPL-3.0-or-later
// The source area that a host declares as the input each output rectangle
// needs (the GEGL operation's get_required_for_output): every row span the
// engine reads must lie in it, or GEGL hands the operation pixels it never
// computed.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "prisel/geometry.h"
#include "prisel/engine.h"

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
params (double blue, double red, int interp, double xb, double xr, double yb, double yr)
{
  prisel::Correction c{};
  c.blue = { blue, xb, yb };
  c.red = { red, xr, yr };
  c.interpolation = interp;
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
        const prisel::Correction p = params (amounts[pick (rng)], amounts[pick (rng)], interp,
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

TEST (SourceArea, EdgeCases)
{
  struct
  {
    int w, h;
    prisel::Correction p{};
    Rect r;
  } cases[] = {
    { 1, 1, params (2.0, -2.0, 2, 1.0, -1.0, 1.0, -1.0), { 0, 1, 0, 1 } },
    { 1, 23, params (0.0, 0.0, 2, 0.0, 0.0, 5.5, -5.5), { 0, 1, 3, 4 } },
    { 23, 1, params (-11.5, 3.0, 1, 0.25, 0.0, 0.0, 0.0), { 22, 23, 0, 1 } },
    { 97, 61, params (-48.5, -48.5, 0, 0.0, 0.0, 0.0, 0.0), { 48, 49, 30, 31 } },
    { 97, 61, params (-48.5, 3.5, 2, 0.0, 0.0, 0.0, 0.0), { 40, 60, 20, 40 } },
    { 97, 61, params (1e300, -1e300, 2, 1e300, -1e300, -1e300, 1e300), { 0, 97, 0, 61 } },
    // A pure shift: the area is the rectangle moved by the shift, and taps.
    { 200, 100, params (0.0, 0.0, 2, 10.0, 10.0, 0.0, 0.0), { 100, 110, 40, 50 } },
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
  const prisel::Correction p = params (1.5, -1.0, 2, 0.5, -0.5, 0.25, -0.25);
  const prisel::Area a = prisel::source_area (6000, 4000, p, 2944, 3072, 1984, 2112);
  EXPECT_LE (a.w, 128 + 16);
  EXPECT_LE (a.h, 128 + 16);
  EXPECT_LE (a.x, 2944);
  EXPECT_LE (a.y, 1984);
}

TEST (SourceArea, EmptyOutsideTheSource)
{
  const prisel::Area a = prisel::source_area (50, 50, params (0, 0, 1, 0, 0, 0, 0), 60, 80, 0, 10);
  EXPECT_EQ (a.w, 0);
  EXPECT_EQ (a.h, 0);
}

} // namespace
