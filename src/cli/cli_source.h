// SPDX-License-Identifier: GPL-3.0-or-later
// The input of a job: its first image decoded with what its output
// carries, a TIFF's later pages one at a time, and a JPEG decoder that may
// still run while the rows are corrected.
#ifndef PRISEL_CLI_SOURCE_H
#define PRISEL_CLI_SOURCE_H

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cli_codecs.h"
#include "cli_metadata.h"
#include "cli_pixels.h"

namespace prisel::cli {

// Told the bytes a decoder is about to take for an image, as FileInfo's
// reserve; it may wait until they can be had.
using Reserve = std::function<void (std::uint64_t pixel_bytes, std::uint64_t other_bytes, Depth depth)>;

struct SourceImage
{
  Pixels image;                           // RGB (bpp 3) or RGBA (bpp 4) at the file's depth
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

// Decodes `path` if it is an RGB or RGBA PNG, JPEG or TIFF image of a depth
// that prisel-cli reads, with alpha as stored (neither premultiplied nor
// divided), of at most max_pixels pixels, with what its output carries.
// Otherwise false, with the reason as a short phrase in `why`.  threads:
// how many threads the decoder may use; with more than one, a JPEG goes on
// decoding on a thread of its own after this returns (out.decoding).
// reserve: as FileInfo's.
bool read_source (const std::string &path, int threads, std::uint64_t max_pixels,
                  SourceImage &out, std::string *why, const Reserve &reserve = {});

// Decodes page `page` (1: the second) of the multi-page TIFF that
// read_source read into `src`.
bool read_page (const std::string &path, const SourceImage &src, int page, int threads,
                std::uint64_t max_pixels, Pixels &px, PageMeta &meta, std::string *why,
                const Reserve &reserve = {});

// Waits for a decoder that read_source left running, if any; its warnings
// are added to *warnings.  False, with its reason in *why, when it failed.
bool finish_decoding (SourceImage &src, std::vector<std::string> *warnings, std::string *why);

} // namespace prisel::cli

#endif
