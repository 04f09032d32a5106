// SPDX-License-Identifier: GPL-3.0-or-later
// The region pass: geometry, nearest mode, clamping, rectangles, progress.
#include <cmath>

#include "engine_support.h"
#include "reference.h"

using namespace prisel_test;

namespace {

// 0 takes the nearest pixel, 1 is linear and 2 is cubic. Any other value belongs in
// InterpolationOutsideTheModesCopiesRedAndBlue, which expects a plain copy, so adding one here
// would break the tests that loop over this array.
const int kModes[] = { 0, 1, 2 };

} // namespace

// The image stores its own column numbers, so the output pixel tells which column was sampled. A
// column up to 999 does not fit one byte, hence the split over two channels: column 300 would read
// as red 44 and blue 1, and 1 * 256 + 44 gives 300 back.
TEST (Region, LateralTenOnThousandBySixHundredTakesColumnTenAtTheLeftEdge)
{
  // Red holds the column's low byte and blue its high byte; with equal
  // amounts both channels sample the same column.
  const Image in = image_with (1000, 600, 3, [] (int x, int, int k) {
    return k == 0 ? x & 0xff : k == 2 ? x >> 8 : 0;
  });
  // Rectangle ends are exclusive, so this asks for the single pixel (0, 300). Row 300 is the
  // vertical centre of 600 rows, which keeps the lateral scaling from moving the row as well.
  const PassResult r = run_pass (in, correction (0, 10, 10), 0, 1, 300, 301);
  const std::uint8_t *px = r.out.at (0, 300);
  EXPECT_EQ (px[2] * 256 + px[0], 10);
}

// A positive y shift moves a channel down, so the output row takes its value from above. With red
// at 2 and blue at -2, row 0 takes red from row 0 (clamped from -2) and blue from row 2; row 8
// takes red from row 6 and blue from row 8 (clamped from 10).
TEST (Region, NearestYShiftOfTwoTakesTheRowTwoAboveAndRepeatsTheTop)
{
  const int H = 9;
  // The tens give the row and the units the channel, so a wrong row and a swapped channel fail
  // with different values. The largest value is 82, which fits a byte.
  const Image in = image_with (5, H, 3, [] (int, int y, int k) { return y * 10 + k; });
  const PassResult r = run_pass (in, correction (0, 0, 0, 0, 0, -2, 2));
  for (int y = 0; y < H; y++)
    {
      const int red_from = std::max (y - 2, 0);
      const int blue_from = std::min (y + 2, H - 1);
      for (int x = 0; x < 5; x++)
        {
          EXPECT_EQ (r.out.at (x, y)[0], red_from * 10) << "row " << y;
          EXPECT_EQ (r.out.at (x, y)[1], y * 10 + 1);
          EXPECT_EQ (r.out.at (x, y)[2], blue_from * 10 + 2) << "row " << y;
        }
    }
}

// Comparing the whole pixel buffers also covers green and, at 4 bytes a pixel, alpha. Linear and
// cubic must therefore return exact source bytes when the sampling position is a whole pixel.
TEST (Region, AllAmountsZeroGiveTheInputInEveryModeAndPixelSize)
{
  for (int bpp : { 3, 4 })
    for (int mode : kModes)
      {
        const Image in = random_image (37, 23, bpp, 11 + bpp + mode);
        const PassResult r = run_pass (in, correction (mode));
        EXPECT_EQ (r.out.pixels, in.pixels) << "bpp " << bpp << " mode " << mode;
      }
}

