// SPDX-License-Identifier: GPL-3.0-or-later
// The files prisel-cli writes hold exactly the engine's result for the
// decoded input and the same settings.
#include "cli_support.h"

#include <algorithm>
#include <filesystem>
#include <string>
#include <tuple>

using namespace clitest;

namespace {

struct Formats
{
  const char *in, *out;
  int bpp;
};

const Formats kFormats[] = {
  { "png", "png", 3 },
  { "tif", "tif", 4 },
  { "png", "tif", 4 },
  { "tif", "png", 3 },
};

// The amounts of every case: all six non-zero, with both signs.
prisel::Correction
amounts (int mode)
{
  prisel::Correction p = no_correction ();
  p.interpolation = mode;
  p.blue.lateral = 2.5;
  p.red.lateral = -1.75;
  p.blue.x = 0.5;
  p.red.x = -0.25;
  p.blue.y = -0.75;
  p.red.y = 0.4;
  return p;
}

std::vector<std::string>
amount_args (const prisel::Correction &p)
{
  return { "--blue", "2.5", "--red", "-1.75", "--x-blue", "0.5", "--x-red", "-0.25",
           "--y-blue", "-0.75", "--y-red", "0.4", "--interpolation", std::to_string (p.interpolation) };
}

using ResultCase = std::tuple<int /*mode*/, int /*formats*/, bool /*region*/, bool /*preview*/, int /*jobs*/>;

class Results : public TempDirTest, public ::testing::WithParamInterface<ResultCase>
{
};

TEST_P (Results, EqualTheEngineByteForByte)
{
  const auto [mode, fi, region, preview, jobs] = GetParam ();
  const Formats &f = kFormats[fi];
  const int W = 97, H = 61;
  const prisel::Image in = pattern (W, H, f.bpp, 7);
  const std::string in_name = std::string ("in.") + f.in, out_name = std::string ("out.") + f.out;
  write_image (path (in_name), in);

  prisel::Correction p = amounts (mode);
  std::vector<std::string> args = amount_args (p);
  int x1 = 0, x2 = W, y1 = 0, y2 = H;
  if (region)
    {
      // Off-centre, so that the geometry visibly comes from the whole image.
      args.insert (args.end (), { "--region", "60,10,30,40" });
      x1 = 60, x2 = 90, y1 = 10, y2 = 50;
    }
  if (preview)
    {
      args.insert (args.end (), { "--preview-saturation", "40" });
    }
  args.insert (args.end (), { "-j", std::to_string (jobs), "-o", out_name, in_name });

  const RunResult r = run (args);
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (r.out, "");
  const prisel::Image want
      = engine_result (in, p, x1, x2, y1, y2, preview ? prisel::Pass::preview : prisel::Pass::final, { 40 });
  EXPECT_TRUE (same_pixels (read_image (path (out_name)), want));
}

INSTANTIATE_TEST_SUITE_P (AllModes, Results,
                          ::testing::Combine (::testing::Values (0, 1, 2), ::testing::Values (0, 1, 2, 3),
                                              ::testing::Bool (), ::testing::Bool (), ::testing::Values (1, 3)));

// Large enough that the output is made and written in many runs and
// strips (several 8 MB strips uncompressed, dozens compressed, runs of a
// few megabytes for PNG and JPEG): every seam and the order of the runs
// show in the bytes.
struct LargeCase
{
  const char *name;
  const char *out;
  const char *compression; // of the TIFF input, kept by a TIFF output
  int bpp, jobs;
  bool region;
};

void
PrintTo (const LargeCase &c, std::ostream *os)
{
  *os << c.name;
}

class Large : public TempDirTest, public ::testing::WithParamInterface<LargeCase>
{
};

TEST_P (Large, EqualTheEngineAcrossRunsAndStrips)
{
  const LargeCase &c = GetParam ();
  const int W = 2100, H = 1400;
  const prisel::Image in = pattern (W, H, c.bpp, 8);
  OIIO::ImageSpec attrs;
  attrs.attribute ("compression", c.compression);
  write_image (path ("in.tif"), in, &attrs);

  const prisel::Correction p = amounts (PRISEL_INTERP_LINEAR);
  std::vector<std::string> args = amount_args (p);
  int x1 = 0, x2 = W, y1 = 0, y2 = H;
  if (c.region)
    {
      args.insert (args.end (), { "--region", "300,137,1500,1100" });
      x1 = 300, x2 = 1800, y1 = 137, y2 = 1237;
    }
  args.insert (args.end (), { "-j", std::to_string (c.jobs), "-o", c.out, "in.tif" });
  const RunResult r = run (args);
  ASSERT_EQ (r.status, 0) << r.err;
  prisel::Image want = engine_result (in, p, x1, x2, y1, y2);
  if (std::string (c.out) == "out.jpg")
    {
      // Lossy: the engine's result through OpenImageIO's JPEG encoder,
      // which has the same quality and subsampling.
      write_image (path ("want.jpg"), want);
      want = read_image (path ("want.jpg"));
    }
  EXPECT_TRUE (same_pixels (read_image (path (c.out)), want));
}

INSTANTIATE_TEST_SUITE_P (
    Table, Large,
    ::testing::Values (LargeCase{ "TiffUncompressed", "out.tif", "none", 3, 4, false },
                       LargeCase{ "TiffUncompressedOneThread", "out.tif", "none", 3, 1, true },
                       LargeCase{ "TiffDeflateRgba", "out.tif", "zip", 4, 4, true },
                       LargeCase{ "TiffDeflateRgbaOneThread", "out.tif", "zip", 4, 1, false },
                       LargeCase{ "TiffLzw", "out.tif", "lzw", 3, 3, false },
                       LargeCase{ "Png", "out.png", "zip", 3, 4, true },
                       LargeCase{ "Jpeg", "out.jpg", "zip", 3, 4, false }),
    [] (const ::testing::TestParamInfo<LargeCase> &info) { return std::string (info.param.name); });

// JPEG decoding is lossy: the result is the engine's on the pixels decoded.
TEST_F (TempDirTest, JpegInputIsCorrectedAsDecoded)
{
  write_image (path ("in.jpg"), pattern (120, 80, 3, 3));
  const prisel::Image decoded = read_image (path ("in.jpg"));
  for (int mode : { 0, 1, 2 })
    {
      const prisel::Correction p = amounts (mode);
      std::vector<std::string> args = amount_args (p);
      args.insert (args.end (), { "-o", "out.png", "in.jpg" });
      const RunResult r = run (args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_TRUE (same_pixels (read_image (path ("out.png")), engine_result (decoded, p, 0, 120, 0, 80)))
          << "mode " << mode;
    }
}

// The same file from one thread and from many: the bands and the encoder's
// threads change nothing, not even the file's bytes.  The TIFF is tall
// enough for several compressed strips, encoded in parallel or one by one.
TEST_F (TempDirTest, ThreadCountChangesNoByte)
{
  write_image (path ("in.tif"), pattern (300, 1500, 4, 5));
  for (const char *ext : { ".png", ".tif" })
    {
      std::vector<std::vector<unsigned char>> files;
      for (const char *jobs : { "1", "2", "16" })
        {
          std::vector<std::string> args = amount_args (amounts (2));
          args.insert (args.end (), { "-j", jobs, "-o", std::string ("out") + jobs + ext, "in.tif" });
          const RunResult r = run (args);
          ASSERT_EQ (r.status, 0) << r.err;
          files.push_back (read_bytes (path (std::string ("out") + jobs + ext)));
        }
      EXPECT_EQ (files[0], files[1]) << ext;
      EXPECT_EQ (files[0], files[2]) << ext;
    }
}

// A JPEG is encoded in bands on several threads, one restart interval
// each: it decodes to exactly the pixels of the one written in one pass,
// whatever its subsampling, for sizes that are no multiple of the blocks.
class JpegBands : public TempDirTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P (JpegBands, DecodeAsOnePass)
{
  OIIO::ImageSpec attrs;
  attrs.attribute ("jpeg:subsampling", GetParam ());
  write_image (path ("in.jpg"), pattern (301, 1203, 3, 9), &attrs);
  std::vector<prisel::Image> decoded;
  for (const char *jobs : { "1", "3", "16" })
    {
      std::vector<std::string> args = amount_args (amounts (1));
      args.insert (args.end (), { "-j", jobs, "-o", std::string ("out") + jobs + ".jpg", "in.jpg" });
      const RunResult r = run (args);
      ASSERT_EQ (r.status, 0) << r.err;
      decoded.push_back (read_image (path (std::string ("out") + jobs + ".jpg")));
    }
  EXPECT_EQ (format_of (path ("out16.jpg")).get_string_attribute ("jpeg:subsampling"), GetParam ());
  EXPECT_TRUE (same_pixels (decoded[1], decoded[0]));
  EXPECT_TRUE (same_pixels (decoded[2], decoded[0]));
}

INSTANTIATE_TEST_SUITE_P (Subsampling, JpegBands, ::testing::Values ("4:2:0", "4:2:2", "4:4:4", "4:1:1"),
                          [] (const ::testing::TestParamInfo<const char *> &info) {
                            std::string s = info.param;
                            s.erase (std::remove (s.begin (), s.end (), ':'), s.end ());
                            return "S" + s;
                          });

TEST_F (TempDirTest, BatchIntoAFolderCorrectsEveryFile)
{
  ASSERT_TRUE (std::filesystem::create_directory (path ("out")));
  std::vector<prisel::Image> ins;
  const char *names[] = { "a.png", "b.tif", "c.png", "d.tif" };
  for (int i = 0; i < 4; i++)
    {
      ins.push_back (pattern (64 + i * 9, 40 + i * 5, i % 2 ? 4 : 3, 20 + i));
      write_image (path (names[i]), ins.back ());
    }
  const prisel::Correction p = amounts (1);
  std::vector<std::string> args = amount_args (p);
  args.insert (args.end (), { "-j", "3", "-o", "out", names[0], names[1], names[2], names[3] });
  const RunResult r = run (args);
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  for (int i = 0; i < 4; i++)
    EXPECT_TRUE (same_pixels (read_image (path (std::string ("out/") + names[i])),
                              engine_result (ins[i], p, 0, ins[i].width, 0, ins[i].height)))
        << names[i];
}

// With every amount zero the output equals the input in every mode.
TEST_F (TempDirTest, ZeroAmountsKeepTheImage)
{
  const prisel::Image in = pattern (50, 33, 4, 9);
  write_image (path ("in.png"), in);
  for (const char *mode : { "none", "linear", "cubic" })
    {
      const RunResult r = run ({ "--interpolation", mode, "-o", "out.png", "in.png" });
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_TRUE (same_pixels (read_image (path ("out.png")), in)) << mode;
    }
}

TEST_F (TempDirTest, HelpAndVersionGoToStdout)
{
  const RunResult help = run ({ "--help" });
  EXPECT_EQ (help.status, 0);
  EXPECT_NE (help.out.find ("Usage: prisel-cli [options] INPUT..."), std::string::npos);
  EXPECT_EQ (help.err, "");
  const RunResult version = run ({ "--version" });
  EXPECT_EQ (version.status, 0);
  EXPECT_EQ (version.out.rfind ("prisel-cli ", 0), 0u);
}

} // namespace
