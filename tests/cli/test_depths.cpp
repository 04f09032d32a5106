// SPDX-License-Identifier: GPL-3.0-or-later
// 16-bit and floating-point files: read and written at their own depth,
// every bit kept where nothing moves, corrected as the engine corrects
// them, and converted only when --depth asks.
#include "cli_support.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>

#include "cli_exiv2.h"

using namespace clitest;

namespace {

// Smooth content with edges, in the full range of the type; float samples
// also above 1, below 0, and (when `specials`) NaN and infinities.
template <typename T>
prisel::ImageT<T>
deep_pattern (int w, int h, int bpp, bool specials = false)
{
  // Sample type T decides the range: the checks on 16-bit files use std::uint16_t and those on
  // floating-point files float. The content depends on nothing but the position and channel, so
  // two calls with the same arguments give equal images.
  prisel::ImageT<T> img (w, h, bpp);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int k = 0; k < bpp; k++)
        {
          // The sine term stays within 0.05 to 0.95 and the 9 by 7 checkerboard adds or takes
          // 0.04, so v lies in 0.01 to 0.99. For 16 bits that is at most about 64880, and the
          // integer cast below cannot overflow.
          const double v = 0.5 + 0.45 * std::sin (x * 0.37 + y * 0.21 + k) + ((x / 9 + y / 7) % 2 ? 0.04 : -0.04);
          T &s = img.at (x, y)[k];
          if constexpr (std::is_same_v<T, float>)
            {
              // With v from 0.01 to 0.99 this gives about -0.97 to 1.97, so a step that clamps
              // float samples to 0..1 changes the picture and is caught.
              s = static_cast<float> (v * 3.0 - 1.0); // -1 to 2
              // The condition leaves k out, so all channels of a chosen pixel are special. Pixel
              // (0, 0) gets NaN, (41, 0) plus infinity as 41 is odd and not a multiple of 3, and
              // (32, 3) minus infinity. Integer types never reach this and ignore `specials`.
              if (specials && (x + 3 * y) % 41 == 0)
                s = (x + y) % 3 == 0 ? std::numeric_limits<float>::quiet_NaN ()
                                     : (x % 2 ? std::numeric_limits<float>::infinity () : -std::numeric_limits<float>::infinity ());
            }
          else
            s = static_cast<T> (std::lround (v * std::numeric_limits<T>::max ()));
        }
  return img;
}

// The engine's side of kMovingArgs: both must hold the same four amounts, or every test that
// compares the program with engine_result() fails. Only the interpolation is left to the caller.
prisel::Correction
moving (int interpolation)
{
  prisel::Correction p = no_correction ();
  p.interpolation = interpolation;
  p.blue.lateral = 1.75;
  p.red.lateral = -1.25;
  p.blue.x = 0.5;
  p.red.y = -0.75;
  return p;
}

// Holds amounts only; each test copies the list and appends its own interpolation, region, output
// and input.
const std::vector<std::string> kMovingArgs = { "--blue", "1.75", "--red", "-1.25", "--x-blue", "0.5", "--y-red", "-0.75" };

// Gives the word that --interpolation takes. Anything other than the NONE and LINEAR constants
// comes out as "cubic", so a new mode needs its own branch here.
const char *
mode_name (int m)
{
  return m == PRISEL_INTERP_NONE ? "none" : m == PRISEL_INTERP_LINEAR ? "linear" : "cubic";
}

// One input written by the test and one output made by the program. Both names are relative to the
// test's own folder: the program gets them bare, the helpers get them through path().
struct DeepCase
{
  const char *name;
  const char *in, *out;
  int bpp;
  const char *compression; // of the input, or null
};

// GoogleTest finds this by argument-dependent lookup and prints the case by its name; without it a
// failure would show the raw bytes of the struct.
void
PrintTo (const DeepCase &c, std::ostream *os)
{
  *os << c.name;
}

template <typename T>
void
write_deep (const std::string &path, const prisel::ImageT<T> &img, const char *compression)
{
  OIIO::ImageSpec a;
  // A null compression leaves the spec without the attribute, which is how the PNG rows are
  // written.
  if (compression)
    a.attribute ("compression", compression);
  write_image (path, img, &a);
}

