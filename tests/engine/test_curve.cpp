// SPDX-License-Identifier: GPL-3.0-or-later
// Corrections with a curve: every depth, mode and form of the inner loops
// against the direct per-pixel reading of the model, rectangles and tiles,
// extreme amounts, and the rows the pass asks for.
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "engine_support.h"
#include "internal/tuning.h"
#include "prisel/geometry.h"
#include "reference.h"

using namespace prisel_test;

namespace {

template <typename T>
ImageT<T>
random_samples (int w, int h, int bpp, std::uint32_t seed)
{
  ImageT<T> img (w, h, bpp);
  std::mt19937 rng (seed);
  for (auto &v : img.pixels)
    if constexpr (std::is_integral_v<T>)
      v = static_cast<T> (rng ());
    else
      v = static_cast<T> (std::uniform_real_distribution<double> (-0.25, 1.5) (rng));
  return img;
}

// The first sample that differs from the reference, as text; empty when
// none does.  A sample the reference takes as it is must have its bits;
// with not-a-number taps (nan_taps) any other not-a-number result stands
// for one, as the arithmetic may carry either operand's.
template <typename T>
std::string
reference_difference (const ImageT<T> &got, const ImageT<T> &in, const prisel::Correction &p, int x1, int x2,
                      int y1, int y2, bool nan_taps = false)
{
  const ImageT<T> want = reference_pass (in, p, x1, x2, y1, y2);
  for (int y = 0; y < want.height; y++)
    for (int x = 0; x < want.width; x++)
      for (int k = 0; k < want.bpp; k++)
        {
          const T g = got.at (x, y)[k], w = want.at (x, y)[k];
          if (std::memcmp (&g, &w, sizeof (T)) == 0)
            continue;
          if constexpr (!std::is_integral_v<T>)
            if (nan_taps && std::isnan (g) && std::isnan (w))
              {
                bool exact = false;
                ref_sample (in, p, x, y, k, &exact);
                if (!exact)
                  continue;
              }
          return "sample " + std::to_string (k) + " of " + std::to_string (x) + "," + std::to_string (y) + " is "
                 + std::to_string (static_cast<double> (g)) + ", want " + std::to_string (static_cast<double> (w));
        }
  return "";
}

std::string
describe (const prisel::Correction &p)
{
  std::string s = "mode " + std::to_string (p.interpolation);
  auto add = [&] (const char *name, double a) { s += std::string (" ") + name + " " + std::to_string (a); };
  prisel::for_each_amount (p, add);
  return s;
}

// Random sizes, settings with curves and rectangles at depth T.
template <typename T>
void
random_cases (std::uint32_t seed, int cases, int max_w, int max_h)
{
  std::mt19937 rng (seed);
  auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
  for (int iter = 0; iter < cases; iter++)
    {
      const int W = pick (1, max_w), H = pick (1, max_h), bpp = pick (3, 4);
      const ImageT<T> in = random_samples<T> (W, H, bpp, rng ());
      const prisel::Correction p = random_curved (rng, 20);
      auto [x1, x2, y1, y2] = random_rect (rng, W, H);
      if (pick (0, 3) == 0)
        x1 = 0, x2 = W, y1 = 0, y2 = H;
      const bool lend = pick (0, 1);
      const std::string diff = reference_difference (
        run_pass (in, p, x1, x2, y1, y2, prisel::Pass::final, nullptr, lend).out, in, p, x1, x2, y1, y2);
      ASSERT_EQ (diff, "") << "case " << iter << ": " << W << "x" << H << " bpp " << bpp << " rect " << x1 << ".."
                           << x2 << " x " << y1 << ".." << y2 << " " << describe (p);
    }
}

} // namespace

// Every test here runs once per form of the inner loops the processor has.
class Curve : public ::testing::TestWithParam<prisel::KernelChoice>
{
protected:
  void SetUp () override
  {
    if (!prisel::use_kernels (GetParam ()))
      GTEST_SKIP () << "this processor lacks these vector units";
  }
  void TearDown () override { prisel::use_kernels (prisel::KernelChoice::best); }
};

