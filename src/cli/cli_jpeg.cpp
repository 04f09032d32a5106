// SPDX-License-Identifier: GPL-3.0-or-later
// JPEG through libjpeg(-turbo).  Its errors end in a jump back to the
// setjmp of the call in progress, as with libpng: what lives across such a
// call is held by the caller.  Warnings (a truncated file, say) are not
// errors: libjpeg decodes what there is.
#include "cli_codecs.h"
#include "cli_ordered.h"
#include "cli_xmp.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include <jpeglib.h>
#include <jerror.h>
#include <sys/stat.h>
#include <unistd.h>

namespace prisel::cli {

namespace {

// Quality of a JPEG written from another format, unless --quality is given.
constexpr int DEFAULT_QUALITY = 98;

struct JpegJump
{
  jpeg_error_mgr mgr; // first: libjpeg's err pointer is this object's
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
  char warning[JMSG_LENGTH_MAX] = ""; // the first warning (damaged or cut data)
  int write_errno = 0;
};

[[noreturn]] void
jpeg_fail (j_common_ptr c)
{
  auto *j = reinterpret_cast<JpegJump *> (c->err);
  if (!j->message[0])
    (*c->err->format_message) (c, j->message);
  std::longjmp (j->jump, 1);
}

void
jpeg_quiet (j_common_ptr)
{
}

// Keeps the first warning; trace messages (level > 0) are dropped.
void
jpeg_note (j_common_ptr c, int level)
{
  if (level >= 0)
    return;
  auto *j = reinterpret_cast<JpegJump *> (c->err);
  if (!j->warning[0])
    (*c->err->format_message) (c, j->warning);
  c->err->num_warnings++;
}

// A progressive file may hold any number of scans, each a pass over the
// whole image; encoders write a dozen or so.  More than this is refused.
constexpr int MAX_SCANS = 1000;

void
jpeg_scan_limit (j_common_ptr c)
{
  const auto *d = reinterpret_cast<j_decompress_ptr> (c);
  if (d->input_scan_number <= MAX_SCANS)
    return;
  auto *j = reinterpret_cast<JpegJump *> (c->err);
  std::snprintf (j->message, sizeof j->message, "the file holds more than %d scans", MAX_SCANS);
  std::longjmp (j->jump, 1);
}

void
init_errors (JpegJump &j)
{
  jpeg_std_error (&j.mgr);
  j.mgr.error_exit = jpeg_fail;
  j.mgr.output_message = jpeg_quiet;
  j.mgr.emit_message = jpeg_note;
}

// The quality whose scaled standard tables (as jpeg_set_quality makes them)
// are nearest to the luma and chroma tables: the sum of the absolute
// differences of their 128 entries, the higher quality on a tie.  0 when
// the file has no such tables.
int
estimate_quality (const jpeg_decompress_struct &d)
{
  if (d.num_components < 1)
    return 0;
  const JQUANT_TBL *luma = d.quant_tbl_ptrs[d.comp_info[0].quant_tbl_no & 3];
  const JQUANT_TBL *chroma = d.num_components > 1 ? d.quant_tbl_ptrs[d.comp_info[1].quant_tbl_no & 3] : nullptr;
  if (!luma)
    return 0;
  // The standard tables at each quality, from libjpeg itself.
  static const std::vector<std::array<UINT16, 128>> scaled = [] {
    std::vector<std::array<UINT16, 128>> t (101);
    jpeg_compress_struct c{};
    jpeg_error_mgr e;
    c.err = jpeg_std_error (&e);
    jpeg_create_compress (&c);
    c.in_color_space = JCS_RGB;
    c.input_components = 3;
    jpeg_set_defaults (&c);
    for (int q = 1; q <= 100; q++)
      {
        jpeg_set_quality (&c, q, TRUE);
        for (int i = 0; i < 64; i++)
          {
            t[q][i] = c.quant_tbl_ptrs[0]->quantval[i];
            t[q][64 + i] = c.quant_tbl_ptrs[1]->quantval[i];
          }
      }
    jpeg_destroy_compress (&c);
    return t;
  }();
  int best = 0;
  long best_error = -1;
  for (int q = 100; q >= 1; q--)
    {
      long error = 0;
      for (int i = 0; i < 64; i++)
        {
          error += std::labs (long (luma->quantval[i]) - scaled[q][i]);
          if (chroma)
            error += std::labs (long (chroma->quantval[i]) - scaled[q][64 + i]);
        }
      if (best_error < 0 || error < best_error)
        {
          best = q;
          best_error = error;
        }
    }
  return best;
}

// True when the first scan holds no coded data at all: what follows its
// header is the end of the file or a marker other than a restart.
bool
scan_is_empty (j_decompress_ptr c)
{
  jpeg_source_mgr *src = c->src;
  if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer) (c))
    return false; // suspended: cannot tell
  if (src->bytes_in_buffer == 0)
    return true;
  if (src->next_input_byte[0] != 0xFF)
    return false;
  if (src->bytes_in_buffer < 2)
    return false;
  const JOCTET next = src->next_input_byte[1];
  return next != 0x00 && (next < 0xD0 || next > 0xD7);
}

