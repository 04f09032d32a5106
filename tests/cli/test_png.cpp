// SPDX-License-Identifier: GPL-3.0-or-later
// PNG chunks: a damaged end costs only what it holds, compressed text of
// any size up to the stated limit is read, and the colour and text chunks
// are carried (into PNG as they are, elsewhere as far as EXIF holds them,
// with a warning for the rest).
#include "cli_support.h"

#include <exiv2/exiv2.hpp>
#include <png.h>

using namespace clitest;

namespace {

std::string
be32 (std::uint32_t v)
{
  std::string s;
  for (int i = 3; i >= 0; i--)
    s += static_cast<char> (v >> (8 * i));
  return s;
}

std::string
text_chunk (const std::string &key, const std::string &text)
{
  return png_chunk ("tEXt", key + std::string (1, '\0') + text);
}

struct Text
{
  std::string key, text, lang;
  int compression;
  bool operator== (const Text &o) const
  {
    return key == o.key && text == o.text && lang == o.lang && compression == o.compression;
  }
};

std::ostream &
operator<< (std::ostream &os, const Text &t)
{
  return os << t.key << " (" << t.compression << ", " << t.lang << "): " << t.text.substr (0, 40);
}

// The text chunks and the ICC profile of a PNG, as libpng reads them.
struct PngMeta
{
  std::vector<Text> texts;
  std::string icc;
};

PngMeta
png_meta (const std::string &path)
{
  PngMeta m;
  std::FILE *f = std::fopen (path.c_str (), "rb");
  if (!f)
    {
      ADD_FAILURE () << "cannot open " << path;
      return m;
    }
  png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct (png);
  if (setjmp (png_jmpbuf (png)))
    {
      ADD_FAILURE () << "libpng cannot read " << path;
      png_destroy_read_struct (&png, &info, nullptr);
      std::fclose (f);
      return m;
    }
  png_init_io (png, f);
  png_read_png (png, info, PNG_TRANSFORM_IDENTITY, nullptr);
  png_textp texts = nullptr;
  int n = 0;
  png_get_text (png, info, &texts, &n);
  for (int i = 0; i < n; i++)
    {
      const bool itxt = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE;
      m.texts.push_back ({ texts[i].key, std::string (texts[i].text, itxt ? texts[i].itxt_length : texts[i].text_length),
                           itxt && texts[i].lang ? texts[i].lang : "", texts[i].compression });
    }
  png_charp name = nullptr;
  int comp = 0;
  png_bytep profile = nullptr;
  png_uint_32 len = 0;
  if (png_get_iCCP (png, info, &name, &comp, &profile, &len))
    m.icc.assign (reinterpret_cast<const char *> (profile), len);
  png_destroy_read_struct (&png, &info, nullptr);
  std::fclose (f);
  return m;
}

const Text kAuthor{ "Author", "A. Photographer", "", PNG_TEXT_COMPRESSION_NONE };

// ------------------------------------------------------- a damaged end

struct EndCase
{
  const char *name;
  std::string after; // after the image data and the Author text, with no IEND
  const char *what;  // the warning, after "its end is damaged: "
};

void
PrintTo (const EndCase &c, std::ostream *os)
{
  *os << c.name;
}

class DamagedEnd : public TempDirTest, public ::testing::WithParamInterface<EndCase>
{
};

// Every pixel is there: the image is corrected and written, what came
// before the damage is carried, and one warning says what is lost.  A
// claim of 2 GB costs no memory (the process is held to 1 GiB).
TEST_P (DamagedEnd, CostsOnlyWhatItHolds)
{
  const EndCase &c = GetParam ();
  const prisel::Image img = pattern (40, 30, 3, 5);
  write_bytes (path ("in.png"), png_file (img, "", text_chunk ("Author", kAuthor.text) + c.after, false));
  RunOptions opts;
  limit_memory (opts, std::size_t (1) << 30);
  const RunResult r = run ({ "--red", "1", "-j", "2", "-o", "out.png", "in.png" }, opts);
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, std::string ("prisel-cli: in.png: warning: its end is damaged: ") + c.what + "\n");
  prisel::Correction p = no_correction ();
  p.red.lateral = 1;
  EXPECT_TRUE (same_pixels (read_image (path ("out.png")), engine_result (img, p, 0, 40, 0, 30)));
  EXPECT_EQ (png_meta (path ("out.png")).texts, std::vector<Text>{ kAuthor });
}

const char kCut[] = "its tEXt chunk after the image data is cut short; every pixel is there, and that chunk and what "
                    "follows it are not carried";

INSTANTIATE_TEST_SUITE_P (
    Table, DamagedEnd,
    ::testing::Values (
        EndCase{ "NoIend", "", "the file ends without its IEND chunk; every pixel is there" },
        EndCase{ "TextCutShort", text_chunk ("Comment", std::string (600, 'x')).substr (0, 300), kCut },
        EndCase{ "TextClaims2GiB", png_chunk ("tEXt", "Comment" + std::string (1, '\0') + std::string (600, 'x'), 0x7fffff00),
                 kCut }),
    [] (const ::testing::TestParamInfo<EndCase> &info) { return std::string (info.param.name); });