INSTANTIATE_TEST_SUITE_P (Kernels, Curve,
                          ::testing::Values (prisel::KernelChoice::portable, prisel::KernelChoice::avx2,
                                             prisel::KernelChoice::avx512),
                          [] (const auto &info) {
                            switch (info.param)
                              {
                              case prisel::KernelChoice::portable: return std::string ("portable");
                              case prisel::KernelChoice::avx2: return std::string ("avx2");
                              case prisel::KernelChoice::avx512: return std::string ("avx512");
                              default: return std::string ("best");
                              }
                          });

TEST_P (Curve, RandomCurvesMatchTheReferenceAtEveryDepth)
{
  random_cases<std::uint8_t> (31, 700, 64, 48);
  random_cases<std::uint16_t> (32, 300, 64, 40);
  random_cases<float> (33, 300, 64, 40);
  random_cases<double> (34, 200, 64, 40);
}

TEST_P (Curve, LongRowsMatchTheReference)
{
  // Rows long enough for every vector form's full groups, with curves that
  // bend little, much, outward, inward and both ways, at every depth.
  struct Case
  {
    int w, h;
    double lateral_blue, lateral_red, r2_blue, r2_red, r3_blue, r3_red;
  } cases[] = {
    { 301, 9, 1.5, -1.0, 2.0, -1.5, 0, 0 },      // linear plus curve, 2 px
    { 517, 11, 0, 0, 0, 0, 3.0, -2.5 },          // r-cubed alone
    { 400, 13, 0.5, -0.5, 6.0, -6.0, -6.5, 6.5 }, // moustache: peaks and falls back
    { 333, 7, 0, 0, 80.0, -60.0, -40.0, 90.0 },  // large: many source rows a row
  };
  for (const auto &c : cases)
    for (int bpp : { 3, 4 })
      for (int mode : { 0, 1, 2 })
        {
          prisel::Correction p = with_curve (correction (mode, c.lateral_blue, c.lateral_red, 0.3, -0.7, -0.4, 0.6),
                                             c.r2_blue, c.r2_red, c.r3_blue, c.r3_red);
          const std::string what = std::to_string (c.w) + " wide, bpp " + std::to_string (bpp) + " " + describe (p);
          const auto check = [&] (auto sample) {
            using T = decltype (sample);
            const ImageT<T> in = random_samples<T> (c.w, c.h, bpp, c.w + bpp + mode);
            for (const Rect r : { Rect{ 0, c.w, 0, c.h }, Rect{ 17, c.w - 5, 1, c.h - 1 } })
              EXPECT_EQ (reference_difference (run_pass (in, p, r.x1, r.x2, r.y1, r.y2).out, in, p, r.x1, r.x2, r.y1,
                                               r.y2),
                         "")
                << what << " " << sizeof (T) << "-byte samples, columns " << r.x1 << ".." << r.x2;
          };
          check (std::uint8_t ());
          check (std::uint16_t ());
          check (float ());
          check (double ());
        }
}

TEST_P (Curve, ExtremeAmountsReadOnlyInsideTheImage)
{
  // Huge and non-finite curve amounts, alone and with an infinite scale:
  // the reference's clamps, and no read outside the image (the recording
  // source fails the test on one).
  const double big = 1e9, inf = std::numeric_limits<double>::infinity (), nan = std::nan ("");
  struct Curves
  {
    double r2_blue, r2_red, r3_blue, r3_red;
  } curves[] = {
    { big, -big, 0, 0 }, { 0, 0, -big, big }, { big, big, -big, -big }, { 1e300, 0, 0, -1e300 },
    { inf, 0, 0, 0 },    { 0, -inf, 0, 0 },   { 0, 0, nan, 0 },        { 5000, -3000, 2000, -7000 },
  };
  struct Size
  {
    int w, h;
  } sizes[] = { { 1, 1 }, { 1, 9 }, { 9, 1 }, { 10, 6 }, { 7, 13 }, { 64, 3 } };
  for (const auto &s : sizes)
    for (int bpp : { 3, 4 })
      for (int mode : { 0, 1, 2 })
        for (const auto &c : curves)
          for (double lateral : { 0.0, -std::max (s.w, s.h) / 2.0 })
            {
              const Image in = random_image (s.w, s.h, bpp, s.w * 100 + s.h);
              const prisel::Correction p
                = with_curve (correction (mode, lateral, 2.5, 0.5, -1, 1.5, 0), c.r2_blue, c.r2_red, c.r3_blue, c.r3_red);
              const std::string what = std::to_string (s.w) + "x" + std::to_string (s.h) + " bpp "
                                       + std::to_string (bpp) + " " + describe (p);
              EXPECT_EQ (reference_difference (run_pass (in, p).out, in, p, 0, s.w, 0, s.h), "") << what;
              const int x1 = s.w / 2, y2 = (s.h + 1) / 2;
              EXPECT_EQ (reference_difference (run_pass (in, p, x1, s.w, 0, y2).out, in, p, x1, s.w, 0, y2), "")
                << what << " (part)";
            }
}