// ---------------------------------------------------------------- reading

// APP1 and APP2 segments (EXIF, XMP, ICC profile) past this many refuse
// the file: no real file comes near it (an ICC profile takes at most 255).
constexpr int MAX_METADATA_SEGMENTS = 4096;

struct JpegReader
{
  JpegJump err;
  std::vector<char> buffer; // the file's, outlives it
  std::FILE *file = nullptr;
  jpeg_decompress_struct cinfo{};
  jpeg_progress_mgr scans{}; // counts the scans, see jpeg_scan_limit
  bool created = false, header_read = false;
  const char *refused_kind = nullptr;
  std::string kind_buf;
  std::uint64_t max_pixels = 0, file_size = 0;
  std::string path;
  std::string over_limit; // set: refused for its size
  // The APP1 and APP2 segments: marker and body, in the file's order.
  std::vector<std::pair<int, std::string>> segments;
  int segments_seen = 0;

  ~JpegReader ()
  {
    if (created)
      jpeg_destroy_decompress (&cinfo);
    if (file)
      std::fclose (file);
  }
};

// The next byte of the file; libjpeg's stdio source never suspends (at
// the end of the file it gives an end-of-image marker).
JOCTET
next_byte (j_decompress_ptr c)
{
  jpeg_source_mgr *src = c->src;
  if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer) (c))
    ERREXIT (c, JERR_CANT_SUSPEND);
  src->bytes_in_buffer--;
  return *src->next_input_byte++;
}

// Keeps an APP1 or APP2 segment in the reader's list.  libjpeg's own
// saving walks its list to the end for each segment it adds, which takes
// time growing with the square of their number.
boolean
keep_segment (j_decompress_ptr c)
{
  auto *r = static_cast<JpegReader *> (c->client_data);
  const int marker = c->unread_marker;
  std::size_t len = static_cast<std::size_t> (next_byte (c)) << 8;
  len |= next_byte (c);
  len = len >= 2 ? len - 2 : 0;
  if (++r->segments_seen > MAX_METADATA_SEGMENTS)
    {
      r->header_read = true; // a JPEG, refused for what it holds
      std::snprintf (r->err.message, sizeof r->err.message, "the file holds more than %d APP1 and APP2 segments",
                     MAX_METADATA_SEGMENTS);
      std::longjmp (r->err.jump, 1);
    }
  std::string body;
  body.reserve (len);
  jpeg_source_mgr *src = c->src;
  while (body.size () < len)
    {
      if (src->bytes_in_buffer == 0 && !(*src->fill_input_buffer) (c))
        ERREXIT (c, JERR_CANT_SUSPEND);
      const std::size_t take = std::min (len - body.size (), src->bytes_in_buffer);
      body.append (reinterpret_cast<const char *> (src->next_input_byte), take);
      src->next_input_byte += take;
      src->bytes_in_buffer -= take;
    }
  r->segments.emplace_back (marker, std::move (body));
  return TRUE;
}