// The test bodies are members of a template, so one text serves both sample types; the TEST_P
// lines further down only call them.
template <typename T>
class Deep : public TempDirTest, public ::testing::WithParamInterface<DeepCase>
{
protected:
  // All amounts zero: the file written holds every input sample, bit for
  // bit (NaN and infinities too).
  void zero_is_identity ()
  {
    const DeepCase &c = GetParam ();
    const prisel::ImageT<T> img = deep_pattern<T> (67, 45, c.bpp, true);
    write_deep (path (c.in), img, c.compression);
    // The input is read back before the program runs. If the file did not hold the samples
    // exactly, the comparison below would blame the program for a loss that happened while the
    // fixture was written.
    ASSERT_TRUE (same_pixels (read_image_as<T> (path (c.in)), img)) << "the fixture";
    for (const char *mode : { "none", "cubic" })
      {
        const RunResult r = run ({ "--interpolation", mode, "-o", c.out, c.in });
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_EQ (r.err, "");
        // The sample type stored in the file is checked as well as the samples, so an output at
        // another depth is reported as such.
        EXPECT_EQ (format_of (path (c.out)).format, sample_type<T> ()) << mode;
        EXPECT_TRUE (same_pixels (read_image_as<T> (path (c.out)), img)) << mode;
      }
  }

  // Amounts that move red and blue: the engine's samples at this depth.
  void equals_the_engine ()
  {
    const DeepCase &c = GetParam ();
    // `specials` keeps its default of false, so every float sample that is interpolated here is
    // finite.
    const prisel::ImageT<T> img = deep_pattern<T> (67, 45, c.bpp);
    write_deep (path (c.in), img, c.compression);
    for (int mode : { PRISEL_INTERP_NONE, PRISEL_INTERP_LINEAR, PRISEL_INTERP_CUBIC })
      {
        std::vector<std::string> args = kMovingArgs;
        // --region takes x, y, width, height, while engine_result() takes x1, x2, y1, y2 with
        // exclusive ends: 3,2,60,40 becomes 3, 3 + 60 = 63, 2, 2 + 40 = 42. The region starts off
        // the corner and ends inside the 67 x 45 image, so pixels outside it are compared too.
        args.insert (args.end (), { "--interpolation", mode_name (mode), "--region", "3,2,60,40", "-o", c.out, c.in });
        const RunResult r = run (args);
        ASSERT_EQ (r.status, 0) << r.err;
        EXPECT_TRUE (same_pixels (read_image_as<T> (path (c.out)), engine_result (img, moving (mode), 3, 63, 2, 42)))
            << mode_name (mode);
      }
  }
};

using Deep16 = Deep<std::uint16_t>;
using DeepFloat = Deep<float>;

// TEST_P builds class names out of the fixture's name, so it cannot take Deep<std::uint16_t>
// itself; the aliases above give it a plain identifier.
TEST_P (Deep16, ZeroAmountsKeepEveryBit) { zero_is_identity (); }
TEST_P (Deep16, CorrectedAsTheEngineCorrects) { equals_the_engine (); }
TEST_P (DeepFloat, ZeroAmountsKeepEveryBit) { zero_is_identity (); }
TEST_P (DeepFloat, CorrectedAsTheEngineCorrects) { equals_the_engine (); }

// Two rows cross formats, PNG to TIFF and TIFF to PNG. The last argument makes the test names out
// of `name`, so within a table the names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P (
    Table, Deep16,
    ::testing::Values (DeepCase{ "PngRgb", "in.png", "out.png", 3, nullptr },
                       DeepCase{ "PngRgba", "in.png", "out.png", 4, nullptr },
                       DeepCase{ "PngToTiff", "in.png", "out.tif", 4, nullptr },
                       DeepCase{ "TiffRgbDeflate", "in.tif", "out.tif", 3, "zip" },
                       DeepCase{ "TiffRgbaNone", "in.tif", "out.tif", 4, "none" },
                       DeepCase{ "TiffRgbaLzwToPng", "in.tif", "out.png", 4, "lzw" }),
    [] (const ::testing::TestParamInfo<DeepCase> &info) { return std::string (info.param.name); });

