// SPDX-License-Identifier: GPL-3.0-or-later
// PNG through libpng.  libpng reports errors by a jump back to the setjmp
// of the call in progress: every object that lives across such a call is
// held by the caller, so no destructor is ever skipped.
#include "cli_codecs.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <new>

#include <png.h>
#include <sys/stat.h>
#include <zlib.h>
#include <unistd.h>

namespace prisel::cli {

namespace {

// The most that a compressed ancillary chunk (ICC profile, text) is
// inflated to: far above any real profile or text.
constexpr png_alloc_size_t PNG_CHUNK_MAX = png_alloc_size_t (16) << 20;

struct PngJump
{
  std::jmp_buf jump;
  std::string message; // libpng's first error
  int write_errno = 0; // set when writing the file failed
};

[[noreturn]] void
png_fail (png_structp png, png_const_charp msg)
{
  auto *j = static_cast<PngJump *> (png_get_error_ptr (png));
  if (j->message.empty ())
    j->message = msg ? msg : "unknown error";
  std::longjmp (j->jump, 1);
}

void
png_quiet (png_structp, png_const_charp)
{
}

// ---------------------------------------------------------------- reading

struct PngReader
{
  PngJump err;
  std::vector<char> buffer; // the file's, outlives it
  std::FILE *file = nullptr;
  long at = 0, end = -1; // where libpng reads, and where it must stop (-1: the end of the file)
  png_structp png = nullptr;
  png_infop info = nullptr;
  bool header_read = false;
  const char *refused_depth = nullptr, *refused_kind = nullptr;
  std::uint64_t max_pixels = 0;
  std::string over_limit; // set: refused for its size
  std::vector<png_bytep> rows;

