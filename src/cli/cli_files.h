// SPDX-License-Identifier: GPL-3.0-or-later
// Image files: decoding, encoding through a temporary file, and the metadata
// carried from input to output.  libpng, libjpeg and libtiff do the pixels,
// the ICC profile and the fields of each format's own (cli_codecs.h), Exiv2
// the EXIF, IPTC and XMP.
#ifndef PRISEL_CLI_FILES_H
#define PRISEL_CLI_FILES_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "cli_codecs.h"
#include "cli_pixels.h"
#include "cli_rows.h"

namespace prisel::cli {

// What an output keeps of its input besides the pixels.
struct Carried;

using Reserve = std::function<void (std::uint64_t pixel_bytes, std::uint64_t other_bytes, Depth depth)>;

struct SourceImage
{
  Pixels image;                           // 8-bit RGB (bpp 3) or RGBA (bpp 4)
  std::shared_ptr<const Carried> carried; // set by read_source
  std::vector<std::string> warnings;      // what was wrong though it was read, one line each
  int jpeg_h = 0, jpeg_v = 0;             // a JPEG's luma sampling factors over the chroma's; 0 for others
  int orientation = 0;                    // its EXIF orientation, 1 to 8; 0: none given
  int pages = 1;                          // a TIFF's pages; `image` is the first
  std::vector<std::uint64_t> page_bytes;  // each page's samples' bytes as stored, about
  // Set while the decoder may still be filling `image` from the top: rows
  // are to be had through decoding->ready, the outcome from
  // finish_decoding.  Last, so that it ends before the pixels go.
  std::shared_ptr<Decoding> decoding;
};

// Decodes `path` if it is an 8-bit RGB or RGBA PNG, JPEG or TIFF image, with
// alpha as stored (neither premultiplied nor divided), of at most
// max_pixels pixels.  Otherwise false, with the reason as a short phrase in
// `why`.  threads: how many threads the decoder may use; with more than
// one, a JPEG goes on decoding on a thread of its own after this returns
// (out.decoding).
// reserve: as FileInfo's.
bool read_source (const std::string &path, int threads, std::uint64_t max_pixels,
                  SourceImage &out, std::string *why, const Reserve &reserve = {});

// What a later page of a TIFF carries: its own tags, its way of storing,
// and what was wrong with it though it could be read.
struct PageMeta
{
  std::vector<unsigned char> icc;
  PlainTags plain;
  std::string xmp;
  int compression = 0;
  int extra = TIFF_EXTRA_UNASSOCIATED;
  PageTags page;
  std::vector<std::string> warnings;
};

// Decodes page `page` (1: the second) of the multi-page TIFF that
// read_source read into `src`.
bool read_page (const std::string &path, const SourceImage &src, int page, int threads,
                std::uint64_t max_pixels, Pixels &px, PageMeta &meta, std::string *why,
                const Reserve &reserve = {});

// The encoder's metadata of such a page.
void page_metadata (const PageMeta &page, EncodeMeta &m);

// Waits for a decoder that read_source left running, if any; its warnings
// are added to *warnings.  False, with its reason in *why, when it failed.
bool finish_decoding (SourceImage &src, std::vector<std::string> *warnings, std::string *why);

// The format written for a path's extension ("png", "jpeg" or "tiff"), or ""
// for one that prisel-cli does not write.
std::string output_format_for (const std::string &path);

// True when the format of `path` can hold the alpha of a bpp-4 image.
bool output_keeps_alpha (const std::string &path);

struct WriteOptions
{
  int threads = 1;
  MorePages *more_pages = nullptr; // a TIFF's pages after the first
  int slot = -1;              // cleanup slot of the calling worker, or -1
  int jpeg_quality = 0;       // 1 to 100; 0: the input's estimated quality, else the default
  // What of the metadata could not be written, one line each; when null,
  // it is not told.
  std::vector<std::string> *warnings = nullptr;
};

// Writes `rows` with the source's metadata to a temporary file beside
// `path`, flushed to the disk and renamed to `path` when complete.  A file
// it replaces gives it its mode, owner and group (where permitted) and
// extended attributes (ACLs).  The rows are released once encoded.  On
// failure nothing is left behind and `why` says what failed.
bool write_result (const std::string &path, OutputRows &rows, const Carried &carried,
                   const WriteOptions &opts, std::string *why);

// Removes the temporary files that an earlier run, ended by SIGKILL or a
// power cut, left in `folder`: named as write_result names them, regular
// files with one link, owned by this user, unchanged for an hour.
constexpr long STALE_AFTER_SECONDS = 3600;
void remove_stale_temporaries (const std::string &folder);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files that `slots`
// workers are writing before the process ends.  Call once, before the
// workers start; worker i passes slot i to write_result.
void install_cleanup (int slots);

} // namespace prisel::cli

#endif