// TIFF on both sides, since PNG cannot hold floating-point samples.
INSTANTIATE_TEST_SUITE_P (
    Table, DeepFloat,
    ::testing::Values (DeepCase{ "TiffRgbDeflate", "in.tif", "out.tif", 3, "zip" },
                       DeepCase{ "TiffRgbaDeflate", "in.tif", "out.tif", 4, "zip" },
                       DeepCase{ "TiffRgbaNone", "in.tif", "out.tif", 4, "none" },
                       DeepCase{ "TiffRgbLzw", "in.tif", "out.tif", 3, "lzw" }),
    [] (const ::testing::TestParamInfo<DeepCase> &info) { return std::string (info.param.name); });

// Large enough for strips decoded, made and encoded on several threads.
struct LargeDeepCase
{
  const char *name;
  bool floating;
  int bpp;
  // `planar` is TIFF's layout of the input: "contig" interleaves the channels of a pixel,
  // "separate" stores each channel in a plane of its own.
  const char *compression, *planar, *out;
  bool tiled;
  int jobs;
};

void
PrintTo (const LargeDeepCase &c, std::ostream *os)
{
  *os << c.name;
}

class LargeDeep : public TempDirTest, public ::testing::WithParamInterface<LargeDeepCase>
{
protected:
  // Writes the input in the case's layout, runs the program with the case's thread count and
  // compares with the engine. The expected image takes no thread count, so 1, 3 and 4 threads must
  // all give the same samples.
  template <typename T>
  void check ()
  {
    const LargeDeepCase &c = GetParam ();
    // 1500 x 1000 is 1.5 million pixels: 9 million bytes for 16-bit RGB and 24 million for float
    // RGBA.
    const prisel::ImageT<T> img = deep_pattern<T> (1500, 1000, c.bpp);
    OIIO::ImageSpec a;
    a.attribute ("compression", c.compression);
    a.attribute ("tiff:planarconfig", c.planar);
    // Tiles are set on the spec that the callback receives. Neither side is a multiple of 256:
    // 1500 needs 6 columns and 1000 needs 4 rows, so the last tiles on the right and at the bottom
    // are only partly filled.
    write_image (path ("in.tif"), img, &a, [&c] (OIIO::ImageSpec &s) {
      if (c.tiled)
        s.tile_width = s.tile_height = 256, s.tile_depth = 1;
    });
    std::vector<std::string> args = kMovingArgs;
    // The region 100,50,1300,900 ends at x 1400 and y 950, which are the bounds given to
    // engine_result() below. It leaves a border on each side that has to come through unchanged.
    args.insert (args.end (), { "--interpolation", "cubic", "--region", "100,50,1300,900", "-j", std::to_string (c.jobs),
                                "-o", c.out, "in.tif" });
    const RunResult r = run (args);
    ASSERT_EQ (r.status, 0) << r.err;
    EXPECT_TRUE (same_pixels (read_image_as<T> (path (c.out)),
                              engine_result (img, moving (PRISEL_INTERP_CUBIC), 100, 1400, 50, 950)));
  }
};

TEST_P (LargeDeep, EqualTheEngineAcrossThreads)
{
  // The sample type is a template argument and must be known at compile time, so the run-time flag
  // picks between two instances.
  if (GetParam ().floating)
    check<float> ();
  else
    check<std::uint16_t> ();
}

INSTANTIATE_TEST_SUITE_P (
    Table, LargeDeep,
    ::testing::Values (LargeDeepCase{ "Tiff16None", false, 3, "none", "contig", "out.tif", false, 4 },
                       LargeDeepCase{ "Tiff16DeflateTiledRgba", false, 4, "zip", "contig", "out.tif", true, 4 },
                       LargeDeepCase{ "Tiff16ToPng", false, 4, "zip", "contig", "out.png", false, 3 },
                       LargeDeepCase{ "FloatDeflate", true, 3, "zip", "contig", "out.tif", false, 4 },
                       LargeDeepCase{ "FloatPlanarRgba", true, 4, "none", "separate", "out.tif", false, 3 },
                       LargeDeepCase{ "FloatOneThread", true, 4, "zip", "contig", "out.tif", true, 1 }),
    [] (const ::testing::TestParamInfo<LargeDeepCase> &info) { return std::string (info.param.name); });