// The ICC profile of APP2 "ICC_PROFILE" segments, put together in the
// order of their numbers; false when there is none or they disagree (as
// libjpeg's jpeg_read_icc_profile judges them).
bool
icc_of (const std::vector<std::pair<int, std::string>> &segments, std::vector<unsigned char> *icc)
{
  static const char tag[] = "ICC_PROFILE";
  constexpr std::size_t HEAD = sizeof tag + 2; // the tag, its zero, number and count
  int count = 0;
  const std::string *part[256] = {};
  for (const auto &[marker, body] : segments)
    {
      if (marker != JPEG_APP0 + 2 || body.size () < HEAD || std::memcmp (body.data (), tag, sizeof tag) != 0)
        continue;
      const int seq = static_cast<unsigned char> (body[sizeof tag]), n = static_cast<unsigned char> (body[sizeof tag + 1]);
      if (count == 0)
        count = n;
      if (n != count || seq < 1 || seq > count || part[seq])
        return false;
      part[seq] = &body;
    }
  std::size_t total = 0;
  for (int i = 1; i <= count; i++)
    {
      if (!part[i])
        return false;
      total += part[i]->size () - HEAD;
    }
  if (count == 0 || total == 0)
    return false;
  icc->clear ();
  for (int i = 1; i <= count; i++)
    icc->insert (icc->end (), part[i]->begin () + HEAD, part[i]->end ());
  return true;
}

// Where the entropy-coded data of the first scan begins: after the
// segments up to its header.  0 when it cannot be found.
std::uint64_t
scan_data_start (const std::string &path)
{
  std::FILE *f = std::fopen (path.c_str (), "rbe");
  if (!f)
    return 0;
  std::uint64_t at = 2, start = 0;
  if (std::fseek (f, 2, SEEK_SET) == 0)
    for (;;)
      {
        int c = std::getc (f);
        if (c != 0xFF)
          break;
        while ((c = std::getc (f)) == 0xFF) // fill bytes
          at++;
        if (c == EOF)
          break;
        at += 2;
        if (c == 0x01 || (c >= 0xD0 && c <= 0xD8))
          continue; // no length
        const int hi = std::getc (f), lo = std::getc (f);
        if (lo == EOF)
          break;
        const long len = (hi << 8) | lo;
        at += static_cast<std::uint64_t> (len);
        if (c == 0xDA)
          {
            start = at;
            break;
          }
        if (len < 2 || std::fseek (f, len - 2, SEEK_CUR) != 0)
          break;
      }
  std::fclose (f);
  return start;
}