TEST_P (Curve, TallBandsMatchTheReference)
{
  // A curve whose destination rows each read hundreds of source rows (r2
  // of 5000 on a 300 x 600 layer: about 580 near the top and bottom): more
  // rows than the pass keeps as doubles, so integer samples keep their own
  // type there.  The row cache holds each destination row's, copied or
  // lent.
  for (int mode : { 0, 1, 2 })
    for (bool lend : { false, true })
      {
        const prisel::Correction p = with_curve (correction (mode, 0.5, -0.5, 0.25, 0, -0.5, 0), 5000, -20, 0, 3000);
        auto check = [&] (auto sample) {
          using T = decltype (sample);
          const ImageT<T> in = random_samples<T> (300, 600, 3, 17 + mode);
          const PassResultT<T> r = run_pass (in, p, 0, 300, 0, 600, prisel::Pass::final, nullptr, lend);
          EXPECT_EQ (reference_difference (r.out, in, p, 0, 300, 0, 600), "")
            << sizeof (T) << "-byte samples, " << describe (p) << (lend ? ", lent" : ", copied");
        };
        check (std::uint8_t ());
        check (std::uint16_t ());
      }
}

TEST_P (Curve, FloatTapsKeepTheirBits)
{
  // Whole-pixel shifts put the centre row's and column's taps on source
  // pixels (both weights zero): those keep every bit, signalling
  // not-a-numbers included; elsewhere the arithmetic meets infinities and
  // not-a-numbers as the reference does.
  auto check = [] (auto sample) {
    using T = decltype (sample);
    ImageT<T> in (41, 27, 4);
    std::mt19937_64 rng (9);
    const T special[] = { std::numeric_limits<T>::quiet_NaN (), std::numeric_limits<T>::signaling_NaN (),
                          std::numeric_limits<T>::infinity (), -std::numeric_limits<T>::infinity (),
                          static_cast<T> (-0.0), std::numeric_limits<T>::denorm_min () };
    for (std::size_t i = 0; i < in.pixels.size (); i++)
      in.pixels[i] = i % 5 == 0 ? special[(i / 5) % 6] : static_cast<T> ((rng () % 1000) / 999.0);
    for (int mode : { 0, 1, 2 })
      for (double r3 : { 0.0, -2.0 })
        {
          const prisel::Correction p = with_curve (correction (mode, 0, 0, 1, -2, 3, -1), 2.5, -1.75, r3, 0.5);
          EXPECT_EQ (reference_difference (run_pass (in, p).out, in, p, 0, 41, 0, 27, true), "")
            << sizeof (T) << "-byte samples, " << describe (p);
        }
  };
  check (float ());
  check (double ());
}

