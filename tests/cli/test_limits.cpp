// SPDX-License-Identifier: GPL-3.0-or-later
// Files that claim far more than they hold (decompression bombs) are
// refused before their memory is taken, and so are absurd thread counts.
#include "cli_support.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include <jpeglib.h>
#include <zlib.h>

using namespace clitest;

namespace {

void
put_be32 (std::string &s, std::uint32_t v)
{
  for (int i = 3; i >= 0; i--)
    s += static_cast<char> (v >> (8 * i));
}

std::string
png_ihdr (std::uint32_t w, std::uint32_t h)
{
  std::string d;
  put_be32 (d, w);
  put_be32 (d, h);
  d += std::string ("\x08\x02\x00\x00\x00", 5); // 8-bit RGB
  return "\x89PNG\r\n\x1a\n" + png_chunk ("IHDR", d);
}

std::string
deflated (const std::string &raw)
{
  return zlib_deflated (raw);
}

// A text chunk whose header claims almost 2 GiB, in a file of a few
// hundred bytes.
std::string
png_text_bomb ()
{
  return png_ihdr (4, 4) + png_chunk ("tEXt", "Comment" + std::string (1, '\0') + std::string (600, 'x'), 0x7fffff00);
}

std::string
png_huge_header ()
{
  return png_ihdr (100000, 100000) + png_chunk ("IDAT", deflated (std::string (301, '\0')))
         + png_chunk ("IEND", "");
}

// A 16 x 16 JPEG made by libjpeg.
std::string
small_jpeg (bool progressive)
{
  jpeg_compress_struct c{};
  jpeg_error_mgr e;
  c.err = jpeg_std_error (&e);
  jpeg_create_compress (&c);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest (&c, &mem, &size);
  c.image_width = 16;
  c.image_height = 16;
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults (&c);
  if (progressive)
    jpeg_simple_progression (&c);
  jpeg_start_compress (&c, TRUE);
  std::vector<unsigned char> row (16 * 3, 90);
  for (int y = 0; y < 16; y++)
    {
      JSAMPROW r = row.data ();
      jpeg_write_scanlines (&c, &r, 1);
    }
  jpeg_finish_compress (&c);
  std::string f (reinterpret_cast<char *> (mem), size);
  std::free (mem);
  jpeg_destroy_compress (&c);
  return f;
}

// The small JPEG, its frame header then set to w x h and the file cut right
// after the first scan's header: no coded data at all.
std::string
jpeg_without_data (int w, int h, bool progressive)
{
  std::string f = small_jpeg (progressive);
  for (std::size_t at = 2; at + 4 <= f.size ();)
    {
      const unsigned char marker = static_cast<unsigned char> (f[at + 1]);
      const std::size_t len = (static_cast<unsigned char> (f[at + 2]) << 8) | static_cast<unsigned char> (f[at + 3]);
      if (marker == 0xC0 || marker == 0xC2)
        {
          f[at + 5] = static_cast<char> (h >> 8), f[at + 6] = static_cast<char> (h);
          f[at + 7] = static_cast<char> (w >> 8), f[at + 8] = static_cast<char> (w);
        }
      if (marker == 0xDA)
        return f.substr (0, at + 2 + len) + "\xff\xd9";
      at += 2 + len;
    }
  ADD_FAILURE () << "no scan in the JPEG";
  return f;
}

// The small JPEG, its frame header set to w x h and its file ending
// `data` bytes into its first scan: a header that claims far more than
// the file holds.
std::string
jpeg_cut_in_scan (int w, int h, bool progressive, std::size_t data)
{
  std::string f = jpeg_without_data (w, h, progressive);
  f.resize (f.size () - 2); // the end marker
  return f + std::string (data, '\x5a');
}

// The small JPEG with `n` empty EXIF segments before its own.
std::string
jpeg_with_exif_segments (int n)
{
  const std::string f = small_jpeg (false);
  std::string segments;
  for (int i = 0; i < n; i++)
    segments += std::string ("\xff\xe1\x00\x08" "Exif\0\0", 10);
  return f.substr (0, 2) + segments + f.substr (2);
}

// The small progressive JPEG with its last scan repeated until the file
// holds `scans` scans (a decoder warns of the repeats and goes on).
std::string
jpeg_with_scans (int scans)
{
  const std::string f = small_jpeg (true);
  int found = 0;
  std::size_t last = 0;
  for (std::size_t at = 0; at + 1 < f.size (); at++)
    if (static_cast<unsigned char> (f[at]) == 0xFF && static_cast<unsigned char> (f[at + 1]) == 0xDA)
      found++, last = at;
  const std::string scan = f.substr (last, f.size () - 2 - last);
  std::string out = f.substr (0, f.size () - 2);
  for (int i = found; i < scans; i++)
    out += scan;
  return out + "\xff\xd9";
}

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

// An 8-bit RGB Deflate TIFF of w x h pixels in strips of `rows` rows (or
// square tiles of `rows` pixels) whose every strip or tile points at one
// stored copy of a chunk of zeros; `pages` pages of it, all pointing there.
std::string
tiff_sharing_one_chunk (std::uint32_t w, std::uint32_t h, std::uint32_t rows, bool tiled, int pages = 1)
{
  const std::uint32_t across = tiled ? (w + rows - 1) / rows : 1;
  const std::uint32_t chunks = across * ((h + rows - 1) / rows);
  const std::string chunk = deflated (std::string (std::size_t (tiled ? rows : w) * rows * 3, '\0'));
  std::string f = "II*";
  f += '\0';
  put_le32 (f, 0); // the directory's offset, set below
  const std::uint32_t data_at = static_cast<std::uint32_t> (f.size ());
  f += chunk;
  const std::uint32_t bps_at = static_cast<std::uint32_t> (f.size ());
  for (int i = 0; i < 3; i++)
    put_le16 (f, 8);
  const std::uint32_t offsets_at = static_cast<std::uint32_t> (f.size ());
  for (std::uint32_t i = 0; i < chunks; i++)
    put_le32 (f, data_at);
  const std::uint32_t counts_at = static_cast<std::uint32_t> (f.size ());
  for (std::uint32_t i = 0; i < chunks; i++)
    put_le32 (f, static_cast<std::uint32_t> (chunk.size ()));
  std::size_t link_at = 4; // where the offset of the next directory goes
  struct Entry
  {
    std::uint16_t tag, type;
    std::uint32_t count, value;
  };
  std::vector<Entry> entries = {
    { 256, 4, 1, w }, { 257, 4, 1, h }, { 258, 3, 3, bps_at }, { 259, 3, 1, 8 }, { 262, 3, 1, 2 },
  };
  if (!tiled)
    entries.insert (entries.end (), { { 273, 4, chunks, offsets_at }, { 277, 3, 1, 3 }, { 278, 4, 1, rows },
                                      { 279, 4, chunks, counts_at }, { 284, 3, 1, 1 } });
  else
    entries.insert (entries.end (), { { 277, 3, 1, 3 }, { 284, 3, 1, 1 }, { 322, 4, 1, rows }, { 323, 4, 1, rows },
                                      { 324, 4, chunks, offsets_at }, { 325, 4, chunks, counts_at } });
  for (int page = 0; page < pages; page++)
    {
      if (f.size () % 2)
        f += '\0';
      const std::uint32_t ifd_at = static_cast<std::uint32_t> (f.size ());
      std::memcpy (&f[link_at], &ifd_at, 4); // little-endian host
      put_le16 (f, static_cast<std::uint16_t> (entries.size ()));
      for (const Entry &e : entries)
        {
          put_le16 (f, e.tag);
          put_le16 (f, e.type);
          put_le32 (f, e.count);
          if (e.type == 3 && e.count == 1)
            {
              put_le16 (f, static_cast<std::uint16_t> (e.value));
              put_le16 (f, 0);
            }
          else
            put_le32 (f, e.value);
        }
      link_at = f.size ();
      put_le32 (f, 0);
    }
  return f;
}

struct BombCase
{
  const char *name;
  const char *file;
  std::function<std::string ()> bytes;
  const char *why; // after "prisel-cli: FILE: "
};

void
PrintTo (const BombCase &c, std::ostream *os)
{
  *os << c.name;
}

class Bombs : public TempDirTest, public ::testing::WithParamInterface<BombCase>
{
};

// Each is refused in a moment, in a process held to 1 GiB, with one line
// that says what is wrong; nothing is written.
TEST_P (Bombs, RefusedBeforeTheirMemoryIsTaken)
{
  const BombCase &c = GetParam ();
  const std::string bytes = c.bytes ();
  ASSERT_LT (bytes.size (), 65536u);
  write_bytes (path (c.file), bytes);
  RunOptions opts;
  limit_memory (opts, std::size_t (1) << 30);
  const RunResult r = run ({ "-j", "1", "-o", "out.png", c.file }, opts);
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, std::string ("prisel-cli: ") + c.file + ": " + c.why + "\n");
  EXPECT_EQ (listing (), std::vector<std::string>{ c.file });
}

