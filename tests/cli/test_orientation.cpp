// SPDX-License-Identifier: GPL-3.0-or-later
// EXIF orientation: the amounts apply in the order the pixels are stored
// (the sensor's, one setting for portrait and landscape shots of a lens);
// with --as-displayed, in the orientation the image is shown in, as GIMP
// shows it once it has turned it on import.
#include "cli_support.h"

#include <map>
#include <sstream>

#include "prisel_synth.h"

using namespace clitest;

namespace {

// Turns of a whole image, each its own simple loop.
prisel::Image
mirrored (const prisel::Image &in) // left to right
{
  prisel::Image out (in.width, in.height, in.bpp);
  for (int y = 0; y < in.height; y++)
    for (int x = 0; x < in.width; x++)
      std::copy (in.at (x, y), in.at (x, y) + in.bpp, out.at (in.width - 1 - x, y));
  return out;
}

prisel::Image
transposed (const prisel::Image &in) // about the diagonal from the top left
{
  prisel::Image out (in.height, in.width, in.bpp);
  for (int y = 0; y < in.height; y++)
    for (int x = 0; x < in.width; x++)
      std::copy (in.at (x, y), in.at (x, y) + in.bpp, out.at (y, x));
  return out;
}

prisel::Image
clockwise (const prisel::Image &in) // a quarter turn
{
  return mirrored (transposed (in));
}

prisel::Image
half_turned (const prisel::Image &in)
{
  return clockwise (clockwise (in));
}

// What a viewer shows of an image stored under orientation o, by the
// EXIF definitions: 2 mirrored, 3 turned half way, 4 upside down, 5
// transposed, 6 turned clockwise, 7 transposed the other way, 8 turned
// anticlockwise.
prisel::Image
displayed (const prisel::Image &stored, int o)
{
  switch (o)
    {
    case 2: return mirrored (stored);
    case 3: return half_turned (stored);
    case 4: return mirrored (half_turned (stored));
    case 5: return transposed (stored);
    case 6: return clockwise (stored);
    case 7: return half_turned (transposed (stored));
    case 8: return half_turned (clockwise (stored));
    default: return stored;
    }
}

// The inverse: the stored image of one displayed under orientation o.
prisel::Image
stored_from (const prisel::Image &shown, int o)
{
  switch (o)
    {
    case 6: return displayed (shown, 8);
    case 8: return displayed (shown, 6);
    default: return displayed (shown, o); // its own inverse
    }
}

void
write_oriented (const std::string &path, const prisel::Image &img, int orientation)
{
  OIIO::ImageSpec attributes;
  attributes.attribute ("Orientation", orientation);
  write_image (path, img, &attributes);
}

class AsDisplayed : public TempDirTest, public ::testing::WithParamInterface<int>
{
};

// The same pixels as correcting the image as GIMP shows it: turned,
// corrected, and turned back (the file keeps its orientation tag).
TEST_P (AsDisplayed, CorrectsTheImageAsItIsShown)
{
  const int o = GetParam ();
  const prisel::Image stored = pattern (61, 40, 3, static_cast<std::uint32_t> (o));
  write_oriented (path ("in.tif"), stored, o);
  const RunResult r = run ({ "--as-displayed", "--blue", "1.5", "--red", "-1", "--x-red", "0.7", "--y-blue", "-0.4",
                             "--interpolation", "cubic", "--region", "3,5,30,20", "-o", "out.tif", "in.tif" });
  ASSERT_EQ (r.status, 0) << r.err;
  prisel::Correction p = no_correction ();
  p.blue.lateral = 1.5, p.red.lateral = -1, p.red.x = 0.7, p.blue.y = -0.4, p.interpolation = PRISEL_INTERP_CUBIC;
  const prisel::Image shown = displayed (stored, o);
  EXPECT_TRUE (same_pixels (read_image (path ("out.tif")), stored_from (engine_result (shown, p, 3, 33, 5, 25), o)));
  EXPECT_EQ (format_of (path ("out.tif")).get_int_attribute ("Orientation"), o);
}

INSTANTIATE_TEST_SUITE_P (Orientations, AsDisplayed, ::testing::Range (1, 9));

// Without --as-displayed the amounts are the stored image's whatever its
// orientation; with it, a shift to the right of an image turned clockwise
// for showing is a shift up in its stored order.
TEST_F (TempDirTest, ShiftsFollowTheFrameTheyAreGivenIn)
{
  const prisel::Image stored = pattern (40, 30, 3, 9);
  write_oriented (path ("in.tif"), stored, 6);
  prisel::Correction right = no_correction (), up = no_correction ();
  right.blue.x = 2, right.interpolation = PRISEL_INTERP_NONE;
  up.blue.y = -2, up.interpolation = PRISEL_INTERP_NONE;
  const RunResult plain = run ({ "--x-blue", "2", "--interpolation", "none", "-o", "stored.tif", "in.tif" });
  ASSERT_EQ (plain.status, 0) << plain.err;
  EXPECT_TRUE (same_pixels (read_image (path ("stored.tif")), engine_result (stored, right, 0, 40, 0, 30)));
  const RunResult shown
      = run ({ "--as-displayed", "--x-blue", "2", "--interpolation", "none", "-o", "shown.tif", "in.tif" });
  ASSERT_EQ (shown.status, 0) << shown.err;
  EXPECT_TRUE (same_pixels (read_image (path ("shown.tif")), engine_result (stored, up, 0, 40, 0, 30)));
}

// --estimate measures in the frame the amounts are given in: the shift to
// the right that corrects the stored image is one down in the image shown
// turned clockwise.  (The chart is drawn with the fringes that these
// amounts correct.)
TEST_F (TempDirTest, EstimateIsInTheFrameAsked)
{
  prisel::Correction fringe = no_correction ();
  fringe.blue.x = 0.8, fringe.red.x = -0.6;
  prisel::synth::ChartOptions co;
  co.cell = 24;
  co.blur = 0.7;
  write_oriented (path ("in.tif"), prisel::synth::render_chart (360, 240, fringe, co), 6);
  auto amounts = [this] (std::vector<std::string> args) {
    args.insert (args.end (), { "--estimate", "in.tif" });
    const RunResult r = run (args);
    EXPECT_EQ (r.status, 0) << r.err;
    std::map<std::string, double> a;
    std::istringstream in (r.out.substr (r.out.find (": ") + 2));
    std::string name;
    double v;
    while (in >> name >> v && name.rfind ("--", 0) == 0)
      a[name.substr (2)] = v;
    return a;
  };
  auto stored = amounts ({}), shown = amounts ({ "--as-displayed" });
  EXPECT_NEAR (stored["x-blue"], 0.8, 0.05);
  EXPECT_NEAR (stored["x-red"], -0.6, 0.05);
  EXPECT_NEAR (stored["y-blue"], 0, 0.05);
  EXPECT_NEAR (shown["y-blue"], 0.8, 0.05);
  EXPECT_NEAR (shown["y-red"], -0.6, 0.05);
  EXPECT_NEAR (shown["x-blue"], 0, 0.05);
}

} // namespace
