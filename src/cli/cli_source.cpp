// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_carried.h"
#include "cli_format.h"

namespace prisel::cli {

// Checks what kind of file this is, finds the format from its first bytes, decodes it and then
// reads the metadata. The decoder may still be running on return, with out.decoding set;
// finish_decoding then has to be called for its outcome and its warnings.
bool
read_source (const std::string &path, int threads, std::uint64_t max_pixels, SourceImage &out,
             std::string *why, const Reserve &reserve)
{
  // The reasons a file cannot be read, in the system's words.  Opened
  // without waiting, so that a FIFO cannot block the run.
  const int fd = open (path.c_str (), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0)
    {
      // A socket cannot be opened at all: say what it is.
      const int err = errno;
      // stat sets errno too, hence the copy in err above.
      struct stat named;
      if (stat (path.c_str (), &named) == 0 && S_ISSOCK (named.st_mode))
        *why = "is a socket, not an image file";
      else
        *why = "cannot read: " + std::string (std::strerror (err));
      return false;
    }
  struct stat st;
  const bool stated = fstat (fd, &st) == 0;
  const bool regular = stated && S_ISREG (st.st_mode);
  unsigned char head[16];
  ssize_t got = 0;
  // pread is tried again when a signal interrupts it. An empty file gives 0 bytes, which is no
  // error here but leaves sniff_format nothing to go by.
  if (regular)
    do
      got = pread (fd, head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
  // Saved before close can change it.
  const int read_errno = stated ? errno : EIO;
  close (fd);
  if (stated && S_ISDIR (st.st_mode))
    {
      *why = "is a folder, not an image file";
      return false;
    }
  if (stated && !regular)
    {
      const char *kind = S_ISFIFO (st.st_mode)                         ? "a FIFO"
                         : S_ISSOCK (st.st_mode)                       ? "a socket"
                         : S_ISCHR (st.st_mode) || S_ISBLK (st.st_mode) ? "a device"
                                                                        : "not a file";
      *why = std::string ("is ") + kind + ", not an image file";
      return false;
    }
  if (got < 0)
    {
      *why = "cannot read: " + std::string (std::strerror (read_errno));
      return false;
    }
  const std::optional<Format> format = sniff_format (head, static_cast<std::size_t> (got));
  if (!format)
    {
      *why = "not an image file that can be read (not a PNG, JPEG or TIFF file)";
      return false;
    }

  auto carried = std::make_shared<Carried> ();
  carried->format = *format;
  // Set before decoding starts, since decode_file is handed this record.
  carried->info.reserve = reserve;
  if (!decode_file (*format, path, threads, max_pixels, out.image, carried->info, &out.decoding, why))
    return false;
  // Fails the file once the decoder, if it still runs, is done with it.
  auto fail = [&out] {
    out.decoding.reset ();
    out.image.reset ();
    return false;
  };
  if (out.image.width < 1 || out.image.height < 1)
    {
      *why = "image has no pixels";
      return fail ();
    }

  if (!read_metadata (path, *carried, why))
    return fail ();
  // A decoder still running tells its warnings when it is done.
  if (!out.decoding)
    out.warnings = carried->info.warnings;
  // After the assignment above, which would overwrite the warnings added here.
  carry_metadata (*carried, &out.warnings);
  out.jpeg_h = carried->info.jpeg_h;
  out.jpeg_v = carried->info.jpeg_v;
  out.orientation = carried->plain.orientation;
  // Files without a list of TIFF pages count as one page.
  out.pages = std::max<int> (1, static_cast<int> (carried->info.tiff_pages.size ()));
  out.page_bytes = carried->info.tiff_page_bytes;
  // Moved last, as the lines above still read it. The record itself stays at its address, so a
  // running decoder is not disturbed.
  out.carried = std::move (carried);
  return true;
}

bool
read_page (const std::string &path, const SourceImage &src, int page, int threads, std::uint64_t max_pixels,
           Pixels &px, PageMeta &meta, std::string *why, const Reserve &reserve)
{
  const auto &pages = src.carried->info.tiff_pages;
  FileInfo fi;
  fi.reserve = reserve;
  // With three pages listed, 1 and 2 are accepted and 0 and 3 refused. The pages go into a
  // FileInfo of their own, so the record shared through src is not changed.
  if (page < 1 || static_cast<std::size_t> (page) >= pages.size ()
      || !decode_tiff (path, threads, max_pixels, px, fi, why, pages[static_cast<std::size_t> (page)]))
    {
      // Keeps the decoder's own reason if it gave one. `why` should come in empty, or an old text
      // would stand in for this message.
      if (why->empty ())
        *why = "cannot decode: no such page";
      return false;
    }
  if (px.width < 1 || px.height < 1)
    {
      *why = "image has no pixels";
      return false;
    }
  meta = page_meta (fi);
  return true;
}

// Returns true at once when no decoder is left, also on a second call after a failure, so the
// first result must be kept. Warnings are handed over even when decoding failed.
bool
finish_decoding (SourceImage &src, std::vector<std::string> *warnings, std::string *why)
{
  if (!src.decoding)
    return true;
  const bool ok = src.decoding->finish (why);
  // Ended: the decoder's part of the file's record may be read.
  const auto &told = src.carried->info.warnings;
  warnings->insert (warnings->end (), told.begin (), told.end ());
  src.decoding.reset ();
  return ok;
}

} // namespace prisel::cli
