// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_write.h"

#include <sys/stat.h>

#include "cli_replace.h"

namespace prisel::cli {

// Checks that the format can hold the pixels, prepares the metadata, encodes into a temporary file
// and commits that file to the target path as the last step. Each earlier failure returns without
// reaching the commit.
bool
write_result (const std::string &path, Format format, OutputRows &rows, const Carried &c,
              const WriteOptions &opts, std::string *why)
{
  if (rows.bpp == 4 && !holds_alpha (format))
    {
      *why = "JPEG cannot hold the alpha channel; name the output .png or .tif";
      return false;
    }

  EncodeMeta meta;
  meta.warnings = opts.warnings;
  if (!metadata_for_encoder (c, format, rows.bpp, meta, opts.warnings, why))
    return false;
  if (opts.jpeg_quality > 0)
    meta.jpeg_quality = opts.jpeg_quality;
  if (format == Format::tiff)
    meta.more_pages = opts.more_pages;
  // A file it replaces gives it its attributes; until then no one else may
  // read it.
  struct stat old;
  // lstat does not follow a symbolic link, so a link at the path does not count as a file being
  // replaced, and no attributes are carried over from it.
  const bool replacing = lstat (path.c_str (), &old) == 0 && S_ISREG (old.st_mode);
  TempFile tmp (opts.slot);
  if (!tmp.create (path, replacing ? 0600 : 0666, why))
    return false;
  if (!encode_file (format, tmp.fd (), rows, meta, opts.threads, why) || !tmp.close_file (why))
    return false;
  rows.release ();
  if (replacing && !keep_attributes (tmp.path (), path, old, opts.warnings, why))
    return false;
  return tmp.commit (path, why, opts.warnings);
}

} // namespace prisel::cli