// A correction of a smooth 16-bit gradient keeps its fine steps: far more
// than 256 levels in the channels that move.
TEST_F (TempDirTest, SixteenBitGradientKeepsItsLevels)
{
  // The largest sample is 1199 * 54 + 14 = 64760, below 65535, so the ramp never wraps and each
  // channel starts with 1200 different levels.
  prisel::Image16 img (1200, 40, 3);
  for (int y = 0; y < img.height; y++)
    for (int x = 0; x < img.width; x++)
      for (int k = 0; k < 3; k++)
        img.at (x, y)[k] = static_cast<std::uint16_t> (x * 54 + k * 7);
  write_image (path ("in.png"), img);
  const RunResult r = run ({ "--blue", "1.3", "--red", "-0.9", "--interpolation", "linear", "-o", "out.png", "in.png" });
  ASSERT_EQ (r.status, 0) << r.err;
  const prisel::Image16 out = read_image_as<std::uint16_t> (path ("out.png"));
  // The lambda builds the same amounts as the command line but sets no interpolation, so the
  // comparison depends on no_correction() returning the linear mode asked for above.
  ASSERT_TRUE (same_pixels (out, engine_result (img, [] {
                 prisel::Correction p = no_correction ();
                 p.blue.lateral = 1.3;
                 p.red.lateral = -0.9;
                 return p;
               }(), 0, 1200, 0, 40)));
  // Only blue and red are given an amount, so channel 1 would say nothing here. Samples that had
  // passed through 8 bits could show at most 256 levels, while the ramp offers up to 1200.
  for (int k : { 0, 2 })
    {
      std::set<std::uint16_t> levels;
      for (int x = 0; x < out.width; x++)
        levels.insert (out.at (x, 20)[k]);
      EXPECT_GT (levels.size (), 1000u) << "channel " << k;
    }
}

// 257 is 65535 / 255, so the full range maps exactly: 0 stays 0, 128 becomes 32896 and 255 becomes
// 65535, with no rounding.
prisel::Image16
widened (const prisel::Image &img)
{
  prisel::Image16 w (img.width, img.height, img.bpp);
  for (std::size_t i = 0; i < img.pixels.size (); i++)
    w.pixels[i] = static_cast<std::uint16_t> (img.pixels[i] * 257);
  return w;
}

// Nearest samples move whole pixels: at 16 bits on an 8-bit image widened
// (times 257) they give the 8-bit result widened, whether the file is
// 16-bit or --depth 16 widens it.
TEST_F (TempDirTest, NearestOnAWidenedImageIsTheWidenedResult)
{
  const prisel::Image img = pattern (71, 53, 4, 9);
  write_image (path ("in8.png"), img);
  write_image (path ("in16.png"), widened (img));
  // The engine runs at 8 bits and its result is widened afterwards. This equals a 16-bit run only
  // because nearest sampling copies samples; an interpolating mode would round at different
  // places.
  const prisel::Image16 want = widened (engine_result (img, moving (PRISEL_INTERP_NONE), 0, 71, 0, 53));
  std::vector<std::string> args = kMovingArgs;
  // The list ends in a bare -o, so the output name must be the next thing appended, as the loop
  // does.
  args.insert (args.end (), { "--interpolation", "none", "-o" });
  for (const auto &[in, extra] : std::vector<std::pair<std::string, std::vector<std::string>>>{
           { "in16.png", {} }, { "in8.png", { "--depth", "16" } } })
    {
      std::vector<std::string> a = extra;
      a.insert (a.end (), args.begin (), args.end ());
      a.insert (a.end (), { "out.tif", in });
      const RunResult r = run (a);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_TRUE (same_pixels (read_image_as<std::uint16_t> (path ("out.tif")), want)) << in;
    }
}