// With `ready`, the rows are published as they are decoded, and the Pixels
// object is not touched once made (its buffer is, until the end).
bool
jpeg_read_steps (JpegReader *r, Pixels *px, FileInfo *fi, RowsReady *ready)
{
  if (setjmp (r->err.jump))
    return false;
  r->created = true; // destroying a half-made one is safe
  jpeg_create_decompress (&r->cinfo);
  r->scans.progress_monitor = jpeg_scan_limit;
  r->cinfo.progress = &r->scans;
  jpeg_stdio_src (&r->cinfo, r->file);
  r->cinfo.client_data = r;
  jpeg_set_marker_processor (&r->cinfo, JPEG_APP0 + 1, keep_segment);
  jpeg_set_marker_processor (&r->cinfo, JPEG_APP0 + 2, keep_segment);
  jpeg_read_header (&r->cinfo, TRUE);
  r->header_read = true;
  for (const auto &[marker, body] : r->segments)
    if (marker == JPEG_APP0 + 1 && body.size () > sizeof kExtendedXmpSignature
        && std::memcmp (body.data (), kExtendedXmpSignature, sizeof kExtendedXmpSignature) == 0)
      fi->jpeg_extended_xmp.emplace_back (body, sizeof kExtendedXmpSignature);
  switch (r->cinfo.num_components)
    {
    case 1:
      r->refused_kind = "grey image";
      return false;
    case 3:
      break;
    case 4:
      r->refused_kind = "CMYK image";
      return false;
    default:
      r->kind_buf = "image with " + std::to_string (r->cinfo.num_components) + " channels";
      r->refused_kind = r->kind_buf.c_str ();
      return false;
    }
  r->over_limit = pixel_limit_text (r->cinfo.image_width, r->cinfo.image_height, r->max_pixels);
  if (!r->over_limit.empty ())
    return false;
  if (scan_is_empty (&r->cinfo))
    {
      std::snprintf (r->err.message, sizeof r->err.message, "the file holds no image data");
      return false;
    }
  // Huffman coding takes at least one bit for every 8 x 8 block of the
  // first component (its DC code): a file that holds less than that would
  // be decoded, at the size it claims, from next to nothing.
  if (!r->cinfo.arith_code)
    {
      const std::uint64_t blocks = std::uint64_t (r->cinfo.comp_info[0].width_in_blocks)
                                   * r->cinfo.comp_info[0].height_in_blocks;
      const std::uint64_t start = scan_data_start (r->path), data = r->file_size > start ? r->file_size - start : 0;
      if (data < blocks / 8)
        {
          std::snprintf (r->err.message, sizeof r->err.message,
                         "its image data (%llu bytes) is far too short for %u x %u pixels (at least %llu bytes)",
                         static_cast<unsigned long long> (data), r->cinfo.image_width, r->cinfo.image_height,
                         static_cast<unsigned long long> (blocks / 8));
          return false;
        }
    }
  r->cinfo.out_color_space = JCS_RGB;
  fi->jpeg_quality = estimate_quality (r->cinfo);
  // The luma's sampling against the chroma's: 2 x 2 in every component
  // is full-resolution colour, as 1 x 1 is.
  const jpeg_component_info *comp = r->cinfo.comp_info;
  fi->jpeg_h = comp[0].h_samp_factor;
  fi->jpeg_v = comp[0].v_samp_factor;
  if (comp[1].h_samp_factor == comp[2].h_samp_factor && comp[1].v_samp_factor == comp[2].v_samp_factor
      && fi->jpeg_h % comp[1].h_samp_factor == 0 && fi->jpeg_v % comp[1].v_samp_factor == 0)
    {
      fi->jpeg_h /= comp[1].h_samp_factor;
      fi->jpeg_v /= comp[1].v_samp_factor;
    }
  icc_of (r->segments, &fi->icc);
  if (r->cinfo.saw_JFIF_marker && (r->cinfo.density_unit == 1 || r->cinfo.density_unit == 2)
      && r->cinfo.X_density && r->cinfo.Y_density)
    fi->plain.resolution = Resolution{ double (r->cinfo.X_density), double (r->cinfo.Y_density),
                                       r->cinfo.density_unit == 1 ? 2 : 3 };

  if (fi->reserve)
    {
      // A progressive file is decoded through all its coefficients.
      std::uint64_t coefficients = 0;
      if (r->cinfo.progressive_mode)
        for (int i = 0; i < r->cinfo.num_components; i++)
          coefficients += std::uint64_t (r->cinfo.comp_info[i].width_in_blocks) * r->cinfo.comp_info[i].height_in_blocks
                          * DCTSIZE2 * sizeof (JCOEF);
      fi->reserve (std::uint64_t (r->cinfo.image_width) * r->cinfo.image_height * 3, coefficients, Depth::u8);
    }
  jpeg_start_decompress (&r->cinfo);
  if (r->cinfo.output_components != 3)
    ERREXIT (&r->cinfo, JERR_BAD_J_COLORSPACE);
  *px = Pixels (static_cast<int> (r->cinfo.output_width), static_cast<int> (r->cinfo.output_height), 3);
  std::uint8_t *const base = px->data ();
  const std::size_t stride = px->stride ();
  const JDIMENSION height = r->cinfo.output_height;
  if (ready)
    ready->begin ();
  while (r->cinfo.output_scanline < height)
    {
      JSAMPROW rows[16];
      const JDIMENSION y = r->cinfo.output_scanline;
      const JDIMENSION n = std::min<JDIMENSION> (16, height - y);
      for (JDIMENSION i = 0; i < n; i++)
        rows[i] = base + stride * (y + i);
      jpeg_read_scanlines (&r->cinfo, rows, n);
      // The last row waits for the end of the file.
      if (ready)
        ready->publish (static_cast<int> (std::min (r->cinfo.output_scanline, height - 1)));
    }
  jpeg_finish_decompress (&r->cinfo);
  if (r->err.warning[0])
    fi->warnings.push_back (one_line (r->err.warning) + "; the image is used as far as it decodes");
  if (ready)
    ready->done (true, static_cast<int> (height));
  return true;
}

