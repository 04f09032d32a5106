// SPDX-License-Identifier: GPL-3.0-or-later
// TIFF through libtiff.  Its messages go to the handle's own handlers, never
// to stderr; the first error is the one reported.
//
// Reading: strips or tiles are decoded by several handles on the file at
// once, each into its part of the image (strips of interleaved samples
// straight into their rows).  Writing: an uncompressed image goes out as a
// few large strips written from the image itself; a compressed one as
// strips encoded in parallel, each by libtiff in a small in-memory file,
// and appended in order.  EXIF, IPTC and XMP beyond libtiff's own tags go
// in the same pass: Exiv2's TIFF structure of them first, so that its
// offsets hold as they are, then the strips, and last one IFD0 joining
// libtiff's entries and its.
#include "cli_codecs.h"
#include "cli_ordered.h"
#include "prisel/tasks.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>

namespace prisel::cli {

namespace {

// ---------------------------------------------------------------- handles

struct TiffErrors
{
  std::string first;
  int write_errno = 0; // a failed write of the file's, when that was the cause
};

int
on_error (TIFF *, void *user, const char *module, const char *fmt, va_list ap)
{
  auto *e = static_cast<TiffErrors *> (user);
  if (e && e->first.empty ())
    {
      char buf[512];
      std::vsnprintf (buf, sizeof buf, fmt, ap);
      e->first = module && *module ? std::string (module) + ": " + buf : buf;
    }
  return 1; // handled: not passed on to the global handler
}

int
on_warning (TIFF *, void *, const char *, const char *, va_list)
{
  return 1;
}

void
silence_global_handlers ()
{
  static std::once_flag once;
  std::call_once (once, [] {
    TIFFSetErrorHandler (nullptr);
    TIFFSetWarningHandler (nullptr);
  });
}

struct TiffCloser
{
  void operator() (TIFF *t) const { TIFFClose (t); }
};
using TiffPtr = std::unique_ptr<TIFF, TiffCloser>;

TIFFOpenOptions *
options_for (TiffErrors *e)
{
  silence_global_handlers ();
  TIFFOpenOptions *o = TIFFOpenOptionsAlloc ();
  if (!o)
    throw std::bad_alloc ();
  TIFFOpenOptionsSetErrorHandlerExtR (o, on_error, e);
  TIFFOpenOptionsSetWarningHandlerExtR (o, on_warning, nullptr);
  return o;
}

// Read-only, without mapping the file: uncompressed strips are then read
// straight into the caller's buffer, and the file's pages are not counted
// as the process's memory.
TiffPtr
open_for_reading (const std::string &path, TiffErrors *e)
{
  TIFFOpenOptions *o = options_for (e);
  TIFF *t = TIFFOpenExt (path.c_str (), "rm", o);
  TIFFOpenOptionsFree (o);
  return TiffPtr (t);
}

// A file descriptor as libtiff's file, keeping the reason a write failed.
struct FdFile
{
  int fd;
  TiffErrors *errors;
};

tmsize_t
fd_read (thandle_t h, void *buf, tmsize_t n)
{
  auto *f = static_cast<FdFile *> (h);
  tmsize_t done = 0;
  while (done < n)
    {
      const ssize_t r = ::read (f->fd, static_cast<char *> (buf) + done, static_cast<std::size_t> (n - done));
      if (r < 0 && errno == EINTR)
        continue;
      if (r <= 0)
        break;
      done += r;
    }
  return done;
}

tmsize_t
fd_write (thandle_t h, void *buf, tmsize_t n)
{
  auto *f = static_cast<FdFile *> (h);
  tmsize_t done = 0;
  while (done < n)
    {
      const ssize_t w = ::write (f->fd, static_cast<const char *> (buf) + done, static_cast<std::size_t> (n - done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        {
          if (!f->errors->write_errno)
            f->errors->write_errno = w < 0 ? errno : EIO;
          return done ? done : -1;
        }
      done += w;
    }
  return done;
}

toff_t
fd_seek (thandle_t h, toff_t off, int whence)
{
  const off_t r = lseek (static_cast<FdFile *> (h)->fd, static_cast<off_t> (off), whence);
  return r < 0 ? static_cast<toff_t> (-1) : static_cast<toff_t> (r);
}

int
fd_close (thandle_t)
{
  return 0; // the caller closes the descriptor
}

toff_t
fd_size (thandle_t h)
{
  struct stat st;
  return fstat (static_cast<FdFile *> (h)->fd, &st) == 0 ? static_cast<toff_t> (st.st_size) : 0;
}

int
no_map (thandle_t, void **, toff_t *)
{
  return 0;
}

void
no_unmap (thandle_t, void *, toff_t)
{
}

// A growing buffer as libtiff's file: one strip is encoded into it.
struct MemFile
{
  std::vector<unsigned char> data;
  std::size_t pos = 0;
  bool discard = false; // once the strip is taken: the closing directory is dropped
};

tmsize_t
mem_read (thandle_t h, void *buf, tmsize_t n)
{
  auto *m = static_cast<MemFile *> (h);
  const std::size_t take = m->pos < m->data.size () ? std::min<std::size_t> (n, m->data.size () - m->pos) : 0;
  std::memcpy (buf, m->data.data () + m->pos, take);
  m->pos += take;
  return static_cast<tmsize_t> (take);
}

tmsize_t
mem_write (thandle_t h, void *buf, tmsize_t n)
{
  auto *m = static_cast<MemFile *> (h);
  if (!m->discard)
    {
      if (m->data.size () < m->pos + n)
        m->data.resize (m->pos + n);
      std::memcpy (m->data.data () + m->pos, buf, static_cast<std::size_t> (n));
    }
  m->pos += n;
  return n;
}

toff_t
mem_seek (thandle_t h, toff_t off, int whence)
{
  auto *m = static_cast<MemFile *> (h);
  const std::size_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? m->pos : m->data.size ();
  m->pos = base + off;
  return m->pos;
}

toff_t
mem_size (thandle_t h)
{
  return static_cast<MemFile *> (h)->data.size ();
}

// ---------------------------------------------------------------- reading

struct Layout
{
  uint32_t width = 0, height = 0;
  uint16_t spp = 1, bps = 1, format = SAMPLEFORMAT_UINT, photometric = PHOTOMETRIC_MINISBLACK;
  uint16_t planar = PLANARCONFIG_CONTIG, compression = COMPRESSION_NONE;
  uint16_t extra_count = 0, extra_first = EXTRASAMPLE_UNSPECIFIED;
  bool tiled = false;
  uint32_t chunk_w = 0, chunk_h = 0; // tile size, or width and rows per strip
};

Layout
layout_of (TIFF *t)
{
  Layout l;
  TIFFGetField (t, TIFFTAG_IMAGEWIDTH, &l.width);
  TIFFGetField (t, TIFFTAG_IMAGELENGTH, &l.height);
  TIFFGetFieldDefaulted (t, TIFFTAG_SAMPLESPERPIXEL, &l.spp);
  TIFFGetFieldDefaulted (t, TIFFTAG_BITSPERSAMPLE, &l.bps);
  TIFFGetFieldDefaulted (t, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted (t, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted (t, TIFFTAG_COMPRESSION, &l.compression);
  if (!TIFFGetField (t, TIFFTAG_PHOTOMETRIC, &l.photometric))
    l.photometric = l.spp >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK;
  uint16_t *extra = nullptr;
  if (TIFFGetField (t, TIFFTAG_EXTRASAMPLES, &l.extra_count, &extra) && l.extra_count && extra)
    l.extra_first = extra[0];
  l.tiled = TIFFIsTiled (t) != 0;
  if (l.tiled)
    {
      TIFFGetField (t, TIFFTAG_TILEWIDTH, &l.chunk_w);
      TIFFGetField (t, TIFFTAG_TILELENGTH, &l.chunk_h);
    }
  else
    {
      l.chunk_w = l.width;
      TIFFGetFieldDefaulted (t, TIFFTAG_ROWSPERSTRIP, &l.chunk_h);
      l.chunk_h = std::min (l.chunk_h, l.height);
    }
  return l;
}

enum class Method
{
  direct,  // RGB(A) samples as stored, any compression
  rgba,    // libtiff's RGBA conversion: palette and YCbCr images
  refused,
};

// How an image is read and its depth, or the refusal in *why.
Method
method_for (const Layout &l, Depth *sample_depth, std::string *why)
{
  std::string depth; // as the refusal names it
  bool supported = true;
  *sample_depth = Depth::u8;
  if (l.format == SAMPLEFORMAT_IEEEFP)
    {
      depth = l.bps == 32 ? "floating-point " : std::to_string (l.bps) + "-bit floating-point ";
      supported = l.bps == 32;
      *sample_depth = Depth::f32;
    }
  else if (l.format != SAMPLEFORMAT_UINT && l.format != SAMPLEFORMAT_VOID)
    {
      depth = l.format == SAMPLEFORMAT_INT ? (l.bps == 8 ? "int8 " : std::to_string (l.bps) + "-bit signed ")
                                           : "complex ";
      supported = false;
    }
  else if (l.bps == 16)
    {
      depth = "16-bit ";
      *sample_depth = Depth::u16;
    }
  else if (l.bps > 8 || (l.bps < 8 && l.photometric != PHOTOMETRIC_PALETTE && l.spp >= 3))
    {
      depth = std::to_string (l.bps) + "-bit ";
      supported = false;
    }

  const int n = l.spp;
  std::string kind;
  Method m = Method::refused;
  if (n == 1)
    {
      if (l.photometric == PHOTOMETRIC_PALETTE)
        {
          kind = "palette image";
          m = Method::rgba;
        }
      else
        kind = "grey image";
    }
  else if (n == 2)
    kind = "grey image with alpha";
  else if (n != 3 && n != 4)
    kind = "image with " + std::to_string (n) + " channels";
  else
    switch (l.photometric)
      {
      case PHOTOMETRIC_RGB:
        kind = n == 3 ? "RGB image" : "RGBA image";
        m = l.compression == COMPRESSION_OJPEG ? Method::rgba : Method::direct;
        break;
      case PHOTOMETRIC_YCBCR:
        kind = n == 3 ? "YCbCr image" : "YCbCr image with alpha";
        if (n == 3)
          m = l.compression == COMPRESSION_JPEG && l.planar == PLANARCONFIG_CONTIG ? Method::direct
                                                                                  : Method::rgba;
        break;
      case PHOTOMETRIC_SEPARATED:
        kind = "CMYK image";
        break;
      case PHOTOMETRIC_CIELAB:
      case PHOTOMETRIC_ICCLAB:
      case PHOTOMETRIC_ITULAB:
        kind = "CIE L*a*b* image";
        break;
      case PHOTOMETRIC_MINISBLACK:
      case PHOTOMETRIC_MINISWHITE:
        kind = "grey image with " + std::to_string (n) + " channels";
        break;
      default:
        kind = "image of TIFF photometric type " + std::to_string (l.photometric);
      }
  if (m == Method::rgba && (l.bps > 8 || *sample_depth != Depth::u8))
    m = Method::refused;
  if (m == Method::refused || !supported)
    {
      *why = refusal_text (depth, kind);
      return Method::refused;
    }
  return m;
}

// Decodes chunks [first, last) of the image with the handle `t`.
bool
read_chunks (TIFF *t, const Layout &l, Pixels &px, uint32_t first, uint32_t last)
{
  const std::size_t sb = sample_bytes (px.depth);
  const std::size_t pixel = static_cast<std::size_t> (px.bpp) * sb;
  const bool separate = l.planar == PLANARCONFIG_SEPARATE;
  const uint32_t across = (l.width + l.chunk_w - 1) / l.chunk_w;
  const uint32_t down = (l.height + l.chunk_h - 1) / l.chunk_h;
  const uint32_t per_plane = across * down;
  const tmsize_t chunk_bytes = l.tiled ? TIFFTileSize (t) : TIFFStripSize (t);
  std::vector<unsigned char> tmp;
  for (uint32_t c = first; c < last; c++)
    {
      const uint32_t k = c % per_plane, plane = c / per_plane;
      const uint32_t x0 = (k % across) * l.chunk_w, y0 = (k / across) * l.chunk_h;
      const uint32_t cols = std::min (l.chunk_w, l.width - x0), rows = std::min (l.chunk_h, l.height - y0);
      if (!l.tiled && !separate)
        {
          // A strip of interleaved samples is its rows of the image.
          const tmsize_t want = static_cast<tmsize_t> (rows * px.stride ());
          if (TIFFReadEncodedStrip (t, c, px.row (static_cast<int> (y0)), want) != want)
            return false;
          continue;
        }
      if (tmp.empty ())
        tmp.resize (static_cast<std::size_t> (chunk_bytes));
      const tmsize_t got = l.tiled ? TIFFReadEncodedTile (t, c, tmp.data (), chunk_bytes)
                                   : TIFFReadEncodedStrip (t, c, tmp.data (), chunk_bytes);
      const std::size_t src_pixel = separate ? sb : pixel;
      const std::size_t src_stride = static_cast<std::size_t> (l.chunk_w) * src_pixel;
      if (got < 0 || static_cast<std::size_t> (got) < src_stride * (rows - 1) + cols * src_pixel)
        return false;
      for (uint32_t r = 0; r < rows; r++)
        {
          const unsigned char *s = tmp.data () + r * src_stride;
          std::uint8_t *d = px.row (static_cast<int> (y0 + r)) + static_cast<std::size_t> (x0) * pixel;
          if (!separate)
            std::memcpy (d, s, static_cast<std::size_t> (cols) * pixel);
          else
            for (uint32_t x = 0; x < cols; x++)
              std::memcpy (d + x * pixel + plane * sb, s + x * sb, sb);
        }
    }
  return true;
}

// Palette, YCbCr and old-style JPEG images through libtiff's RGBA
// conversion, in runs of rows.
bool
read_rgba (TIFF *t, Pixels &px, TiffErrors &errors)
{
  char emsg[1024] = "";
  TIFFRGBAImage img;
  if (!TIFFRGBAImageOK (t, emsg) || !TIFFRGBAImageBegin (&img, t, 0, emsg))
    {
      if (errors.first.empty ())
        errors.first = emsg;
      return false;
    }
  // The pixels as stored, top row first, whatever the file's orientation.
  img.req_orientation = ORIENTATION_TOPLEFT;
  img.orientation = ORIENTATION_TOPLEFT;
  constexpr int RUN = 256;
  std::vector<uint32_t> raster (static_cast<std::size_t> (px.width) * RUN);
  bool ok = true;
  for (int y = 0; ok && y < px.height; y += RUN)
    {
      const int rows = std::min (RUN, px.height - y);
      img.row_offset = y;
      img.col_offset = 0;
      ok = TIFFRGBAImageGet (&img, raster.data (), static_cast<uint32_t> (px.width), static_cast<uint32_t> (rows)) != 0;
      for (int r = 0; ok && r < rows; r++)
        {
          const uint32_t *s = raster.data () + static_cast<std::size_t> (r) * px.width;
          std::uint8_t *d = px.row (y + r);
          for (int x = 0; x < px.width; x++, d += 3)
            {
              d[0] = static_cast<std::uint8_t> (TIFFGetR (s[x]));
              d[1] = static_cast<std::uint8_t> (TIFFGetG (s[x]));
              d[2] = static_cast<std::uint8_t> (TIFFGetB (s[x]));
            }
        }
    }
  TIFFRGBAImageEnd (&img);
  return ok;
}

void
read_tiff_metadata (TIFF *t, FileInfo &fi, bool later_page)
{
  uint32_t subfile = 0;
  if (TIFFGetField (t, TIFFTAG_SUBFILETYPE, &subfile))
    fi.tiff_page.subfile_type = subfile;
  uint16_t page = 0, pages = 0;
  if (TIFFGetField (t, TIFFTAG_PAGENUMBER, &page, &pages))
    fi.tiff_page.number = std::make_pair (page, pages);
  const char *page_name = nullptr;
  if (TIFFGetField (t, TIFFTAG_PAGENAME, &page_name) && page_name)
    fi.tiff_page.name = page_name;
  if (later_page)
    {
      // Exiv2 reads the first page's; a later page's XMP is libtiff's.
      uint32_t n = 0;
      void *xmp = nullptr;
      if (TIFFGetField (t, TIFFTAG_XMLPACKET, &n, &xmp) && xmp && n)
        fi.tiff_xmp.assign (static_cast<const char *> (xmp), n);
      uint64_t ifd = 0;
      if (TIFFGetField (t, TIFFTAG_EXIFIFD, &ifd))
        fi.tiff_uncarried.push_back ("EXIF");
      if (TIFFFindField (t, TIFFTAG_RICHTIFFIPTC, TIFF_ANY) && TIFFGetField (t, TIFFTAG_RICHTIFFIPTC, &n, &xmp))
        fi.tiff_uncarried.push_back ("IPTC");
      if (TIFFGetField (t, TIFFTAG_PHOTOSHOP, &n, &xmp))
        fi.tiff_uncarried.push_back ("Photoshop resources");
    }
  uint32_t len = 0;
  void *icc = nullptr;
  if (TIFFGetField (t, TIFFTAG_ICCPROFILE, &len, &icc) && icc && len)
    fi.icc.assign (static_cast<unsigned char *> (icc), static_cast<unsigned char *> (icc) + len);
  for (const auto &tag : kPlainTextTags)
    {
      const char *s = nullptr;
      if (TIFFGetField (t, static_cast<uint32_t> (tag.tiff_tag), &s) && s)
        fi.plain.text[tag.name] = s;
    }
  uint16_t orientation = 0;
  if (TIFFGetField (t, TIFFTAG_ORIENTATION, &orientation))
    fi.plain.orientation = orientation;
  float rx = 0, ry = 0;
  uint16_t unit = RESUNIT_INCH;
  if (TIFFGetField (t, TIFFTAG_XRESOLUTION, &rx) && TIFFGetField (t, TIFFTAG_YRESOLUTION, &ry) && rx > 0
      && ry > 0)
    {
      TIFFGetFieldDefaulted (t, TIFFTAG_RESOLUTIONUNIT, &unit);
      fi.plain.resolution = Resolution{ rx, ry, unit };
    }
}

// The chunks (strips or tiles, of every plane) of the image.
uint32_t
chunk_count (TIFF *t, const Layout &l)
{
  return l.tiled ? TIFFNumberOfTiles (t) : TIFFNumberOfStrips (t);
}

// Why the chunks cannot be what the file holds, or "": together they may
// not claim more bytes than the file has (chunks that share their data are
// how a small file claims a huge image), nor lie past its end.
std::string
chunks_misfit (TIFF *t, uint32_t chunks, uint64_t file_size)
{
  uint64_t *offsets = nullptr, *counts = nullptr;
  const bool tiled = TIFFIsTiled (t) != 0;
  if (!TIFFGetField (t, tiled ? TIFFTAG_TILEOFFSETS : TIFFTAG_STRIPOFFSETS, &offsets)
      || !TIFFGetField (t, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) || !offsets
      || !counts)
    return ""; // libtiff reports what is missing when it reads
  uint64_t total = 0;
  for (uint32_t c = 0; c < chunks; c++)
    {
      if (counts[c] > file_size || offsets[c] > file_size - counts[c])
        return std::string (tiled ? "a tile" : "a strip") + " lies past the end of the file";
      total += counts[c];
      if (total > file_size)
        return std::string (tiled ? "its tiles" : "its strips") + " claim more data than the file holds";
    }
  return "";
}

// ---------------------------------------------------------------- writing

// Compressions kept from a TIFF input; any other is written as Deflate.
bool
keepable (int c)
{
  switch (c)
    {
    case COMPRESSION_NONE:
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_PACKBITS:
    case COMPRESSION_JPEG:
    case COMPRESSION_ZSTD:
    case COMPRESSION_LZMA:
      return TIFFIsCODECConfigured (static_cast<uint16_t> (c)) != 0;
    default:
      return false;
    }
}

struct OutputLayout
{
  uint16_t compression, photometric;
  bool predictor;
  uint32_t rows_per_strip;
  Depth depth;
};

OutputLayout
output_layout (const OutputRows &px, const EncodeMeta &m)
{
  OutputLayout o{};
  int c = m.tiff_compression.value_or (COMPRESSION_ADOBE_DEFLATE);
  if (c == COMPRESSION_DEFLATE)
    c = COMPRESSION_ADOBE_DEFLATE;
  if (!keepable (c) || (c == COMPRESSION_JPEG && px.depth != Depth::u8)) // JPEG holds 8 bits
    c = COMPRESSION_ADOBE_DEFLATE;
  o.compression = static_cast<uint16_t> (c);
  o.depth = px.depth;
  o.photometric = c == COMPRESSION_JPEG && px.bpp == 3 ? PHOTOMETRIC_YCBCR : PHOTOMETRIC_RGB;
  o.predictor = c == COMPRESSION_LZW || c == COMPRESSION_ADOBE_DEFLATE || c == COMPRESSION_ZSTD
                || c == COMPRESSION_LZMA;
  // Uncompressed: a few large strips, each one write.  Compressed: strips
  // of half a megabyte, enough of them to share between threads, each
  // worker holding only a few.  JPEG: a multiple of the 16 rows of its
  // subsampled blocks.
  const std::size_t target = c == COMPRESSION_NONE ? std::size_t (8) << 20 : std::size_t (512) << 10;
  uint32_t rows = static_cast<uint32_t> (std::max<std::size_t> (1, target / std::max<std::size_t> (1, px.stride ())));
  if (c == COMPRESSION_JPEG)
    rows = 64;
  o.rows_per_strip = std::min<uint32_t> (rows, static_cast<uint32_t> (std::max (1, px.height)));
  return o;
}

// The tags that shape the coded data, for the file and for each strip's
// in-memory file alike.
void
set_coding_tags (TIFF *t, int width, int bpp, const OutputLayout &o, uint32_t height, uint32_t rows,
                 int extra)
{
  TIFFSetField (t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t> (width));
  TIFFSetField (t, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField (t, TIFFTAG_BITSPERSAMPLE, static_cast<int> (8 * sample_bytes (o.depth)));
  TIFFSetField (t, TIFFTAG_SAMPLESPERPIXEL, bpp);
  TIFFSetField (t, TIFFTAG_SAMPLEFORMAT, o.depth == Depth::f32 ? SAMPLEFORMAT_IEEEFP : SAMPLEFORMAT_UINT);
  TIFFSetField (t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField (t, TIFFTAG_PHOTOMETRIC, o.photometric);
  TIFFSetField (t, TIFFTAG_COMPRESSION, o.compression);
  if (o.predictor)
    TIFFSetField (t, TIFFTAG_PREDICTOR, o.depth == Depth::f32 ? PREDICTOR_FLOATINGPOINT : PREDICTOR_HORIZONTAL);
  if (o.compression == COMPRESSION_JPEG)
    {
      TIFFSetField (t, TIFFTAG_JPEGQUALITY, 95);
      if (o.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField (t, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    }
  TIFFSetField (t, TIFFTAG_ROWSPERSTRIP, rows);
  if (bpp == 4)
    {
      const uint16_t kind = static_cast<uint16_t> (extra);
      TIFFSetField (t, TIFFTAG_EXTRASAMPLES, 1, &kind);
    }
}

void
set_metadata_tags (TIFF *t, const EncodeMeta &m)
{
  if (!m.icc.empty ())
    TIFFSetField (t, TIFFTAG_ICCPROFILE, static_cast<uint32_t> (m.icc.size ()), m.icc.data ());
  for (const auto &tag : kPlainTextTags)
    if (const auto it = m.plain.text.find (tag.name); it != m.plain.text.end ())
      TIFFSetField (t, static_cast<uint32_t> (tag.tiff_tag), it->second.c_str ());
  if (m.plain.orientation >= 1 && m.plain.orientation <= 8)
    TIFFSetField (t, TIFFTAG_ORIENTATION, static_cast<uint16_t> (m.plain.orientation));
  if (const auto &r = m.plain.resolution; r && r->x > 0 && r->y > 0)
    {
      TIFFSetField (t, TIFFTAG_XRESOLUTION, r->x);
      TIFFSetField (t, TIFFTAG_YRESOLUTION, r->y);
      TIFFSetField (t, TIFFTAG_RESOLUTIONUNIT, static_cast<uint16_t> (r->unit >= 1 && r->unit <= 3 ? r->unit : 2));
    }
  if (m.tiff_page.subfile_type)
    TIFFSetField (t, TIFFTAG_SUBFILETYPE, *m.tiff_page.subfile_type);
  if (m.tiff_page.number)
    TIFFSetField (t, TIFFTAG_PAGENUMBER, m.tiff_page.number->first, m.tiff_page.number->second);
  if (!m.tiff_page.name.empty ())
    TIFFSetField (t, TIFFTAG_PAGENAME, m.tiff_page.name.c_str ());
  if (!m.tiff_xmp.empty ())
    TIFFSetField (t, TIFFTAG_XMLPACKET, static_cast<uint32_t> (m.tiff_xmp.size ()), m.tiff_xmp.data ());
}

// One strip coded: bytes [begin, end) of `file`.
struct CodedStrip
{
  std::vector<unsigned char> file;
  std::size_t begin = 0, end = 0;
};

// Encodes `rows` rows at `data` as one strip of the layout `o`, by libtiff
// in a file in memory.
bool
encode_strip (const std::uint8_t *data, int width, int bpp, const OutputLayout &o, int extra,
              uint32_t rows, CodedStrip &out, std::string *error)
{
  TiffErrors errors;
  MemFile mem;
  const tmsize_t n = static_cast<tmsize_t> (rows) * width * bpp * static_cast<tmsize_t> (sample_bytes (o.depth));
  mem.data.reserve (static_cast<std::size_t> (n) + (n >> 4) + 4096);
  TIFFOpenOptions *opts = options_for (&errors);
  TIFF *t = TIFFClientOpenExt ("strip", "w", &mem, mem_read, mem_write, mem_seek, fd_close, mem_size,
                               no_map, no_unmap, opts);
  TIFFOpenOptionsFree (opts);
  if (!t)
    {
      *error = errors.first.empty () ? "cannot set up the strip encoder" : errors.first;
      return false;
    }
  TiffPtr guard (t);
  set_coding_tags (t, width, bpp, o, rows, rows, extra);
  uint64_t *offsets = nullptr, *counts = nullptr;
  if (TIFFWriteEncodedStrip (t, 0, const_cast<std::uint8_t *> (data), n) < 0
      || !TIFFGetField (t, TIFFTAG_STRIPOFFSETS, &offsets) || !TIFFGetField (t, TIFFTAG_STRIPBYTECOUNTS, &counts)
      || !offsets || !counts || offsets[0] + counts[0] > mem.data.size ())
    {
      *error = errors.first.empty () ? "cannot encode a strip" : errors.first;
      return false;
    }
  out.begin = static_cast<std::size_t> (offsets[0]);
  out.end = static_cast<std::size_t> (offsets[0] + counts[0]);
  mem.discard = true;
  guard.reset ();
  out.file = std::move (mem.data);
  return true;
}

// Strips made and encoded by `threads` workers, no more than a few ahead of
// the one being written, and written in order by the calling thread.
bool
write_strips_parallel (TIFF *t, const OutputRows &px, const OutputLayout &o, int extra, int threads,
                       std::string *error)
{
  auto encode = [&] (int, int n, const std::uint8_t *rows, CodedStrip &out, std::string *why) {
    return encode_strip (rows, px.width, px.bpp, o, extra, static_cast<uint32_t> (n), out, why);
  };
  auto write = [&] (int s, CodedStrip &b) {
    return TIFFWriteRawStrip (t, static_cast<uint32_t> (s), b.file.data () + b.begin,
                              static_cast<tmsize_t> (b.end - b.begin))
           >= 0;
  };
  return encode_bands<CodedStrip> (px, static_cast<int> (o.rows_per_strip), threads, encode, write, error);
}

// Strips from the rows in order on the calling thread (the rows are made
// ahead on the others): written as they are, or encoded by libtiff.
bool
write_strips_in_order (TIFF *t, const OutputRows &px, const OutputLayout &o, int threads)
{
  const uint32_t rps = o.rows_per_strip;
  const bool raw = o.compression == COMPRESSION_NONE;
  // A run is a whole number of strips: one large strip, or several small.
  const int per_run = raw ? 1 : std::max (1, stream_chunk_rows (px) / static_cast<int> (rps));
  RowStream stream (px, per_run * static_cast<int> (rps), threads);
  const std::uint8_t *run = nullptr;
  int y = 0, n = 0;
  while (stream.next (&run, &y, &n))
    for (int r = 0; r < n; r += static_cast<int> (rps))
      {
        const uint32_t strip = static_cast<uint32_t> (y + r) / rps;
        const int rows = std::min (static_cast<int> (rps), n - r);
        auto *data = const_cast<std::uint8_t *> (run + px.stride () * r);
        const tmsize_t bytes = static_cast<tmsize_t> (px.stride () * rows);
        if ((raw ? TIFFWriteRawStrip (t, strip, data, bytes) : TIFFWriteEncodedStrip (t, strip, data, bytes)) < 0)
          return false;
      }
  return true;
}

// ------------------------------------------------------- carried tags

bool
write_at (int fd, const unsigned char *data, std::size_t n, off_t at, TiffErrors &errors)
{
  for (std::size_t done = 0; done < n;)
    {
      const ssize_t w = ::pwrite (fd, data + done, n - done, at + static_cast<off_t> (done));
      if (w < 0 && errno == EINTR)
        continue;
      if (w <= 0)
        {
          if (!errors.write_errno)
            errors.write_errno = w < 0 ? errno : EIO;
          return false;
        }
      done += static_cast<std::size_t> (w);
    }
  return true;
}

uint32_t
le32 (const unsigned char *p)
{
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t> (p[3]) << 24);
}

void
put_le32 (unsigned char *p, uint32_t v)
{
  for (int i = 0; i < 4; i++)
    p[i] = static_cast<unsigned char> (v >> (8 * i));
}

// The entries of the little-endian classic IFD at `at` in `file`, by tag;
// false when it does not fit.
bool
read_ifd (const std::vector<unsigned char> &file, std::size_t at,
          std::map<uint16_t, std::array<unsigned char, 12>> &entries)
{
  if (at + 2 > file.size ())
    return false;
  const std::size_t n = file[at] | (file[at + 1] << 8);
  if (at + 2 + 12 * n + 4 > file.size ())
    return false;
  for (std::size_t i = 0; i < n; i++)
    {
      const unsigned char *e = file.data () + at + 2 + 12 * i;
      std::array<unsigned char, 12> entry;
      std::memcpy (entry.data (), e, 12);
      entries[static_cast<uint16_t> (e[0] | (e[1] << 8))] = entry;
    }
  return true;
}

// `tags` lies at the start of the file (its header replaced by libtiff's)
// and libtiff's IFD0 after it: the two IFD0s become one, written after
// the rest and linked from the header, and linked in turn to the next
// page's IFD, if any.  Every
// offset in either stays as it is.  Where both have a tag, `tags` holds the
// input's own value.
bool
join_ifds (int fd, const std::vector<unsigned char> &tags, TiffErrors &errors)
{
  auto broken = [&errors] {
    if (errors.first.empty ())
      errors.first = "cannot join the carried tags to the directory";
    return false;
  };
  std::map<uint16_t, std::array<unsigned char, 12>> entries;
  std::vector<unsigned char> head (8);
  struct stat st;
  if (fstat (fd, &st) != 0 || ::pread (fd, head.data (), 8, 0) != 8 || std::memcmp (head.data (), "II*\0", 4) != 0)
    return broken ();
  const uint32_t own = le32 (head.data () + 4);
  // libtiff's IFD0, read as a file of its own that starts there; it links
  // to the next page's, if any.
  unsigned char count[2];
  if (::pread (fd, count, 2, own) != 2)
    return broken ();
  std::vector<unsigned char> dir (2 + 12 * static_cast<std::size_t> (count[0] | (count[1] << 8)) + 4);
  if (::pread (fd, dir.data (), dir.size (), own) != static_cast<ssize_t> (dir.size ()) || !read_ifd (dir, 0, entries))
    return broken ();
  const uint32_t next = le32 (dir.data () + dir.size () - 4);
  if (tags.size () < 8 || std::memcmp (tags.data (), "II*\0", 4) != 0 || !read_ifd (tags, le32 (tags.data () + 4), entries))
    return broken ();
  std::vector<unsigned char> ifd (2 + 12 * entries.size () + 4);
  ifd[0] = static_cast<unsigned char> (entries.size ());
  ifd[1] = static_cast<unsigned char> (entries.size () >> 8);
  std::size_t at = 2;
  for (const auto &e : entries)
    {
      std::memcpy (ifd.data () + at, e.second.data (), 12);
      at += 12;
    }
  put_le32 (ifd.data () + at, next);
  const off_t end = (st.st_size + 1) & ~off_t (1);
  if (end > 0xFFFFFFF0 - static_cast<off_t> (ifd.size ()))
    return broken ();
  unsigned char link[4];
  put_le32 (link, static_cast<uint32_t> (end));
  return write_at (fd, ifd.data (), ifd.size (), end, errors) && write_at (fd, link, 4, 4, errors);
}

} // namespace

bool
tiff_pages (const std::string &path, FileInfo &fi, std::string *why)
{
  TiffErrors errors;
  TiffPtr t = open_for_reading (path, &errors);
  if (!t)
    {
      *why = "not an image file that can be read (" + one_line (errors.first) + ")";
      return false;
    }
  struct stat st;
  const int fd = TIFFFileno (t.get ());
  const uint64_t file_size = fd >= 0 && fstat (fd, &st) == 0 ? static_cast<uint64_t> (st.st_size) : 0;
  fi.tiff_pages.clear ();
  uint64_t claimed = 0;
  do
    {
      fi.tiff_pages.push_back (fi.tiff_pages.empty () ? 0 : TIFFCurrentDirOffset (t.get ()));
      const Layout l = layout_of (t.get ());
      fi.tiff_page_bytes.push_back (uint64_t (l.width) * l.height * std::max<uint16_t> (3, l.spp)
                                    * std::max (1, l.bps / 8));
      const bool tiled = TIFFIsTiled (t.get ()) != 0;
      const uint32_t chunks = tiled ? TIFFNumberOfTiles (t.get ()) : TIFFNumberOfStrips (t.get ());
      uint64_t *counts = nullptr;
      if (TIFFGetField (t.get (), tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &counts) && counts)
        for (uint32_t c = 0; c < chunks; c++)
          {
            claimed += std::min (counts[c], file_size + 1);
            if (claimed <= file_size)
              continue;
            // The first page's own claims are its decoder's to tell.
            if (fi.tiff_pages.size () == 1)
              return true;
            *why = "cannot decode: its pages claim more data than the file holds";
            return false;
          }
    }
  while (TIFFReadDirectory (t.get ()));
  return true;
}

bool
decode_tiff (const std::string &path, int threads, std::uint64_t max_pixels, Pixels &px, FileInfo &fi,
             std::string *why, std::uint64_t page)
{
  TiffErrors errors;
  TiffPtr t = open_for_reading (path, &errors);
  if (t && page && !TIFFSetSubDirectory (t.get (), page))
    t.reset ();
  if (!t)
    {
      *why = "not an image file that can be read (" + one_line (errors.first) + ")";
      return false;
    }
  const Layout l = layout_of (t.get ());
  Depth depth = Depth::u8;
  const Method method = method_for (l, &depth, why);
  if (method == Method::refused)
    return false;
  if (l.width < 1 || l.height < 1 || l.width > 0x3fffffff || l.height > 0x3fffffff || l.chunk_w < 1
      || l.chunk_h < 1)
    {
      *why = l.width < 1 || l.height < 1 ? "image has no pixels" : "not an image file that can be read (bad layout)";
      return false;
    }
  *why = pixel_limit_text (l.width, l.height, max_pixels);
  if (!why->empty ())
    return false;
  // A tile is decoded whole: no larger than the image (or than 2048 x 2048
  // pixels for a small image).
  if (static_cast<uint64_t> (l.chunk_w) * l.chunk_h > std::max<uint64_t> (uint64_t (1) << 22, uint64_t (l.width) * l.height))
    {
      *why = "not an image file that can be read (bad layout)";
      return false;
    }
  {
    struct stat st;
    const int fd = TIFFFileno (t.get ());
    const std::string misfit = fd >= 0 && fstat (fd, &st) == 0
                                   ? chunks_misfit (t.get (), chunk_count (t.get (), l), static_cast<uint64_t> (st.st_size))
                                   : "";
    if (!misfit.empty ())
      {
        *why = "cannot decode: " + misfit;
        return false;
      }
  }
  fi.tiff_compression = l.compression;
  fi.tiff_extra = l.extra_first == EXTRASAMPLE_UNASSALPHA || l.extra_first == EXTRASAMPLE_ASSOCALPHA
                      ? l.extra_first
                      : TIFF_EXTRA_UNSPECIFIED;
  read_tiff_metadata (t.get (), fi, page != 0);

  const int bpp = method == Method::rgba ? 3 : l.spp;
  if (fi.reserve)
    fi.reserve (std::uint64_t (l.width) * l.height * static_cast<std::uint64_t> (bpp) * sample_bytes (depth), 0, depth);
  px = Pixels (static_cast<int> (l.width), static_cast<int> (l.height), bpp, depth);
  bool ok;
  if (method == Method::rgba)
    ok = read_rgba (t.get (), px, errors);
  else
    {
      if (l.photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField (t.get (), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
      const uint32_t chunks = chunk_count (t.get (), l);
      // A handle of its own for each thread; small images are not worth one.
      const std::size_t per_thread = std::size_t (4) << 20;
      const int n = static_cast<int> (std::max<std::size_t> (
          1, std::min<std::size_t> ({ static_cast<std::size_t> (std::max (1, threads)), chunks,
                                      px.size () / per_thread })));
      std::vector<TiffErrors> thread_errors (static_cast<std::size_t> (n));
      std::vector<char> results (static_cast<std::size_t> (n), 0);
      // Part i of the chunks, with `handle` or a handle of its own; nothing
      // leaves it but the result, since it runs on a thread of its own.
      auto part = [&] (int i, TIFF *handle) {
        const uint32_t first = static_cast<uint32_t> (static_cast<uint64_t> (chunks) * i / n);
        const uint32_t last = static_cast<uint32_t> (static_cast<uint64_t> (chunks) * (i + 1) / n);
        TiffErrors &e = i == 0 ? errors : thread_errors[i];
        try
          {
            TiffPtr own;
            if (!handle)
              {
                own = open_for_reading (path, &e);
                if (own && page && !TIFFSetSubDirectory (own.get (), page))
                  own.reset ();
                if (!own)
                  return;
                if (l.photometric == PHOTOMETRIC_YCBCR)
                  TIFFSetField (own.get (), TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
                handle = own.get ();
              }
            results[i] = read_chunks (handle, l, px, first, last);
          }
        catch (const std::bad_alloc &)
          {
            e.first = "not enough memory";
          }
      };
      parallel_for (n, [&] (int i) { part (i, i == 0 ? t.get () : nullptr); });
      ok = true;
      for (int i = 0; i < n && ok; i++)
        if (!results[i])
          {
            ok = false;
            if (errors.first.empty ())
              errors.first = i == 0 ? "" : thread_errors[i].first;
          }
    }
  if (!ok)
    {
      px.reset ();
      *why = "cannot decode: " + (errors.first.empty () ? std::string ("unreadable data") : one_line (errors.first));
      return false;
    }
  return true;
}

bool
encode_tiff (int fd, const OutputRows &px, const EncodeMeta &m, int threads, std::string *why)
{
  TiffErrors errors;
  FdFile file{ fd, &errors };
  const int more = m.more_pages ? m.more_pages->count () : 0;
  // Past 4 GiB only BigTIFF can hold the offsets.
  const bool big = px.stride () * px.height + (more ? m.more_pages->bytes () : 0) > (std::size_t (4000) << 20);
  auto failed = [&] (const std::string &fallback) {
    *why = "cannot write: "
           + (errors.write_errno ? errno_text (errors.write_errno)
                                 : one_line (errors.first.empty () ? fallback : errors.first));
    return false;
  };
  // The carried tags go first, in the same pass as the pixels; the
  // directory that joins them is written last.  Their structure has 32-bit
  // offsets, which a BigTIFF's directory cannot point into.
  static const std::vector<unsigned char> none;
  const std::vector<unsigned char> &tags = big ? none : m.tiff_tags;
  if (big && !m.tiff_tags.empty () && m.warnings)
    m.warnings->push_back ("its EXIF, IPTC and XMP are not carried: a TIFF over 4 GB (BigTIFF) is written without them");
  if (!tags.empty ())
    {
      const unsigned char pad = 0;
      if (!write_at (fd, tags.data (), tags.size (), 0, errors)
          || (tags.size () % 2 && !write_at (fd, &pad, 1, static_cast<off_t> (tags.size ()), errors)))
        return failed ("");
    }
  TIFFOpenOptions *opts = options_for (&errors);
  TIFF *raw = TIFFClientOpenExt ("output", big ? "w8" : tags.empty () ? "w" : "wl", &file, fd_read, fd_write,
                                 fd_seek, fd_close, fd_size, no_map, no_unmap, opts);
  TIFFOpenOptionsFree (opts);
  if (!raw)
    return failed ("cannot start the file");
  TiffPtr t (raw);
  // One page: its tags, then its strips, on the calling thread and
  // `threads` in all.
  auto write_page = [&] (const OutputRows &rows, const EncodeMeta &pm) {
    const OutputLayout o = output_layout (rows, pm);
    set_coding_tags (t.get (), rows.width, rows.bpp, o, static_cast<uint32_t> (rows.height), o.rows_per_strip,
                     pm.tiff_extra);
    set_metadata_tags (t.get (), pm);
    const uint32_t strips = (static_cast<uint32_t> (rows.height) + o.rows_per_strip - 1) / o.rows_per_strip;
    std::string error;
    const bool parallel = o.compression != COMPRESSION_NONE && o.compression != COMPRESSION_JPEG && threads > 1
                          && strips > 1;
    const bool ok = parallel ? write_strips_parallel (t.get (), rows, o, pm.tiff_extra,
                                                      std::min<int> (threads, static_cast<int> (strips)), &error)
                             : write_strips_in_order (t.get (), rows, o, threads);
    return ok ? true : failed (error.empty () ? "cannot write the image data" : error);
  };
  if (!write_page (px, m))
    return false;
  if (!more)
    {
      if (!TIFFFlush (t.get ()))
        return failed ("cannot write the directory");
    }
  else
    {
      // Each later page is made once the one before it is written.
      if (!TIFFWriteDirectory (t.get ()))
        return failed ("cannot write the directory");
      for (int i = 1; i <= more; i++)
        {
          EncodeMeta pm;
          pm.warnings = m.warnings;
          std::unique_ptr<OutputRows> rows = m.more_pages->page (i, &pm, why);
          if (!rows)
            return false;
          if (!write_page (*rows, pm))
            return false;
          rows->release ();
          if (!TIFFWriteDirectory (t.get ()))
            return failed ("cannot write the directory");
        }
    }
  t.reset ();
  if (errors.write_errno || !errors.first.empty () || (!tags.empty () && !join_ifds (fd, tags, errors)))
    return failed ("");
  return true;
}

} // namespace prisel::cli
