// SPDX-License-Identifier: GPL-3.0-or-later
// The result of a job written: its metadata laid out for the output's
// format, the format's encoder, and a temporary file that takes the
// output's place only once complete (cli_replace.h).
#ifndef PRISEL_CLI_WRITE_H
#define PRISEL_CLI_WRITE_H

#include <string>
#include <vector>

#include "cli_codecs.h"
#include "cli_format.h"
#include "cli_metadata.h"
#include "cli_rows.h"

namespace prisel::cli {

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

// Writes `rows` as a file of `format` with the source's metadata to a
// temporary file beside `path`, flushed to the disk and renamed to `path` when complete.  A file
// it replaces gives it its mode, owner and group (where permitted) and
// extended attributes (ACLs).  The rows are released once encoded.  On
// failure nothing is left behind and `why` says what failed.
bool write_result (const std::string &path, Format format, OutputRows &rows, const Carried &carried,
                   const WriteOptions &opts, std::string *why);

} // namespace prisel::cli

#endif