// --depth converts as --help states; the correction runs at the deeper
// depth.
TEST_F (TempDirTest, DepthConvertsWithTheStatedRounding)
{
  // Samples that show the rounding.
  const std::vector<std::uint16_t> deep = { 0, 128, 129, 32767, 32768, 65407, 65408, 65535, 257, 1000, 50000, 65534 };
  const std::vector<float> flt = { -0.5f, 0.0f, 0.5f, 1.0f, 1.5f, std::numeric_limits<float>::quiet_NaN (),
                                   0.25f, 0.001f, 0.999f, std::numeric_limits<float>::infinity (), 2e-3f, 0.5019608f };
  prisel::Image16 i16 (4, 1, 3);
  // Replaces the whole pixel vector, so the list must hold exactly 4 * 1 * 3 = 12 samples; the
  // same goes for `flt`.
  i16.pixels = deep;
  prisel::ImageF iF (4, 1, 3);
  iF.pixels = flt;
  const prisel::Image i8 = pattern (4, 1, 3, 2);
  write_image (path ("d.tif"), i16);
  write_image (path ("f.tif"), iF);
  write_image (path ("e.png"), i8);

  // The element type of `want` sets the type that is read back and the format the file must have.
  // A failed ASSERT leaves only this lambda, so the later conversions are still checked.
  auto check = [&] (const std::string &in, const char *depth, const std::string &out, auto want) {
    const RunResult r = run ({ "--depth", depth, "-o", out, in });
    ASSERT_EQ (r.status, 0) << r.err;
    using T = typename decltype (want)::value_type;
    const prisel::ImageT<T> got = read_image_as<T> (path (out));
    EXPECT_EQ (format_of (path (out)).format, sample_type<T> ()) << in << " --depth " << depth;
    ASSERT_EQ (got.pixels.size (), want.size ());
    // memcmp compares the bits, so floats must match exactly. The unary plus prints 8-bit samples
    // as numbers, not as characters.
    for (std::size_t i = 0; i < want.size (); i++)
      EXPECT_EQ (std::memcmp (&got.pixels[i], &want[i], sizeof (T)), 0)
          << in << " --depth " << depth << " sample " << i << ": got " << +got.pixels[i] << ", want " << +want[i];
  };
  // Adding 32767 before the division rounds to nearest: 128 gives 65407 / 65535 = 0 and 129 gives
  // 65662 / 65535 = 1. The largest product, 65535 * 255, fits easily in 32 bits.
  std::vector<std::uint8_t> d8;
  for (std::uint16_t v : deep)
    d8.push_back (static_cast<std::uint8_t> ((v * 255u + 32767u) / 65535u));
  check ("d.tif", "8", "d8.png", d8);
  std::vector<float> dF;
  for (std::uint16_t v : deep)
    dF.push_back (static_cast<float> (v / 65535.0));
  check ("d.tif", "float", "dF.tif", dF);
  // Below 0 and NaN give 0, above 1 and infinity give 65535, and the rest rounds to nearest: 0.5 *
  // 65535 = 32767.5 becomes 32768 and 0.001 * 65535 = 65.5 becomes 66.
  check ("f.tif", "16", "f16.png", std::vector<std::uint16_t>{ 0, 0, 32768, 65535, 65535, 0, 16384, 66, 65469, 65535, 131, 32896 });
  // The same samples scaled by 255: 0.5 gives 127.5 and so 128, 0.001 gives 0.255 and so 0, 0.002
  // gives 0.51 and so 1.
  check ("f.tif", "8", "f8.png", std::vector<std::uint8_t>{ 0, 0, 128, 255, 255, 0, 64, 0, 255, 255, 1, 128 });
  std::vector<std::uint16_t> e16;
  std::vector<float> eF;
  for (std::uint8_t v : i8.pixels)
    {
      e16.push_back (static_cast<std::uint16_t> (v * 257));
      eF.push_back (static_cast<float> (v / 255.0));
    }
  check ("e.png", "16", "e16.tif", e16);
  check ("e.png", "float", "eF.tif", eF);
  check ("e.png", "8", "e8.png", i8.pixels);

  // To JPEG only with --depth 8, which gives the 8-bit samples.
  const RunResult refused = run ({ "-o", "d.jpg", "d.tif" });
  EXPECT_EQ (refused.status, 1);
  const RunResult jpeg = run ({ "--depth", "8", "-o", "d.jpg", "d.tif" });
  EXPECT_EQ (jpeg.status, 0) << jpeg.err;
  EXPECT_EQ (format_of (path ("d.jpg")).format, OIIO::TypeDesc::UINT8);
}

// Narrowed after the correction, not before: 16-bit in, 8-bit out is the
// 16-bit result rounded.
TEST_F (TempDirTest, NarrowingFollowsTheCorrection)
{
  const prisel::Image16 img = deep_pattern<std::uint16_t> (67, 45, 3);
  write_image (path ("in.tif"), img);
  std::vector<std::string> args = kMovingArgs;
  args.insert (args.end (), { "--interpolation", "cubic", "--depth", "8", "-o", "out.png", "in.tif" });
  const RunResult r = run (args);
  ASSERT_EQ (r.status, 0) << r.err;
  // The reference is corrected at 16 bits and rounded once at the end. Narrowing first would feed
  // already rounded samples to the cubic filter and could end a step away.
  const prisel::Image16 corrected = engine_result (img, moving (PRISEL_INTERP_CUBIC), 0, 67, 0, 45);
  prisel::Image want (67, 45, 3);
  for (std::size_t i = 0; i < want.pixels.size (); i++)
    want.pixels[i] = static_cast<std::uint8_t> ((corrected.pixels[i] * 255u + 32767u) / 65535u);
  EXPECT_TRUE (same_pixels (read_image (path ("out.png")), want));
}

