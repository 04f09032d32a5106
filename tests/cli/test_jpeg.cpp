// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG specifics: a damaged or cut file is told about, and the quality a
// JPEG is written at (the input's, or --quality).
#include "cli_support.h"

#include <array>
#include <cstdio>
#include <fstream>

#include <jpeglib.h>

using namespace clitest;

namespace {

using Tables = std::array<unsigned, 128>; // luma then chroma, in natural order

// The tables libjpeg writes at `quality`.
Tables
tables_at (int quality)
{
  jpeg_compress_struct c{};
  jpeg_error_mgr e;
  c.err = jpeg_std_error (&e);
  jpeg_create_compress (&c);
  c.in_color_space = JCS_RGB;
  c.input_components = 3;
  jpeg_set_defaults (&c);
  jpeg_set_quality (&c, quality, TRUE);
  Tables t{};
  for (int i = 0; i < 64; i++)
    {
      t[i] = c.quant_tbl_ptrs[0]->quantval[i];
      t[64 + i] = c.quant_tbl_ptrs[1]->quantval[i];
    }
  jpeg_destroy_compress (&c);
  return t;
}

// f (header) on a JPEG file's header, as libjpeg reads it.
template <typename F>
void
with_header (const std::string &path, F f)
{
  std::FILE *file = std::fopen (path.c_str (), "rb");
  if (!file)
    {
      ADD_FAILURE () << "cannot open " << path;
      return;
    }
  jpeg_decompress_struct d{};
  jpeg_error_mgr e;
  d.err = jpeg_std_error (&e);
  jpeg_create_decompress (&d);
  jpeg_stdio_src (&d, file);
  jpeg_read_header (&d, TRUE);
  f (d);
  jpeg_destroy_decompress (&d);
  std::fclose (file);
}

// The tables of a JPEG file's luma and first chroma component.
Tables
tables_of (const std::string &path)
{
  Tables t{};
  with_header (path, [&] (const jpeg_decompress_struct &d) {
    for (int k = 0; k < 2; k++)
      {
        const JQUANT_TBL *q = d.quant_tbl_ptrs[d.comp_info[k].quant_tbl_no];
        for (int i = 0; i < 64; i++)
          t[64 * k + i] = q->quantval[i];
      }
  });
  return t;
}

// The quality of libjpeg's tables that a file's tables are, or 0.
int
quality_of (const std::string &path)
{
  const Tables t = tables_of (path);
  for (int q = 1; q <= 100; q++)
    if (tables_at (q) == t)
      return q;
  return 0;
}

void
write_jpeg (const std::string &path, const prisel::Image &img, int quality)
{
  OIIO::ImageSpec a;
  a.attribute ("CompressionQuality", quality);
  write_image (path, img, &a);
  ASSERT_EQ (quality_of (path), quality) << "the fixture's own quality";
}

class Qualities : public TempDirTest, public ::testing::WithParamInterface<int>
{
};

// A JPEG from a JPEG is written at the input's quality, estimated from its
// tables: the same tables come back.
TEST_P (Qualities, JpegFromJpegKeepsTheInputQuality)
{
  const int q = GetParam ();
  write_jpeg (path ("in.jpg"), pattern (96, 64, 3, 3), q);
  const RunResult r = run ({ "--red", "1", "-o", "out.jpg", "in.jpg" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (quality_of (path ("out.jpg")), q);
}

INSTANTIATE_TEST_SUITE_P (Table, Qualities, ::testing::Values (15, 50, 75, 85, 92, 100));

// Tables of another maker's scaling: the nearest quality is taken.
TEST_F (TempDirTest, NonStandardTablesGetTheNearestQuality)
{
  write_jpeg (path ("in.jpg"), pattern (96, 64, 3, 4), 85);
  // Every entry of the q=85 tables one step finer, as if rounded otherwise.
  std::vector<unsigned char> f = read_bytes (path ("in.jpg"));
  for (std::size_t at = 2; at + 4 <= f.size ();)
    {
      const std::size_t len = (f[at + 2] << 8) | f[at + 3];
      if (f[at + 1] == 0xDB)
        for (std::size_t i = at + 4; i < at + 2 + len; i += 65)
          for (std::size_t k = 1; k <= 64; k++)
            if (f[i + k] > 1)
              f[i + k]--;
      if (f[at + 1] == 0xDA)
        break;
      at += 2 + len;
    }
  std::ofstream (path ("in.jpg"), std::ios::binary).write (reinterpret_cast<const char *> (f.data ()), f.size ());
  const RunResult r = run ({ "-o", "out.jpg", "in.jpg" });
  ASSERT_EQ (r.status, 0) << r.err;
  const int got = quality_of (path ("out.jpg"));
  EXPECT_GE (got, 85);
  EXPECT_LE (got, 86);
}

TEST_F (TempDirTest, QualityOptionAndTheDefaultFromOtherFormats)
{
  const prisel::Image img = pattern (96, 64, 3, 5);
  write_jpeg (path ("in.jpg"), img, 85);
  write_image (path ("in.png"), img);
  for (const auto &[args, want] : std::vector<std::pair<std::vector<std::string>, int>>{
           { { "--quality", "60", "-o", "a.jpg", "in.jpg" }, 60 },
           { { "--quality", "60", "-o", "b.jpg", "in.png" }, 60 },
           { { "-o", "c.jpg", "in.png" }, 98 },
       })
    {
      const RunResult r = run (args);
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (quality_of (path (args[args.size () - 2])), want) << args[args.size () - 2];
    }
}

// Sampling factors of the three components: (h, v) each.
using Sampling = std::array<std::array<int, 2>, 3>;

// Writes `img` (RGB) as a JPEG with these sampling factors.
void
write_sampled_jpeg (const std::string &path, const prisel::Image &img, const Sampling &s)
{
  std::FILE *f = std::fopen (path.c_str (), "wb");
  ASSERT_TRUE (f) << path;
  jpeg_compress_struct c{};
  jpeg_error_mgr e;
  c.err = jpeg_std_error (&e);
  jpeg_create_compress (&c);
  jpeg_stdio_dest (&c, f);
  c.image_width = static_cast<JDIMENSION> (img.width);
  c.image_height = static_cast<JDIMENSION> (img.height);
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults (&c);
  for (int k = 0; k < 3; k++)
    {
      c.comp_info[k].h_samp_factor = s[k][0];
      c.comp_info[k].v_samp_factor = s[k][1];
    }
  jpeg_start_compress (&c, TRUE);
  for (int y = 0; y < img.height; y++)
    {
      JSAMPROW row = const_cast<JSAMPROW> (img.row (y));
      jpeg_write_scanlines (&c, &row, 1);
    }
  jpeg_finish_compress (&c);
  jpeg_destroy_compress (&c);
  std::fclose (f);
}

Sampling
sampling_of (const std::string &path)
{
  Sampling s{};
  with_header (path, [&] (const jpeg_decompress_struct &d) {
    for (int k = 0; k < 3 && k < d.num_components; k++)
      s[k] = { d.comp_info[k].h_samp_factor, d.comp_info[k].v_samp_factor };
  });
  return s;
}

// The colour's resolution is the luma's factors over the chroma's, however
// the file spells them (2 x 1 in every component is full resolution): a
// JPEG keeps it, and the estimator is told it.
TEST_F (TempDirTest, JpegKeepsItsChromaResolution)
{
  const prisel::Image img = pattern (96, 64, 3, 7);
  const struct
  {
    Sampling in, out;
    const char *chroma;
  } cases[] = {
    { { { { 1, 1 }, { 1, 1 }, { 1, 1 } } }, { { { 1, 1 }, { 1, 1 }, { 1, 1 } } }, "4:4:4" },
    { { { { 2, 1 }, { 2, 1 }, { 2, 1 } } }, { { { 1, 1 }, { 1, 1 }, { 1, 1 } } }, "4:4:4" },
    { { { { 2, 2 }, { 1, 1 }, { 1, 1 } } }, { { { 2, 2 }, { 1, 1 }, { 1, 1 } } }, "4:2:0" },
    { { { { 2, 1 }, { 1, 1 }, { 1, 1 } } }, { { { 2, 1 }, { 1, 1 }, { 1, 1 } } }, "4:2:2" },
    { { { { 4, 1 }, { 2, 1 }, { 2, 1 } } }, { { { 2, 1 }, { 1, 1 }, { 1, 1 } } }, "4:2:2" },
    { { { { 2, 2 }, { 2, 1 }, { 2, 1 } } }, { { { 1, 2 }, { 1, 1 }, { 1, 1 } } }, "4:4:0" },
  };
  for (const auto &c : cases)
    {
      const std::string name = std::to_string (c.in[0][0]) + "x" + std::to_string (c.in[0][1]) + ","
                               + std::to_string (c.in[1][0]) + "x" + std::to_string (c.in[1][1]);
      write_sampled_jpeg (path ("in.jpg"), img, c.in);
      ASSERT_EQ (sampling_of (path ("in.jpg")), c.in) << "the fixture's own sampling";
      const RunResult r = run ({ "--red", "1", "-o", "out.jpg", "in.jpg" });
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (sampling_of (path ("out.jpg")), c.out) << name;
      const RunResult e = run ({ "--estimate", "--json", "in.jpg" });
      ASSERT_EQ (e.status, 0) << e.err;
      EXPECT_NE (e.out.find (std::string ("\"chroma\": \"") + c.chroma + "\""), std::string::npos)
          << name << ": " << e.out;
    }
}

// A cut JPEG: one warning line naming the file, as djpeg gives, and what
// was decoded is written.
TEST_F (TempDirTest, CutJpegIsWrittenWithAWarning)
{
  const prisel::Image img = pattern (160, 120, 3, 6);
  write_jpeg (path ("whole.jpg"), img, 90);
  const prisel::Image whole = read_image (path ("whole.jpg"));
  const std::vector<unsigned char> bytes = read_bytes (path ("whole.jpg"));
  std::ofstream (path ("cut.jpg"), std::ios::binary)
      .write (reinterpret_cast<const char *> (bytes.data ()), static_cast<std::streamsize> (bytes.size () / 2));

  const RunResult r = run ({ "-o", "out.png", "cut.jpg" });
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "prisel-cli: cut.jpg: warning: Premature end of JPEG file; the image is used as far as it "
                    "decodes\n");
  const prisel::Image out = read_image (path ("out.png"));
  ASSERT_EQ (out.height, 120);
  // The first rows of 16 were decoded before the cut, as in the whole file.
  for (int y = 0; y < 16; y++)
    EXPECT_EQ (std::vector<std::uint8_t> (out.row (y), out.row (y) + out.stride ()),
               std::vector<std::uint8_t> (whole.row (y), whole.row (y) + whole.stride ()))
        << "row " << y;

  // A whole file: no word.
  const RunResult quiet = run ({ "-o", "out2.png", "whole.jpg" });
  EXPECT_EQ (quiet.status, 0);
  EXPECT_EQ (quiet.err, "");
}

} // namespace
