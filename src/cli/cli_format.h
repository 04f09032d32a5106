// SPDX-License-Identifier: GPL-3.0-or-later
// The formats prisel-cli reads and writes: which one a file is (its first
// bytes) and which one an output is to be (its extension), and each one's
// decoder and encoder (cli_codecs.h).
#ifndef PRISEL_CLI_FORMAT_H
#define PRISEL_CLI_FORMAT_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli_codecs.h"
#include "cli_pixels.h"
#include "cli_rows.h"

namespace prisel::cli {

enum class Format
{
  png,
  jpeg,
  tiff,
};

// The format of the file's first bytes, if it is one of the three.
std::optional<Format> sniff_format (const unsigned char *head, std::size_t n);

// The format written for a path's extension (.png; .jpg, .jpeg or .jpe;
// .tif or .tiff; in any case), or none for one that prisel-cli does not
// write.
std::optional<Format> format_for_path (const std::string &path);

// True when the format holds a fourth sample (alpha): PNG and TIFF do.
bool holds_alpha (Format format);

// Decodes `path`, a file of `format`, as its decoder does (a TIFF's pages
// counted first, tiff_pages).  With more than one thread a JPEG goes on
// decoding on a thread of its own after this returns, its rows published
// through *decoding; else *decoding is left as it is.
bool decode_file (Format format, const std::string &path, int threads, std::uint64_t max_pixels, Pixels &px,
                  FileInfo &info, std::shared_ptr<Decoding> *decoding, std::string *why);

// Encodes `rows` into `fd` with the encoder of `format`.
bool encode_file (Format format, int fd, const OutputRows &rows, const EncodeMeta &meta, int threads,
                  std::string *why);

} // namespace prisel::cli

#endif