TEST (Region, PositionsBeyondTheImageTakeTheNearestEdgePixel)
{
  // Whole-pixel shifts sample exact pixels in every mode.
  struct Case
  {
    // The last pair is larger than the 12 x 10 image, so every position clamps: x - 40 gives
    // column 0 and y + 40 gives row 9, and the whole output takes red and blue from that one
    // corner pixel.
    double dx, dy;
  } cases[] = { { 3, 0 }, { -3, 0 }, { 0, 3 }, { 0, -3 }, { 40, -40 } };
  const Image in = random_image (12, 10, 4, 5);
  for (int mode : kModes)
    for (const auto &c : cases)
      {
        // Red and blue get the same shift, so one source position serves for both checks below.
        const PassResult r = run_pass (in, correction (mode, 0, 0, c.dx, c.dx, c.dy, c.dy));
        for (int y = 0; y < in.height; y++)
          for (int x = 0; x < in.width; x++)
            {
              // The cast is exact only because the shifts in the table are whole numbers; a
              // fractional shift would need an expectation for each mode.
              const int sx = std::clamp (x - static_cast<int> (c.dx), 0, in.width - 1);
              const int sy = std::clamp (y - static_cast<int> (c.dy), 0, in.height - 1);
              ASSERT_EQ (r.out.at (x, y)[0], in.at (sx, sy)[0])
                << "mode " << mode << " shift " << c.dx << "," << c.dy << " at " << x << "," << y;
              ASSERT_EQ (r.out.at (x, y)[2], in.at (sx, sy)[2]);
              // Alpha belongs to the output position and must not travel with red and blue.
              ASSERT_EQ (r.out.at (x, y)[3], in.at (x, y)[3]);
            }
      }
}

// Half of the longer side, 9, is 4.5, so an amount of -4.5 is the exact singular point. Infinity
// times a distance of 0 is not a number, and converting that to an integer is undefined in C++, so
// the result has to be settled before any conversion.
TEST (Region, InfiniteScaleSamplesRowAndColumnZeroForNotANumber)
{
  // Blue at exactly minus half the longer side: its scale is infinite, the
  // centre row and column are not a number and sample 0, every other
  // position clamps to an edge.
  const Image in = random_image (9, 5, 3, 77);
  const int cx = 4, cy = 2;
  for (int mode : kModes)
    {
      const PassResult r = run_pass (in, correction (mode, -4.5, 0));
      for (int y = 0; y < in.height; y++)
        for (int x = 0; x < in.width; x++)
          {
            // Columns 0 to 3 go to minus infinity and clamp to 0, and column 4 is the not-a-number
            // case that also gives 0, so one comparison covers both. Columns 5 to 8 clamp to 8.
            const int sx = x <= cx ? 0 : in.width - 1;
            const int sy = y <= cy ? 0 : in.height - 1;
            ASSERT_EQ (r.out.at (x, y)[2], in.at (sx, sy)[2]) << "mode " << mode << " at " << x << "," << y;
            // Red has amount 0 and must stay in place: the infinite scale of one channel may not
            // spill into the other.
            ASSERT_EQ (r.out.at (x, y)[0], in.at (x, y)[0]);
          }
    }
}

TEST (Region, InterpolationOutsideTheModesCopiesRedAndBlue)
{
  const Image in = random_image (16, 8, 4, 3);
  // -1 and 3 lie directly beside the valid range 0 to 2. All six amounts are nonzero, so an
  // unchanged output can only come from the mode being rejected.
  for (int mode : { -1, 3, 255 })
    {
      const PassResult r = run_pass (in, correction (mode, 2, -3, 1.5, -1, 2, 0.5));
      EXPECT_EQ (r.out.pixels, in.pixels) << "interpolation " << mode;
    }
}

TEST (Region, RectangleOnOneSideOfTheCentreEqualsTheCutOfAWholePass)
{
  // Blue scales down and red up: blue samples columns toward the centre
  // that the window from the rectangle's ends alone would not read.
  const Image in = random_image (40, 10, 3, 21);
  // The centre column is 20, so 30 to 39 lies wholly to its right and 0 to 8 wholly to its left.
  for (int mode : kModes)
    for (auto rect : { std::array<int, 2>{ 30, 40 }, std::array<int, 2>{ 0, 9 } })
      {
        const prisel::Correction p = correction (mode, 8, -8, 0.7, -0.3, 0.2, 0.4);
        const PassResult whole = run_pass (in, p);
        const PassResult part = run_pass (in, p, rect[0], rect[1], 2, 8);
        for (int y = 0; y < in.height; y++)
          for (int x = 0; x < in.width; x++)
            {
              const bool inside = x >= rect[0] && x < rect[1] && y >= 2 && y < 8;
              // Inside the rectangle the part must agree with the whole pass; outside it the input
              // must be left untouched, which catches writes beyond the ends.
              const Image &want = inside ? whole.out : in;
              ASSERT_EQ (std::memcmp (part.out.at (x, y), want.at (x, y), 3), 0)
                << "mode " << mode << " at " << x << "," << y;
            }
      }
}

