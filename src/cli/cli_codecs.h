// SPDX-License-Identifier: GPL-3.0-or-later
// PNG, JPEG and TIFF through libpng, libjpeg and libtiff: decoding into
// Pixels, encoding Pixels into an open file, and the metadata that each
// format holds in its own fields.  EXIF, IPTC and XMP beyond that are
// Exiv2's (cli_metadata.h).
#ifndef PRISEL_CLI_CODECS_H
#define PRISEL_CLI_CODECS_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cli_pixels.h"
#include "cli_rows.h"

namespace prisel::cli {


// Pixels per unit; unit as TIFF's ResolutionUnit: 1 none (only the ratio
// means something), 2 inch, 3 centimetre.
struct Resolution
{
  double x = 0, y = 0;
  int unit = 2;
};

// The IFD0 tags that every format keeps in some field of its own.
struct PlainTags
{
  std::map<std::string, std::string> text; // by TIFF tag name: "Software", "Artist", ...
  int orientation = 0;                      // 0: not given
  std::optional<Resolution> resolution;
};

// The text tags of PlainTags: TIFF's name and number, and the key of a PNG
// text chunk that holds the same.
struct PlainTextTag
{
  const char *name;
  int tiff_tag;
  const char *png_key;
};
extern const PlainTextTag kPlainTextTags[9];

// A PNG text chunk: tEXt, zTXt or iTXt (with its language and translated
// key), compressed or not.
struct PngText
{
  std::string key, text, lang, lang_key;
  bool international = false, compressed = false;
};

// What a TIFF's fourth sample is (its ExtraSamples value): alpha as it
// is, premultiplied alpha, or of no stated meaning.
constexpr int TIFF_EXTRA_UNSPECIFIED = 0, TIFF_EXTRA_ASSOCIATED = 1, TIFF_EXTRA_UNASSOCIATED = 2;

// The tags that place a TIFF page among the file's pages.
struct PageTags
{
  std::optional<std::uint32_t> subfile_type;                      // NewSubfileType
  std::optional<std::pair<std::uint16_t, std::uint16_t>> number; // PageNumber
  std::string name;                                               // PageName
};

// What a decoder finds besides the pixels, and how the file was stored.
struct FileInfo
{
  std::vector<unsigned char> icc;
  PlainTags plain;
  int tiff_compression = 0;      // libtiff's COMPRESSION_ value
  int tiff_extra = TIFF_EXTRA_UNASSOCIATED; // of a fourth sample
  PageTags tiff_page;
  // A TIFF's pages: the offsets of their directories, the first page's
  // first; and, of a later page, its XMP packet and what of its metadata
  // is not carried.
  std::vector<std::uint64_t> tiff_pages;
  std::vector<std::uint64_t> tiff_page_bytes; // each page's samples' bytes as stored, about
  std::string tiff_xmp;
  std::vector<std::string> tiff_uncarried;
  int jpeg_h = 0, jpeg_v = 0;    // the luma's sampling factors over the chroma's
  int png_level = -1;            // zlib level the PNG data says it was made with, or -1
  int jpeg_quality = 0;          // estimated from a JPEG's quantisation tables, or 0
  std::vector<std::string> jpeg_extended_xmp; // bodies of a JPEG's extended XMP segments
  // A PNG's text chunks other than those carried in other fields, its
  // colour chunks (gAMA, cHRM, sRGB: type and body), the names of the
  // chunks that are not carried, and the file as Exiv2 is to read it.
  std::vector<PngText> png_texts;
  std::vector<std::pair<std::string, std::string>> png_colour;
  std::vector<std::string> png_uncarried;
  // Its background colour (bKGD) as red, green and blue samples of
  // `png_background_bits` bits (a palette's colour: 8), or empty.
  std::vector<std::uint16_t> png_background;
  int png_background_bits = 8;
  std::string exiv2_view;
  // Set by the caller, or empty: told the bytes a decoder is about to take
  // for the image (pixels of `depth`, and its own buffers) before it takes
  // them; it may wait until they can be had.
  std::function<void (std::uint64_t pixel_bytes, std::uint64_t other_bytes, Depth depth)> reserve;
  // What was wrong with the file though it could be read: one line each.
  std::vector<std::string> warnings;
};

struct EncodeMeta;

// The pages after the first of a multi-page TIFF, each made (decoded and
// corrected on its own) when the encoder reaches it.
class MorePages
{
public:
  virtual ~MorePages () = default;
  virtual int count () const = 0;             // pages after the first
  virtual std::uint64_t bytes () const = 0;   // their samples' bytes in all, at most
  // Page i (1: the second) and its tags in *meta; null with the reason in
  // *why when it cannot be made.
  virtual std::unique_ptr<OutputRows> page (int i, EncodeMeta *meta, std::string *why) = 0;
};

// What an encoder writes besides the pixels.
struct EncodeMeta
{
  std::vector<unsigned char> icc;
  PlainTags plain;
  // JPEG and PNG: the EXIF (TIFF structure) and the XMP packet; the IPTC
  // as a Photoshop resource block, for a JPEG in the parts that segments
  // hold, for a PNG in one.  Empty when there is none.
  std::vector<unsigned char> exif, xmp;
  std::vector<std::vector<unsigned char>> iptc;
  std::vector<std::string> jpeg_xmp_extended; // bodies of a JPEG's extended XMP segments
  // TIFF: the tags that libtiff does not write, as a little-endian TIFF
  // structure without pixels whose offsets count from the start of the
  // output: it is written there, and its IFD0 joins the output's.
  std::vector<unsigned char> tiff_tags;
  // The input's way of storing, when it was of the output's format.
  std::optional<int> tiff_compression;
  int tiff_extra = TIFF_EXTRA_UNASSOCIATED;
  PageTags tiff_page;
  std::string tiff_xmp; // a later page's XMP, as libtiff writes it
  MorePages *more_pages = nullptr; // TIFF: the pages after this one
  int jpeg_h = 0, jpeg_v = 0; // 0: the default 2 x 2
  int jpeg_quality = 0;       // 1 to 100; 0: the default
  int png_level = -1;         // -1: libpng's default
  std::vector<PngText> png_texts;                              // as FileInfo's, into a PNG
  std::vector<std::pair<std::string, std::string>> png_colour; // as FileInfo's, into a PNG
  std::vector<std::uint16_t> png_background;                    // as FileInfo's, into a PNG
  int png_background_bits = 8;
  // What of the metadata an encoder cannot write, one line each, or null.
  std::vector<std::string> *warnings = nullptr;
};


// Decoders.  On failure *why is one of: "not an image file that can be read
// (...)", a refusal ("16-bit RGB image; only 8-bit ..."), "cannot decode:
// ...".  Each reads `path` itself; threads: how many it may use.
// An image of more than max_pixels pixels is refused before its pixels are
// decoded.
bool decode_png (const std::string &path, std::uint64_t max_pixels, Pixels &px, FileInfo &info,
                 std::string *why);
// With `ready`, decode_jpeg publishes the rows there as it decodes them,
// so that it can run on a thread of its own (see RowsReady).
bool decode_jpeg (const std::string &path, std::uint64_t max_pixels, Pixels &px, FileInfo &info,
                  std::string *why, RowsReady *ready = nullptr);
// page: the offset of the page's directory (0: the first page).
bool decode_tiff (const std::string &path, int threads, std::uint64_t max_pixels, Pixels &px,
                  FileInfo &info, std::string *why, std::uint64_t page = 0);
// The offsets of a TIFF's page directories into info.tiff_pages.  False
// with *why when its pages together claim more data than the file holds
// (pages that share their data are a small file claiming much).
bool tiff_pages (const std::string &path, FileInfo &info, std::string *why);

// Encoders of `rows` into `fd`, a new empty file open for reading and
// writing, with up to `threads` threads making and encoding the rows.  On
// failure *why is "cannot write: ...".  What making the rows throws goes
// through.
bool encode_png (int fd, const OutputRows &rows, const EncodeMeta &meta, int threads, std::string *why);
bool encode_jpeg (int fd, const OutputRows &rows, const EncodeMeta &meta, int threads, std::string *why);
bool encode_tiff (int fd, const OutputRows &rows, const EncodeMeta &meta, int threads, std::string *why);

// Rows in the runs that PNG and JPEG encoders take from a RowStream.
int stream_chunk_rows (const OutputRows &rows);

// The largest segment body a JPEG marker holds.
constexpr std::size_t JPEG_SEGMENT_MAX = 65533;

// Shared by the codecs.
std::string refusal_text (const std::string &depth, const std::string &kind);
// The refusal of a width x height image above max_pixels, or "" when it is
// within the limit.
std::string pixel_limit_text (std::uint64_t width, std::uint64_t height, std::uint64_t max_pixels);
std::string one_line (std::string s);
std::string errno_text (int err);
// Why a PNG or JPEG read failed: a refused kind of image (with its depth),
// a file that is not one, or data that cannot be decoded.
std::string read_failure (const char *depth, const char *refused_kind, bool header_read,
                          const std::string &message);

} // namespace prisel::cli

#endif