// ---------------------------------------------------------------- writing

// A destination that writes to the file through a buffer; a failed write
// is an error of libjpeg's, so it ends in the jump like any other.
struct JpegDest
{
  jpeg_destination_mgr mgr; // first: cinfo->dest is this object's
  JpegJump *err;
  int fd;
  std::vector<JOCTET> buf;

  bool write_out (std::size_t n)
  {
    for (std::size_t done = 0; done < n;)
      {
        const ssize_t w = ::write (fd, buf.data () + done, n - done);
        if (w < 0 && errno == EINTR)
          continue;
        if (w <= 0)
          {
            err->write_errno = w < 0 ? errno : EIO;
            return false;
          }
        done += static_cast<std::size_t> (w);
      }
    return true;
  }
};

void
dest_init (j_compress_ptr c)
{
  auto *d = reinterpret_cast<JpegDest *> (c->dest);
  d->mgr.next_output_byte = d->buf.data ();
  d->mgr.free_in_buffer = d->buf.size ();
}

boolean
dest_empty (j_compress_ptr c)
{
  auto *d = reinterpret_cast<JpegDest *> (c->dest);
  if (!d->write_out (d->buf.size ()))
    ERREXIT (c, JERR_FILE_WRITE);
  dest_init (c);
  return TRUE;
}

void
dest_term (j_compress_ptr c)
{
  auto *d = reinterpret_cast<JpegDest *> (c->dest);
  if (!d->write_out (d->buf.size () - d->mgr.free_in_buffer))
    ERREXIT (c, JERR_FILE_WRITE);
}

template <typename Body>
void
write_segment (j_compress_ptr c, int marker, const char *head, std::size_t head_len, const Body &body)
{
  jpeg_write_m_header (c, marker, static_cast<unsigned int> (head_len + body.size ()));
  for (std::size_t i = 0; i < head_len; i++)
    jpeg_write_m_byte (c, static_cast<unsigned char> (head[i]));
  for (const auto b : body)
    jpeg_write_m_byte (c, static_cast<unsigned char> (b));
}

// The settings of every JPEG written, for an image of width x height.
void
set_up (j_compress_ptr c, int width, int height, const EncodeMeta &m)
{
  c->image_width = static_cast<JDIMENSION> (width);
  c->image_height = static_cast<JDIMENSION> (height);
  c->input_components = 3;
  c->in_color_space = JCS_RGB;
  jpeg_set_defaults (c);
  jpeg_set_quality (c, m.jpeg_quality > 0 ? m.jpeg_quality : DEFAULT_QUALITY, TRUE);
  if (m.jpeg_h > 0 && m.jpeg_v > 0 && m.jpeg_h <= 4 && m.jpeg_v <= 4)
    {
      c->comp_info[0].h_samp_factor = m.jpeg_h;
      c->comp_info[0].v_samp_factor = m.jpeg_v;
      for (int i = 1; i < 3; i++)
        c->comp_info[i].h_samp_factor = c->comp_info[i].v_samp_factor = 1;
    }
  if (const auto &r = m.plain.resolution; r && (r->unit == 2 || r->unit == 3))
    {
      const double x = std::round (r->x), y = std::round (r->y);
      if (x >= 1 && y >= 1 && x <= 65535 && y <= 65535)
        {
          c->density_unit = r->unit == 2 ? 1 : 2;
          c->X_density = static_cast<UINT16> (x);
          c->Y_density = static_cast<UINT16> (y);
        }
    }
}

// The metadata segments, right after jpeg_start_compress.
void
write_markers (j_compress_ptr c, const EncodeMeta &m)
{
  if (!m.exif.empty ())
    write_segment (c, JPEG_APP0 + 1, "Exif\0\0", 6, m.exif);
  if (!m.xmp.empty ())
    {
      static const char ns[] = "http://ns.adobe.com/xap/1.0/";
      write_segment (c, JPEG_APP0 + 1, ns, sizeof ns, m.xmp);
    }
  for (const std::string &body : m.jpeg_xmp_extended)
    write_segment (c, JPEG_APP0 + 1, kExtendedXmpSignature, sizeof kExtendedXmpSignature, body);
  if (!m.icc.empty ())
    jpeg_write_icc_profile (c, m.icc.data (), static_cast<unsigned int> (m.icc.size ()));
  for (const auto &part : m.iptc)
    {
      static const char ps[] = "Photoshop 3.0";
      write_segment (c, JPEG_APP0 + 13, ps, sizeof ps, part);
    }
}

