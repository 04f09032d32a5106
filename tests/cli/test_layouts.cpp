// SPDX-License-Identifier: GPL-3.0-or-later
// Every way the three formats store 8-bit colour is read as OpenImageIO
// reads it, and an output of the input's format keeps the input's way of
// storing (compression, chroma subsampling, kind of alpha).
#include "cli_support.h"

#include <png.h>
#include <tiffio.h>

#include <functional>

using namespace clitest;

namespace {

// The correction that kAmountArgs spells as options. The tests run the program with the one and
// the engine with the other, so a value changed here must be changed there too. It is built once,
// on the first call.
const prisel::Correction &
amounts ()
{
  static const prisel::Correction p = [] {
    prisel::Correction q = no_correction ();
    q.interpolation = PRISEL_INTERP_CUBIC;
    q.blue.lateral = 1.5;
    q.red.lateral = -2;
    q.red.x = 0.5;
    q.blue.y = -0.75;
    return q;
  }();
  return p;
}

const std::vector<std::string> kAmountArgs = { "--interpolation", "cubic", "--blue", "1.5", "--red",
                                               "-2", "--x-red", "0.5", "--y-blue", "-0.75" };

// A PNG written by libpng itself, in the layouts OpenImageIO does not
// write: palette (with or without transparency), RGB with one transparent
// colour, interlaced.
void
write_png_direct (const std::string &path, int w, int h, int color, bool interlaced, bool trns)
{
  std::FILE *f = std::fopen (path.c_str (), "wb");
  // A fatal assertion needs a function returning void and leaves only this function, not the test
  // that called it.
  ASSERT_NE (f, nullptr);
  png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct (png);
  png_init_io (png, f);
  png_set_IHDR (png, info, w, h, 8, color, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  const int channels = color == PNG_COLOR_TYPE_PALETTE ? 1 : color == PNG_COLOR_TYPE_RGB ? 3 : 4;
  std::vector<png_color> palette (256);
  std::vector<png_byte> alpha (256);
  for (int i = 0; i < 256; i++)
    {
      // The casts keep the low byte, so the ramps wrap: entry 100 is 188, 155, 116, and its alpha
      // below is 76. Neighbouring indices get clearly different colours, so an index taken for a
      // grey value cannot pass unnoticed.
      palette[i] = png_color{ static_cast<png_byte> (i * 7), static_cast<png_byte> (255 - i),
                              static_cast<png_byte> ((i * 37) & 255) };
      alpha[i] = static_cast<png_byte> ((i * 11) & 255);
    }
  // The tRNS chunk means two things: with a palette it holds one alpha per entry, with RGB a
  // single colour whose pixels are transparent. The two calls therefore fill different arguments.
  if (color == PNG_COLOR_TYPE_PALETTE)
    {
      png_set_PLTE (png, info, palette.data (), 256);
      if (trns)
        png_set_tRNS (png, info, alpha.data (), 256, nullptr);
    }
  else if (trns)
    {
      png_color_16 key{};
      key.red = 10, key.green = 110, key.blue = 210;
      png_set_tRNS (png, info, nullptr, 0, &key);
    }
  const prisel::Image content = pattern (w, h, 3, 21);
  std::vector<png_byte> px (static_cast<std::size_t> (w) * h * channels);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      {
        const std::uint8_t *s = content.at (x, y);
        png_byte *d = &px[(static_cast<std::size_t> (y) * w + x) * channels];
        // Folds the three channels into one palette index; the cast drops the bits above the byte.
        // For 10, 110, 210 this is 10 ^ 55 ^ 420 = 409, stored as 153. With 256 entries in the
        // palette every index is valid.
        if (channels == 1)
          d[0] = static_cast<png_byte> (s[0] ^ (s[1] >> 1) ^ (s[2] << 1));
        else
          for (int k = 0; k < 3; k++)
            d[k] = s[k];
      }
  // Every third pixel of the top row. The pattern alone need not contain the key colour, and then
  // the transparency would never be exercised.
  if (channels == 3 && trns)
    for (int x = 0; x < w; x += 3) // some pixels of exactly the transparent colour
      {
        png_byte *d = &px[static_cast<std::size_t> (x) * 3];
        d[0] = 10, d[1] = 110, d[2] = 210;
      }
  // Pointers into px, one per row. libpng does not copy the rows, so both vectors must live until
  // png_write_png has returned.
  std::vector<png_bytep> rows (h);
  for (int y = 0; y < h; y++)
    rows[y] = &px[static_cast<std::size_t> (y) * w * channels];
  png_set_rows (png, info, rows.data ());
  // Writes the header, the image data and the end in one call, taking the rows from info. For an
  // interlaced file libpng makes the passes itself from the full rows.
  png_write_png (png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_destroy_write_struct (&png, &info);
  std::fclose (f);
}

// A palette TIFF written by libtiff.
void
write_palette_tiff (const std::string &path, int w, int h)
{
  TIFF *t = TIFFOpen (path.c_str (), "w");
  ASSERT_NE (t, nullptr);
  TIFFSetField (t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField (t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField (t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField (t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField (t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_PALETTE);
  TIFFSetField (t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField (t, TIFFTAG_ROWSPERSTRIP, 16);
  std::vector<uint16_t> r (256), g (256), b (256);
  for (int i = 0; i < 256; i++)
    {
      // A TIFF colour map holds 16-bit values; times 257 spreads a byte over that range, 255
      // becoming 65535.
      r[i] = static_cast<uint16_t> (i * 257);
      g[i] = static_cast<uint16_t> ((255 - i) * 257);
      b[i] = static_cast<uint16_t> (((i * 37) & 255) * 257);
    }
  TIFFSetField (t, TIFFTAG_COLORMAP, r.data (), g.data (), b.data ());
  // A single channel, written as it is: its bytes serve as indices into the colour map.
  const prisel::Image content = pattern (w, h, 1, 22);
  for (int y = 0; y < h; y++)
    TIFFWriteScanline (t, const_cast<std::uint8_t *> (content.row (y)), y, 0);
  TIFFClose (t);
}

// A JPEG-compressed YCbCr TIFF written by libtiff (OpenImageIO 2.5 writes
// such a request with Deflate instead).
void
write_jpeg_tiff (const std::string &path, int w, int h)
{
  TIFF *t = TIFFOpen (path.c_str (), "w");
  ASSERT_NE (t, nullptr);
  TIFFSetField (t, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField (t, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField (t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField (t, TIFFTAG_SAMPLESPERPIXEL, 3);
  TIFFSetField (t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // The compression has to be set before the two JPEG tags below, since libtiff knows them only
  // once the JPEG codec is chosen.
  TIFFSetField (t, TIFFTAG_COMPRESSION, COMPRESSION_JPEG);
  TIFFSetField (t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_YCBCR);
  TIFFSetField (t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB); // libtiff converts the RGB rows
  TIFFSetField (t, TIFFTAG_JPEGQUALITY, 90);
  // With libtiff's default chroma subsampling of 2 x 2 a JPEG block covers 16 rows, and the strip
  // height has to be a multiple of that. Only the last strip may be shorter.
  TIFFSetField (t, TIFFTAG_ROWSPERSTRIP, 16);
  const prisel::Image content = pattern (w, h, 3, 31);
  for (int y = 0; y < h; y++)
    ASSERT_EQ (TIFFWriteScanline (t, const_cast<std::uint8_t *> (content.row (y)), y, 0), 1);
  TIFFClose (t);
}

// Takes string values only. Attributes that are integers, such as jpeg:progressive, are set by
// hand in the cases that need them.
OIIO::ImageSpec
attrs (std::initializer_list<std::pair<const char *, const char *>> kv)
{
  OIIO::ImageSpec s;
  for (const auto &[k, v] : kv)
    s.attribute (k, v);
  return s;
}

// One way of storing an image: write makes the fixture at the path it is given, under the name in
// file. The name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
struct LayoutCase
{
  const char *name;
  const char *file;
  std::function<void (const std::string &)> write;
};

// GoogleTest finds this by argument lookup and prints the case's name where it would otherwise
// dump the bytes of the struct.
void
PrintTo (const LayoutCase &c, std::ostream *os)
{
  *os << c.name;
}

// With tiles of 64 x 32 the image takes 3 x 3 of them, the last ones filled for 22 columns and 13
// rows only. Strips of 16 rows leave 13 for the fifth.
constexpr int W = 150, H = 77; // partial tiles and strips at the edges

// Returns a writer for the case tables. Everything is captured by value, because the tests call it
// long after the temporaries in the table are gone. Without adjust an empty function is passed on.
auto
with (int bpp, OIIO::ImageSpec a, std::function<void (OIIO::ImageSpec &)> adjust = {})
{
  return [bpp, a, adjust] (const std::string &p) { write_image (p, pattern (W, H, bpp, 31), &a, adjust); };
}

// Given to with () as adjust; a tile width other than 0 is what makes OpenImageIO's spec a tiled
// one.
void
tiles (OIIO::ImageSpec &s)
{
  s.tile_width = 64;
  s.tile_height = 32;
  s.tile_depth = 1;
}

class Layouts : public TempDirTest, public ::testing::WithParamInterface<LayoutCase>
{
};

TEST_P (Layouts, ReadAsOpenImageIOReadsThem)
{
  const LayoutCase &c = GetParam ();
  c.write (path (c.file));
  // The reference starts from the file as decoded here, not from the pattern that was written. So
  // lossy fixtures, the JPEG ones, can be compared exactly too.
  const prisel::Image decoded = read_image (path (c.file));
  ASSERT_EQ (decoded.width, W);
  std::vector<std::string> args = kAmountArgs;
  // The output is a PNG for every layout, so the comparison depends on how the input was read and
  // not on how its storage is kept.
  args.insert (args.end (), { "-o", "out.png", c.file });
  const RunResult r = run (args);
  ASSERT_EQ (r.status, 0) << r.err;
  // None of these layouts is a reason for a warning.
  EXPECT_EQ (r.err, "");
  EXPECT_TRUE (same_pixels (read_image (path ("out.png")), engine_result (decoded, amounts (), 0, W, 0, H)));
}

INSTANTIATE_TEST_SUITE_P (
    Table, Layouts,
    ::testing::Values (
        LayoutCase{ "TiffTiled", "in.tif", with (3, attrs ({ { "compression", "zip" } }), tiles) },
        LayoutCase{ "TiffTiledRgba", "in.tif", with (4, attrs ({ { "compression", "lzw" } }), tiles) },
        LayoutCase{ "TiffPlanar", "in.tif", with (3, attrs ({ { "tiff:planarconfig", "separate" } })) },
        LayoutCase{ "TiffPlanarTiledRgba", "in.tif",
                    with (4, attrs ({ { "tiff:planarconfig", "separate" }, { "compression", "none" } }), tiles) },
        LayoutCase{ "TiffNone", "in.tif", with (3, attrs ({ { "compression", "none" } })) },
        LayoutCase{ "TiffPackbits", "in.tif", with (4, attrs ({ { "compression", "packbits" } })) },
        LayoutCase{ "TiffJpegYCbCr", "in.tif", [] (const std::string &p) { write_jpeg_tiff (p, W, H); } },
        LayoutCase{ "TiffPalette", "in.tif", [] (const std::string &p) { write_palette_tiff (p, W, H); } },
        LayoutCase{ "JpegProgressive", "in.jpg",
                    [] (const std::string &p) {
                      OIIO::ImageSpec a;
                      a.attribute ("jpeg:progressive", 1);
                      write_image (p, pattern (W, H, 3, 31), &a);
                    } },
        LayoutCase{ "PngPalette", "in.png",
                    [] (const std::string &p) { write_png_direct (p, W, H, PNG_COLOR_TYPE_PALETTE, false, false); } },
        LayoutCase{ "PngPaletteWithAlpha", "in.png",
                    [] (const std::string &p) { write_png_direct (p, W, H, PNG_COLOR_TYPE_PALETTE, false, true); } },
        LayoutCase{ "PngTransparentColour", "in.png",
                    [] (const std::string &p) { write_png_direct (p, W, H, PNG_COLOR_TYPE_RGB, false, true); } },
        LayoutCase{ "PngInterlaced", "in.png",
                    [] (const std::string &p) { write_png_direct (p, W, H, PNG_COLOR_TYPE_RGB, true, false); } }),
    [] (const ::testing::TestParamInfo<LayoutCase> &info) { return std::string (info.param.name); });

// ------------------------------------------------------ kept storage

// The zlib level range in the header of a PNG's first image data.
int
png_level_range (const std::vector<unsigned char> &file)
{
  // Walks the chunks after the 8 bytes of signature. Each has 4 bytes of length, 4 of type, the
  // data and 4 of checksum, hence the step of 12 + len. The bound keeps the second data byte, at +
  // 9, inside the file.
  for (std::size_t at = 8; at + 10 <= file.size ();)
    {
      const std::size_t len = (std::size_t (file[at]) << 24) | (file[at + 1] << 16) | (file[at + 2] << 8) | file[at + 3];
      // The image data starts with the two-byte zlib header, and the top two bits of its second
      // byte tell the level range: 0x01 gives 0, 0x9C gives 2, 0xDA gives 3. A file without image
      // data gives -1.
      if (std::memcmp (&file[at + 4], "IDAT", 4) == 0)
        return file[at + 9] >> 6;
      at += 12 + len;
    }
  return -1;
}

// An input, the output asked for, and what must hold of that output. The check runs only after the
// program has ended with status 0.
struct KeepCase
{
  const char *name;
  const char *in, *out;
  std::function<void (const std::string &)> write;
  std::function<void (const std::string &)> check; // of the output
};

void
PrintTo (const KeepCase &c, std::ostream *os)
{
  *os << c.name;
}

auto
attribute_is (const char *name, const std::string &want)
{
  return [name, want] (const std::string &p) {
    EXPECT_EQ (format_of (p).get_string_attribute (name), want) << name;
  };
}

// A missing attribute reads as 0, so associated alpha is also what a file without the attribute is
// taken for.
auto
unassociated_is (int want)
{
  return [want] (const std::string &p) {
    EXPECT_EQ (format_of (p).get_int_attribute ("tiff:UnassociatedAlpha", 0), want);
  };
}

// The header tells ranges, not levels: zlib writes 0 for level 1, 2 for its default 6, and 3 for
// 9. The cases use levels at the ends, where the ranges differ.
auto
png_level_is (int range)
{
  return [range] (const std::string &p) { EXPECT_EQ (png_level_range (read_bytes (p)), range); };
}

auto
png_at_level (int level)
{
  return [level] (const std::string &p) {
    OIIO::ImageSpec a;
    a.attribute ("png:compressionLevel", level);
    write_image (p, pattern (W, H, 3, 32), &a);
  };
}

class Kept : public TempDirTest, public ::testing::WithParamInterface<KeepCase>
{
};

TEST_P (Kept, OutputOfTheSameFormatStoresLikeTheInput)
{
  const KeepCase &c = GetParam ();
  c.write (path (c.in));
  const RunResult r = run ({ "--red", "1", "-o", c.out, c.in });
  ASSERT_EQ (r.status, 0) << r.err;
  c.check (path (c.out));
}

// The cases named OtherFormat have an input of another format, with no storage to keep, and pin
// the defaults instead: zip for TIFF, 4:2:0 for JPEG, unassociated alpha, and zlib's default range
// for PNG.
INSTANTIATE_TEST_SUITE_P (
    Table, Kept,
    ::testing::Values (
        KeepCase{ "TiffNone", "in.tif", "out.tif", with (3, attrs ({ { "compression", "none" } })),
                  attribute_is ("compression", "none") },
        KeepCase{ "TiffLzw", "in.tif", "out.tif", with (3, attrs ({ { "compression", "lzw" } })),
                  attribute_is ("compression", "lzw") },
        KeepCase{ "TiffPackbits", "in.tif", "out.tif", with (4, attrs ({ { "compression", "packbits" } })),
                  attribute_is ("compression", "packbits") },
        KeepCase{ "TiffJpeg", "in.tif", "out.tif", [] (const std::string &p) { write_jpeg_tiff (p, W, H); },
                  attribute_is ("compression", "jpeg") },
        KeepCase{ "OtherFormatToTiffIsZip", "in.png", "out.tif", with (3, {}), attribute_is ("compression", "zip") },
        KeepCase{ "Jpeg444", "in.jpg", "out.jpg", with (3, attrs ({ { "jpeg:subsampling", "4:4:4" } })),
                  attribute_is ("jpeg:subsampling", "4:4:4") },
        KeepCase{ "Jpeg422", "in.jpg", "out.jpg", with (3, attrs ({ { "jpeg:subsampling", "4:2:2" } })),
                  attribute_is ("jpeg:subsampling", "4:2:2") },
        KeepCase{ "OtherFormatToJpegIs420", "in.tif", "out.jpg", with (3, {}),
                  attribute_is ("jpeg:subsampling", "4:2:0") },
        KeepCase{ "TiffAssociatedAlpha", "in.tif", "out.tif",
                  [] (const std::string &p) {
                    // The attribute is an integer, so attrs () cannot set it; 0 asks OpenImageIO
                    // for associated alpha.
                    OIIO::ImageSpec a;
                    a.attribute ("oiio:UnassociatedAlpha", 0);
                    write_image (p, pattern (W, H, 4, 33), &a);
                  },
                  unassociated_is (0) },
        KeepCase{ "TiffUnassociatedAlpha", "in.tif", "out.tif", with (4, {}), unassociated_is (1) },
        KeepCase{ "OtherFormatToTiffIsUnassociated", "in.png", "out.tif", with (4, {}), unassociated_is (1) },
        KeepCase{ "PngFastest", "in.png", "out.png", png_at_level (1), png_level_is (0) },
        KeepCase{ "PngSmallest", "in.png", "out.png", png_at_level (9), png_level_is (3) },
        KeepCase{ "OtherFormatToPngIsDefault", "in.tif", "out.png", with (3, {}), png_level_is (2) }),
    [] (const ::testing::TestParamInfo<KeepCase> &info) { return std::string (info.param.name); });

// An associated alpha's bytes are corrected as stored, never divided.
TEST_F (TempDirTest, AssociatedAlphaIsCorrectedAsStored)
{
  OIIO::ImageSpec a;
  a.attribute ("oiio:UnassociatedAlpha", 0);
  const prisel::Image in = pattern (W, H, 4, 34);
  write_image (path ("in.tif"), in, &a);
  // The expected pixels are made from what the file holds, not from in, so the test does not
  // depend on what writing did to the colours. If the program divided by alpha on the way to the
  // PNG, the bytes would differ from this reference.
  const prisel::Image stored = read_image (path ("in.tif"));
  std::vector<std::string> args = kAmountArgs;
  args.insert (args.end (), { "-o", "out.png", "in.tif" });
  const RunResult r = run (args);
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (same_pixels (read_image (path ("out.png")), engine_result (stored, amounts (), 0, W, 0, H)));
}

} // namespace
