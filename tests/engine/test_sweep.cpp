// SPDX-License-Identifier: GPL-3.0-or-later
// Random and extreme settings against a direct per-pixel reading of the
// correction; run under the sanitizers too.
#include <iterator>
#include <limits>

#include "engine_support.h"
#include "internal/tuning.h"
#include "reference.h"

using namespace prisel_test;

namespace {

// Fails on the first byte where the pass differs from the reference over
// the rectangle or changed anything outside it.
void
expect_matches_reference (const Image &in, const prisel::Correction &p, int x1,
                          int x2, int y1, int y2, const std::string &what)
{
  const PassResult r = run_pass (in, p, x1, x2, y1, y2);
  const Image want = reference_pass (in, p, x1, x2, y1, y2);
  for (int y = 0; y < in.height; y++)
    for (int x = 0; x < in.width; x++)
      for (int k = 0; k < in.bpp; k++)
        if (r.out.at (x, y)[k] != want.at (x, y)[k])
          {
            ADD_FAILURE () << what << ": byte " << k << " of " << x << "," << y << " is "
                           << int (r.out.at (x, y)[k]) << ", want " << int (want.at (x, y)[k]);
            return;
          }
}

} // namespace

// Every test here runs once per form of the inner loops the processor has.
class Sweep : public ::testing::TestWithParam<prisel::KernelChoice>
{
protected:
  void SetUp () override
  {
    if (!prisel::use_kernels (GetParam ()))
      GTEST_SKIP () << "this processor lacks these vector units";
  }
  void TearDown () override { prisel::use_kernels (prisel::KernelChoice::best); }
};

INSTANTIATE_TEST_SUITE_P (Kernels, Sweep,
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

TEST_P (Sweep, RandomSizesSettingsAndRectanglesMatchTheReference)
{
  std::mt19937 rng (2026);
  auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
  for (int iter = 0; iter < 1500; iter++)
    {
      const int W = pick (1, 64), H = pick (1, 64), bpp = pick (3, 4);
      const Image in = random_image (W, H, bpp, rng ());
      const prisel::Correction p = random_params (rng, 50);
      auto [x1, x2, y1, y2] = random_rect (rng, W, H);
      if (pick (0, 3) == 0)
        x1 = 0, x2 = W, y1 = 0, y2 = H;
      expect_matches_reference (in, p, x1, x2, y1, y2,
                                "case " + std::to_string (iter) + " " + std::to_string (W) + "x" + std::to_string (H));
      if (HasFailure ())
        return;
    }
}

TEST_P (Sweep, WideImagesWithSmallAndLargeScalesMatchTheReference)
{
  // Long rows, where the vector forms take runs of columns, take broken
  // runs through a window of the row, and fall back where the columns
  // spread too far, at either channel's scale.
  struct Case
  {
    int w, h;
    double blue, red, x_blue, x_red, y_blue, y_red;
  } cases[] = {
    { 301, 7, 1.5, -1.0, 0.3, -0.2, -0.4, 0.25 },
    { 517, 9, 40, -35, 3.7, -2.2, 1.1, -0.6 },
    { 260, 12, 0, 0, 0.5, -0.5, 0, 0 },
    { 333, 5, -160, 120, 0, 0, 0, 0 },
    // Blue's sixteen columns spread over about 64 source columns, where the
    // vector forms stop taking them through one window.
    { 700, 4, -260, 87.5, 0.7, -1.3, 0.2, 0 },
  };
  for (const auto &c : cases)
    for (int bpp : { 3, 4 })
      for (int mode : { 0, 1, 2 })
        {
          const Image in = random_image (c.w, c.h, bpp, c.w + bpp + mode);
          const prisel::Correction p = correction (mode, c.blue, c.red, c.x_blue, c.x_red, c.y_blue, c.y_red);
          const std::string what = std::to_string (c.w) + " wide, bpp " + std::to_string (bpp) + " mode " + std::to_string (mode);
          expect_matches_reference (in, p, 0, c.w, 0, c.h, what);
          expect_matches_reference (in, p, 17, c.w - 5, 1, c.h - 1, what + " (part)");
        }
}

TEST_P (Sweep, ExtremeAmountsReadOnlyInsideTheImage)
{
  const double big = 1e9;
  struct Amounts
  {
    double blue, red, x_blue, x_red, y_blue, y_red;
  };
  const Amounts amounts[] = {
    { big, -big, 0, 0, 0, 0 },
    { -big, big, big, -big, -big, big },
    { 0, 0, big, -big, big, -big },
    { 1000, -1000, 1000, -1000, 1000, -1000 },
    { -1000, 1000, 0.5, 0, 0, 0.5 },
  };
  struct Size
  {
    int w, h;
  };
  const Size sizes[] = { { 1, 1 }, { 1, 9 }, { 9, 1 }, { 10, 6 }, { 7, 13 }, { 64, 3 } };
  for (const auto &s : sizes)
    for (int bpp : { 3, 4 })
      for (int mode : { 0, 1, 2 })
        {
          const Image in = random_image (s.w, s.h, bpp, s.w * 100 + s.h);
          const double half = -std::max (s.w, s.h) / 2.0; // infinite scale
          std::vector<Amounts> cases (std::begin (amounts), std::end (amounts));
          cases.push_back ({ half, half, 0, 0, 0, 0 });
          cases.push_back ({ half, 3, 1.5, -2, 0.5, 1 });
          for (const auto &a : cases)
            {
              const prisel::Correction p = correction (mode, a.blue, a.red, a.x_blue, a.x_red, a.y_blue, a.y_red);
              const std::string what = std::to_string (s.w) + "x" + std::to_string (s.h) + " bpp " + std::to_string (bpp)
                                       + " mode " + std::to_string (mode) + " blue " + std::to_string (a.blue);
              expect_matches_reference (in, p, 0, s.w, 0, s.h, what);
              expect_matches_reference (in, p, s.w / 2, s.w, 0, (s.h + 1) / 2, what + " (part)");
            }
        }
}