// A compressor that writes to a destination of the kind Dest, with its
// errors ending in the jump of the call in progress.
template <typename Dest>
struct Compressor
{
  JpegJump err;
  Dest dest{};
  jpeg_compress_struct cinfo{};
  bool created = false;

  Compressor ()
  {
    init_errors (err);
    cinfo.err = &err.mgr;
  }
  // Starts an image of width x height with the settings of every JPEG
  // written; called after the setjmp that its errors jump to.
  j_compress_ptr create (int width, int height, const EncodeMeta &m)
  {
    created = true;
    jpeg_create_compress (&cinfo);
    cinfo.dest = &dest.mgr;
    set_up (&cinfo, width, height, m);
    return &cinfo;
  }
  ~Compressor ()
  {
    if (created)
      jpeg_destroy_compress (&cinfo);
  }
  Compressor (const Compressor &) = delete;
  Compressor &operator= (const Compressor &) = delete;
};

using JpegWriter = Compressor<JpegDest>;

bool
jpeg_write_steps (JpegWriter *w, const OutputRows *px, RowStream *stream, const EncodeMeta *m)
{
  if (setjmp (w->err.jump))
    return false;
  j_compress_ptr c = w->create (px->width, px->height, *m);
  jpeg_start_compress (c, TRUE);
  write_markers (c, *m);
  const std::uint8_t *run = nullptr;
  int y = 0, n = 0;
  while (stream->next (&run, &y, &n))
    for (int r = 0; r < n;)
      {
        JSAMPROW rows[16];
        const int k = std::min (16, n - r);
        for (int i = 0; i < k; i++)
          rows[i] = const_cast<JSAMPROW> (run + px->stride () * (r + i));
        r += static_cast<int> (jpeg_write_scanlines (c, rows, static_cast<JDIMENSION> (k)));
      }
  jpeg_finish_compress (c);
  return true;
}

// ------------------------------------------------------ in parallel bands
//
// Bands of whole MCU rows are encoded as JPEGs of their own, on several
// threads, with the same tables; their entropy-coded data, one restart
// interval each, make the scan of the file.  The coefficients are those of
// one pass over the image (a block depends on its own pixels only), so the
// file decodes to the same pixels as one written in a single pass.

// A destination that keeps the JPEG in memory.
struct MemDest
{
  jpeg_destination_mgr mgr; // first: cinfo->dest is this object's
  std::vector<JOCTET> *out;
};

void
mem_init (j_compress_ptr c)
{
  auto *d = reinterpret_cast<MemDest *> (c->dest);
  d->out->resize (std::size_t (1) << 18);
  d->mgr.next_output_byte = d->out->data ();
  d->mgr.free_in_buffer = d->out->size ();
}

boolean
mem_empty (j_compress_ptr c)
{
  auto *d = reinterpret_cast<MemDest *> (c->dest);
  const std::size_t used = d->out->size ();
  d->out->resize (2 * used);
  d->mgr.next_output_byte = d->out->data () + used;
  d->mgr.free_in_buffer = d->out->size () - used;
  return TRUE;
}

void
mem_term (j_compress_ptr c)
{
  auto *d = reinterpret_cast<MemDest *> (c->dest);
  d->out->resize (d->out->size () - d->mgr.free_in_buffer);
}

using BandWriter = Compressor<MemDest>;