INSTANTIATE_TEST_SUITE_P (
    Table, Bombs,
    ::testing::Values (
        BombCase{ "PngTextChunkClaims2GiB", "b.png", png_text_bomb,
                  "cannot decode: its tEXt chunk claims 2147483392 bytes, more than the file holds" },
        BombCase{ "PngHeaderClaims10Gigapixels", "b.png", png_huge_header,
                  "100000 x 100000 pixels is more than the limit of 500000000 pixels; --max-pixels raises it" },
        BombCase{ "JpegHeaderClaims32768Squared", "b.jpg", [] { return jpeg_without_data (32768, 32768, false); },
                  "32768 x 32768 pixels is more than the limit of 500000000 pixels; --max-pixels raises it" },
        BombCase{ "ProgressiveJpegHeaderClaims32768Squared", "b.jpg",
                  [] { return jpeg_without_data (32768, 32768, true); },
                  "32768 x 32768 pixels is more than the limit of 500000000 pixels; --max-pixels raises it" },
        BombCase{ "JpegWithoutImageData", "b.jpg", [] { return jpeg_without_data (8000, 6000, false); },
                  "cannot decode: the file holds no image data" },
        BombCase{ "ProgressiveJpegWithoutImageData", "b.jpg", [] { return jpeg_without_data (8000, 6000, true); },
                  "cannot decode: the file holds no image data" },
        BombCase{ "ProgressiveJpegWith1001Scans", "b.jpg", [] { return jpeg_with_scans (1001); },
                  "cannot decode: the file holds more than 1000 scans" },
        // Decoded in full, these would give 484 megapixels from nothing.
        BombCase{ "JpegCut8BytesIntoItsData", "b.jpg", [] { return jpeg_cut_in_scan (22000, 22000, false, 8); },
                  "cannot decode: its image data (8 bytes) is far too short for 22000 x 22000 pixels (at least "
                  "945312 bytes)" },
        BombCase{ "ProgressiveJpegCut8BytesIntoItsData", "b.jpg",
                  [] { return jpeg_cut_in_scan (22000, 22000, true, 8); },
                  "cannot decode: its image data (8 bytes) is far too short for 22000 x 22000 pixels (at least "
                  "945312 bytes)" },
        // libjpeg's own keeping of them takes time with the square of their
        // number.
        BombCase{ "JpegWith4097ExifSegments", "b.jpg", [] { return jpeg_with_exif_segments (4097); },
                  "cannot decode: the file holds more than 4096 APP1 and APP2 segments" },
        BombCase{ "TiffStripsShareOneStrip", "b.tif", [] { return tiff_sharing_one_chunk (20000, 20000, 100, false); },
                  "cannot decode: its strips claim more data than the file holds" },
        BombCase{ "TiffTilesShareOneTile", "b.tif", [] { return tiff_sharing_one_chunk (20000, 20000, 512, true); },
                  "cannot decode: its tiles claim more data than the file holds" },
        BombCase{ "TiffPagesShareTheirData", "b.tif", [] { return tiff_sharing_one_chunk (2000, 2000, 2000, false, 3); },
                  "cannot decode: its pages claim more data than the file holds" },
        BombCase{ "TiffHeaderClaims30000Squared", "b.tif", [] { return tiff_sharing_one_chunk (30000, 30000, 100, false); },
                  "30000 x 30000 pixels is more than the limit of 500000000 pixels; --max-pixels raises it" }),
    [] (const ::testing::TestParamInfo<BombCase> &info) { return std::string (info.param.name); });