TEST_P (Curve, TilesGiveTheWholePassAndNothingOutside)
{
  // A layer corrected in 32-pixel tiles through a copying source, as GEGL
  // does, equals the whole pass; each tile writes only itself.
  const int W = 150, H = 90;
  for (int bpp : { 3, 4 })
    for (int mode : { 0, 1, 2 })
      {
        const Image in = random_image (W, H, bpp, 40 + bpp + mode);
        const prisel::Correction p = with_curve (correction (mode, 1.0, -0.5, 0.25, -0.5, 0.75, 0), 4.0, -3.0, -4.5, 2.0);
        const Image whole = run_pass (in, p).out;
        Image tiled = in;
        for (int ty = 0; ty < H; ty += 32)
          for (int tx = 0; tx < W; tx += 32)
            {
              const int x2 = std::min (tx + 32, W), y2 = std::min (ty + 32, H);
              const PassResult r = run_pass (in, p, tx, x2, ty, y2);
              for (int y = 0; y < H; y++)
                for (int x = 0; x < W; x++)
                  {
                    const bool inside = x >= tx && x < x2 && y >= ty && y < y2;
                    if (inside)
                      std::memcpy (tiled.at (x, y), r.out.at (x, y), bpp);
                    else
                      ASSERT_EQ (std::memcmp (r.out.at (x, y), in.at (x, y), bpp), 0)
                        << "tile " << tx << "," << ty << " wrote " << x << "," << y;
                  }
            }
        EXPECT_EQ (tiled.pixels, whole.pixels) << "bpp " << bpp << " mode " << mode;
      }
}

// The model's source position is the estimator's and the hosts': the curve
// in it, bit for bit the reference's.
TEST (CurveGeometry, SourcePositionIsTheModels)
{
  std::mt19937 rng (5);
  for (int iter = 0; iter < 300; iter++)
    {
      const int W = 1 + rng () % 7000, H = 1 + rng () % 7000;
      const prisel::Correction c = random_curved (rng, 10);
      const prisel::Geometry g = prisel::geometry (W, H, c);
      for (int k = 0; k < 20; k++)
        {
          const int x = static_cast<int> (rng () % (W + 2)) - 1, y = static_cast<int> (rng () % (H + 2)) - 1;
          for (int ch : { 0, 2 })
            {
              const prisel::Point s
                = prisel::source_position (g, c, ch == 0 ? prisel::Channel::red : prisel::Channel::blue, x, y);
              const RefPosition want = ref_position (W, H, c, x, y, ch);
              ASSERT_EQ (s.x, want.x) << W << "x" << H << " at " << x << "," << y << " " << describe (c);
              ASSERT_EQ (s.y, want.y) << W << "x" << H << " at " << x << "," << y << " " << describe (c);
            }
        }
    }
}

TEST (CurveFetch, ADestinationRowAsksForItsRowThenBluesBandThenReds)
{
  // 21 x 9, destination row 1.  Blue, r2 = R = 10.5 and shifted up two rows,
  // samples rows 3.86 (centre column) to 5.98 (edges); red, shifted down one
  // row, row 0.  The row itself first, then blue's band from its first row
  // to its last, then red's rows not yet held.
  struct Case
  {
    const char *what;
    int mode;
    std::vector<int> rows;
  } cases[] = {
    { "nearest: blue rows 4 to 6, red row 0", 0, { 1, 4, 5, 6, 0 } },
    { "linear: blue rows 3 to 6, red rows 0 and 1", 1, { 1, 3, 4, 5, 6, 0 } },
    { "cubic: blue rows 2 to 7, red rows 0 to 2", 2, { 1, 2, 3, 4, 5, 6, 7, 0 } },
  };
  const Image in = random_image (21, 9, 3, 8);
  for (const auto &c : cases)
    {
      const prisel::Correction p = with_curve (correction (c.mode, 0, 0, 0, 0, -2, 1), 10.5, 0);
      const PassResult r = run_pass (in, p, 0, 21, 1, 2);
      std::vector<int> rows;
      for (const auto &q : r.reads)
        {
          rows.push_back (q.y);
          EXPECT_EQ (q.x, 0) << c.what;
          EXPECT_EQ (q.w, 21) << c.what;
        }
      EXPECT_EQ (rows, c.rows) << c.what;
      EXPECT_EQ (r.out.pixels, reference_pass (in, p, 0, 21, 1, 2).pixels) << c.what;
    }
}