// One band as a JPEG of its own; the first one carries the file's
// metadata segments.
bool
band_steps (BandWriter *w, const EncodeMeta *m, int width, int rows, const std::uint8_t *data, bool first)
{
  if (setjmp (w->err.jump))
    return false;
  j_compress_ptr c = w->create (width, rows, *m);
  c->optimize_coding = FALSE; // the standard tables, the same in every band
  c->write_JFIF_header = first;
  jpeg_start_compress (c, TRUE);
  if (first)
    write_markers (c, *m);
  const std::size_t stride = static_cast<std::size_t> (width) * 3;
  while (c->next_scanline < c->image_height)
    {
      JSAMPROW row[16];
      const JDIMENSION y = c->next_scanline, k = std::min<JDIMENSION> (16, c->image_height - y);
      for (JDIMENSION i = 0; i < k; i++)
        row[i] = const_cast<JSAMPROW> (data + stride * (y + i));
      jpeg_write_scanlines (c, row, k);
    }
  jpeg_finish_compress (c);
  return true;
}

std::size_t
be16 (const std::vector<unsigned char> &b, std::size_t at)
{
  return (static_cast<std::size_t> (b[at]) << 8) | b[at + 1];
}

// Where a band's JPEG has its frame header (SOF) and its scan header (SOS),
// and where the entropy-coded data begins; false when it is not as libjpeg
// writes one.
bool
find_scan (const std::vector<unsigned char> &b, std::size_t *sof, std::size_t *sos, std::size_t *data)
{
  *sof = 0;
  std::size_t at = 2;
  while (at + 4 <= b.size () && b[at] == 0xFF)
    {
      const unsigned char marker = b[at + 1];
      const std::size_t len = be16 (b, at + 2);
      if (marker == 0xC0 || marker == 0xC1)
        *sof = at;
      if (marker == 0xDA)
        {
          *sos = at;
          *data = at + 2 + len;
          return *sof && *data + 2 <= b.size () && b[b.size () - 2] == 0xFF && b[b.size () - 1] == 0xD9;
        }
      at += 2 + len;
    }
  return false;
}

// The size of an MCU, in pixels, for the sampling that set_up chooses.
struct Mcu
{
  int w, h;
};

Mcu
mcu_of (const EncodeMeta &m)
{
  const bool own = m.jpeg_h > 0 && m.jpeg_v > 0 && m.jpeg_h <= 4 && m.jpeg_v <= 4;
  return Mcu{ 8 * (own ? m.jpeg_h : 2), 8 * (own ? m.jpeg_v : 2) };
}

// Rows of the bands: whole MCU rows, a few dozen image rows, so that every
// thread has bands and a restart interval (MCUs per row times MCU rows)
// fits its 16 bits.  0 when the image cannot be split so.
int
band_rows (const OutputRows &px, const EncodeMeta &m)
{
  const Mcu mcu = mcu_of (m);
  const long per_row = (px.width + mcu.w - 1) / mcu.w;
  const long mcu_rows = std::min<long> (std::max (1, 64 / mcu.h), 65535 / per_row);
  if (mcu_rows < 1 || px.height > JPEG_MAX_DIMENSION)
    return 0;
  return static_cast<int> (mcu_rows) * mcu.h;
}

// Appends to the file through a buffer of a megabyte.
struct FileOut
{
  int fd;
  int write_errno = 0;
  std::vector<unsigned char> buf;

  bool put (const unsigned char *p, std::size_t n)
  {
    buf.insert (buf.end (), p, p + n);
    return buf.size () < (std::size_t (1) << 20) || flush ();
  }
  bool flush ()
  {
    for (std::size_t done = 0; done < buf.size ();)
      {
        const ssize_t w = ::write (fd, buf.data () + done, buf.size () - done);
        if (w < 0 && errno == EINTR)
          continue;
        if (w <= 0)
          {
            write_errno = w < 0 ? errno : EIO;
            return false;
          }
        done += static_cast<std::size_t> (w);
      }
    buf.clear ();
    return true;
  }
};

