// SPDX-License-Identifier: GPL-3.0-or-later
// The preview-only saturation boost.
#include <algorithm>

#include "engine_support.h"

using namespace prisel_test;

namespace {

// The linear pass over a rectangle, final or preview, with this boost.
PassResult
boosted (const Image &in, double saturation, int w, int h, prisel::Pass pass = prisel::Pass::preview)
{
  // All amounts are zero, and such a pass returns its input, so any difference in the output comes
  // from the boost alone.
  return run_pass (in, correction (1), 0, w, 0, h, pass, nullptr, false, { saturation });
}

} // namespace

// -100 scales the saturation to zero, which raises the two smaller channels to the largest. A
// pixel of (200, 50, 10) becomes (200, 200, 200), not a weighted grey.
TEST (Saturation, MinusHundredTurnsThePreviewGreyKeepingValueAndAlpha)
{
  const Image in = random_image (17, 9, 4, 12);
  const PassResult r = boosted (in, -100, 17, 9);
  for (int y = 0; y < 9; y++)
    for (int x = 0; x < 17; x++)
      {
        const std::uint8_t *o = r.out.at (x, y), *i = in.at (x, y);
        const int value = std::max ({ i[0], i[1], i[2] });
        EXPECT_EQ (o[0], value);
        EXPECT_EQ (o[1], value);
        EXPECT_EQ (o[2], value);
        EXPECT_EQ (o[3], i[3]);
      }
}

TEST (Saturation, DoubledSaturationAboveTheTopIsCut)
{
  // (255, 55, 55) has saturation 200; doubled it is cut to 255, full red.
  Image in (2, 1, 3);
  // Saturation here is 255 * (255 - 55) / 255 = 200. Doubling gives 400, which without the cut
  // would push green and blue below 0.
  const std::uint8_t px[6] = { 255, 55, 55, 255, 55, 55 };
  std::memcpy (in.pixels.data (), px, 6);
  const PassResult r = boosted (in, 100, 2, 1);
  for (int x = 0; x < 2; x++)
    {
      EXPECT_EQ (r.out.at (x, 0)[0], 255);
      EXPECT_EQ (r.out.at (x, 0)[1], 0);
      EXPECT_EQ (r.out.at (x, 0)[2], 0);
    }
}

// A boost of 0 must leave even the preview byte for byte equal, and the final pass must ignore
// both a positive and a negative boost. The last case shows that the preview does react, so the
// others cannot pass merely because the boost does nothing.
TEST (Saturation, OnlyThePreviewIsBoosted)
{
  const Image in = random_image (11, 7, 3, 13);
  struct Case
  {
    double saturation;
    bool final;
    bool changes;
  } cases[] = { { 0, false, false }, { 60, true, false }, { -100, true, false }, { 60, false, true } };
  for (const auto &c : cases)
    {
      const PassResult r = boosted (in, c.saturation, 11, 7, c.final ? prisel::Pass::final : prisel::Pass::preview);
      // The comparison yields whether anything changed at all; how the pixels change is left to
      // the two tests above.
      EXPECT_EQ (r.out.pixels != in.pixels, c.changes) << "saturation " << c.saturation << " final " << c.final;
    }
}