// --------------------------------------------------- large compressed chunks

// A profile of `size` bytes with a well-formed header and no tags.
std::string
large_icc (std::uint32_t size)
{
  std::string p (size, '\0');
  auto put = [&p] (std::size_t at, const std::string &b) { p.replace (at, b.size (), b); };
  put (0, be32 (size));
  put (4, "test");
  put (8, be32 (0x02100000));
  put (12, "mntr");
  put (16, "RGB ");
  put (20, "XYZ ");
  put (36, "acsp");
  put (68, be32 (0x0000F6D6));
  put (72, be32 (0x00010000));
  put (76, be32 (0x0000D32D));
  for (std::uint32_t i = 132; i < size; i++)
    p[i] = static_cast<char> (i * 7 % 251);
  return p;
}

std::string
long_text (std::size_t n)
{
  std::string s;
  for (std::size_t i = 0; s.size () < n; i++)
    s += "line " + std::to_string (i) + " of a long caption\n";
  return s;
}

struct LargeCase
{
  const char *name;
  std::string chunk; // before the image data
  Text text;         // what it holds, read back from the output; key empty: a profile
  std::string icc;
};

void
PrintTo (const LargeCase &c, std::ostream *os)
{
  *os << c.name;
}

class LargeCompressed : public TempDirTest, public ::testing::WithParamInterface<LargeCase>
{
};

