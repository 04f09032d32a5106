// SPDX-License-Identifier: GPL-3.0-or-later
// The preview-only saturation boost.
#include <algorithm>

#include "engine_support.h"

using namespace prisel_test;

namespace {

PriselParams
with_saturation (double s)
{
  PriselParams p = params (1);
  p.saturation = s;
  return p;
}

} // namespace

TEST (Saturation, MinusHundredTurnsThePreviewGreyKeepingValueAndAlpha)
{
  const Image in = random_image (17, 9, 4, 12);
  const PassResult r = run_pass (in, with_saturation (-100), 0, 17, 0, 9, false);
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
  const std::uint8_t px[6] = { 255, 55, 55, 255, 55, 55 };
  std::memcpy (in.pixels.data (), px, 6);
  const PassResult r = run_pass (in, with_saturation (100), 0, 2, 0, 1, false);
  for (int x = 0; x < 2; x++)
    {
      EXPECT_EQ (r.out.at (x, 0)[0], 255);
      EXPECT_EQ (r.out.at (x, 0)[1], 0);
      EXPECT_EQ (r.out.at (x, 0)[2], 0);
    }
}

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
      const PassResult r = run_pass (in, with_saturation (c.saturation), 0, 11, 0, 7, c.final);
      EXPECT_EQ (r.out.pixels != in.pixels, c.changes) << "saturation " << c.saturation << " final " << c.final;
    }
}
