// SPDX-License-Identifier: GPL-3.0-or-later
// Files of several images: every page of a TIFF is corrected, each about
// its own centre, or the file is refused; nothing is dropped without a
// word.
#include "cli_support.h"

#include <cstring>
#include <filesystem>

#include <exiv2/exiv2.hpp>
#include <tiffio.h>

#include "prisel_synth.h"

using namespace clitest;

namespace {

// One page of a test TIFF: 8-bit or 16-bit samples, its own tags.
struct Page
{
  // Only one of the two images is filled, and deep says which. The accessors below read that one
  // alone, so filling u16 without setting deep gives a page of the empty u8 image's size.
  prisel::Image u8;
  prisel::ImageT<std::uint16_t> u16;
  bool deep = false;
  int extra = -1; // ExtraSamples of a fourth sample, -1: none
  // Null means that no description tag is written. The page does not own the text, which must
  // outlive it; a string literal does.
  const char *description = nullptr;
  int width () const { return deep ? u16.width : u8.width; }
  int height () const { return deep ? u16.height : u8.height; }
  int bpp () const { return deep ? u16.bpp : u8.bpp; }
};

prisel::ImageT<std::uint16_t>
widened (const prisel::Image &img)
{
  prisel::ImageT<std::uint16_t> out (img.width, img.height, img.bpp);
  // Multiplying by 257 puts the value in both bytes, so 255 becomes 65535. The added i % 200 makes
  // the low byte differ from the high one, so samples cut to 8 bits and widened again would not
  // match. A sum above 65535 wraps in the cast: 65535 + 5 becomes 4.
  for (std::size_t i = 0; i < img.pixels.size (); i++)
    out.pixels[i] = static_cast<std::uint16_t> (img.pixels[i] * 257 + i % 200);
  return out;
}

// The pages as libtiff writes a multi-page file (Deflate, page numbers),
// the first with an XMP packet when given.
void
write_pages (const std::string &path, const std::vector<Page> &pages, const std::string &xmp = "")
{
  TIFF *t = TIFFOpen (path.c_str (), "w");
  // A fatal assertion returns from this helper alone, which is why it returns void; the calling
  // test goes on.
  ASSERT_NE (t, nullptr);
  for (std::size_t i = 0; i < pages.size (); i++)
    {
      const Page &p = pages[i];
      // The tags describe the page being built and have to be set before its first row is written.
      // Writing the directory clears them, so each page sets its full list again.
      TIFFSetField (t, TIFFTAG_IMAGEWIDTH, p.width ());
      TIFFSetField (t, TIFFTAG_IMAGELENGTH, p.height ());
      TIFFSetField (t, TIFFTAG_BITSPERSAMPLE, p.deep ? 16 : 8);
      TIFFSetField (t, TIFFTAG_SAMPLESPERPIXEL, p.bpp ());
      TIFFSetField (t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
      TIFFSetField (t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
      TIFFSetField (t, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
      // Strips of 8 rows make a page span several of them: 53 rows take seven, the last with 5
      // rows.
      TIFFSetField (t, TIFFTAG_ROWSPERSTRIP, 8);
      TIFFSetField (t, TIFFTAG_SUBFILETYPE, FILETYPE_PAGE);
      // The tag holds two numbers, the page counted from 0 and the total.
      TIFFSetField (t, TIFFTAG_PAGENUMBER, static_cast<uint16_t> (i), static_cast<uint16_t> (pages.size ()));
      if (p.extra >= 0)
        {
          // libtiff takes a count and a pointer here and copies the values during the call, so a
          // local variable will do.
          const uint16_t e = static_cast<uint16_t> (p.extra);
          TIFFSetField (t, TIFFTAG_EXTRASAMPLES, 1, &e);
        }
      if (p.description)
        TIFFSetField (t, TIFFTAG_IMAGEDESCRIPTION, p.description);
      if (i == 0 && !xmp.empty ())
        TIFFSetField (t, TIFFTAG_XMLPACKET, static_cast<uint32_t> (xmp.size ()), xmp.data ());
      for (int y = 0; y < p.height (); y++)
        {
          // TIFFWriteScanline takes a pointer to non-const data, hence the casts.
          void *row = p.deep ? static_cast<void *> (const_cast<std::uint16_t *> (p.u16.row (y)))
                             : static_cast<void *> (const_cast<std::uint8_t *> (p.u8.row (y)));
          ASSERT_EQ (TIFFWriteScanline (t, row, static_cast<uint32_t> (y), 0), 1);
        }
      // Ends this page and starts an empty one, which the next round fills.
      ASSERT_TRUE (TIFFWriteDirectory (t));
    }
  TIFFClose (t);
}

// What a TIFF page holds, read back by libtiff.
struct ReadPage
{
  std::vector<std::uint8_t> bytes; // its rows, as stored
  // -1 marks a tag that the page does not have. Page.extra uses the same mark, so the two can be
  // compared directly.
  int width = 0, height = 0, bpp = 0, bits = 0, extra = -1, page = -1, pages = -1;
  std::string description, xmp;
};

// Pages come back in file order, so an index in the result is the page's place in the file. A file
// that cannot be opened is recorded as a failure and gives an empty list, since a function that
// returns a value cannot use a fatal assertion.
std::vector<ReadPage>
read_pages (const std::string &path)
{
  std::vector<ReadPage> out;
  TIFF *t = TIFFOpen (path.c_str (), "r");
  if (!t)
    {
      ADD_FAILURE () << "cannot open " << path;
      return out;
    }
  // TIFFOpen has already read the first directory, so the body runs once before TIFFReadDirectory
  // moves on. That call returns 0 after the last page.
  do
    {
      ReadPage p;
      uint32_t w = 0, h = 0;
      uint16_t spp = 0, bps = 0, n = 0, *extra = nullptr, page = 0, pages = 0;
      TIFFGetField (t, TIFFTAG_IMAGEWIDTH, &w);
      TIFFGetField (t, TIFFTAG_IMAGELENGTH, &h);
      TIFFGetFieldDefaulted (t, TIFFTAG_SAMPLESPERPIXEL, &spp);
      TIFFGetFieldDefaulted (t, TIFFTAG_BITSPERSAMPLE, &bps);
      // The array belongs to libtiff and goes away with the directory, so its first entry is
      // copied out now. The description and XMP below are copied for the same reason.
      if (TIFFGetField (t, TIFFTAG_EXTRASAMPLES, &n, &extra) && n)
        p.extra = extra[0];
      if (TIFFGetField (t, TIFFTAG_PAGENUMBER, &page, &pages))
        p.page = page, p.pages = pages;
      const char *d = nullptr;
      if (TIFFGetField (t, TIFFTAG_IMAGEDESCRIPTION, &d) && d)
        p.description = d;
      uint32_t len = 0;
      void *xmp = nullptr;
      // The packet comes with a length and need not end in a null character.
      if (TIFFGetField (t, TIFFTAG_XMLPACKET, &len, &xmp) && xmp)
        p.xmp.assign (static_cast<const char *> (xmp), len);
      p.width = static_cast<int> (w), p.height = static_cast<int> (h), p.bpp = spp, p.bits = bps;
      // The size is in bytes and covers all samples of a row: 37 pixels of four 8-bit samples take
      // 148, and 21 pixels of three 16-bit samples take 126.
      const tmsize_t row = TIFFScanlineSize (t);
      p.bytes.resize (static_cast<std::size_t> (row) * h);
      for (uint32_t y = 0; y < h; y++)
        TIFFReadScanline (t, p.bytes.data () + static_cast<std::size_t> (row) * y, y, 0);
      out.push_back (std::move (p));
    }
  while (TIFFReadDirectory (t));
  TIFFClose (t);
  return out;
}

// The engine's correction of a page, as the bytes of its rows.
std::vector<std::uint8_t>
corrected (const Page &p, const prisel::Correction &params)
{
  std::vector<std::uint8_t> bytes;
  if (p.deep)
    {
      // The region is the whole page, from 0 to its own width and height. The samples are then
      // copied in the machine's byte order, which is also how libtiff hands them back on reading,
      // so the bytes can be compared as they are.
      const auto img = engine_result (p.u16, params, 0, p.width (), 0, p.height ());
      bytes.resize (img.pixels.size () * 2);
      std::memcpy (bytes.data (), img.pixels.data (), bytes.size ());
    }
  else
    bytes = engine_result (p.u8, params, 0, p.width (), 0, p.height ()).pixels;
  return bytes;
}

// The pages differ in size, and between them in channels, depth and tags, so a page handled with
// another's settings or written in the wrong place shows up in the comparison.
std::vector<Page>
three_pages ()
{
  std::vector<Page> pages (3);
  pages[0].u8 = pattern (60, 40, 3, 1);
  pages[1].u8 = pattern (37, 53, 4, 2);
  pages[1].extra = EXTRASAMPLE_UNASSALPHA;
  pages[1].description = "the second page";
  pages[2].u16 = widened (pattern (21, 30, 3, 3));
  pages[2].deep = true;
  return pages;
}

// A small packet with one property, a rating of 4, which the test reads back through Exiv2.
const std::string kXmp = "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
                         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
                         "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"><xmp:Rating>4</xmp:Rating></rdf:Description>"
                         "</rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";

struct PagesCase
{
  // Also becomes the end of the test's name, so it may hold only letters, digits and underscores.
  const char *name;
  std::vector<std::string> args; // before the input; the output is out.tif unless --in-place
  bool xmp;                       // the first page has XMP (its tags then join libtiff's)
};

void
PrintTo (const PagesCase &c, std::ostream *os)
{
  *os << c.name;
}

class Pages : public TempDirTest, public ::testing::WithParamInterface<PagesCase>
{
};

// Every page is corrected about its own centre at its own depth, and keeps
// its place, its tags and its kind of alpha.
TEST_P (Pages, EveryPageIsCorrected)
{
  const PagesCase &c = GetParam ();
  const std::vector<Page> pages = three_pages ();
  write_pages (path ("in.tif"), pages, c.xmp ? kXmp : "");
  // The same amounts are set again on p below for the expected result; the two must change
  // together.
  std::vector<std::string> args = { "--blue", "1.5", "--red", "-0.8", "--x-red", "0.3", "--interpolation", "cubic" };
  args.insert (args.end (), c.args.begin (), c.args.end ());
  args.push_back ("in.tif");
  const RunResult r = run (args);
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  const bool in_place = std::find (c.args.begin (), c.args.end (), "--in-place") != c.args.end ();
  // With --in-place the input has been replaced by now, so the expected pixels are worked out from
  // the pages still in memory.
  const std::vector<ReadPage> got = read_pages (path (in_place ? "in.tif" : "out.tif"));
  // Asserted because the loop indexes got by the number of pages written.
  ASSERT_EQ (got.size (), pages.size ());
  prisel::Correction p = no_correction ();
  p.blue.lateral = 1.5, p.red.lateral = -0.8, p.red.x = 0.3, p.interpolation = PRISEL_INTERP_CUBIC;
  for (std::size_t i = 0; i < pages.size (); i++)
    {
      SCOPED_TRACE ("page " + std::to_string (i + 1));
      EXPECT_EQ (got[i].width, pages[i].width ());
      EXPECT_EQ (got[i].height, pages[i].height ());
      EXPECT_EQ (got[i].bpp, pages[i].bpp ());
      EXPECT_EQ (got[i].bits, pages[i].deep ? 16 : 8);
      // Comparing inside EXPECT_TRUE keeps a failure from printing the contents of both vectors.
      EXPECT_TRUE (got[i].bytes == corrected (pages[i], p));
      EXPECT_EQ (got[i].page, static_cast<int> (i));
      EXPECT_EQ (got[i].pages, 3);
      EXPECT_EQ (got[i].extra, pages[i].extra);
      EXPECT_EQ (got[i].description, pages[i].description ? pages[i].description : "");
    }
  if (c.xmp)
    {
      auto img = Exiv2::ImageFactory::open (path (in_place ? "in.tif" : "out.tif"));
      img->readMetadata ();
      EXPECT_EQ (img->xmpData ()["Xmp.xmp.Rating"].toString (), "4");
    }
}

// The rows cover both ways of giving an output, each with and without XMP, and runs with one
// thread and with four.
INSTANTIATE_TEST_SUITE_P (
    Table, Pages,
    ::testing::Values (PagesCase{ "InPlace", { "--in-place" }, false },
                       PagesCase{ "InPlaceWithXmp", { "--in-place" }, true },
                       PagesCase{ "IntoAnotherFileOneThread", { "-j", "1", "-o", "out.tif" }, true },
                       PagesCase{ "IntoAnotherFileFourThreads", { "-j", "4", "-o", "out.tif" }, false }),
    [] (const ::testing::TestParamInfo<PagesCase> &info) { return std::string (info.param.name); });

// With --auto each page is measured on its own: a page that cannot be
// measured skips the whole file.
TEST_F (TempDirTest, AutoSkipsTheFileWhenAPageCannotBeMeasured)
{
  std::vector<Page> pages (2);
  prisel::Correction fringes = no_correction ();
  fringes.blue.lateral = 1.8, fringes.red.lateral = -1.2;
  prisel::synth::ChartOptions o;
  o.cell = 24;
  o.blur = 0.7;
  // The first page is a chart drawn with known fringes, which can be measured. The second is flat
  // grey, with no edge to measure a fringe on, so the message has to name page 2.
  pages[0].u8 = prisel::synth::render_chart (360, 240, fringes, o);
  pages[1].u8 = prisel::Image (200, 150, 3);
  std::fill (pages[1].u8.pixels.begin (), pages[1].u8.pixels.end (), 128);
  write_pages (path ("in.tif"), pages);
  const auto before = read_bytes (path ("in.tif"));
  const RunResult r = run ({ "--auto", "--in-place", "in.tif" });
  EXPECT_EQ (r.status, 1);
  // rfind with position 0 tests for a prefix only; what follows the opening bracket is left open.
  EXPECT_EQ (r.err.rfind ("prisel-cli: in.tif: page 2: skipped: its fringes cannot be measured reliably (", 0), 0u)
      << r.err;
  EXPECT_EQ (std::count (r.err.begin (), r.err.end (), '\n'), 1) << r.err;
  EXPECT_EQ (read_bytes (path ("in.tif")), before);
  // The folder holds the input and nothing else, so no partial or temporary file may stay behind
  // either.
  EXPECT_EQ (listing (), std::vector<std::string>{ "in.tif" });
}

struct RefusedCase
{
  const char *name;
  std::function<void (const std::string &dir)> make; // makes in.tif or in.png there
  // A null output means the run uses --in-place. The input is also the one name the folder may
  // hold afterwards.
  const char *input, *output;
  const char *why; // after "prisel-cli: "
};

void
PrintTo (const RefusedCase &c, std::ostream *os)
{
  *os << c.name;
}

class Refused : public TempDirTest, public ::testing::WithParamInterface<RefusedCase>
{
};

// A file that cannot go whole is refused with one line, and an input to be
// replaced is left as it was.
TEST_P (Refused, NothingIsWritten)
{
  const RefusedCase &c = GetParam ();
  c.make (dir_);
  // Read after make has written the file and before the run, to show that a refusal leaves each
  // byte as it was.
  const auto before = read_bytes (path (c.input));
  const RunResult r = c.output ? run ({ "--blue", "1", "-o", c.output, c.input }) : run ({ "--blue", "1", "--in-place", c.input });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, std::string ("prisel-cli: ") + c.why + "\n");
  EXPECT_EQ (read_bytes (path (c.input)), before);
  EXPECT_EQ (listing (), std::vector<std::string>{ c.input });
}

void
two_pages (const std::string &dir)
{
  std::vector<Page> pages (2);
  pages[0].u8 = pattern (30, 20, 3, 1);
  pages[1].u8 = pattern (20, 30, 3, 2);
  write_pages (dir + "/in.tif", pages);
}

// A second page in grey, which cannot be corrected.
void
grey_second_page (const std::string &dir)
{
  // The grey page goes after these two, so the expected message speaks of page 3.
  two_pages (dir);
  // Mode "a" adds a new directory after the existing ones, where "w" would empty the file.
  TIFF *t = TIFFOpen ((dir + "/in.tif").c_str (), "a");
  ASSERT_NE (t, nullptr);
  TIFFSetField (t, TIFFTAG_IMAGEWIDTH, 8);
  TIFFSetField (t, TIFFTAG_IMAGELENGTH, 4);
  TIFFSetField (t, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField (t, TIFFTAG_SAMPLESPERPIXEL, 1);
  TIFFSetField (t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
  std::vector<std::uint8_t> row (8, 100);
  for (uint32_t y = 0; y < 4; y++)
    TIFFWriteScanline (t, row.data (), y, 0);
  // No TIFFWriteDirectory is needed for this last page, because closing writes the pending
  // directory.
  TIFFClose (t);
}

// An animated PNG: acTL before the image data, a frame control and one
// more frame after it.
void
animated_png (const std::string &dir)
{
  std::string actl, fctl;
  // Two 32-bit numbers, high byte first as PNG stores them: 2 frames, then 0 plays, which means
  // endless looping. The bytes are 0 0 0 2 0 0 0 0, and the 2 is the count that the refusal
  // quotes.
  for (std::uint32_t v : { 2u, 0u })
    for (int i = 3; i >= 0; i--)
      actl += static_cast<char> (v >> (8 * i));
  // 26 bytes is the fixed length of a frame control chunk's data.
  fctl.assign (26, '\0');
  write_bytes (dir + "/in.png",
               png_file (pattern (16, 12, 3, 1), png_chunk ("acTL", actl) + png_chunk ("fcTL", fctl), png_chunk ("fcTL", fctl)));
}

// The same two-page file is tried with two output types that hold one image. The grey page and the
// animation show that the input's own content can also be the reason, and the animation is refused
// even when the output is a TIFF.
INSTANTIATE_TEST_SUITE_P (
    Table, Refused,
    ::testing::Values (
        RefusedCase{ "PagesIntoPng", two_pages, "in.tif", "out.png",
                     "in.tif: holds 2 pages, and its output 'out.png' can hold only one; name it .tif to correct them all" },
        RefusedCase{ "PagesIntoJpeg", two_pages, "in.tif", "out.jpg",
                     "in.tif: holds 2 pages, and its output 'out.jpg' can hold only one; name it .tif to correct them all" },
        RefusedCase{ "GreyLaterPage", grey_second_page, "in.tif", nullptr,
                     "in.tif: page 3: grey image; only RGB and RGBA images of 8 or 16 bits or 32-bit "
                     "floating point can be corrected" },
        RefusedCase{ "AnimatedPngInPlace", animated_png, "in.png", nullptr,
                     "in.png: is an animated PNG (2 frames); only still images can be corrected" },
        RefusedCase{ "AnimatedPngIntoTiff", animated_png, "in.png", "out.tif",
                     "in.png: is an animated PNG (2 frames); only still images can be corrected" }),
    [] (const ::testing::TestParamInfo<RefusedCase> &info) { return std::string (info.param.name); });

} // namespace
