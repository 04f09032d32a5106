// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_format.h"

#include <cctype>
#include <cstring>
#include <filesystem>
#include <new>
#include <thread>

namespace fs = std::filesystem;

namespace prisel::cli {

namespace {

std::string
lowercase (std::string s)
{
  // Through unsigned char, since tolower is undefined for the negative values that non-ASCII bytes
  // of a path have where char is signed.
  for (char &c : s)
    c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
  return s;
}

} // namespace

std::optional<Format>
sniff_format (const unsigned char *h, std::size_t n)
{
  if (n >= 8 && std::memcmp (h, "\x89PNG\r\n\x1a\n", 8) == 0)
    return Format::png;
  if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF)
    return Format::jpeg;
  // II marks little-endian and MM big-endian; * is classic TIFF, + BigTIFF. memcmp, because the
  // signatures contain a zero byte.
  if (n >= 4
      && (std::memcmp (h, "II*\0", 4) == 0 || std::memcmp (h, "MM\0*", 4) == 0
          || std::memcmp (h, "II+\0", 4) == 0 || std::memcmp (h, "MM\0+", 4) == 0))
    return Format::tiff;
  return std::nullopt;
}

std::optional<Format>
format_for_path (const std::string &path)
{
  // Only the last suffix counts: "a.png.TIF" gives ".tif", while a file named just ".png" has no
  // extension and so no format.
  const std::string ext = lowercase (fs::path (path).extension ().string ());
  if (ext == ".png")
    return Format::png;
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe")
    return Format::jpeg;
  if (ext == ".tif" || ext == ".tiff")
    return Format::tiff;
  return std::nullopt;
}

bool
holds_alpha (Format format)
{
  return format != Format::jpeg;
}

// True from a threaded JPEG means only that decoding has begun: *decoding is then set, and a later
// failure shows there. Otherwise the pixels are complete on return and *decoding is left alone.
bool
decode_file (Format format, const std::string &path, int threads, std::uint64_t max_pixels, Pixels &px,
             FileInfo &info, std::shared_ptr<Decoding> *decoding, std::string *why)
{
  switch (format)
    {
    case Format::png:
      return decode_png (path, max_pixels, px, info, why);
    case Format::jpeg:
      if (threads > 1)
        {
          // The rows are corrected and encoded while the rest is decoded.
          auto d = std::make_shared<Decoding> ();
          Decoding *dp = d.get ();
          Pixels *image = &px;
          FileInfo *fi = &info;
          // The thread can outlive this call, so path is copied, but px and info are held by
          // address and must stay in place until it ends.
          dp->thread = std::thread ([dp, path, max_pixels, image, fi] {
            try
              {
                dp->ok = decode_jpeg (path, max_pixels, *image, *fi, &dp->why, &dp->ready);
              }
            catch (const std::bad_alloc &)
              {
                // An exception leaving the thread would end the process; done also releases
                // whoever waits for rows.
                dp->why = "not enough memory";
                dp->ready.done (false, 0);
              }
          });
          if (!d->ready.wait_begun ())
            {
              d->finish (why); // the header could not be read, or the image is refused
              return false;
            }
          *decoding = std::move (d);
          return true;
        }
      return decode_jpeg (path, max_pixels, px, info, why);
    case Format::tiff:
      // The pages are looked up first; if that fails, nothing is decoded.
      return tiff_pages (path, info, why) && decode_tiff (path, threads, max_pixels, px, info, why);
    }
  return false;
}

bool
encode_file (Format format, int fd, const OutputRows &rows, const EncodeMeta &meta, int threads, std::string *why)
{
  switch (format)
    {
    case Format::png:
      return encode_png (fd, rows, meta, threads, why);
    case Format::jpeg:
      return encode_jpeg (fd, rows, meta, threads, why);
    case Format::tiff:
      return encode_tiff (fd, rows, meta, threads, why);
    }
  // Reached only by a value outside the enumeration; why is then left unset.
  return false;
}

} // namespace prisel::cli