// Compressed text and profiles that inflate to more than Exiv2 takes
// (128 KiB) are read, and carried into a PNG.
TEST_P (LargeCompressed, IsReadAndCarried)
{
  const LargeCase &c = GetParam ();
  const prisel::Image img = pattern (20, 10, 3, 2);
  write_bytes (path ("in.png"), png_file (img, c.chunk, ""));
  const RunResult r = run ({ "--blue", "1", "-o", "out.png", "in.png" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  const PngMeta m = png_meta (path ("out.png"));
  if (c.text.key.empty ())
    EXPECT_TRUE (m.icc == c.icc);
  else
    EXPECT_EQ (m.texts, std::vector<Text>{ c.text });
}

const std::string kLong = long_text (200000);

INSTANTIATE_TEST_SUITE_P (
    Table, LargeCompressed,
    ::testing::Values (
        // Carried uncompressed, so that Exiv2 reads the output too.
        LargeCase{ "zTXt", png_chunk ("zTXt", "Comment" + std::string (2, '\0') + zlib_deflated (kLong)),
                   { "Comment", kLong, "", PNG_TEXT_COMPRESSION_NONE }, "" },
        LargeCase{ "CompressedITXt",
                   png_chunk ("iTXt", "Comment" + std::string ("\0\1\0en\0Kommentar\0", 16) + zlib_deflated (kLong)),
                   { "Comment", kLong, "en", PNG_ITXT_COMPRESSION_NONE }, "" },
        LargeCase{ "iCCP", png_chunk ("iCCP", "ICC Profile" + std::string (2, '\0') + zlib_deflated (large_icc (200000))),
                   { "", "", "", 0 }, large_icc (200000) }),
    [] (const ::testing::TestParamInfo<LargeCase> &info) { return std::string (info.param.name); });

// ------------------------------------------------ colour and text chunks

// gAMA 1.0 (linear light), the Rec. 709 white point and primaries, an
// offset, a background colour, and texts of keys that no other field
// holds.
std::string
linear_chunks ()
{
  std::string chrm;
  for (std::uint32_t v : { 31270u, 32900u, 64000u, 33000u, 30000u, 60000u, 15000u, 6000u })
    chrm += be32 (v);
  return png_chunk ("gAMA", be32 (100000)) + png_chunk ("cHRM", chrm)
         + png_chunk ("oFFs", be32 (10) + be32 (20) + std::string (1, '\0'))
         + png_chunk ("bKGD", std::string ("\0\x10\0\x20\0\x30", 6)) + text_chunk ("parameters", "steps: 20")
         + png_chunk ("zTXt", "Source" + std::string (2, '\0') + zlib_deflated ("Scanner 9000"))
         + png_chunk ("iTXt", "Comment" + std::string ("\0\0\0de\0Kommentar\0", 16) + "Gr\xc3\xbc\xc3\x9f" "e")
         + text_chunk ("Raw profile type 8bim", "\n8bim\n       4\n38424f4d\n");
}

const std::vector<Text> kLinearTexts = {
  { "parameters", "steps: 20", "", PNG_TEXT_COMPRESSION_NONE },
  { "Source", "Scanner 9000", "", PNG_TEXT_COMPRESSION_zTXt },
  { "Comment", "Gr\xc3\xbc\xc3\x9f" "e", "de", PNG_ITXT_COMPRESSION_NONE },
  // A raw profile that Exiv2 does not read as EXIF, IPTC or XMP.
  { "Raw profile type 8bim", "\n8bim\n       4\n38424f4d\n", "", PNG_TEXT_COMPRESSION_NONE },
};

// Into a PNG: the chunks as they were, in the order they came, and the
// texts with their kind and language.
TEST_F (TempDirTest, ColourAndTextChunksAreCarriedIntoPng)
{
  // The background at the depth written, as the samples are converted.
  write_bytes (path ("deep.png"), png_file (pattern (20, 10, 3, 2), linear_chunks (), ""));
  const RunResult deep = run ({ "--depth", "16", "-o", "deep16.png", "deep.png" });
  ASSERT_EQ (deep.status, 0) << deep.err;
  bool background = false;
  for (const auto &c : png_chunks_of (path ("deep16.png")))
    if (c.first == "bKGD")
      background = c.second == std::string ("\x10\x10\x20\x20\x30\x30", 6);
  EXPECT_TRUE (background);

  write_bytes (path ("in.png"), png_file (pattern (20, 10, 3, 2), linear_chunks (), ""));
  const RunResult r = run ({ "--blue", "1", "-o", "out.png", "in.png" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  std::vector<std::pair<std::string, std::string>> kept, want;
  auto carried = [] (const std::string &type) {
    return type == "gAMA" || type == "cHRM" || type == "oFFs" || type == "bKGD";
  };
  for (const auto &c : png_chunks_of (path ("out.png")))
    if (carried (c.first))
      kept.push_back (c);
  for (const auto &c : png_chunks_of (path ("in.png")))
    if (carried (c.first))
      want.push_back (c);
  EXPECT_EQ (want.size (), 4u);
  EXPECT_EQ (kept, want);
  EXPECT_EQ (png_meta (path ("out.png")).texts, kLinearTexts);
}

struct ColourCase
{
  const char *name;
  std::string chunks;
  const char *output;
  std::vector<std::pair<const char *, const char *>> exif; // tags expected, as Exiv2 prints them
  const char *warnings;                                    // after "prisel-cli: in.png -> OUT: warning: ", joined
};

void
PrintTo (const ColourCase &c, std::ostream *os)
{
  *os << c.name;
}

class ColourIntoExif : public TempDirTest, public ::testing::WithParamInterface<ColourCase>
{
};

// Into JPEG and TIFF: what EXIF holds of the colour chunks goes there, and
// a warning names what cannot go.
TEST_P (ColourIntoExif, WhatExifHoldsAndAWarningForTheRest)
{
  const ColourCase &c = GetParam ();
  write_bytes (path ("in.png"), png_file (pattern (20, 10, 3, 2), c.chunks, ""));
  const RunResult r = run ({ "--blue", "1", "-o", c.output, "in.png" });
  ASSERT_EQ (r.status, 0) << r.err;
  std::string want;
  for (std::string rest = c.warnings; !rest.empty ();)
    {
      const auto end = rest.find ('|');
      want += std::string ("prisel-cli: in.png -> ") + c.output + ": warning: " + rest.substr (0, end) + "\n";
      rest = end == std::string::npos ? "" : rest.substr (end + 1);
    }
  EXPECT_EQ (r.err, want);
  auto img = Exiv2::ImageFactory::open (path (c.output));
  img->readMetadata ();
  for (const auto &[key, value] : c.exif)
    {
      const auto d = img->exifData ().findKey (Exiv2::ExifKey (key));
      ASSERT_NE (d, img->exifData ().end ()) << key;
      EXPECT_EQ (d->toString (), value) << key;
    }
}

const std::vector<std::pair<const char *, const char *>> kLinearExif = {
  { "Exif.Photo.Gamma", "100000/100000" },
  { "Exif.Image.WhitePoint", "31270/100000 32900/100000" },
  { "Exif.Image.PrimaryChromaticities", "64000/100000 33000/100000 30000/100000 60000/100000 15000/100000 6000/100000" },
};

INSTANTIATE_TEST_SUITE_P (
    Table, ColourIntoExif,
    ::testing::Values (
        ColourCase{ "LinearIntoJpeg", linear_chunks (), "out.jpg", kLinearExif,
                    "its PNG chunks bKGD, oFFs are not carried|its PNG texts 'parameters', 'Source', 'Comment', 'Raw "
                    "profile type 8bim' are not carried: JPEG has no place for them" },
        ColourCase{ "LinearIntoTiff", linear_chunks (), "out.tif", kLinearExif,
                    "its PNG chunks bKGD, oFFs are not carried|its PNG texts 'parameters', 'Source', 'Comment', 'Raw "
                    "profile type 8bim' are not carried: TIFF has no place for them" },
        ColourCase{ "SrgbIntoJpeg", png_chunk ("sRGB", std::string (1, '\0')), "out.jpg", { { "Exif.Photo.ColorSpace", "1" } }, "" },
        ColourCase{ "ZeroOffsetSaysNothing", png_chunk ("oFFs", std::string (9, '\0')), "out.tif", {}, "" },
        ColourCase{ "SignificantBitsIntoPng", png_chunk ("sBIT", std::string (3, '\x05')), "out.png", {},
                    "its PNG chunk sBIT is not carried" }),
    [] (const ::testing::TestParamInfo<ColourCase> &info) { return std::string (info.param.name); });

} // namespace
