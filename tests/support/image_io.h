// SPDX-License-Identifier: GPL-3.0-or-later
// Image files to and from prisel::Image, byte for byte.
//   PNG (8-bit): no gamma, no colour management, no premultiplied alpha;
//   palette and grey files are expanded to RGB(A), so screenshots read as
//   well as GIMP's exports.
//   Pixel dumps (any other name), as gimphost.scm's host-save-pixels writes
//   them: a line "(width height bpp)", then the drawable's bytes row by row
//   in one or more vectors "#(b0 b1 ...)".
//   Raw dumps (".raw") of prisel-probe-get in an 8-bit format.
#ifndef PRISEL_IMAGE_IO_H
#define PRISEL_IMAGE_IO_H

#include <png.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "prisel/image.h"

namespace prisel {

namespace png_detail {

struct File
{
  std::FILE *f;
  File (const std::string &path, const char *mode) : f (std::fopen (path.c_str (), mode))
  {
    if (! f)
      throw std::runtime_error ("cannot open " + path);
  }
  ~File () { std::fclose (f); }
};

[[noreturn]] inline void
on_error (png_structp, png_const_charp msg)
{
  throw std::runtime_error (std::string ("png: ") + msg);
}

inline void on_warning (png_structp, png_const_charp) {}

} // namespace png_detail

inline Image
read_png (const std::string &path)
{
  png_detail::File file (path, "rb");
  png_structp png = png_create_read_struct (PNG_LIBPNG_VER_STRING, nullptr,
                                            png_detail::on_error, png_detail::on_warning);
  png_infop info = png_create_info_struct (png);
  struct Guard
  {
    png_structp *p; png_infop *i;
    ~Guard () { png_destroy_read_struct (p, i, nullptr); }
  } guard { &png, &info };

  png_init_io (png, file.f);
  png_read_info (png, info);
  if (png_get_bit_depth (png, info) == 16)
    throw std::runtime_error (path + ": 16-bit PNG");
  png_set_expand (png);
  const int type = png_get_color_type (png, info);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb (png);
  png_read_update_info (png, info);

  const int channels = png_get_channels (png, info);
  if (channels != 3 && channels != 4)
    throw std::runtime_error (path + ": not RGB or RGBA");
  Image img (static_cast<int> (png_get_image_width (png, info)),
             static_cast<int> (png_get_image_height (png, info)), channels);
  std::vector<png_bytep> rows (img.height);
  for (int y = 0; y < img.height; ++y)
    rows[y] = img.row (y);
  png_read_image (png, rows.data ());
  png_read_end (png, nullptr);
  return img;
}

inline void
write_png (const std::string &path, const Image &img)
{
  png_detail::File file (path, "wb");
  png_structp png = png_create_write_struct (PNG_LIBPNG_VER_STRING, nullptr,
                                             png_detail::on_error, png_detail::on_warning);
  png_infop info = png_create_info_struct (png);
  struct Guard
  {
    png_structp *p; png_infop *i;
    ~Guard () { png_destroy_write_struct (p, i); }
  } guard { &png, &info };

  png_init_io (png, file.f);
  png_set_IHDR (png, info, img.width, img.height, 8,
                img.bpp == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB,
                PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level (png, 9);
  png_write_info (png, info);
  for (int y = 0; y < img.height; ++y)
    png_write_row (png, img.row (y));
  png_write_end (png, nullptr);
}

inline Image
read_dump (const std::string &path)
{
  std::ifstream in (path);
  if (! in)
    throw std::runtime_error ("cannot open " + path);
  char c = 0;
  int w = 0, h = 0, bpp = 0;
  if (! (in >> c) || c != '(' || ! (in >> w >> h >> bpp >> c) || c != ')' ||
      w < 1 || h < 1 || bpp < 1 || bpp > 4)
    throw std::runtime_error (path + ": bad header");
  Image img (w, h, bpp);
  std::size_t filled = 0;
  while (in >> c)
    {
      char open = 0;
      if (c != '#' || ! in.get (open) || open != '(')
        throw std::runtime_error (path + ": expected a byte vector");
      int v = 0;
      while (in >> v)
        {
          if (filled == img.pixels.size ())
            throw std::runtime_error (path + ": too many bytes");
          img.pixels[filled++] = static_cast<std::uint8_t> (v & 255);
        }
      in.clear ();
      if (! (in >> c) || c != ')')
        throw std::runtime_error (path + ": unterminated vector");
    }
  if (filled != img.pixels.size ())
    throw std::runtime_error (path + ": too few bytes");
  return img;
}

// Raw dumps (".raw"), as prisel-probe writes them: a line "prisel-raw W H
// BYTES" (BYTES a pixel), then the pixels row by row, in any format.
struct RawDump
{
  int width = 0, height = 0, bpp = 0; // bpp: bytes a pixel
  std::vector<std::uint8_t> data;
};

inline RawDump
read_raw_dump (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  std::string magic;
  RawDump raw;
  if (! (in >> magic >> raw.width >> raw.height >> raw.bpp) || magic != "prisel-raw" ||
      in.get () != '\n' || raw.width < 1 || raw.height < 1 || raw.bpp < 1 || raw.bpp > 64)
    throw std::runtime_error (path + ": not a raw dump");
  raw.data.resize (static_cast<std::size_t> (raw.width) * raw.height * raw.bpp);
  if (! in.read (reinterpret_cast<char *> (raw.data.data ()),
                 static_cast<std::streamsize> (raw.data.size ())))
    throw std::runtime_error (path + ": too few bytes");
  return raw;
}

// An 8-bit RGB or RGBA raw dump as an image.
inline Image
read_raw (const std::string &path)
{
  RawDump raw = read_raw_dump (path);
  if (raw.bpp != 3 && raw.bpp != 4)
    throw std::runtime_error (path + ": not an 8-bit raw dump");
  Image img (raw.width, raw.height, raw.bpp);
  img.pixels = std::move (raw.data);
  return img;
}

inline Image
read_image (const std::string &path)
{
  auto ends = [&] (const char *ext) {
    const std::string e (ext);
    return path.size () >= e.size () && path.compare (path.size () - e.size (), e.size (), e) == 0;
  };
  return ends (".png") ? read_png (path) : ends (".raw") ? read_raw (path) : read_dump (path);
}

} // namespace prisel

#endif