// The pixel limit counts pixels, whatever their depth.
TEST_F (TempDirTest, PixelLimitCountsPixelsAtEveryDepth)
{
  // 100 x 80 is 8000 pixels, so the limits 7999 and 8000 test both sides and show that the limit
  // itself is allowed. A count of samples would be 32000 and would refuse the second run as well.
  write_image (path ("a.png"), deep_pattern<std::uint16_t> (100, 80, 4));
  write_image (path ("b.tif"), deep_pattern<float> (100, 80, 4));
  for (const char *in : { "a.png", "b.tif" })
    {
      const RunResult over = run ({ "--max-pixels", "7999", "-o", "out.tif", in });
      EXPECT_EQ (over.status, 1) << in;
      EXPECT_EQ (over.err, std::string ("prisel-cli: ") + in
                               + ": 100 x 80 pixels is more than the limit of 7999 pixels; --max-pixels raises it\n");
      EXPECT_EQ (run ({ "--max-pixels", "8000", "-o", "out.tif", in }).status, 0) << in;
    }
}

// Metadata is carried at every depth as at 8 bits.
TEST_F (TempDirTest, DeepFilesCarryTheirMetadata)
{
  write_image (path ("in.png"), deep_pattern<std::uint16_t> (40, 30, 3));
  {
    // Exiv2 adds the tags to the PNG that is already on disk. The block ends before the program
    // runs, so the image object is gone by then.
    auto img = Exiv2::ImageFactory::open (path ("in.png"));
    img->readMetadata ();
    img->exifData ()["Exif.Image.Make"] = "Acme";
    img->exifData ()["Exif.Photo.LensModel"] = "Acme 24-70mm f/2.8";
    img->xmpData ()["Xmp.dc.creator"] = "A. Photographer";
    img->writeMetadata ();
  }
  // The runs are chained: the second reads the tags that the first one wrote, so a tag lost at
  // either step is missing from out.tif.
  ASSERT_EQ (run ({ "-o", "mid.tif", "in.png" }).status, 0);
  ASSERT_EQ (run ({ "--depth", "float", "-o", "out.tif", "mid.tif" }).status, 0);
  for (const char *f : { "mid.tif", "out.tif" })
    {
      auto img = Exiv2::ImageFactory::open (path (f));
      img->readMetadata ();
      // Exiv2's operator[] adds an empty entry for a key that is not there, so a lost tag shows up
      // as a failed comparison with an empty string.
      EXPECT_EQ (img->exifData ()["Exif.Image.Make"].toString (), "Acme") << f;
      EXPECT_EQ (img->exifData ()["Exif.Photo.LensModel"].toString (), "Acme 24-70mm f/2.8") << f;
      EXPECT_EQ (img->xmpData ()["Xmp.dc.creator"].toString (), "A. Photographer") << f;
    }
}

// The estimate of a 16-bit image widened from an 8-bit one is the 8-bit
// image's estimate.
TEST_F (TempDirTest, EstimateOfAWidenedImageIsThe8BitOne)
{
  const prisel::Image img = pattern (200, 150, 3, 4);
  write_image (path ("a.png"), img);
  write_image (path ("b.png"), widened (img));
  const RunResult r = run ({ "--estimate", "a.png", "b.png" });
  ASSERT_EQ (r.status, 0) << r.err;
  const auto cut = r.out.find ('\n');
  ASSERT_NE (cut, std::string::npos);
  // Skips the five characters of "a.png" and "b.png" and compares the rest of the two lines. With
  // `cut` at 45 the first piece is 5 to 44; the second line starts at 46, so its piece starts at
  // 51. Both names must keep the same length for these offsets to hold.
  EXPECT_EQ (r.out.substr (5, cut - 5), r.out.substr (cut + 6, cut - 5)) << r.out;
}

} // namespace