TEST (Region, EmptyRectangleWritesNothingAndStillResetsProgress)
{
  const Image in = random_image (8, 8, 3, 1);
  struct Case
  {
    // In turn: no columns, no rows, and ends in reversed order, which must count as empty too and
    // not as a negative width.
    int x1, x2, y1, y2;
  } cases[] = { { 2, 2, 0, 8 }, { 0, 8, 5, 5 }, { 6, 3, 0, 8 } };
  for (const auto &c : cases)
    {
      RecordingProgress progress;
      const PassResult r = run_pass (in, correction (1, 3, 3), c.x1, c.x2, c.y1, c.y2, prisel::Pass::final, &progress);
      EXPECT_TRUE (r.writes.empty ());
      EXPECT_TRUE (r.reads.empty ());
      EXPECT_EQ (progress.messages, std::vector<std::string>{ "Shifting pixel components..." });
      // A single 0.0 is the opening report. A final pass that has rows to do adds a closing 0.0,
      // so its shortest list has two entries.
      EXPECT_EQ (progress.fractions, std::vector<double>{ 0.0 });
    }
}

// The fraction is rows done over the height of the rectangle, counted from y1 and not from row 0.
// Rows 3 to 19 are 17 rows, giving 8/17 and 16/17. Exactly 8 rows give no report in between,
// because the report needs a ninth row to follow.
TEST (Region, FinalPassReportsProgressEveryEighthRowThenZero)
{
  const Image in = random_image (6, 30, 3, 2);
  struct Case
  {
    int y1, y2;
    std::vector<double> fractions;
  } cases[] = {
    { 0, 1, { 0.0, 0.0 } },
    { 0, 8, { 0.0, 0.0 } },
    { 0, 9, { 0.0, 8.0 / 9, 0.0 } },
    { 3, 20, { 0.0, 8.0 / 17, 16.0 / 17, 0.0 } },
  };
  for (const auto &c : cases)
    {
      RecordingProgress progress;
      const PassResult r = run_pass (in, correction (1), 0, 6, c.y1, c.y2, prisel::Pass::final, &progress);
      EXPECT_EQ (progress.messages, std::vector<std::string>{ "Shifting pixel components..." });
      EXPECT_EQ (progress.fractions, c.fractions) << "rows " << c.y1 << ".." << c.y2;
      // Rows are written one at a time, in ascending order and over the full width of the
      // rectangle. The size is asserted first so that a missing row stops the test here.
      ASSERT_EQ (r.writes.size (), static_cast<std::size_t> (c.y2 - c.y1));
      for (std::size_t i = 0; i < r.writes.size (); i++)
        {
          EXPECT_EQ (r.writes[i].y, c.y1 + static_cast<int> (i));
          EXPECT_EQ (r.writes[i].x, 0);
          EXPECT_EQ (r.writes[i].w, 6);
        }
    }
}

TEST (Region, PreviewPassReportsNoProgress)
{
  const Image in = random_image (6, 20, 3, 2);
  RecordingProgress progress;
  // A progress object is passed on purpose: the preview has somewhere to report to and must still
  // stay silent.
  run_pass (in, correction (2, 1, 1), 0, 6, 0, 20, prisel::Pass::preview, &progress);
  EXPECT_TRUE (progress.messages.empty ());
  EXPECT_TRUE (progress.fractions.empty ());
}
