// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_codecs.h"

#include <algorithm>
#include <cstring>

namespace prisel::cli {

// DateTime has no PNG key, so code that looks up png_key must allow for null. The bound of 9 is
// repeated in the header and has to change with the table.
const PlainTextTag kPlainTextTags[9] = {
  { "ImageDescription", 270, "Description" }, { "Make", 271, "Make" },
  { "Model", 272, "Model" },                  { "Software", 305, "Software" },
  { "DateTime", 306, nullptr },               { "Artist", 315, "Author" },
  { "HostComputer", 316, "HostComputer" },    { "Copyright", 33432, "Copyright" },
  { "DocumentName", 269, "Title" },
};


std::string
refusal_text (const std::string &depth, const std::string &kind)
{
  return depth + kind + "; only RGB and RGBA images of 8 or 16 bits or 32-bit floating point can be corrected";
}

std::string
pixel_limit_text (std::uint64_t w, std::uint64_t h, std::uint64_t max_pixels)
{
  // Dividing the limit avoids overflow in w * h and gives the same answer: with a limit of 100 and
  // h = 7, widths up to 14 pass. Testing for zero first keeps h from dividing by zero.
  if (w == 0 || h == 0 || w <= max_pixels / h)
    return "";
  return std::to_string (w) + " x " + std::to_string (h) + " pixels is more than the limit of "
         + std::to_string (max_pixels) + " pixels; --max-pixels raises it";
}

// The libraries' messages may hold several lines; one line is shown.
std::string
one_line (std::string s)
{
  for (char &c : s)
    if (c == '\n' || c == '\r')
      c = ' ';
  while (!s.empty () && s.back () == ' ')
    s.pop_back ();
  return s;
}

std::string
read_failure (const char *depth, const char *refused_kind, bool header_read,
              const std::string &message)
{
  // A refused kind takes precedence over the other reasons, whatever the header state; its depth
  // may be null.
  if (refused_kind)
    return refusal_text (depth ? depth : "", refused_kind);
  if (!header_read)
    return "not an image file that can be read (" + one_line (message) + ")";
  return "cannot decode: " + one_line (message);
}

int
stream_chunk_rows (const OutputRows &rows)
{
  constexpr std::size_t RUN_BYTES = std::size_t (4) << 20;
  // About 4 MiB per run: a stride of 18000 bytes gives 233 rows. Rows above 256 KiB still go 16 at
  // a time, so such runs exceed 4 MiB.
  return static_cast<int> (std::max<std::size_t> (16, RUN_BYTES / std::max<std::size_t> (1, rows.stride ())));
}

std::string
errno_text (int err)
{
  return std::strerror (err);
}

} // namespace prisel::cli