TEST (CurveFetch, TheSameRowsEveryTimeAtEveryDepthLentOrCopied)
{
  // The rows asked for depend on the settings alone: the same on a second
  // run, at every depth and whether the source lends its rows or copies
  // them; with small curves each row of the image is read once.
  const Image in8 = random_image (67, 45, 4, 3);
  const ImageT<float> inf = random_samples<float> (67, 45, 4, 3);
  const ImageT<std::uint16_t> in16 = random_samples<std::uint16_t> (67, 45, 4, 3);
  struct Case
  {
    double r2_blue, r2_red, r3_blue, r3_red;
    bool once; // every row read once
  } cases[] = { { 1.5, -2.0, 0, 0, true }, { 3.0, 0, -3.5, 1.0, true }, { 60.0, -45.0, 30.0, -70.0, false } };
  for (const auto &c : cases)
    for (int mode : { 0, 1, 2 })
      {
        const prisel::Correction p
          = with_curve (correction (mode, 1.5, -1.0, 0.5, -0.5, 1.25, -0.75), c.r2_blue, c.r2_red, c.r3_blue, c.r3_red);
        const std::string what = describe (p);
        const auto reads = run_pass (in8, p, 3, 60, 2, 40).reads;
        auto same = [&] (const std::vector<RowRequest> &other, const char *which) {
          ASSERT_EQ (other.size (), reads.size ()) << what << " " << which;
          for (std::size_t i = 0; i < reads.size (); i++)
            ASSERT_TRUE (other[i].y == reads[i].y && (other[i].x == reads[i].x || other[i].w == 67))
              << what << " " << which << " read " << i;
        };
        same (run_pass (in8, p, 3, 60, 2, 40).reads, "again");
        same (run_pass (in16, p, 3, 60, 2, 40).reads, "16-bit");
        same (run_pass (inf, p, 3, 60, 2, 40).reads, "float");
        same (run_pass (in8, p, 3, 60, 2, 40, prisel::Pass::final, nullptr, true).reads, "lent");
        if (c.once)
          {
            std::map<int, int> reads_of_row;
            for (const auto &q : reads)
              reads_of_row[q.y]++;
            for (const auto &[row, n] : reads_of_row)
              EXPECT_EQ (n, 1) << what << " row " << row;
          }
      }
}

TEST (CurveFetch, AnInterpolationOutsideTheModesCopiesRedAndBlue)
{
  // As without a curve: red and blue as they are, only the rectangle's
  // own rows read.
  const Image in = random_image (16, 8, 4, 3);
  for (int mode : { -1, 3, 255 })
    {
      const PassResult r = run_pass (in, with_curve (correction (mode, 2, -3, 1.5, -1, 2, 0.5), 4, -2, 3, 1), 0, 16, 2, 6);
      EXPECT_EQ (r.out.pixels, in.pixels) << "interpolation " << mode;
      EXPECT_EQ (r.reads.size (), 4u) << "interpolation " << mode;
    }
}

TEST (CurveFetch, ZeroCurveAmountsAreTheLinearPass)
{
  // Curve amounts of zero, negative zero included, leave the correction as
  // it is without them: the same bytes and the same rows asked for.
  const Image in = random_image (53, 31, 3, 12);
  for (int mode : { 0, 1, 2 })
    {
      const prisel::Correction linear = correction (mode, 2.5, -1.5, 0.5, -0.25, 0.75, -1.0);
      const PassResult want = run_pass (in, linear, 4, 50, 3, 29);
      const PassResult got = run_pass (in, with_curve (linear, -0.0, 0.0, 0.0, -0.0), 4, 50, 3, 29);
      EXPECT_EQ (got.out.pixels, want.out.pixels) << "mode " << mode;
      ASSERT_EQ (got.reads.size (), want.reads.size ()) << "mode " << mode;
      for (std::size_t i = 0; i < got.reads.size (); i++)
        EXPECT_TRUE (got.reads[i].x == want.reads[i].x && got.reads[i].y == want.reads[i].y
                     && got.reads[i].w == want.reads[i].w)
          << "mode " << mode << " read " << i;
    }
}