  ~PngReader ()
  {
    if (png)
      png_destroy_read_struct (&png, &info, nullptr);
    if (file)
      std::fclose (file);
  }
};

void
read_png_metadata (png_structp png, png_infop info, FileInfo &fi)
{
  png_charp name = nullptr;
  int comp = 0;
  png_bytep profile = nullptr;
  png_uint_32 len = 0;
  if (png_get_iCCP (png, info, &name, &comp, &profile, &len) && profile && len)
    fi.icc.assign (profile, profile + len);

  png_textp texts = nullptr;
  int count = 0;
  png_get_text (png, info, &texts, &count);
  for (int i = 0; i < count; i++)
    {
      if (!texts[i].key)
        continue;
      const std::string key = texts[i].key;
      // What Exiv2 reads as XMP, EXIF and IPTC is carried as those.
      bool mapped = key == "XML:com.adobe.xmp" || key == "Raw profile type exif" || key == "Raw profile type APP1"
                    || key == "Raw profile type iptc" || key == "Raw profile type xmp";
      for (const auto &t : kPlainTextTags)
        if (t.png_key && key == t.png_key)
          {
            mapped = true;
            if (texts[i].text)
              fi.plain.text[t.name] = texts[i].text;
          }
      if (mapped)
        continue;
      PngText t;
      t.key = key;
      t.text.assign (texts[i].text ? texts[i].text : "", texts[i].text ? (texts[i].compression >= PNG_ITXT_COMPRESSION_NONE ? texts[i].itxt_length : texts[i].text_length) : 0);
      t.international = texts[i].compression >= PNG_ITXT_COMPRESSION_NONE;
      t.compressed = texts[i].compression == PNG_TEXT_COMPRESSION_zTXt || texts[i].compression == PNG_ITXT_COMPRESSION_zTXt;
      if (t.international)
        {
          t.lang = texts[i].lang ? texts[i].lang : "";
          t.lang_key = texts[i].lang_key ? texts[i].lang_key : "";
        }
      fi.png_texts.push_back (std::move (t));
    }

  png_timep time = nullptr;
  if (png_get_tIME (png, info, &time) && time)
    {
      char s[32];
      std::snprintf (s, sizeof s, "%04d:%02d:%02d %02d:%02d:%02d", time->year, time->month,
                     time->day, time->hour, time->minute, time->second);
      fi.plain.text["DateTime"] = s;
    }

  png_uint_32 rx = 0, ry = 0;
  int unit = 0;
  if (png_get_pHYs (png, info, &rx, &ry, &unit) && rx && ry)
    {
      if (unit == PNG_RESOLUTION_METER)
        fi.plain.resolution = Resolution{ rx / 100.0, ry / 100.0, 3 };
      else
        fi.plain.resolution = Resolution{ double (rx), double (ry), 1 };
    }
}

// The chunks after the pixels, where text and time often stand.  A damaged
// end costs only what it holds: the pixels are all read by then.
void
png_read_trailer (PngReader *r)
{
  if (setjmp (r->err.jump))
    {
      r->err.message.clear ();
      return;
    }
  png_read_end (r->png, r->info);
}

// libpng's reads, never past r->end: a damaged chunk there is not read.
void
png_read_cb (png_structp png, png_bytep data, png_size_t n)
{
  auto *r = static_cast<PngReader *> (png_get_io_ptr (png));
  if ((r->end >= 0 && static_cast<long> (n) > r->end - r->at) || std::fread (data, 1, n, r->file) != n)
    png_error (png, "unexpected end of the file");
  r->at += static_cast<long> (n);
}

// Runs libpng on r's file; false with r->err.message, or with the refusal.
bool
png_read_steps (PngReader *r, Pixels *px, FileInfo *fi)
{
  if (setjmp (r->err.jump))
    return false;
  png_set_read_fn (r->png, r, png_read_cb);
  png_read_info (r->png, r->info);
  r->header_read = true;

  png_uint_32 w = 0, h = 0;
  int depth = 0, color = 0, interlace = 0;
  png_get_IHDR (r->png, r->info, &w, &h, &depth, &color, &interlace, nullptr, nullptr);
  const bool trns = png_get_valid (r->png, r->info, PNG_INFO_tRNS) != 0;
  int bpp = 0;
  const char *kind = "image";
  switch (color)
    {
    case PNG_COLOR_TYPE_GRAY:
      kind = trns ? "grey image with alpha" : "grey image";
      break;
    case PNG_COLOR_TYPE_GRAY_ALPHA:
      kind = "grey image with alpha";
      break;
    case PNG_COLOR_TYPE_PALETTE:
    case PNG_COLOR_TYPE_RGB:
      bpp = trns ? 4 : 3;
      break;
    case PNG_COLOR_TYPE_RGB_ALPHA:
      bpp = 4;
      break;
    }
  if (bpp)
    kind = bpp == 4 ? "RGBA image" : "RGB image";
  if (!bpp)
    {
      r->refused_depth = depth == 16 ? "16-bit " : "";
      r->refused_kind = kind;
      return false;
    }
  r->over_limit = pixel_limit_text (w, h, r->max_pixels);
  if (!r->over_limit.empty ())
    return false;

  if (color == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb (r->png);
  if (trns)
    png_set_tRNS_to_alpha (r->png);
  const bool deep = depth == 16;
  if (deep)
    png_set_swap (r->png); // PNG's samples are big-endian
  png_set_interlace_handling (r->png);
  png_read_update_info (r->png, r->info);
  if (png_get_channels (r->png, r->info) != bpp || png_get_bit_depth (r->png, r->info) != (deep ? 16 : 8))
    png_error (r->png, "unexpected layout after expansion");

  if (fi->reserve)
    fi->reserve (std::uint64_t (w) * h * bpp * (deep ? 2 : 1), 0, deep ? Depth::u16 : Depth::u8);
  *px = Pixels (static_cast<int> (w), static_cast<int> (h), bpp, deep ? Depth::u16 : Depth::u8);
  r->rows.resize (h);
  for (png_uint_32 y = 0; y < h; y++)
    r->rows[y] = px->row (static_cast<int> (y));
  png_read_image (r->png, r->rows.data ());
  png_read_trailer (r);
  read_png_metadata (r->png, r->info, *fi);
  return true;
}

// ---------------------------------------------------------------- writing

struct PngWriter
{
  PngJump err;
  int fd = -1;
  std::vector<unsigned char> buf;
  std::size_t used = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::vector<png_text> texts;
  png_time time{};
  bool has_time = false;
  bool skip_icc = false; // a profile libpng refuses

  ~PngWriter ()
  {
    if (png)
      png_destroy_write_struct (&png, &info);
  }

  bool flush ()
  {
    for (std::size_t done = 0; done < used;)
      {
        const ssize_t n = ::write (fd, buf.data () + done, used - done);
        if (n < 0 && errno == EINTR)
          continue;
        if (n <= 0)
          {
            err.write_errno = n < 0 ? errno : EIO;
            return false;
          }
        done += static_cast<std::size_t> (n);
      }
    used = 0;
    return true;
  }
};

void
png_write_cb (png_structp png, png_bytep data, png_size_t n)
{
  auto *w = static_cast<PngWriter *> (png_get_io_ptr (png));
  while (n > 0)
    {
      const std::size_t take = std::min (n, w->buf.size () - w->used);
      std::memcpy (w->buf.data () + w->used, data, take);
      w->used += take;
      data += take;
      n -= take;
      if (w->used == w->buf.size () && !w->flush ())
        png_error (png, "write failed");
    }
}

void
png_flush_cb (png_structp)
{
}

bool
png_write_steps (PngWriter *w, const OutputRows *px, RowStream *stream, const EncodeMeta *m)
{
  if (setjmp (w->err.jump))
    return false;
  png_set_write_fn (w->png, w, png_write_cb, png_flush_cb);
  if (m->png_level >= 0)
    png_set_compression_level (w->png, m->png_level);
  png_set_IHDR (w->png, w->info, static_cast<png_uint_32> (px->width),
                static_cast<png_uint_32> (px->height), px->depth == Depth::u16 ? 16 : 8,
                px->bpp == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!m->icc.empty () && !w->skip_icc)
    png_set_iCCP (w->png, w->info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, m->icc.data (),
                  static_cast<png_uint_32> (m->icc.size ()));
  if (!w->texts.empty ())
    png_set_text (w->png, w->info, w->texts.data (), static_cast<int> (w->texts.size ()));
  if (w->has_time)
    png_set_tIME (w->png, w->info, &w->time);
  if (const auto &r = m->plain.resolution; r && r->x > 0 && r->y > 0)
    {
      const double per_metre = r->unit == 3 ? 100.0 : r->unit == 2 ? 1 / 0.0254 : 1.0;
      const double x = std::round (r->x * per_metre), y = std::round (r->y * per_metre);
      if (x >= 1 && y >= 1 && x < 2147483647.0 && y < 2147483647.0)
        png_set_pHYs (w->png, w->info, static_cast<png_uint_32> (x), static_cast<png_uint_32> (y),
                      r->unit == 1 ? PNG_RESOLUTION_UNKNOWN : PNG_RESOLUTION_METER);
    }
  // The colour chunks as they were, before any palette or image data.
  png_write_info_before_PLTE (w->png, w->info);
  for (const auto &[type, body] : m->png_colour)
    png_write_chunk (w->png, reinterpret_cast<png_const_bytep> (type.c_str ()),
                     reinterpret_cast<png_const_bytep> (body.data ()), body.size ());
  if (m->png_background.size () == 3)
    {
      // At the depth written, converted as the samples are.
      const int bits = px->depth == Depth::u16 ? 16 : 8;
      unsigned char b[6];
      for (int k = 0; k < 3; k++)
        {
          unsigned v = m->png_background[static_cast<std::size_t> (k)];
          if (m->png_background_bits == 8 && bits == 16)
            v *= 257;
          else if (m->png_background_bits == 16 && bits == 8)
            v = (v * 255 + 32767) / 65535;
          b[2 * k] = static_cast<unsigned char> (v >> 8);
          b[2 * k + 1] = static_cast<unsigned char> (v);
        }
      png_write_chunk (w->png, reinterpret_cast<png_const_bytep> ("bKGD"), b, 6);
    }
  png_write_info (w->png, w->info);
  if (px->depth == Depth::u16)
    png_set_swap (w->png);
  const std::uint8_t *run = nullptr;
  int y = 0, n = 0;
  while (stream->next (&run, &y, &n))
    for (int r = 0; r < n; r++)
      png_write_row (w->png, run + px->stride () * r);
  png_write_end (w->png, nullptr);
  return true;
}

// Bytes as the text of a "Raw profile type NAME" chunk, the form in which
// ImageMagick and Exiv2 keep EXIF and IPTC in a PNG: the name, the length,
// then lines of 72 hexadecimal digits.
std::string
raw_profile (const char *name, const std::string &head, const std::vector<unsigned char> &body)
{
  static const char hex[] = "0123456789abcdef";
  const std::size_t n = head.size () + body.size ();
  char length[32];
  std::snprintf (length, sizeof length, "%8zu", n);
  std::string s = std::string ("\n") + name + "\n" + length;
  s.reserve (s.size () + 2 * n + n / 36 + 2);
  for (std::size_t i = 0; i < n; i++)
    {
      const unsigned char b = i < head.size () ? static_cast<unsigned char> (head[i]) : body[i - head.size ()];
      if (i % 36 == 0)
        s += '\n';
      s += hex[b >> 4];
      s += hex[b & 15];
    }
  return s + "\n";
}

// Why libpng refuses to write `icc` into a PNG of `color_type` (a length
// that does not match, a grey profile for colour, ...), or "".  The profile
// is written into a PNG header that goes nowhere: libpng 1.6.39 checks it
// when it is set, later versions only when the chunk is written.
std::string
icc_refusal (const std::vector<unsigned char> &icc, int color_type)
{
  struct Check
  {
    PngJump err;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~Check ()
    {
      if (png)
        png_destroy_write_struct (&png, &info);
    }
  } c;
  c.png = png_create_write_struct (PNG_LIBPNG_VER_STRING, &c.err, png_fail, png_quiet);
  if (!c.png || !(c.info = png_create_info_struct (c.png)))
    throw std::bad_alloc ();
  if (setjmp (c.err.jump))
    return c.err.message.empty () ? "libpng refuses it" : one_line (c.err.message);
  png_set_IHDR (c.png, c.info, 1, 1, 8, color_type, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                PNG_FILTER_TYPE_DEFAULT);
  png_set_write_fn (c.png, nullptr, [] (png_structp, png_bytep, png_size_t) {}, [] (png_structp) {});
  png_set_iCCP (c.png, c.info, "ICC Profile", PNG_COMPRESSION_TYPE_BASE, icc.data (),
                static_cast<png_uint_32> (icc.size ()));
  png_write_info (c.png, c.info);
  return "";
}

// What the chunks of a PNG hold, read before libpng reads the file.
struct Chunks
{
  int level = -1;          // the zlib level the image data says it was made with, or -1
  std::string damage;      // set: a chunk before the image data claims more than the file holds
  std::uint32_t frames = 0; // acTL: an animated PNG of this many frames
  std::string end_damage;  // what is wrong after the image data, where only its chunks are lost
  long good_end = -1;      // with end_damage: where the last whole chunk ends
};

std::uint32_t
be32 (const unsigned char *p)
{
  return (static_cast<std::uint32_t> (p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

void
put_be32 (std::string &s, std::uint32_t v)
{
  for (int i = 3; i >= 0; i--)
    s += static_cast<char> (v >> (8 * i));
}

// `data` inflated, to at most `most` bytes; false when it is damaged or
// larger.
bool
inflated (const std::string &data, std::size_t most, std::string *out)
{
  z_stream z{};
  if (inflateInit (&z) != Z_OK)
    return false;
  z.next_in = reinterpret_cast<Bytef *> (const_cast<char *> (data.data ()));
  z.avail_in = static_cast<uInt> (data.size ());
  out->clear ();
  char buf[1 << 16];
  int r = Z_OK;
  while (r == Z_OK)
    {
      z.next_out = reinterpret_cast<Bytef *> (buf);
      z.avail_out = sizeof buf;
      r = inflate (&z, Z_NO_FLUSH);
      out->append (buf, sizeof buf - z.avail_out);
      if (out->size () > most)
        r = Z_MEM_ERROR;
      else if (r == Z_BUF_ERROR && z.avail_in == 0)
        break;
    }
  inflateEnd (&z);
  return r == Z_STREAM_END;
}

// A chunk of `type` holding `body`, with its CRC.
std::string
chunk_bytes (const std::string &type, const std::string &body)
{
  std::string c;
  put_be32 (c, static_cast<std::uint32_t> (body.size ()));
  c += type + body;
  uLong crc = crc32 (0, reinterpret_cast<const Bytef *> (type.data ()), 4);
  crc = crc32 (crc, reinterpret_cast<const Bytef *> (body.data ()), static_cast<uInt> (body.size ()));
  put_be32 (c, static_cast<std::uint32_t> (crc));
  return c;
}

// The most a compressed chunk may inflate to for Exiv2, which refuses the
// whole file past it.
constexpr std::size_t EXIV2_INFLATE_MAX = std::size_t (128) << 10;

// Walks the chunks of the file: the level of its image data, a chunk that
// claims more than the file holds, an animation, a damaged end; and the
// file as Exiv2 is to read it: its chunks but the image data, up to a
// damaged end, closed with IEND, compressed text that Exiv2 cannot inflate
// stored inflated and an ICC profile it cannot inflate left to libpng.  The
// colour chunks and the names of chunks that are not carried go to `fi`.
Chunks
walk_chunks (std::FILE *f, long file_size, FileInfo &fi)
{
  static const int fastest_of_range[4] = { 1, 2, 6, 7 };
  static const char *const handled[] = { "IHDR", "PLTE", "IDAT", "IEND", "tRNS", "iCCP", "pHYs", "tIME",
                                         "tEXt", "zTXt", "iTXt", "eXIf", "gAMA", "cHRM", "sRGB", "bKGD" };
  int depth = 8, colour_type = 2;
  std::string palette;
  Chunks c;
  std::string &view = fi.exiv2_view;
  view.assign ("\x89PNG\r\n\x1a\n", 8);
  bool pixels_seen = false;
  long at = 8;
  for (;;)
    {
      unsigned char head[10];
      if (std::fseek (f, at, SEEK_SET) != 0 || std::fread (head, 1, 8, f) != 8)
        {
          if (pixels_seen)
            {
              c.end_damage = "the file ends without its IEND chunk; every pixel is there";
              c.good_end = at;
            }
          break;
        }
      const std::uint32_t len = be32 (head);
      const std::string type (reinterpret_cast<const char *> (head + 4), 4);
      const bool named = std::all_of (type.begin (), type.end (), [] (char ch) { return std::isalpha (static_cast<unsigned char> (ch)); });
      const std::string what = named ? "its " + type + " chunk" : std::string ("a chunk");
      if (len > 0x7FFFFFFFu || static_cast<long> (len) > file_size - at - 12)
        {
          if (pixels_seen)
            {
              c.end_damage = what + " after the image data is cut short; every pixel is there, and that chunk "
                             "and what follows it are not carried";
              c.good_end = at;
            }
          else
            c.damage = what + " claims " + std::to_string (len) + " bytes, more than the file holds";
          break;
        }
      if (type == "IDAT")
        {
          if (!pixels_seen && len >= 2 && std::fread (head + 8, 1, 2, f) == 2 && (head[8] & 0x0F) == 8
              && ((head[8] << 8) | head[9]) % 31 == 0)
            c.level = fastest_of_range[head[9] >> 6];
          pixels_seen = true;
          at += 12 + static_cast<long> (len);
          continue;
        }
      if (type == "IEND")
        break;
      std::string body (len, '\0');
      if (len && std::fread (body.data (), 1, len, f) != len)
        break;
      at += 12 + static_cast<long> (len);
      if (type == "IHDR" && len == 13)
        {
          depth = static_cast<unsigned char> (body[8]);
          colour_type = static_cast<unsigned char> (body[9]);
        }
      if (type == "PLTE")
        palette = body;
      if (type == "bKGD")
        {
          // As red, green and blue, whatever the image's colour type.
          const auto be16 = [&body] (std::size_t at) {
            return static_cast<std::uint16_t> ((static_cast<unsigned char> (body[at]) << 8)
                                               | static_cast<unsigned char> (body[at + 1]));
          };
          fi.png_background.clear ();
          if ((colour_type == 2 || colour_type == 6) && len == 6)
            {
              fi.png_background = { be16 (0), be16 (2), be16 (4) };
              fi.png_background_bits = depth;
            }
          else if (colour_type == 3 && len == 1 && 3u * static_cast<unsigned char> (body[0]) + 3 <= palette.size ())
            {
              for (int k = 0; k < 3; k++)
                fi.png_background.push_back (static_cast<unsigned char> (palette[3u * static_cast<unsigned char> (body[0]) + k]));
              fi.png_background_bits = 8;
            }
          else
            fi.png_uncarried.push_back (type);
        }
      if (type == "acTL" && len >= 4 && !pixels_seen)
        c.frames = std::max<std::uint32_t> (1, be32 (reinterpret_cast<const unsigned char *> (body.data ())));
      // Chunks that hold whatever the pixels and their layout: carried as
      // they are into a PNG.
      if (type == "gAMA" || type == "cHRM" || type == "sRGB" || type == "oFFs" || type == "sCAL"
          || type == "cICP" || type == "mDCv" || type == "cLLi")
        fi.png_colour.emplace_back (type, body);
      else if (named && std::find (std::begin (handled), std::end (handled), type) == std::end (handled)
               && std::find (fi.png_uncarried.begin (), fi.png_uncarried.end (), type) == fi.png_uncarried.end ()
               && type != "fcTL" && type != "fdAT")
        fi.png_uncarried.push_back (type);
      // Compressed text and profiles as Exiv2 can take them.
      const std::size_t key_end = body.find ('\0');
      std::string out;
      if (type == "zTXt" && key_end != std::string::npos && key_end + 2 <= body.size ())
        {
          const std::string packed = body.substr (key_end + 2);
          if (inflated (packed, EXIV2_INFLATE_MAX, &out))
            view += chunk_bytes (type, body);
          else if (inflated (packed, PNG_CHUNK_MAX, &out))
            view += chunk_bytes ("tEXt", body.substr (0, key_end + 1) + out);
          continue;
        }
      if (type == "iTXt" && key_end != std::string::npos && key_end + 3 <= body.size () && body[key_end + 1] == 1)
        {
          const std::size_t lang_end = body.find ('\0', key_end + 3);
          const std::size_t tkey_end = lang_end == std::string::npos ? lang_end : body.find ('\0', lang_end + 1);
          if (tkey_end == std::string::npos)
            continue;
          const std::string packed = body.substr (tkey_end + 1);
          if (inflated (packed, EXIV2_INFLATE_MAX, &out))
            view += chunk_bytes (type, body);
          else if (inflated (packed, PNG_CHUNK_MAX, &out))
            {
              std::string plain = body.substr (0, tkey_end + 1);
              plain[key_end + 1] = 0;
              view += chunk_bytes (type, plain + out);
            }
          continue;
        }
      if (type == "iCCP" && key_end != std::string::npos && key_end + 2 <= body.size ()
          && !inflated (body.substr (key_end + 2), EXIV2_INFLATE_MAX, &out))
        continue;
      view += chunk_bytes (type, body);
    }
  view += chunk_bytes ("IEND", "");
  return c;
}

} // namespace

bool
decode_png (const std::string &path, std::uint64_t max_pixels, Pixels &px, FileInfo &fi,
            std::string *why)
{
  PngReader r;
  r.max_pixels = max_pixels;
  r.file = std::fopen (path.c_str (), "rbe");
  if (!r.file)
    {
      *why = "cannot read: " + errno_text (errno);
      return false;
    }
  r.buffer.resize (std::size_t (1) << 20); // read in large blocks
  std::setvbuf (r.file, r.buffer.data (), _IOFBF, r.buffer.size ());
  struct stat st;
  const Chunks chunks = walk_chunks (r.file, fstat (fileno (r.file), &st) == 0 ? static_cast<long> (st.st_size) : 0, fi);
  fi.png_level = chunks.level;
  if (!chunks.damage.empty ())
    {
      *why = read_failure (nullptr, nullptr, true, chunks.damage);
      return false;
    }
  // Its frames would each need correcting, drawn over the ones before;
  // the still image alone would lose them.
  if (chunks.frames)
    {
      *why = "is an animated PNG (" + std::to_string (chunks.frames)
             + (chunks.frames == 1 ? " frame" : " frames") + "); only still images can be corrected";
      return false;
    }
  if (!chunks.end_damage.empty ())
    fi.warnings.push_back ("its end is damaged: " + chunks.end_damage);
  r.end = chunks.good_end;
  std::rewind (r.file);
  r.png = png_create_read_struct (PNG_LIBPNG_VER_STRING, &r.err, png_fail, png_quiet);
  if (!r.png || !(r.info = png_create_info_struct (r.png)))
    throw std::bad_alloc ();
  // What a compressed chunk (ICC profile, text) inflates to is capped.
  png_set_chunk_malloc_max (r.png, PNG_CHUNK_MAX);
  if (png_read_steps (&r, &px, &fi))
    return true;
  px.reset ();
  if (!r.over_limit.empty ())
    {
      *why = r.over_limit;
      return false;
    }
  *why = read_failure (r.refused_depth, r.refused_kind, r.header_read, r.err.message);
  return false;
}

bool
encode_png (int fd, const OutputRows &px, const EncodeMeta &m, int threads, std::string *why)
{
  if (px.depth == Depth::f32)
    {
      *why = "cannot write: PNG cannot hold floating-point samples";
      return false;
    }
  PngWriter w;
  w.fd = fd;
  w.buf.resize (1 << 20);
  w.png = png_create_write_struct (PNG_LIBPNG_VER_STRING, &w.err, png_fail, png_quiet);
  if (!w.png || !(w.info = png_create_info_struct (w.png)))
    throw std::bad_alloc ();
  for (const auto &t : kPlainTextTags)
    {
      const auto it = m.plain.text.find (t.name);
      if (it == m.plain.text.end () || !t.png_key)
        continue;
      png_text pt{};
      pt.compression = PNG_TEXT_COMPRESSION_NONE;
      pt.key = const_cast<char *> (t.png_key);
      pt.text = const_cast<char *> (it->second.c_str ());
      pt.text_length = it->second.size ();
      w.texts.push_back (pt);
    }
  // EXIF, IPTC and XMP go in chunks of their own, written with the rest
  // (libpng copies the texts).
  auto add_text = [&w] (const char *key, const std::string &text, int compression) {
    png_text pt{};
    pt.compression = compression;
    pt.key = const_cast<char *> (key);
    pt.text = const_cast<char *> (text.c_str ());
    pt.text_length = text.size ();
    pt.lang = const_cast<char *> ("");
    pt.lang_key = const_cast<char *> ("");
    w.texts.push_back (pt);
  };
  const std::string exif = m.exif.empty () ? "" : raw_profile ("exif", std::string ("Exif\0\0", 6), m.exif);
  const std::string iptc = m.iptc.empty () ? "" : raw_profile ("iptc", "", m.iptc.front ());
  const std::string xmp (m.xmp.begin (), m.xmp.end ());
  // Compressed unless larger than Exiv2 decompresses (128 KiB).
  auto packed = [] (const std::string &text) {
    return text.size () <= (std::size_t (128) << 10) ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
  };
  for (const PngText &t : m.png_texts)
    {
      const bool pack = t.compressed && t.text.size () <= (std::size_t (128) << 10);
      png_text pt{};
      pt.key = const_cast<char *> (t.key.c_str ());
      pt.text = const_cast<char *> (t.text.c_str ());
      if (t.international)
        {
          pt.compression = pack ? PNG_ITXT_COMPRESSION_zTXt : PNG_ITXT_COMPRESSION_NONE;
          pt.itxt_length = t.text.size ();
          pt.lang = const_cast<char *> (t.lang.c_str ());
          pt.lang_key = const_cast<char *> (t.lang_key.c_str ());
        }
      else
        {
          pt.compression = pack ? PNG_TEXT_COMPRESSION_zTXt : PNG_TEXT_COMPRESSION_NONE;
          pt.text_length = t.text.size ();
        }
      w.texts.push_back (pt);
    }
  if (!exif.empty ())
    add_text ("Raw profile type exif", exif, packed (exif));
  if (!iptc.empty ())
    add_text ("Raw profile type iptc", iptc, packed (iptc));
  if (!xmp.empty ())
    add_text ("XML:com.adobe.xmp", xmp, PNG_ITXT_COMPRESSION_NONE);
  if (const auto it = m.plain.text.find ("DateTime"); it != m.plain.text.end ())
    {
      int Y, M, D, h, mi, s;
      if (std::sscanf (it->second.c_str (), "%4d:%2d:%2d %2d:%2d:%2d", &Y, &M, &D, &h, &mi, &s) == 6
          && Y >= 0 && Y <= 65535 && M >= 1 && M <= 12 && D >= 1 && D <= 31 && h >= 0 && h <= 23
          && mi >= 0 && mi <= 59 && s >= 0 && s <= 60)
        {
          w.time = png_time{ static_cast<png_uint_16> (Y), static_cast<png_byte> (M),
                             static_cast<png_byte> (D),  static_cast<png_byte> (h),
                             static_cast<png_byte> (mi), static_cast<png_byte> (s) };
          w.has_time = true;
        }
    }
  if (!m.icc.empty ())
    if (const std::string refused = icc_refusal (m.icc, px.bpp == 4 ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB);
        !refused.empty ())
      {
        w.skip_icc = true;
        if (m.warnings)
          m.warnings->push_back ("its ICC profile is not carried: PNG cannot hold it (" + refused + ")");
      }
  RowStream stream (px, stream_chunk_rows (px), threads);
  if (png_write_steps (&w, &px, &stream, &m) && w.flush ())
    return true;
  *why = "cannot write: "
         + (w.err.write_errno ? errno_text (w.err.write_errno) : one_line (w.err.message));
  return false;
}

} // namespace prisel::cli