// --max-pixels moves the limit, to the pixel, in every format.
TEST_F (TempDirTest, MaxPixelsIsTheLimitToThePixel)
{
  const prisel::Image img = pattern (100, 80, 3, 5);
  for (const char *in : { "in.png", "in.jpg", "in.tif" })
    {
      write_image (path (in), img);
      const RunResult over = run ({ "--max-pixels", "7999", "-o", "out.png", in });
      EXPECT_EQ (over.status, 1) << in;
      EXPECT_EQ (over.err, std::string ("prisel-cli: ") + in
                               + ": 100 x 80 pixels is more than the limit of 7999 pixels; --max-pixels raises it\n");
      const RunResult at = run ({ "--max-pixels", "8000", "-o", "out.png", in });
      EXPECT_EQ (at.status, 0) << in << ": " << at.err;
    }
}

// The segment limit is a limit too.
TEST_F (TempDirTest, JpegWithTheMostSegmentsIsRead)
{
  write_bytes (path ("in.jpg"), jpeg_with_exif_segments (4095));
  const RunResult r = run ({ "-o", "out.png", "in.jpg" });
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (std::filesystem::exists (path ("out.png")));
}

// Files that each fit in memory but not all at once: the batch runs as
// many at a time as fit in its budget (half of what the process may have,
// here its address space), rather than failing some for lack of memory.
TEST_F (TempDirTest, BatchRunsOnlyAsManyFilesAsFitInMemory)
{
#ifdef PRISEL_TEST_SANITIZED
  GTEST_SKIP () << "the sanitizer's own reservations are not the process's limit";
#endif
  // 40 MB each decoded; four at once would need more than the 160 MB the
  // process may have, one fits in its budget of 80 MB.
  const int w = 4500, h = 3000;
  std::string row (1 + std::size_t (w) * 3, '\0');
  for (std::size_t i = 1; i < row.size (); i++)
    row[i] = static_cast<char> (i * 7);
  std::string raw;
  raw.reserve (row.size () * h);
  for (int y = 0; y < h; y++)
    raw += row;
  std::string ihdr;
  put_be32 (ihdr, w);
  put_be32 (ihdr, h);
  ihdr += std::string ("\x08\x02\x00\x00\x00", 5);
  const std::string png = "\x89PNG\r\n\x1a\n" + png_chunk ("IHDR", ihdr) + png_chunk ("IDAT", deflated (raw))
                          + png_chunk ("IEND", "");
  std::filesystem::create_directory (path ("out"));
  std::vector<std::string> args = { "-q", "-j", "4", "--blue", "1", "-o", "out" };
  for (const char *name : { "a.png", "b.png", "c.png", "d.png" })
    {
      write_bytes (path (name), png);
      args.push_back (name);
    }
  RunOptions opts;
  limit_memory (opts, std::size_t (160) << 20);
  // One malloc arena: each thread's own would reserve 64 MB of address
  // space, which the limit would count as images.
  opts.env.emplace_back ("MALLOC_ARENA_MAX", "1");
  const RunResult r = run (args, opts);
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  EXPECT_EQ (listing ("out"), (std::vector<std::string>{ "a.png", "b.png", "c.png", "d.png" }));
}

// The scan limit is a limit: a file with exactly that many scans is read.
TEST_F (TempDirTest, ProgressiveJpegWithTheMostScansIsRead)
{
  write_bytes (path ("in.jpg"), jpeg_with_scans (1000));
  const RunResult r = run ({ "-o", "out.png", "in.jpg" });
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (std::filesystem::exists (path ("out.png")));
}

// The most threads -j takes are made only as far as there is work for them.
TEST_F (TempDirTest, MostThreadsAllowedRun)
{
  write_image (path ("a.png"), pattern (40, 30, 3, 1));
  write_image (path ("b.tif"), pattern (40, 30, 4, 2));
  std::filesystem::create_directory (path ("out"));
  const RunResult r = run ({ "-j", "1024", "-o", "out", "a.png", "b.tif" });
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (listing ("out"), (std::vector<std::string>{ "a.png", "b.tif" }));
}

} // namespace
