// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF tags: a fourth sample keeps its meaning, and values that cannot be
// right are left out with a warning, the same way whatever else the file
// holds.
#include "cli_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include <exiv2/exiv2.hpp>
#include <tiffio.h>

using namespace clitest;

namespace {

// Low byte first by shifting, so the bytes come out little-endian whatever the host.
void
put_le16 (std::string &s, std::uint16_t v)
{
  s += static_cast<char> (v), s += static_cast<char> (v >> 8);
}

void
put_le32 (std::string &s, std::uint32_t v)
{
  for (int i = 0; i < 4; i++)
    s += static_cast<char> (v >> (8 * i));
}

// Packs the values of a SHORT entry. The entry's count is given separately and has to match the
// number of values passed here.
std::string
le16s (std::initializer_list<std::uint16_t> v)
{
  std::string s;
  for (auto x : v)
    put_le16 (s, x);
  return s;
}

// A directory entry: its value as the bytes it holds (the count says how
// many values those are).
struct Entry
{
  // Type codes used here: 1 is BYTE, 3 SHORT, 4 LONG and 5 RATIONAL. Nothing checks them against
  // count or value, which lets a test build an entry that contradicts itself.
  std::uint16_t tag, type;
  std::uint32_t count;
  std::string value;
};

// An uncompressed little-endian TIFF of `img` in one strip, with `extra`
// entries beside its own, as a writer that does not check them makes it.
std::string
tiff_file (const prisel::Image &img, std::vector<Entry> extra)
{
  // The NUL of the signature is added on its own, since a string literal converted to std::string
  // ends at its first NUL. The zero after it holds the place of the directory's offset, patched in
  // once that is known.
  std::string f = "II*";
  f += '\0';
  put_le32 (f, 0);
  // The pixels follow the 8-byte header directly, so this is 8.
  const std::uint32_t pixels_at = static_cast<std::uint32_t> (f.size ());
  f.append (reinterpret_cast<const char *> (img.pixels.data ()), img.pixels.size ());
  // Entries with an empty value are filled in below by their index in this list, so a change to
  // its order or length must be matched there. That has to happen before the sort, which moves
  // them.
  std::vector<Entry> e = {
    { 256, 4, 1, "" }, { 257, 4, 1, "" }, { 258, 3, static_cast<std::uint32_t> (img.bpp), "" },
    { 259, 3, 1, le16s ({ 1 }) }, { 262, 3, 1, le16s ({ 2 }) }, { 273, 4, 1, "" },
    { 277, 3, 1, le16s ({ static_cast<std::uint16_t> (img.bpp) }) }, { 278, 4, 1, "" }, { 279, 4, 1, "" },
    { 284, 3, 1, le16s ({ 1 }) },
  };
  put_le32 (e[0].value, static_cast<std::uint32_t> (img.width));
  put_le32 (e[1].value, static_cast<std::uint32_t> (img.height));
  for (int i = 0; i < img.bpp; i++)
    put_le16 (e[2].value, 8);
  put_le32 (e[5].value, pixels_at);
  // RowsPerStrip equals the height and StripByteCounts the whole pixel size, which is what makes
  // it a single strip.
  put_le32 (e[7].value, static_cast<std::uint32_t> (img.height));
  put_le32 (e[8].value, static_cast<std::uint32_t> (img.pixels.size ()));
  e.insert (e.end (), extra.begin (), extra.end ());
  // TIFF wants the directory in ascending order of tag. A stable sort leaves an extra entry behind
  // the file's own entry of the same tag.
  std::stable_sort (e.begin (), e.end (), [] (const Entry &a, const Entry &b) { return a.tag < b.tag; });
  // The directory has to begin on an even offset, and an odd number of pixel bytes would break
  // that.
  if (f.size () % 2)
    f += '\0';
  const std::uint32_t ifd_at = static_cast<std::uint32_t> (f.size ());
  std::memcpy (&f[4], &ifd_at, 4); // little-endian host
  // Where values too long for their entry begin: past the 2-byte entry count, 12 bytes an entry
  // and the 4-byte offset of the next directory. For 24x16 RGB with one extra entry the directory
  // is at 8 + 1152 = 1160, and the values start at 1160 + 2 + 132 + 4 = 1298.
  std::uint32_t data_at = ifd_at + 2 + 12 * static_cast<std::uint32_t> (e.size ()) + 4;
  std::string data;
  put_le16 (f, static_cast<std::uint16_t> (e.size ()));
  for (const Entry &x : e)
    {
      put_le16 (f, x.tag);
      put_le16 (f, x.type);
      put_le32 (f, x.count);
      // A value of up to four bytes sits in the entry itself, padded at the end; a longer one is
      // replaced by its offset. Three BitsPerSample take 6 bytes and go out, while an entry
      // without a value gets four zero bytes here.
      if (x.value.size () <= 4)
        f += x.value + std::string (4 - x.value.size (), '\0');
      else
        {
          put_le32 (f, data_at + static_cast<std::uint32_t> (data.size ()));
          data += x.value;
          // Keeps the next value on an even offset; data_at is even already, because ifd_at is.
          if (data.size () % 2)
            data += '\0';
        }
    }
  // No further directory. The values must follow at once, as data_at counted on.
  put_le32 (f, 0);
  return f + data;
}

// What libtiff warns of when it reads a file, and the file's ExtraSamples
// and Orientation (-1: none).
struct TiffRead
{
  std::string warnings;
  int extra = -1, orientation = -1;
  bool white_point = false;
};

// A libtiff warning handler gets no pointer of the caller's, so the text passes through this
// global. tiff_read clears it before each file.
std::string libtiff_said;

// Adds one line per warning, so several from one file are all kept; vsnprintf cuts a message off
// at 511 characters.
void
keep_warning (const char *module, const char *fmt, va_list ap)
{
  char buf[512];
  std::vsnprintf (buf, sizeof buf, fmt, ap);
  libtiff_said += std::string (module ? module : "") + ": " + buf + "\n";
}

TiffRead
tiff_read (const std::string &path)
{
  TiffRead r;
  libtiff_said.clear ();
  // The handler is global to the process: the earlier one is kept and put back before returning,
  // also when the file does not open.
  const TIFFErrorHandler before = TIFFSetWarningHandler (keep_warning);
  TIFF *t = TIFFOpen (path.c_str (), "r");
  if (t)
    {
      uint16_t n = 0, *extra = nullptr, o = 0;
      // The array belongs to libtiff and goes away with TIFFClose, so its first value is copied
      // now. A missing or empty tag leaves -1.
      if (TIFFGetField (t, TIFFTAG_EXTRASAMPLES, &n, &extra) && n)
        r.extra = extra[0];
      // TIFFGetField, unlike TIFFGetFieldDefaulted, fails for an absent tag, so -1 tells a missing
      // Orientation from a stored 1.
      if (TIFFGetField (t, TIFFTAG_ORIENTATION, &o))
        r.orientation = o;
      float *wp = nullptr;
      r.white_point = TIFFGetField (t, TIFFTAG_WHITEPOINT, &wp) != 0;
      TIFFClose (t);
    }
  else
    ADD_FAILURE () << "cannot open " << path;
  TIFFSetWarningHandler (before);
  r.warnings = libtiff_said;
  return r;
}

struct ExtraCase
{
  const char *name;
  int stored; // ExtraSamples in the input, -1: no such tag
  int written;
};

void
PrintTo (const ExtraCase &c, std::ostream *os)
{
  *os << c.name;
}

class FourthSample : public TempDirTest, public ::testing::WithParamInterface<ExtraCase>
{
};

// Alpha stays alpha of its kind, and a fourth sample of no stated meaning
// stays so; its bytes are corrected as stored.
TEST_P (FourthSample, KeepsItsMeaning)
{
  const ExtraCase &c = GetParam ();
  const prisel::Image img = pattern (24, 16, 4, 3);
  std::vector<Entry> extra;
  // EXTRASAMPLE_UNSPECIFIED is 0 and is still written as a tag; only -1 leaves the tag out.
  if (c.stored >= 0)
    extra.push_back ({ 338, 3, 1, le16s ({ static_cast<std::uint16_t> (c.stored) }) });
  write_bytes (path ("in.tif"), tiff_file (img, extra));
  const RunResult r = run ({ "--blue", "1", "-o", "out.tif", "in.tif" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (tiff_read (path ("out.tif")).extra, c.written);
  prisel::Correction p = no_correction ();
  p.blue.lateral = 1;
  const prisel::Image want = engine_result (img, p, 0, 24, 0, 16);
  // Read by scanline through libtiff, which hands over the stored samples without converting
  // alpha.
  TIFF *t = TIFFOpen (path ("out.tif").c_str (), "r");
  ASSERT_NE (t, nullptr);
  // One row of 24 pixels with four interleaved 8-bit samples, 96 bytes.
  std::vector<std::uint8_t> row (24 * 4);
  for (uint32_t y = 0; y < 16; y++)
    {
      ASSERT_EQ (TIFFReadScanline (t, row.data (), y, 0), 1);
      EXPECT_TRUE (std::equal (row.begin (), row.end (), want.row (static_cast<int> (y)))) << "row " << y;
    }
  TIFFClose (t);
}

// A file without the tag is expected to gain one that says unspecified; the other three keep the
// value they came with.
INSTANTIATE_TEST_SUITE_P (Table, FourthSample,
                          ::testing::Values (ExtraCase{ "Unspecified", EXTRASAMPLE_UNSPECIFIED, EXTRASAMPLE_UNSPECIFIED },
                                             ExtraCase{ "NoExtraSamplesTag", -1, EXTRASAMPLE_UNSPECIFIED },
                                             ExtraCase{ "Associated", EXTRASAMPLE_ASSOCALPHA, EXTRASAMPLE_ASSOCALPHA },
                                             ExtraCase{ "Unassociated", EXTRASAMPLE_UNASSALPHA, EXTRASAMPLE_UNASSALPHA }),
                          [] (const ::testing::TestParamInfo<ExtraCase> &info) { return std::string (info.param.name); });

// PNG has no such sample but alpha: it goes there, with a word.
TEST_F (TempDirTest, FourthSampleOfNoMeaningIntoPngIsTold)
{
  write_bytes (path ("in.tif"), tiff_file (pattern (24, 16, 4, 3), {}));
  const RunResult r = run ({ "-o", "out.png", "in.tif" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "prisel-cli: in.tif -> out.png: warning: its fourth sample, of no stated meaning, is written as "
                    "PNG's alpha\n");
  // No amount is given, so the pixels must arrive unchanged, the fourth sample included.
  EXPECT_TRUE (same_pixels (read_image (path ("out.png")), pattern (24, 16, 4, 3)));
}

// An XMP packet, whose presence makes the carried tags go through Exiv2's
// own directory.
Entry
xmp_entry ()
{
  const std::string packet = "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta "
                             "xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
                             "<rdf:Description rdf:about=\"\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:Rating>2"
                             "</xmp:Rating></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
  // As BYTE, the count is simply the packet's length.
  return { 700, 1, static_cast<std::uint32_t> (packet.size ()), packet };
}

struct InvalidCase
{
  const char *name;
  std::vector<Entry> entries;
  const char *output;
  const char *warning; // after "its tag "
};

void
PrintTo (const InvalidCase &c, std::ostream *os)
{
  *os << c.name;
}

class InvalidTags : public TempDirTest, public ::testing::WithParamInterface<InvalidCase>
{
};

// Left out with one warning, with and without XMP, into TIFF and JPEG;
// libtiff reads the output without a word.
TEST_P (InvalidTags, AreLeftOutWithAWarning)
{
  const InvalidCase &c = GetParam ();
  write_bytes (path ("in.tif"), tiff_file (pattern (24, 16, 3, 4), c.entries));
  const RunResult r = run ({ "--red", "1", "-o", c.output, "in.tif" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, std::string ("prisel-cli: in.tif: warning: its tag ") + c.warning + " is not valid and left out\n");
  auto img = Exiv2::ImageFactory::open (path (c.output));
  img->readMetadata ();
  for (const char *key : { "Exif.Image.Orientation", "Exif.Image.WhitePoint" })
    EXPECT_EQ (img->exifData ().findKey (Exiv2::ExifKey (key)), img->exifData ().end ()) << key;
  if (std::string (c.output) == "out.tif")
    {
      const TiffRead t = tiff_read (path (c.output));
      // Covers opening the file and reading its directory, where libtiff would complain of a bad
      // tag.
      EXPECT_EQ (t.warnings, "");
      EXPECT_EQ (t.orientation, -1);
      EXPECT_FALSE (t.white_point);
    }
}

// A RATIONAL is two LONGs, numerator first. Its 8 bytes never fit in the entry, so tiff_file
// stores them after the directory.
std::string
rational (std::uint32_t numerator, std::uint32_t denominator)
{
  std::string s;
  put_le32 (s, numerator);
  put_le32 (s, denominator);
  return s;
}

// Orientation is defined from 1 to 8, so 9 is the first value past the range.
const Entry kOrientation9{ 274, 3, 1, le16s ({ 9 }) };
// A count of 0 where WhitePoint takes two rationals.
const Entry kWhitePointWithoutValue{ 318, 5, 0, "" };
// Well formed, with a denominator that is not zero, but a resolution of 0 has no meaning.
const Entry kXResolutionZero{ 282, 5, 1, rational (0, 1) };

INSTANTIATE_TEST_SUITE_P (
    Table, InvalidTags,
    ::testing::Values (InvalidCase{ "Orientation9", { kOrientation9 }, "out.tif", "Orientation (9)" },
                       InvalidCase{ "Orientation9WithXmp", { kOrientation9, xmp_entry () }, "out.tif", "Orientation (9)" },
                       InvalidCase{ "Orientation9IntoJpeg", { kOrientation9 }, "out.jpg", "Orientation (9)" },
                       InvalidCase{ "WhitePointWithoutValue", { kWhitePointWithoutValue }, "out.tif",
                                    "WhitePoint (no value)" },
                       InvalidCase{ "WhitePointWithoutValueWithXmp", { kWhitePointWithoutValue, xmp_entry () }, "out.tif",
                                    "WhitePoint (no value)" },
                       InvalidCase{ "XResolutionZero", { kXResolutionZero }, "out.tif", "XResolution (0/1)" },
                       InvalidCase{ "XResolutionZeroIntoJpeg", { kXResolutionZero }, "out.jpg", "XResolution (0/1)" }),
    [] (const ::testing::TestParamInfo<InvalidCase> &info) { return std::string (info.param.name); });

} // namespace