bool
encode_jpeg_bands (int fd, const OutputRows &px, const EncodeMeta &m, int band, int threads, std::string *why)
{
  const Mcu mcu = mcu_of (m);
  const unsigned interval = static_cast<unsigned> ((px.width + mcu.w - 1) / mcu.w) * static_cast<unsigned> (band / mcu.h);
  FileOut file{ fd, 0, {} };
  auto encode = [&] (int y, int n, const std::uint8_t *rows, std::vector<unsigned char> &out, std::string *error) {
    BandWriter w;
    w.dest.out = &out;
    w.dest.mgr.init_destination = mem_init;
    w.dest.mgr.empty_output_buffer = mem_empty;
    w.dest.mgr.term_destination = mem_term;
    std::size_t sof, sos, data;
    if (!band_steps (&w, &m, px.width, n, rows, y == 0))
      *error = one_line (w.err.message);
    else if (!find_scan (out, &sof, &sos, &data))
      *error = "unexpected layout of an encoded band";
    else
      return true;
    return false;
  };
  auto write = [&] (int index, const std::vector<unsigned char> &b) {
    std::size_t sof = 0, sos = 0, data = 0;
    find_scan (b, &sof, &sos, &data);
    if (index == 0)
      {
        // The first band's headers, for the whole height, with the restart
        // interval before the scan.
        std::vector<unsigned char> head (b.begin (), b.begin () + static_cast<long> (data));
        head[sof + 5] = static_cast<unsigned char> (px.height >> 8);
        head[sof + 6] = static_cast<unsigned char> (px.height);
        const unsigned char dri[6] = { 0xFF, 0xDD, 0, 4, static_cast<unsigned char> (interval >> 8),
                                       static_cast<unsigned char> (interval) };
        head.insert (head.begin () + static_cast<long> (sos), dri, dri + 6);
        if (!file.put (head.data (), head.size ()))
          return false;
      }
    else
      {
        const unsigned char rst[2] = { 0xFF, static_cast<unsigned char> (0xD0 + (index - 1) % 8) };
        if (!file.put (rst, 2))
          return false;
      }
    return file.put (b.data () + data, b.size () - data - 2);
  };
  std::string error;
  static const unsigned char eoi[2] = { 0xFF, 0xD9 };
  if (encode_bands<std::vector<unsigned char>> (px, band, threads, encode, write, &error) && file.put (eoi, 2)
      && file.flush ())
    return true;
  *why = "cannot write: " + (file.write_errno ? errno_text (file.write_errno) : error);
  return false;
}

} // namespace

bool
decode_jpeg (const std::string &path, std::uint64_t max_pixels, Pixels &px, FileInfo &fi,
             std::string *why, RowsReady *ready)
{
  JpegReader r;
  r.max_pixels = max_pixels;
  r.file = std::fopen (path.c_str (), "rbe");
  if (!r.file)
    {
      *why = "cannot read: " + errno_text (errno);
      if (ready)
        ready->done (false, 0);
      return false;
    }
  r.buffer.resize (std::size_t (1) << 20); // read in large blocks
  std::setvbuf (r.file, r.buffer.data (), _IOFBF, r.buffer.size ());
  struct stat st;
  r.file_size = fstat (fileno (r.file), &st) == 0 ? static_cast<std::uint64_t> (st.st_size) : 0;
  r.path = path;
  init_errors (r.err);
  r.cinfo.err = &r.err.mgr;
  if (jpeg_read_steps (&r, &px, &fi, ready))
    return true;
  *why = !r.over_limit.empty () ? r.over_limit : read_failure ("", r.refused_kind, r.header_read, r.err.message);
  if (ready)
    ready->done (false, 0); // the owner of the pixels frees them
  else
    px.reset ();
  return false;
}

bool
encode_jpeg (int fd, const OutputRows &px, const EncodeMeta &m, int threads, std::string *why)
{
  if (px.depth != Depth::u8)
    {
      *why = "cannot write: JPEG holds 8-bit samples only";
      return false;
    }
  const int band = band_rows (px, m);
  if (threads > 1 && band > 0 && px.height > band)
    return encode_jpeg_bands (fd, px, m, band, threads, why);
  JpegWriter w;
  w.dest.err = &w.err;
  w.dest.fd = fd;
  w.dest.buf.resize (1 << 20);
  w.dest.mgr.init_destination = dest_init;
  w.dest.mgr.empty_output_buffer = dest_empty;
  w.dest.mgr.term_destination = dest_term;
  RowStream stream (px, stream_chunk_rows (px), threads);
  if (jpeg_write_steps (&w, &px, &stream, &m))
    return true;
  *why = "cannot write: "
         + (w.err.write_errno ? errno_text (w.err.write_errno) : one_line (w.err.message));
  return false;
}

} // namespace prisel::cli
