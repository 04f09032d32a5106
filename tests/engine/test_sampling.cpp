// SPDX-License-Identifier: GPL-3.0-or-later
// Linear and cubic resampling on small worked patterns.
#include <array>

#include "engine_support.h"

using namespace prisel_test;

namespace {

using Row8 = std::array<int, 8>;

// One row pattern and what red becomes after a sideways shift. A shift of 0.5 makes column x
// sample x - 0.5, halfway between columns x - 1 and x. For the linear spike, columns 3 and 4 each
// get half of 255, rounded to 128.
struct HorizontalCase
{
  const char *what;
  int mode;
  Row8 red;    // source red of columns 0..7, the same on every row
  double x_red;
  Row8 expect; // output red of columns 0..7
};

// At a half step cubic weighs its four columns -1/16, 9/16, 9/16 and -1/16. The spike gives 255 *
// 9/16 = 143, and where it meets a weight of -1/16 the negative sum is cut to 0. Beside the step,
// 17/16 of 255 is cut to 255. The exact half, 127.5, is expected as 128 from linear but 127 from
// cubic.
const HorizontalCase kHorizontal[] = {
  { "linear half step", 1, { 0, 0, 0, 0, 255, 255, 255, 255 }, 0.5, { 0, 0, 0, 0, 128, 255, 255, 255 } },
  { "cubic half step", 2, { 0, 0, 0, 0, 255, 255, 255, 255 }, 0.5, { 0, 0, 0, 0, 127, 255, 255, 255 } },
  { "linear spike", 1, { 0, 0, 0, 255, 0, 0, 0, 0 }, 0.5, { 0, 0, 0, 128, 128, 0, 0, 0 } },
  { "cubic spike", 2, { 0, 0, 0, 255, 0, 0, 0, 0 }, 0.5, { 0, 0, 0, 143, 143, 0, 0, 0 } },
  { "linear hole", 1, { 255, 255, 255, 0, 255, 255, 255, 255 }, 0.5, { 255, 255, 255, 128, 128, 255, 255, 255 } },
  { "cubic hole", 2, { 255, 255, 255, 0, 255, 255, 255, 255 }, 0.5, { 255, 255, 255, 111, 111, 255, 255, 255 } },
  { "linear whole pixel", 1, { 9, 20, 31, 42, 53, 64, 75, 86 }, 1.0, { 9, 9, 20, 31, 42, 53, 64, 75 } },
  { "cubic whole pixel", 2, { 9, 20, 31, 42, 53, 64, 75, 86 }, 1.0, { 9, 9, 20, 31, 42, 53, 64, 75 } },
  { "linear past the right edge", 1, { 9, 20, 31, 42, 53, 64, 75, 86 }, -20, { 86, 86, 86, 86, 86, 86, 86, 86 } },
  { "cubic past the right edge", 2, { 9, 20, 31, 42, 53, 64, 75, 86 }, -20, { 86, 86, 86, 86, 86, 86, 86, 86 } },
};

// A shift of 0.5 makes row y sample y - 0.5. Cubic row 3 lies between the two rows of 100 with
// zeros outside them, so it overshoots to 100 * 18/16 = 112.5, expected as 113; linear could not
// exceed 100.
struct VerticalCase
{
  const char *what;
  int mode;
  double y_shift; // both channels
  int row;        // destination row checked
  int expect;     // its red and blue
};

// Rows 0..5 of red and blue: 0, 0, 100, 100, 0, 0.
const VerticalCase kVertical[] = {
  { "linear half row", 1, 0.5, 2, 50 },
  { "linear half row, falling", 1, 0.5, 4, 50 },
  { "cubic half row between the plateau", 2, 0.5, 3, 113 },
  { "cubic half row at the rise", 2, 0.5, 2, 50 },
};

} // namespace

TEST (Sampling, HorizontalPatterns)
{
  for (const auto &c : kHorizontal)
    {
      // Blue is a constant 7 and has no shift, so a blue other than 7 means that red's values or
      // fraction leaked into it.
      const Image in = image_with (8, 3, 3, [&] (int x, int, int k) { return k == 0 ? c.red[x] : 7; });
      const PassResult r = run_pass (in, correction (c.mode, 0, 0, 0, c.x_red));
      for (int y = 0; y < 3; y++)
        for (int x = 0; x < 8; x++)
          {
            EXPECT_EQ (r.out.at (x, y)[0], c.expect[x]) << c.what << ", column " << x;
            EXPECT_EQ (r.out.at (x, y)[2], 7) << c.what;
          }
    }
}

TEST (Sampling, VerticalPatterns)
{
  const int rows[6] = { 0, 0, 100, 100, 0, 0 };
  for (const auto &c : kVertical)
    {
      // Green and alpha are constants that differ from each other and from the pattern, so mixing
      // them into red or blue shows up.
      const Image in = image_with (4, 6, 4, [&] (int, int y, int k) { return k == 1 ? 50 : k == 3 ? 200 : rows[y]; });
      const PassResult r = run_pass (in, correction (c.mode, 0, 0, 0, 0, c.y_shift, c.y_shift));
      for (int x = 0; x < 4; x++)
        {
          EXPECT_EQ (r.out.at (x, c.row)[0], c.expect) << c.what;
          EXPECT_EQ (r.out.at (x, c.row)[2], c.expect) << c.what;
          EXPECT_EQ (r.out.at (x, c.row)[1], 50);
          EXPECT_EQ (r.out.at (x, c.row)[3], 200);
        }
    }
}

// With a red shift of -10, row y samples y + 10, which is past row 5 for every y. All rows must
// give row 5's value, 10 + 5 * 30 = 160; blending in any other row would lower it.
TEST (Sampling, RowsPastTheBottomTakeTheLastRowAloneAndNeverReadBeyondIt)
{
  for (int mode : { 1, 2 })
    {
      const Image in = image_with (4, 6, 3, [] (int, int y, int) { return 10 + y * 30; });
      const PassResult r = run_pass (in, correction (mode, 0, 0, 0, 0, 0, -10));
      for (int y = 0; y < 6; y++)
        EXPECT_EQ (r.out.at (1, y)[0], 10 + 5 * 30) << "mode " << mode << " row " << y;
      // The recorded requests are checked as well, since a stray read past the end need not show
      // in the pixels.
      for (const auto &q : r.reads)
        EXPECT_LT (q.y, 6);
    }
}
