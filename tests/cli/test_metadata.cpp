// SPDX-License-Identifier: GPL-3.0-or-later
// EXIF, IPTC, XMP and the ICC profile survive the trip through prisel-cli,
// between any two of JPEG, PNG and TIFF.
#include "cli_support.h"

#include "cli_exiv2.h"
#include <png.h>
#include <tiffio.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>

#include <signal.h>
#include <cstdio>
#include <fstream>
#include <tuple>

using namespace clitest;

namespace {

// A small but well-formed ICC header (version 2, display, RGB, XYZ, D50),
// which libpng checks before writing it.
std::vector<unsigned char>
icc_profile ()
{
  // 132 bytes are the fixed 128-byte header plus the 4-byte tag count, which stays 0: a profile
  // without tags.
  std::vector<unsigned char> p (132, 0);
  auto be32 = [&p] (int at, std::uint32_t v) {
    // Big-endian, as ICC wants it: 0x02100000 at offset 8 becomes the bytes 02 10 00 00.
    for (int i = 0; i < 4; i++)
      p[at + i] = static_cast<unsigned char> (v >> (24 - 8 * i));
  };
  // Copies four characters without the terminating zero, so the next field is not touched.
  auto tag = [&p] (int at, const char *s) { std::memcpy (&p[at], s, 4); };
  // The length field must equal the vector's size, or libpng refuses the profile.
  // DamagedIccProfileIsLeftOutOfPngOnly relies on this when it changes byte 3 of this field.
  be32 (0, 132);
  tag (4, "test");
  be32 (8, 0x02100000);
  tag (12, "mntr");
  tag (16, "RGB ");
  tag (20, "XYZ ");
  tag (36, "acsp");
  tag (48, "PRSL"); // device manufacturer: marks the profile as this test's
  // The D50 white point as 16.16 fixed-point X, Y and Z: 0xF6D6 / 65536 = 0.9642, 0x10000 / 65536
  // = 1, 0xD32D / 65536 = 0.8249.
  be32 (68, 0x0000F6D6);
  be32 (72, 0x00010000);
  be32 (76, 0x0000D32D);
  return p;
}

// The tags compared between input and output. Each has to be set by add_metadata: a key missing
// there stops the test with "missing in the input" rather than counting as lost.
const char *const kExifKeys[] = {
  "Exif.Image.Make",         "Exif.Image.Model",          "Exif.Image.Orientation",
  "Exif.Image.Artist",       "Exif.Photo.ExposureTime",   "Exif.Photo.FNumber",
  "Exif.Photo.ISOSpeedRatings", "Exif.Photo.DateTimeOriginal", "Exif.Photo.LensModel",
  "Exif.Photo.UserComment",  "Exif.Photo.MakerNote",      "Exif.GPSInfo.GPSLatitudeRef",
  "Exif.GPSInfo.GPSLatitude", "Exif.Image.XResolution",  "Exif.Image.YResolution",
  "Exif.Image.ResolutionUnit",
};

// Edits an existing image file in place. The metadata is read before it is changed, so that what
// the file already holds, such as the ICC profile from write_image, is written back along with the
// new values.
void
add_metadata (const std::string &file)
{
  auto img = Exiv2::ImageFactory::open (file);
  img->readMetadata ();
  Exiv2::ExifData &exif = img->exifData ();
  exif["Exif.Image.Make"] = "Acme";
  exif["Exif.Image.Model"] = "Fringe 50";
  // The cast picks the stored type: a 16-bit value becomes an EXIF SHORT, which is the type this
  // tag has.
  exif["Exif.Image.Orientation"] = std::uint16_t (6);
  exif["Exif.Image.Artist"] = "A. Photographer";
  // The two resolutions differ, so that a swap of X and Y would show up in the comparison.
  exif["Exif.Image.XResolution"] = Exiv2::URational (300, 1);
  exif["Exif.Image.YResolution"] = Exiv2::URational (240, 1);
  exif["Exif.Image.ResolutionUnit"] = std::uint16_t (2);
  exif["Exif.Photo.ExposureTime"] = Exiv2::Rational (1, 125);
  exif["Exif.Photo.FNumber"] = Exiv2::Rational (28, 10);
  exif["Exif.Photo.ISOSpeedRatings"] = std::uint16_t (400);
  exif["Exif.Photo.DateTimeOriginal"] = "2024:05:01 10:00:00";
  exif["Exif.Photo.LensModel"] = "Acme 24-70mm f/2.8";
  exif["Exif.Photo.UserComment"] = "charset=Ascii shot at the coast";
  // An opaque value, set byte by byte. It has a zero in the middle and bytes above 127, so any
  // step that treated it as text would cut or change it.
  Exiv2::DataValue note (Exiv2::undefined);
  const Exiv2::byte note_bytes[] = { 'A', 'C', 'M', 'E', 0, 1, 2, 3, 250, 251 };
  note.read (note_bytes, sizeof note_bytes);
  exif.add (Exiv2::ExifKey ("Exif.Photo.MakerNote"), &note);
  exif["Exif.GPSInfo.GPSLatitudeRef"] = "N";
  exif["Exif.GPSInfo.GPSLatitude"] = "52/1 30/1 0/1";
  img->iptcData ()["Iptc.Application2.Caption"] = "Harbour at dusk";
  img->iptcData ()["Iptc.Application2.City"] = "Hull";
  img->xmpData ()["Xmp.dc.creator"] = "A. Photographer";
  img->xmpData ()["Xmp.xmp.Rating"] = "4";
  img->writeMetadata ();
}

using MetaCase = std::tuple<const char *, const char *>;

// The parameter is the pair of file extensions, input first and output second; they choose the
// formats.
class Metadata : public TempDirTest, public ::testing::WithParamInterface<MetaCase>
{
};

TEST_P (Metadata, SurvivesTheRoundTrip)
{
  const auto [in_ext, out_ext] = GetParam ();
  const std::string in = std::string ("in.") + in_ext, out = std::string ("out.") + out_ext;
  const std::vector<unsigned char> icc = icc_profile ();
  OIIO::ImageSpec attrs;
  attrs.attribute ("ICCProfile", OIIO::TypeDesc (OIIO::TypeDesc::UINT8, static_cast<int> (icc.size ())),
                   icc.data ());
  // A TIFF's resolution is of its own directory, where Exiv2 does not
  // write it.
  attrs.attribute ("XResolution", 300.0f);
  // Both numbers and the unit repeat what add_metadata sets, so that an input of any format ends
  // up with the same 300 by 240 per inch.
  attrs.attribute ("YResolution", 240.0f);
  attrs.attribute ("ResolutionUnit", "in");
  write_image (path (in), pattern (64, 48, 3, 11), &attrs);
  add_metadata (path (in));
  // The expected pixels are worked out from the input as it reads back, not from the pattern: a
  // JPEG input has already changed them by its lossy compression.
  const prisel::Image decoded = read_image (path (in));

  // The same shifts are set on the Correction further down; change both together.
  const RunResult r = run ({ "--blue", "1.5", "--y-red", "-0.5", "-o", out, in });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");

  auto src = Exiv2::ImageFactory::open (path (in));
  src->readMetadata ();
  auto dst = Exiv2::ImageFactory::open (path (out));
  dst->readMetadata ();
  for (const char *key : kExifKeys)
    {
      const auto s = src->exifData ().findKey (Exiv2::ExifKey (key));
      const auto d = dst->exifData ().findKey (Exiv2::ExifKey (key));
      // Checked first, so that a fixture that failed to write a tag is not mistaken for a tag lost
      // by the program.
      ASSERT_NE (s, src->exifData ().end ()) << key << " missing in the input";
      ASSERT_NE (d, dst->exifData ().end ()) << key << " lost";
      EXPECT_EQ (d->toString (), s->toString ()) << key;
    }
  // Layout tags describe the output's own pixels, never the input's.
  const auto width = dst->exifData ().findKey (Exiv2::ExifKey ("Exif.Image.ImageWidth"));
  // The tag may be absent. Where it is present it has to be the output's own width, the 64 columns
  // of the pattern.
  if (width != dst->exifData ().end ())
    {
      EXPECT_EQ (prisel::cli::exiv2::to_int64 (*width), 64);
    }
  // Strip offsets tell where pixels lie in a TIFF file. A TIFF output has its own; in a PNG or
  // JPEG they could only be left over from the input.
  if (std::string (out_ext) != "tif")
    {
      EXPECT_EQ (dst->exifData ().findKey (Exiv2::ExifKey ("Exif.Image.StripOffsets")), dst->exifData ().end ());
    }

  // Indexing adds an empty entry for a missing key, so a lost value compares as an empty string
  // and fails here without ending the test.
  EXPECT_EQ (dst->iptcData ()["Iptc.Application2.Caption"].toString (), "Harbour at dusk");
  EXPECT_EQ (dst->iptcData ()["Iptc.Application2.City"].toString (), "Hull");
  EXPECT_EQ (dst->xmpData ()["Xmp.dc.creator"].toString (), "A. Photographer");
  EXPECT_EQ (dst->xmpData ()["Xmp.xmp.Rating"].toString (), "4");

  // An ASSERT, because the lines below read the profile's bytes.
  ASSERT_TRUE (dst->iccProfileDefined ());
  const Exiv2::DataBuf &got = prisel::cli::exiv2::icc_profile (*dst);
  const Exiv2::byte *got_data = prisel::cli::exiv2::data (got);
  EXPECT_EQ (std::vector<unsigned char> (got_data, got_data + prisel::cli::exiv2::size (got)), icc);

  // The pixels are still the engine's after the metadata was written.
  if (std::string (out_ext) != "jpg")
    {
      // JPEG is left out because its compression changes the pixels; PNG and TIFF give them back
      // exactly. The shifts match the command line: --blue 1.5 is blue.lateral, --y-red -0.5 is
      // red.y.
      prisel::Correction p = no_correction ();
      p.blue.lateral = 1.5;
      p.red.y = -0.5;
      EXPECT_TRUE (same_pixels (read_image (path (out)), engine_result (decoded, p, 0, 64, 0, 48)));
    }
}

// Three inputs by three outputs make nine cases, with same-format trips such as png to png among
// them.
INSTANTIATE_TEST_SUITE_P (Formats, Metadata,
                          ::testing::Combine (::testing::Values ("jpg", "png", "tif"),
                                              ::testing::Values ("jpg", "png", "tif")));

// A TIFF as libtiff-based tools (ImageMagick, tiffcp) write it: the EXIF
// IFD first, then the pixels, IFD0 last, with colour tags; or a palette
// image with its colour map.
void
write_libtiff (const std::string &file, const prisel::Image &img, bool palette)
{
  // The ASSERTs in this helper need a void function, and they leave the helper only: the calling
  // test goes on after a failure here.
  TIFF *t = TIFFOpen (file.c_str (), "w");
  ASSERT_NE (t, nullptr);
  // Makes an EXIF directory the current one, so the three fields below go into it and not into the
  // image's IFD.
  TIFFCreateEXIFDirectory (t);
  TIFFSetField (t, EXIFTAG_EXPOSURETIME, 1.0 / 125);
  TIFFSetField (t, EXIFTAG_FNUMBER, 2.8);
  TIFFSetField (t, EXIFTAG_LENSMODEL, "Acme 24-70mm f/2.8");
  uint64_t exif = 0;
  // Writes the directory at once, ahead of any pixels, and puts its file offset into exif. IFD0
  // needs that offset below.
  ASSERT_TRUE (TIFFWriteCustomDirectory (t, &exif));
  TIFFFreeDirectory (t); // else libtiff keeps the EXIF directory's fields
  // Starts an empty ordinary directory, which becomes IFD0.
  TIFFCreateDirectory (t);
  TIFFSetField (t, TIFFTAG_IMAGEWIDTH, img.width);
  TIFFSetField (t, TIFFTAG_IMAGELENGTH, img.height);
  TIFFSetField (t, TIFFTAG_BITSPERSAMPLE, 8);
  // A palette image stores one index per pixel, an RGB image three samples.
  TIFFSetField (t, TIFFTAG_SAMPLESPERPIXEL, palette ? 1 : 3);
  TIFFSetField (t, TIFFTAG_PHOTOMETRIC, palette ? PHOTOMETRIC_PALETTE : PHOTOMETRIC_RGB);
  TIFFSetField (t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  // With the 48 rows used by the tests this gives three strips.
  TIFFSetField (t, TIFFTAG_ROWSPERSTRIP, 16);
  TIFFSetField (t, TIFFTAG_MAKE, "Acme");
  // Chromaticities as x, y pairs: one pair for white, three for the primaries in the order red,
  // green, blue.
  float white[2] = { 0.3127f, 0.329f };
  float primaries[6] = { 0.64f, 0.33f, 0.3f, 0.6f, 0.15f, 0.06f };
  TIFFSetField (t, TIFFTAG_WHITEPOINT, white);
  TIFFSetField (t, TIFFTAG_PRIMARYCHROMATICITIES, primaries);
  // A colour map has 256 entries of 16 bits per channel for 8-bit indices. Times 257 stretches
  // 0..255 over the full range: 1 gives 257 and 255 gives 65535. The same map serves all three
  // channels, so the palette is a grey ramp.
  std::vector<uint16_t> map (256);
  for (int i = 0; i < 256; i++)
    map[i] = static_cast<uint16_t> (i * 257);
  if (palette)
    TIFFSetField (t, TIFFTAG_COLORMAP, map.data (), map.data (), map.data ());
  // Links IFD0 to the directory written earlier; without this tag a reader would not find the EXIF
  // fields.
  TIFFSetField (t, TIFFTAG_EXIFIFD, exif);
  std::vector<std::uint8_t> row (static_cast<std::size_t> (img.width));
  for (int y = 0; y < img.height; y++)
    {
      // The rows of img are interleaved RGB. For a palette image the green sample serves as the
      // index: pixel x = 2 takes src[7].
      const std::uint8_t *src = img.row (y);
      if (palette)
        for (int x = 0; x < img.width; x++)
          row[x] = src[3 * x + 1];
      // libtiff takes a non-const buffer, hence the cast. It returns 1 when the row was written.
      ASSERT_EQ (TIFFWriteScanline (t, palette ? row.data () : const_cast<std::uint8_t *> (src), y, 0), 1);
    }
  // Closing writes out IFD0, after the strips; this is what puts it last in the file.
  TIFFClose (t);
}

// The parameter is the output's extension; the input is a TIFF from write_libtiff.
class FromLibtiff : public TempDirTest, public ::testing::WithParamInterface<const char *>
{
};

// The colour tags and the EXIF IFD of such a file reach every output, and
// the pixels are still the engine's.
TEST_P (FromLibtiff, KeepsColourTagsAndExif)
{
  const std::string out = std::string ("out.") + GetParam ();
  // This TIFF is uncompressed, so the pattern itself can serve as the engine's input in the pixel
  // check below, with no need to read the file back.
  const prisel::Image content = pattern (64, 48, 3, 5);
  write_libtiff (path ("in.tif"), content, false);
  const RunResult r = run ({ "--red", "1.5", "-o", out, "in.tif" });
  ASSERT_EQ (r.status, 0) << r.err;

  auto src = Exiv2::ImageFactory::open (path ("in.tif"));
  src->readMetadata ();
  auto dst = Exiv2::ImageFactory::open (path (out));
  dst->readMetadata ();
  // The first three keys come from IFD0, the other three from the separate EXIF directory, so both
  // paths are covered.
  for (const char *key : { "Exif.Image.Make", "Exif.Image.WhitePoint", "Exif.Image.PrimaryChromaticities",
                           "Exif.Photo.ExposureTime", "Exif.Photo.FNumber", "Exif.Photo.LensModel" })
    {
      const auto s = src->exifData ().findKey (Exiv2::ExifKey (key));
      const auto d = dst->exifData ().findKey (Exiv2::ExifKey (key));
      ASSERT_NE (s, src->exifData ().end ()) << key << " missing in the input";
      ASSERT_NE (d, dst->exifData ().end ()) << key << " lost";
      EXPECT_EQ (d->toString (), s->toString ()) << key;
    }
  // Skipped for JPEG, whose compression is lossy.
  if (out != "out.jpg")
    {
      prisel::Correction p = no_correction ();
      p.red.lateral = 1.5;
      EXPECT_TRUE (same_pixels (read_image (path (out)), engine_result (content, p, 0, 64, 0, 48)));
    }
}

// A palette's colour map describes the input's pixels only: an RGB output
// never carries it.
TEST_P (FromLibtiff, LeavesThePaletteBehind)
{
  const std::string out = std::string ("out.") + GetParam ();
  write_libtiff (path ("in.tif"), pattern (64, 48, 3, 6), true);
  const RunResult r = run ({ "--red", "1.5", "-o", out, "in.tif" });
  ASSERT_EQ (r.status, 0) << r.err;
  auto dst = Exiv2::ImageFactory::open (path (out));
  dst->readMetadata ();
  // The missing colour map means something only together with the next check: the lens model shows
  // that the rest of the EXIF did arrive.
  EXPECT_EQ (dst->exifData ().findKey (Exiv2::ExifKey ("Exif.Image.ColorMap")), dst->exifData ().end ());
  EXPECT_NE (dst->exifData ().findKey (Exiv2::ExifKey ("Exif.Photo.LensModel")), dst->exifData ().end ());
}

INSTANTIATE_TEST_SUITE_P (Formats, FromLibtiff, ::testing::Values ("tif", "png", "jpg"));

// A PNG whose text and time stand after the pixels, as many writers put
// them: they are carried like those before the pixels.
void
write_png_text_after_pixels (const std::string &file, const prisel::Image &img)
{
  std::FILE *f = std::fopen (file.c_str (), "wb");
  ASSERT_NE (f, nullptr);
  png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  // Two info structs: what is set in info is written before the pixels, what is set in end after
  // them.
  png_infop info = png_create_info_struct (png), end = png_create_info_struct (png);
  png_init_io (png, f);
  png_set_IHDR (png, info, img.width, img.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  // Writes the header chunks now. Text added to info before this call would land ahead of the
  // pixels, which is not what this fixture is for.
  png_write_info (png, info);
  for (int y = 0; y < img.height; y++)
    png_write_row (png, const_cast<png_bytep> (img.row (y)));
  // Zeroed first, so that the fields not set below hold no stray values. Without compression the
  // texts become plain tEXt chunks.
  png_text texts[2] = {};
  texts[0].compression = texts[1].compression = PNG_TEXT_COMPRESSION_NONE;
  texts[0].key = const_cast<char *> ("Author");
  texts[0].text = const_cast<char *> ("A. Photographer");
  texts[1].key = const_cast<char *> ("Description");
  texts[1].text = const_cast<char *> ("Harbour at dusk");
  png_set_text (png, end, texts, 2);
  // Year, month, day, hour, minute, second; the test expects it as "2026:12:21 10:20:30".
  png_time when{ 2026, 12, 21, 10, 20, 30 };
  png_set_tIME (png, end, &when);
  // Writes the text and time held in end, then the closing chunk.
  png_write_end (png, end);
  // Freed separately, since the call below takes a single info struct along with the write struct.
  png_destroy_info_struct (png, &end);
  png_destroy_write_struct (&png, &info);
  std::fclose (f);
}

// The parameter is the output's extension; the input is a PNG from write_png_text_after_pixels.
class TextAfterPixels : public TempDirTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P (TextAfterPixels, IsCarried)
{
  const std::string out = std::string ("out.") + GetParam ();
  write_png_text_after_pixels (path ("in.png"), pattern (40, 30, 3, 8));
  const RunResult r = run ({ "--blue", "1", "-o", out, "in.png" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  auto dst = Exiv2::ImageFactory::open (path (out));
  dst->readMetadata ();
  // The PNG items have to arrive as EXIF tags: Author as Artist, Description as ImageDescription,
  // the time chunk as DateTime. The first pair spells out its type because the list's element type
  // is deduced from it.
  for (const auto &[key, value] : { std::pair<const char *, const char *>{ "Exif.Image.Artist", "A. Photographer" },
                                    { "Exif.Image.ImageDescription", "Harbour at dusk" },
                                    { "Exif.Image.DateTime", "2026:12:21 10:20:30" } })
    {
      const auto d = dst->exifData ().findKey (Exiv2::ExifKey (key));
      ASSERT_NE (d, dst->exifData ().end ()) << key << " lost";
      EXPECT_EQ (d->toString (), value) << key;
    }
}

INSTANTIATE_TEST_SUITE_P (Formats, TextAfterPixels, ::testing::Values ("tif", "jpg"));

// A camera JPEG's EXIF thumbnail stays behind in a TIFF output: as the
// TIFF's second IFD it would be a page that TIFF readers take for a broken
// image.  The rest of the EXIF is carried.
TEST_F (TempDirTest, ThumbnailIsNoSecondTiffPage)
{
  // A real JPEG file of its own, whose bytes are embedded as they are in in.jpg's EXIF.
  write_image (path ("thumb.jpg"), pattern (16, 12, 3, 4));
  write_image (path ("in.jpg"), pattern (64, 48, 3, 7));
  {
    const std::vector<unsigned char> thumb = read_bytes (path ("thumb.jpg"));
    auto img = Exiv2::ImageFactory::open (path ("in.jpg"));
    img->readMetadata ();
    // A tag to look for in the output, showing that the thumbnail did not go missing along with
    // the whole EXIF.
    img->exifData ()["Exif.Photo.LensModel"] = "Acme 24-70mm f/2.8";
    Exiv2::ExifThumb (img->exifData ()).setJpegThumbnail (thumb.data (), static_cast<long> (thumb.size ()));
    img->writeMetadata ();
  }
  const RunResult r = run ({ "--blue", "1", "-o", "out.tif", "in.jpg" });
  ASSERT_EQ (r.status, 0) << r.err;
  TIFF *t = TIFFOpen (path ("out.tif").c_str (), "r");
  ASSERT_NE (t, nullptr);
  // A carried thumbnail IFD would make this 2.
  EXPECT_EQ (TIFFNumberOfDirectories (t), 1);
  TIFFClose (t);
  auto dst = Exiv2::ImageFactory::open (path ("out.tif"));
  dst->readMetadata ();
  EXPECT_EQ (dst->exifData ()["Exif.Photo.LensModel"].toString (), "Acme 24-70mm f/2.8");
}

// IPTC larger than a JPEG segment is split over several, and read back
// whole; a PNG holds it in a text chunk that Exiv2 reads back too.
TEST_F (TempDirTest, LargeIptcFillsSeveralJpegSegments)
{
  write_image (path ("in.jpg"), pattern (40, 30, 3, 8));
  {
    auto img = Exiv2::ImageFactory::open (path ("in.jpg"));
    img->readMetadata ();
    // Each keyword has 49 to 52 characters (8 for the word and space, 1 to 4 digits, 40 fillers),
    // 76890 in all even before the IPTC record headers. That is more than the 65535 a JPEG
    // segment's length can express.
    for (int i = 0; i < 1500; i++)
      {
        Exiv2::StringValue v ("keyword " + std::to_string (i) + std::string (40, 'k'));
        // Keywords may repeat, so each is added as a new entry; indexing by key would overwrite
        // the first one again and again.
        img->iptcData ().add (Exiv2::IptcKey ("Iptc.Application2.Keywords"), &v);
      }
    img->writeMetadata ();
  }
  // The order matters: in.jpg exists already, and the PNG and TIFF inputs are made from it by the
  // program itself. Each of them so tests two trips, into that format and back to JPEG.
  for (const char *in : { "in.jpg", "in.png", "in.tif" })
    {
      if (std::string (in) != "in.jpg")
        {
          const RunResult r = run ({ "-o", in, "in.jpg" });
          ASSERT_EQ (r.status, 0) << r.err;
        }
      const RunResult r = run ({ "--blue", "1", "-o", "out.jpg", in });
      ASSERT_EQ (r.status, 0) << in << ": " << r.err;
      auto dst = Exiv2::ImageFactory::open (path ("out.jpg"));
      dst->readMetadata ();
      std::vector<std::string> words;
      for (const auto &d : dst->iptcData ())
        if (d.key () == "Iptc.Application2.Keywords")
          words.push_back (d.toString ());
      // The count shows that no keyword was lost or doubled where segments meet; the last one
      // shows that the end of the data was not cut.
      ASSERT_EQ (words.size (), 1500u) << in;
      EXPECT_EQ (words.back (), "keyword 1499" + std::string (40, 'k')) << in;
    }
}

// OpenImageIO, an independent reader, sees the same profile and camera.
TEST_F (TempDirTest, OpenImageIOReadsTheCarriedProfileAndCamera)
{
  const std::vector<unsigned char> icc = icc_profile ();
  OIIO::ImageSpec attrs;
  attrs.attribute ("ICCProfile", OIIO::TypeDesc (OIIO::TypeDesc::UINT8, static_cast<int> (icc.size ())),
                   icc.data ());
  write_image (path ("in.png"), pattern (40, 30, 3, 2), &attrs);
  // Comes after write_image, as it edits the file in place and leaves the profile there.
  add_metadata (path ("in.png"));
  for (const char *out : { "out.jpg", "out.tif" })
    {
      const RunResult r = run ({ "-o", out, "in.png" });
      ASSERT_EQ (r.status, 0) << r.err;
      const OIIO::ImageSpec format = format_of (path (out));
      // Stops with OpenImageIO's own message if the output gave no usable image size.
      ASSERT_GT (format.width, 0) << out << ": " << OIIO::geterror ();
      const OIIO::ParamValue *p = format.find_attribute ("ICCProfile");
      ASSERT_NE (p, nullptr) << out;
      const auto *b = static_cast<const unsigned char *> (p->data ());
      // The attribute is an array type, so its type's size is that of the whole profile in bytes,
      // 132.
      EXPECT_EQ (std::vector<unsigned char> (b, b + p->type ().size ()), icc) << out;
      EXPECT_EQ (format.get_string_attribute ("Make"), "Acme") << out;
      EXPECT_EQ (format.get_string_attribute ("Exif:LensModel"), "Acme 24-70mm f/2.8") << out;
    }
}

} // namespace

// ------------------------------------------- metadata that does not fit

namespace {

// 32 hex digits, the length of an MD5 in hex. It is not worked out from any extended part, so a
// JPEG output that still has it shows that the name was carried, not made anew.
const std::string kGuid = "0123456789ABCDEF0123456789ABCDEF";

std::string
xmp_packet (const std::string &creator, const std::string &extra = "")
{
  // Both arguments go in unescaped, so they must already be valid XML. extra lands directly behind
  // an attribute's closing quote inside the rdf:Description tag and has to start with a space; it
  // may use the prefixes declared there.
  return "<?xpacket begin=\"\xef\xbb\xbf\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
         "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
         "xmlns:dc=\"http://purl.org/dc/elements/1.1/\" xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\" "
         "xmlns:xmpNote=\"http://ns.adobe.com/xmp/note/\"" + extra + "><xmp:Rating>3</xmp:Rating><dc:creator><rdf:Seq><rdf:li>"
         + creator + "</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta><?xpacket end=\"w\"?>";
}

// The extended part of a packet: dc:description only, as a bare x:xmpmeta.
std::string
extended_part (const std::string &description)
{
  // The description is under x-default, which is why Exiv2 gives the value back with
  // lang="x-default" in front of it.
  return "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">"
         "<rdf:Description rdf:about=\"\" xmlns:dc=\"http://purl.org/dc/elements/1.1/\"><dc:description><rdf:Alt>"
         "<rdf:li xml:lang=\"x-default\">" + description + "</rdf:li></rdf:Alt></dc:description></rdf:Description>"
         "</rdf:RDF></x:xmpmeta>";
}

// Stores the packet text as given. Exiv2 would otherwise build the XMP anew from the parsed
// properties, and a packet that it cannot parse would not reach the file.
void
set_raw_xmp (const std::string &file, const std::string &packet)
{
  auto img = Exiv2::ImageFactory::open (file);
  img->readMetadata ();
  img->xmpPacket () = packet;
  img->xmpData ().setPacket (packet);
  img->xmpData ().usePacket (true);
  img->writeXmpFromPacket (true);
  img->writeMetadata ();
}

// The XMP packet as the file holds it.
std::string
raw_xmp (const std::string &file)
{
  auto img = Exiv2::ImageFactory::open (file);
  img->readMetadata ();
  return img->xmpData ().xmpPacket ();
}

// Uses EXPECT because an ASSERT cannot stand in a function that returns a value: after a failed
// parse the test goes on with whatever was decoded. The message shows 200 characters, as packets
// here can be over 100000 long.
Exiv2::XmpData
parsed (const std::string &packet)
{
  Exiv2::XmpData d;
  EXPECT_EQ (Exiv2::XmpParser::decode (d, packet), 0) << packet.substr (0, 200);
  return d;
}

// Gives the first match, or an empty string if the key is absent, so a missing and an empty
// property look alike. Searching leaves the data as it is, where indexing would add the key.
std::string
value (const Exiv2::XmpData &d, const std::string &key)
{
  for (const auto &x : d)
    if (x.key () == key)
      return x.toString ();
  return "";
}

// One JPEG segment: marker is the second byte of the marker (0xE1 for APP1), body is the content
// without marker and length.
struct Segment
{
  int marker;
  std::string body;
};

// The segments of a JPEG before its first scan.
std::vector<Segment>
segments_of (const std::string &path)
{
  const std::vector<unsigned char> f = read_bytes (path);
  std::vector<Segment> s;
  // Starts behind the two-byte start-of-image marker and ends at 0xDA, the start of a scan, where
  // compressed data follows. The size check keeps the four bytes of marker and length within the
  // file.
  for (std::size_t at = 2; at + 4 <= f.size () && f[at + 1] != 0xDA;)
    {
      // The length is big-endian and counts its own two bytes but not the marker. A length of 16
      // means a body of 14 bytes, from at + 4 to at + 18, and the next segment starts at at + 18.
      const std::size_t len = (f[at + 2] << 8) | f[at + 3];
      s.push_back ({ f[at + 1], std::string (f.begin () + at + 4, f.begin () + at + 2 + len) });
      at += 2 + len;
    }
  return s;
}

// The length is given because the signature ends in a zero byte, which the constructor without a
// length would drop: 34 characters and the zero.
const std::string kExtendedSignature ("http://ns.adobe.com/xmp/extension/\0", 35);

// The extended XMP of a JPEG, put together, and the name its pieces give.
std::string
extended_of (const std::string &path, std::string *name)
{
  // Pieces are joined in the order they stand in the file, without looking at their offsets. With
  // no extended XMP the result is empty and *name stays as the caller set it.
  std::string all;
  for (const auto &s : segments_of (path))
    if (s.marker == 0xE1 && s.body.compare (0, 35, kExtendedSignature) == 0)
      {
        *name = s.body.substr (35, 32);
        // Skips the signature and 40 bytes more: the 32-digit name, the full length and the
        // piece's offset, four bytes each.
        all += s.body.substr (35 + 40);
      }
  return all;
}

// An MD5 from the system's md5sum command, independent of the program under test. It leaves its
// input file behind in dir.
std::string
md5sum (const std::string &dir, const std::string &data)
{
  const std::string file = dir + "/md5-input";
  // The unnamed stream closes at the end of this statement, so the data is on disk before md5sum
  // reads it.
  std::ofstream (file, std::ios::binary) << data;
  std::FILE *p = popen (("md5sum " + file).c_str (), "r");
  char out[64] = "";
  if (!p || !std::fgets (out, sizeof out, p))
    ADD_FAILURE () << "md5sum did not run";
  if (p)
    pclose (p);
  // The output starts with the 32 digits, then comes the file name. If the command did not run,
  // the failure is already recorded and out is still large enough for this read.
  std::string hex (out, 32);
  // md5sum prints lower case, while the name in the XMP is compared in upper case.
  for (char &c : hex)
    c = static_cast<char> (std::toupper (static_cast<unsigned char> (c)));
  return hex;
}

// How the pieces of an extended XMP are damaged in a fixture.
enum class Pieces
{
  whole,
  // The loop stops before the piece that would reach the end, so the total length in the others is
  // larger than what is there.
  last_dropped,
  one_overlapping, // and one more of other bytes, over the last piece's
};

// A JPEG whose XMP has an extended part, as Adobe's writers make it: the
// standard packet names it, and it comes in pieces of 65400 bytes.
void
write_jpeg_with_extended_xmp (const std::string &path, const std::string &extended, Pieces pieces = Pieces::whole)
{
  // Starts from a plain JPEG on each call, so nothing of an earlier fixture at the same path
  // remains.
  write_image (path, pattern (40, 30, 3, 8));
  std::vector<unsigned char> f = read_bytes (path);
  std::string insert;
  // Appends an APP1 segment. Its length includes the two length bytes: a full piece has a body of
  // 75 + 65400 = 65475 bytes, so the length is 65477, written as FF C5. A body may have at most
  // 65533 bytes.
  auto segment = [&insert] (const std::string &body) {
    insert += "\xff\xe1";
    insert += static_cast<char> ((body.size () + 2) >> 8);
    insert += static_cast<char> ((body.size () + 2) & 0xff);
    insert += body;
  };
  // The signature's 29 bytes include its closing zero. The extra attribute starts with a space, as
  // xmp_packet needs.
  segment (std::string ("http://ns.adobe.com/xap/1.0/\0", 29)
           + xmp_packet ("A. Photographer", " xmpNote:HasExtendedXMP=\"" + kGuid + "\""));
  // A piece is the signature, the name, the full length of the extended part, its own offset in it
  // (both 32-bit big-endian), then its bytes. extended_of takes this layout apart again.
  auto piece = [&] (std::size_t at, const std::string &bytes) {
    std::string b = kExtendedSignature + kGuid;
    for (std::uint32_t v : { static_cast<std::uint32_t> (extended.size ()), static_cast<std::uint32_t> (at) })
      for (int i = 3; i >= 0; i--)
        b += static_cast<char> (v >> (8 * i));
    segment (b + bytes);
  };
  // About 150000 bytes give three pieces, at offsets 0, 65400 and 130800.
  for (std::size_t at = 0; at < extended.size (); at += 65400)
    {
      if (pieces == Pieces::last_dropped && at + 65400 >= extended.size ())
        break;
      piece (at, extended.substr (at, 65400));
    }
  // 50 bytes of X placed 100 before the end, a range the last piece has already filled with other
  // bytes. The extended part must be at least 100 bytes long, or the offset would wrap.
  if (pieces == Pieces::one_overlapping)
    piece (extended.size () - 100, std::string (50, 'X'));
  // Position 2 is just behind the start-of-image marker, ahead of the segments that the file
  // already has.
  f.insert (f.begin () + 2, insert.begin (), insert.end ());
  std::ofstream (path, std::ios::binary).write (reinterpret_cast<const char *> (f.data ()), static_cast<std::streamsize> (f.size ()));
}

} // namespace

// An XMP packet that Exiv2 cannot parse (left unclosed) is carried as it
// is, into every format.
TEST_F (TempDirTest, UnclosedXmpIsCarriedAsItIs)
{
  // Cut just before the description's closing tag, so every outer element and the packet's end are
  // missing too.
  std::string unclosed = xmp_packet ("A. Photographer");
  unclosed.resize (unclosed.find ("</rdf:Description>"));
  write_image (path ("in.png"), pattern (40, 30, 3, 1));
  set_raw_xmp (path ("in.png"), unclosed);
  // Checks the fixture itself: the broken packet has to be in the input for the outputs to mean
  // anything.
  ASSERT_EQ (raw_xmp (path ("in.png")), unclosed);
  for (const char *out : { "out.png", "out.tif", "out.jpg" })
    {
      const RunResult r = run ({ "-o", out, "in.png" });
      EXPECT_EQ (r.status, 0) << out;
      EXPECT_EQ (r.err, "") << out;
      EXPECT_EQ (raw_xmp (path (out)), unclosed) << out;
    }
}

// A profile that libpng refuses (its header claims more bytes than it has)
// is left out of a PNG, with a warning, and the rest is written; TIFF and
// JPEG carry it as it is.
TEST_F (TempDirTest, DamagedIccProfileIsLeftOutOfPngOnly)
{
  const std::vector<unsigned char> good = icc_profile ();
  std::vector<unsigned char> damaged = good;
  // The low byte of the big-endian length: the header now claims 200 bytes, while the profile
  // still has 132.
  damaged[3] = 200;
  for (const char *in : { "in.tif", "in.jpg" })
    {
      OIIO::ImageSpec attrs;
      // The file is made with the good profile and changed afterwards, so that writing the fixture
      // does not depend on how a damaged profile is treated.
      attrs.attribute ("ICCProfile", OIIO::TypeDesc (OIIO::TypeDesc::UINT8, static_cast<int> (good.size ())), good.data ());
      write_image (path (in), pattern (40, 30, 3, 2), &attrs);
      add_metadata (path (in));
      // The profile's length field, in the file itself.
      std::vector<unsigned char> f = read_bytes (path (in));
      // Works because TIFF and JPEG hold the profile's bytes uncompressed in one run. A PNG
      // compresses its profile, so this search would not find it there.
      const auto at = std::search (f.begin (), f.end (), good.begin (), good.end ());
      ASSERT_NE (at, f.end ()) << in;
      // The damaged profile is as long as the good one, so no other offset or length in the file
      // changes.
      std::copy (damaged.begin (), damaged.end (), at);
      std::ofstream (path (in), std::ios::binary).write (reinterpret_cast<const char *> (f.data ()), static_cast<std::streamsize> (f.size ()));

      const RunResult png = run ({ "-o", "out.png", in });
      EXPECT_EQ (png.status, 0) << in;
      // The reason is libpng's: versions word it differently.
      const std::string warning = std::string ("prisel-cli: ") + in + " -> out.png: warning: its ICC profile is not "
                                  "carried: PNG cannot hold it (";
      EXPECT_EQ (png.err.substr (0, warning.size ()), warning) << png.err;
      // Beyond the fixed wording and the closing ")\n" there must be at least one character of
      // reason.
      EXPECT_GT (png.err.size (), warning.size () + 2) << png.err;
      // For output shorter than two characters, size () - 2 wraps to a huge number; the smaller
      // value is then size () itself, and substr gives an empty string instead of throwing.
      EXPECT_EQ (png.err.substr (std::min (png.err.size (), png.err.size () - 2)), ")\n") << png.err;
      // One newline means one warning and nothing else on stderr.
      EXPECT_EQ (std::count (png.err.begin (), png.err.end (), '\n'), 1) << png.err;
      auto img = Exiv2::ImageFactory::open (path ("out.png"));
      img->readMetadata ();
      EXPECT_FALSE (img->iccProfileDefined ()) << in;
      EXPECT_EQ (img->exifData ()["Exif.Image.Make"].toString (), "Acme") << in;
      EXPECT_EQ (img->xmpData ()["Xmp.dc.creator"].toString (), "A. Photographer") << in;
      for (const char *out : { "out.tif", "out.jpg" })
        {
          const RunResult r = run ({ "-o", out, in });
          EXPECT_EQ (r.status, 0) << in << " -> " << out;
          EXPECT_EQ (r.err, "") << in << " -> " << out;
          const OIIO::ImageSpec format = format_of (path (out));
          const OIIO::ParamValue *p = format.find_attribute ("ICCProfile");
          ASSERT_NE (p, nullptr) << in << " -> " << out;
          const auto *b = static_cast<const unsigned char *> (p->data ());
          // The wrong length has to be there still: the profile is carried byte for byte, not
          // repaired.
          EXPECT_EQ (std::vector<unsigned char> (b, b + p->type ().size ()), damaged) << in << " -> " << out;
          EXPECT_EQ (format.get_string_attribute ("Make"), "Acme") << in << " -> " << out;
        }
    }
}

// XMP over 64 KB goes into a JPEG as a standard and an extended part: the
// standard names the extended by its MD5, and the two hold it all.
TEST_F (TempDirTest, LargeXmpIntoJpegIsSplitIntoExtendedXmp)
{
  // This value alone is larger than a JPEG segment, so it has to leave the standard part.
  const std::string creator (100000, 'c');
  write_image (path ("in.tif"), pattern (40, 30, 3, 3));
  set_raw_xmp (path ("in.tif"), xmp_packet (creator));
  const RunResult r = run ({ "-o", "out.jpg", "in.tif" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  const std::string standard = raw_xmp (path ("out.jpg"));
  // A segment's largest length, 65535, less the 2 length bytes and the 29 of the XMP signature.
  EXPECT_LE (standard.size (), 65504u);
  std::string name;
  const std::string extended = extended_of (path ("out.jpg"), &name);
  EXPECT_EQ (name, md5sum (dir_, extended));
  const Exiv2::XmpData s = parsed (standard), e = parsed (extended);
  EXPECT_EQ (value (s, "Xmp.xmpNote.HasExtendedXMP"), name);
  // The small rating stays in the standard part, and the large creator is found whole in the
  // extended one.
  EXPECT_EQ (value (s, "Xmp.xmp.Rating"), "3");
  EXPECT_EQ (value (e, "Xmp.dc.creator"), creator);
}

// XMP of thousands of small properties (as some catalogues write) is split
// in moments, not minutes: the smallest fill the standard part, the rest
// go to the extended part, each once.  A run that takes minutes is ended,
// and fails.
TEST_F (TempDirTest, XmpOfManyPropertiesIsSplitWithoutRetryingEachOne)
{
  constexpr int N = 4000;
  std::string props;
  // Every seventh value has 40 fillers, the others 4, which makes values of 46 and 10 characters.
  // Together the attributes come to about 123000 bytes, well over one segment.
  for (int i = 0; i < N; i++)
    props += " xmp:Prop" + std::to_string (i) + "=\"value " + std::string (i % 7 == 0 ? 40 : 4, 'v') + "\"";
  write_image (path ("in.png"), pattern (64, 48, 3, 3));
  set_raw_xmp (path ("in.png"), xmp_packet ("A. Photographer", props));
  const auto start = std::chrono::steady_clock::now ();
  RunOptions opts;
  // Looks at the clock while the program runs and kills it after 60 seconds. The signal then shows
  // in r.signal, which is checked before the exit status to give the clearer message.
  opts.while_running = [start] (int pid) {
    if (std::chrono::steady_clock::now () - start < std::chrono::seconds (60))
      return true;
    kill (pid, SIGKILL);
    return false;
  };
  const RunResult r = run ({ "-o", "out.jpg", "in.png" }, opts);
  ASSERT_EQ (r.signal, 0) << "ended after 60 s";
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  const std::string standard = raw_xmp (path ("out.jpg"));
  EXPECT_LE (standard.size (), 65504u);
  std::string name;
  const Exiv2::XmpData s = parsed (standard), e = parsed (extended_of (path ("out.jpg"), &name));
  EXPECT_EQ (value (s, "Xmp.xmpNote.HasExtendedXMP"), name);
  // Values by key for each part, so that the loop over 4000 properties need not search the whole
  // list each time.
  std::map<std::string, std::string> kept, moved;
  for (const auto &d : s)
    kept[d.key ()] = d.toString ();
  for (const auto &d : e)
    moved[d.key ()] = d.toString ();
  std::size_t longest_kept = 0, shortest_moved = SIZE_MAX;
  for (int i = 0; i < N; i++)
    {
      const std::string key = "Xmp.xmp.Prop" + std::to_string (i);
      // A key that a part does not have gives an empty string. Each real value starts with "value
      // ", so empty does mean absent.
      const std::string in_s = kept[key], in_e = moved[key];
      // Fails both when a property is in neither part and when it is in both.
      ASSERT_NE (in_s.empty (), in_e.empty ()) << key << " must be in one part";
      if (!in_s.empty ())
        longest_kept = std::max (longest_kept, in_s.size ());
      else
        shortest_moved = std::min (shortest_moved, in_e.size ());
    }
  // The short values alone are too many for the standard part, so some of them move and
  // shortest_moved should be 10. A single 46-character value kept in the standard part would then
  // fail this.
  EXPECT_LE (longest_kept, shortest_moved);
  EXPECT_GT (standard.size (), 60000u); // filled, not left half empty
}

// A JPEG's extended XMP is carried: joined into one packet for PNG and
// TIFF, as the same segments into a JPEG.
TEST_F (TempDirTest, ExtendedXmpOfAJpegIsCarried)
{
  const std::string description (150000, 'd');
  const std::string extended = extended_part (description);
  write_jpeg_with_extended_xmp (path ("in.jpg"), extended);
  for (const char *out : { "out.png", "out.tif" })
    {
      const RunResult r = run ({ "-o", out, "in.jpg" });
      ASSERT_EQ (r.status, 0) << r.err;
      EXPECT_EQ (r.err, "") << out;
      const Exiv2::XmpData x = parsed (raw_xmp (path (out)));
      EXPECT_EQ (value (x, "Xmp.dc.description"), "lang=\"x-default\" " + description) << out;
      EXPECT_EQ (value (x, "Xmp.dc.creator"), "A. Photographer") << out;
      // The joined packet has no extended part any more, so the property that names one must be
      // gone.
      EXPECT_EQ (value (x, "Xmp.xmpNote.HasExtendedXMP"), "") << out;
    }
  const RunResult r = run ({ "--blue", "1", "-o", "out.jpg", "in.jpg" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  // Compared as text, not by properties: the standard packet has to pass unchanged although the
  // pixels were corrected.
  EXPECT_EQ (raw_xmp (path ("out.jpg")), raw_xmp (path ("in.jpg")));
  std::string name;
  EXPECT_EQ (extended_of (path ("out.jpg"), &name), extended);
  // The name is still the made-up one, so the pieces were carried as they were and not split and
  // named again.
  EXPECT_EQ (name, kGuid);
}

// Pieces missing or overlapping: the extended part is not carried, into
// any format, and the rest of the XMP is.
TEST_F (TempDirTest, IncompleteExtendedXmpIsLeftOutWithAWarning)
{
  // Three pieces. With the last one dropped, 2 x 65400 = 130800 bytes remain, the number in the
  // expected warning; the total there is the full length that each piece states.
  const std::string extended = extended_part (std::string (150000, 'd'));
  for (const auto &[pieces, why] : std::vector<std::pair<Pieces, std::string>>{
           { Pieces::last_dropped, "it is incomplete (130800 of " + std::to_string (extended.size ()) + " bytes)" },
           { Pieces::one_overlapping, "its pieces disagree" },
       })
    for (const char *out : { "out.png", "out.jpg" })
      {
        // Written anew for each output, so each run starts from the same damage.
        write_jpeg_with_extended_xmp (path ("in.jpg"), extended, pieces);
        const RunResult r = run ({ "-o", out, "in.jpg" });
        EXPECT_EQ (r.status, 0);
        EXPECT_EQ (r.err, "prisel-cli: in.jpg: warning: its extended XMP is not carried: " + why + "\n") << out;
        const Exiv2::XmpData x = parsed (raw_xmp (path (out)));
        EXPECT_EQ (value (x, "Xmp.dc.creator"), "A. Photographer") << out;
        EXPECT_EQ (value (x, "Xmp.dc.description"), "") << out;
        std::string name;
        // Applies to the JPEG output only: extended_of walks JPEG segments, and the first half of
        // the condition keeps it from reading a PNG that way.
        EXPECT_TRUE (std::string (out) != "out.jpg" || extended_of (path (out), &name).empty ()) << out;
      }
}

// EXIF over 64 KB goes into a JPEG without its largest tags, named in a
// warning; the rest is kept.
TEST_F (TempDirTest, LargeExifIntoJpegLosesItsLargestTagsOnly)
{
  write_image (path ("in.tif"), pattern (40, 30, 3, 4));
  add_metadata (path ("in.tif"));
  {
    // A maker note of 70000 bytes in place of the small one.
    auto img = Exiv2::ImageFactory::open (path ("in.tif"));
    img->readMetadata ();
    // Removed first, because add appends: the small maker note would otherwise stay beside the
    // large one.
    img->exifData ().erase (img->exifData ().findKey (Exiv2::ExifKey ("Exif.Photo.MakerNote")));
    Exiv2::DataValue note (Exiv2::undefined);
    // Too large for a segment by itself, so leaving out this one tag is enough, and the warning
    // must name no other.
    const std::vector<Exiv2::byte> bytes (70000, 7);
    note.read (bytes.data (), static_cast<long> (bytes.size ()));
    img->exifData ().add (Exiv2::ExifKey ("Exif.Photo.MakerNote"), &note);
    img->writeMetadata ();
  }
  const RunResult r = run ({ "-o", "out.jpg", "in.tif" });
  EXPECT_EQ (r.status, 0);
  EXPECT_EQ (r.err, "prisel-cli: in.tif -> out.jpg: warning: its EXIF is larger than a JPEG segment holds; left out "
                    "to fit: Exif.Photo.MakerNote\n");
  auto img = Exiv2::ImageFactory::open (path ("out.jpg"));
  img->readMetadata ();
  EXPECT_EQ (img->exifData ()["Exif.Image.Make"].toString (), "Acme");
  EXPECT_EQ (img->exifData ()["Exif.Photo.LensModel"].toString (), "Acme 24-70mm f/2.8");
  EXPECT_EQ (img->exifData ().findKey (Exiv2::ExifKey ("Exif.Photo.MakerNote")), img->exifData ().end ());
  // The user comment is in the same EXIF directory as the maker note, so this shows that a single
  // tag was dropped and not the directory.
  EXPECT_EQ (img->exifData ()["Exif.Photo.UserComment"].toString (), "charset=Ascii shot at the coast");
  EXPECT_EQ (img->xmpData ()["Xmp.dc.creator"].toString (), "A. Photographer");
}
