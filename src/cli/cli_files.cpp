#include "cli_files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <exiv2/exiv2.hpp>

#include "cli_codecs.h"

namespace fs = std::filesystem;

namespace prisel::cli {

struct Carried
{
  Format format = Format::png; // the input's
  FileInfo info;               // what its decoder found
  PlainTags plain;             // the decoder's, overridden by the EXIF's
  std::vector<unsigned char> icc; // Exiv2's, else the decoder's
  // EXIF without the tags that describe the input's own pixel layout.
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  std::string xmp_packet;
  bool only_plain_exif = true; // every EXIF tag is one of kPlainTags
};

namespace {

// ---------------------------------------------------------------- messages

std::string
lowercase (std::string s)
{
  for (char &c : s)
    c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
  return s;
}

// ------------------------------------------------------------------ Exiv2

void
xmp_lock (void *mutex, bool lock)
{
  auto *m = static_cast<std::mutex *> (mutex);
  if (lock)
    m->lock ();
  else
    m->unlock ();
}

// The XMP toolkit is shared by all threads: initialised once, with a lock.
void
exiv2_init ()
{
  static std::once_flag once;
  std::call_once (once, [] {
    static std::mutex xmp_mutex;
    Exiv2::LogMsg::setLevel (Exiv2::LogMsg::mute);
    Exiv2::XmpParser::initialize (xmp_lock, &xmp_mutex);
  });
}

// IFD0 tags that describe how a file stores its own pixels (or hold the ICC
// profile, IPTC or XMP, carried on their own): an output keeps its own.
bool
is_layout_tag (const Exiv2::Exifdatum &d)
{
  static const char *const names[] = {
    "NewSubfileType",    "SubfileType",       "ImageWidth",
    "ImageLength",       "BitsPerSample",     "Compression",
    "PhotometricInterpretation", "FillOrder", "StripOffsets",
    "SamplesPerPixel",   "RowsPerStrip",      "StripByteCounts",
    "PlanarConfiguration", "Predictor",       "SampleFormat",
    "TileWidth",         "TileLength",        "TileOffsets",
    "TileByteCounts",    "ExtraSamples",      "SubIFDs",
    "JPEGTables",        "JPEGProc",          "JPEGInterchangeFormat",
    "JPEGInterchangeFormatLength", "YCbCrCoefficients", "YCbCrSubSampling",
    "YCbCrPositioning",  "ReferenceBlackWhite", "MinSampleValue",
    "MaxSampleValue",    "InterColorProfile", "XMLPacket",
    "IPTCNAA",           "ImageResources",    "PageNumber",
  };
  if (d.groupName () != "Image")
    return false;
  const std::string tag = d.tagName ();
  for (const char *n : names)
    if (tag == n)
      return true;
  return false;
}

// IFD0 tags that each format also keeps in fields of its own (PlainTags),
// written by the encoders themselves.
const char *const kPlainTags[] = {
  "Orientation", "XResolution", "YResolution", "ResolutionUnit", "Software",
  "DateTime",    "Artist",      "Copyright",   "ImageDescription", "Make",
  "Model",       "DocumentName", "HostComputer",
};

bool
is_plain_tag (const Exiv2::Exifdatum &d)
{
  if (d.groupName () != "Image")
    return false;
  const std::string tag = d.tagName ();
  for (const char *n : kPlainTags)
    if (tag == n)
      return true;
  return false;
}

// The EXIF worth carrying: IFD0 without layout tags, the Exif, GPS and
// interoperability IFDs, maker notes, and IFD1 when it holds a JPEG
// thumbnail.  Further pages and sub-images of a TIFF are not carried.
Exiv2::ExifData
carried_exif (const Exiv2::ExifData &in)
{
  const bool jpeg_thumbnail
      = in.findKey (Exiv2::ExifKey ("Exif.Thumbnail.JPEGInterchangeFormat")) != in.end ();
  Exiv2::ExifData out;
  for (const auto &d : in)
    {
      const std::string group = d.groupName ();
      if (is_layout_tag (d) || (group == "Thumbnail" && !jpeg_thumbnail)
          || group.rfind ("SubImage", 0) == 0 || group.rfind ("SubThumb", 0) == 0
          || (group.size () == 6 && group.rfind ("Image", 0) == 0))
        continue;
      out.add (d);
    }
  return out;
}

// Reads what Exiv2 finds in `path`.  A format Exiv2 does not know carries
// nothing; metadata it cannot parse fails the file.
bool
read_exiv2 (const std::string &path, Carried &c, std::string *why)
{
  exiv2_init ();
  try
    {
      if (Exiv2::ImageFactory::getType (path) == Exiv2::ImageType::none)
        return true;
      auto img = Exiv2::ImageFactory::open (path);
      img->readMetadata ();
      c.exif = carried_exif (img->exifData ());
      c.iptc = img->iptcData ();
      c.xmp_packet = img->xmpPacket ();
      if (img->iccProfileDefined ())
        {
          const Exiv2::DataBuf *icc = img->iccProfile ();
          c.icc.assign (icc->pData_, icc->pData_ + icc->size_);
        }
      c.only_plain_exif = std::all_of (c.exif.begin (), c.exif.end (), is_plain_tag);
      return true;
    }
  catch (const std::exception &e)
    {
      *why = "cannot read its metadata: " + one_line (e.what ());
      return false;
    }
}

// Puts the carried EXIF, IPTC and XMP into the finished file at `path`,
// keeping its own layout tags and the ICC profile it was written with.
bool
write_exiv2 (const std::string &path, const Carried &c, std::string *why)
{
  exiv2_init ();
  try
    {
      auto img = Exiv2::ImageFactory::open (path);
      img->readMetadata ();
      Exiv2::ExifData exif;
      for (const auto &d : img->exifData ())
        if (is_layout_tag (d))
          exif.add (d);
      for (const auto &d : c.exif)
        exif.add (d);
      img->setExifData (exif);
      img->setIptcData (c.iptc);
      if (!c.xmp_packet.empty ())
        {
          img->setXmpPacket (c.xmp_packet);
          img->writeXmpFromPacket (true);
        }
      img->writeMetadata ();
      return true;
    }
  catch (const std::exception &e)
    {
      *why = "cannot write the metadata: " + one_line (e.what ());
      return false;
    }
}

// ------------------------------------------------------- temporary files

// One slot per worker: the temporary file it is writing, for the signal
// handler.  The path is written before `live` is set and is not changed
// while it is set.
struct CleanupSlot
{
  std::atomic<bool> live{ false };
  char path[4096];
};

std::atomic<CleanupSlot *> cleanup_slots{ nullptr };
std::atomic<int> cleanup_count{ 0 };

extern "C" void
remove_temporaries_and_die (int sig)
{
  CleanupSlot *slots = cleanup_slots.load ();
  const int n = cleanup_count.load ();
  for (int i = 0; slots && i < n; i++)
    if (slots[i].live.load ())
      unlink (slots[i].path);
  std::signal (sig, SIG_DFL);
  std::raise (sig);
}

// A temporary file beside the output, removed unless committed.
class TempFile
{
public:
  TempFile (int slot) : slot_ (slot) {}
  TempFile (const TempFile &) = delete;
  TempFile &operator= (const TempFile &) = delete;
  ~TempFile ()
  {
    if (fd_ >= 0)
      close (fd_);
    if (!path_.empty () && !committed_)
      unlink (path_.c_str ());
    release_slot ();
  }

  const std::string &path () const { return path_; }
  int fd () const { return fd_; } // open for reading and writing until closed

  bool close_file (std::string *why)
  {
    const int fd = fd_;
    fd_ = -1;
    if (close (fd) != 0)
      {
        *why = "cannot write: " + std::string (std::strerror (errno));
        return false;
      }
    return true;
  }

  // Creates a new file ".NAME.prisel-XXXXXX.EXT" in the folder of `final`
  // (same extension, so the format follows it), never replacing one.
  bool create (const std::string &final, std::string *why)
  {
    const fs::path p (final);
    const fs::path dir = p.parent_path ();
    const std::string stem = p.stem ().string ();
    const std::string ext = p.extension ().string ();
    static const char alnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 rng (std::random_device{}());
    for (int attempt = 0; attempt < 100; attempt++)
      {
        std::string name = "." + stem + ".prisel-";
        for (int i = 0; i < 6; i++)
          name += alnum[rng () % (sizeof alnum - 1)];
        name += ext;
        const std::string candidate = (dir / name).string ();
        const int fd = open (candidate.c_str (), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
          {
            if (errno == EEXIST)
              continue;
            *why = "cannot create a file in its folder: " + std::string (std::strerror (errno));
            return false;
          }
        fd_ = fd;
        path_ = candidate;
        take_slot ();
        return true;
      }
    *why = "cannot find a free temporary name in its folder";
    return false;
  }

  bool commit (const std::string &final, std::string *why)
  {
    // Over an existing file: swapped with it, and the old one removed under
    // the temporary name.  A plain rename over a file makes ext4 start
    // writing the new file out there and then, tens of milliseconds for a
    // large image.  Either way the name holds the old file or the new.
    struct stat st;
    if (lstat (final.c_str (), &st) == 0 && S_ISREG (st.st_mode)
        && renameat2 (AT_FDCWD, path_.c_str (), AT_FDCWD, final.c_str (), RENAME_EXCHANGE) == 0)
      {
        unlink (path_.c_str ());
        committed_ = true;
        release_slot ();
        return true;
      }
    if (rename (path_.c_str (), final.c_str ()) != 0)
      {
        *why = "cannot rename the finished file into place: " + std::string (std::strerror (errno));
        return false;
      }
    committed_ = true;
    release_slot ();
    return true;
  }

private:
  void take_slot ()
  {
    CleanupSlot *slots = cleanup_slots.load ();
    if (!slots || slot_ < 0 || slot_ >= cleanup_count.load ()
        || path_.size () >= sizeof slots[slot_].path)
      return;
    std::memcpy (slots[slot_].path, path_.c_str (), path_.size () + 1);
    slots[slot_].live.store (true);
    registered_ = true;
  }

  void release_slot ()
  {
    if (registered_)
      cleanup_slots.load ()[slot_].live.store (false);
    registered_ = false;
  }

  int slot_;
  int fd_ = -1;
  std::string path_;
  bool committed_ = false;
  bool registered_ = false;
};


// ---------------------------------------------------------------- formats

std::optional<Format>
format_named (const std::string &name)
{
  if (name == "png")
    return Format::png;
  if (name == "jpeg")
    return Format::jpeg;
  if (name == "tiff")
    return Format::tiff;
  return std::nullopt;
}

// The plain tags that the EXIF holds, over those of the format's fields.
void
plain_from_exif (const Exiv2::ExifData &exif, PlainTags &plain)
{
  for (const auto &t : kPlainTextTags)
    {
      const auto d = exif.findKey (Exiv2::ExifKey (std::string ("Exif.Image.") + t.name));
      if (d != exif.end ())
        plain.text[t.name] = d->toString ();
    }
  if (const auto d = exif.findKey (Exiv2::ExifKey ("Exif.Image.Orientation")); d != exif.end () && d->count ())
    plain.orientation = static_cast<int> (d->toLong ());
  const auto x = exif.findKey (Exiv2::ExifKey ("Exif.Image.XResolution"));
  const auto y = exif.findKey (Exiv2::ExifKey ("Exif.Image.YResolution"));
  if (x != exif.end () && y != exif.end () && x->count () && y->count ())
    {
      const auto u = exif.findKey (Exiv2::ExifKey ("Exif.Image.ResolutionUnit"));
      const double rx = x->toFloat (), ry = y->toFloat ();
      if (rx > 0 && ry > 0)
        plain.resolution = Resolution{ rx, ry, u != exif.end () && u->count () ? static_cast<int> (u->toLong ()) : 2 };
    }
}

// The EXIF of a JPEG output: the carried tags and the plain tags that came
// from other fields of the input (a PNG's text, say).
Exiv2::ExifData
exif_for_jpeg (const Carried &c)
{
  Exiv2::ExifData exif = c.exif;
  auto absent = [&exif] (const std::string &key) { return exif.findKey (Exiv2::ExifKey (key)) == exif.end (); };
  for (const auto &[name, value] : c.plain.text)
    if (absent ("Exif.Image." + name))
      exif["Exif.Image." + name] = value;
  if (c.plain.orientation && absent ("Exif.Image.Orientation"))
    exif["Exif.Image.Orientation"] = static_cast<std::uint16_t> (c.plain.orientation);
  if (const auto &r = c.plain.resolution; r && absent ("Exif.Image.XResolution") && absent ("Exif.Image.YResolution"))
    {
      auto rational = [] (double v) {
        const auto q = Exiv2::floatToRationalCast (static_cast<float> (v));
        return Exiv2::URational (static_cast<std::uint32_t> (q.first), static_cast<std::uint32_t> (q.second));
      };
      exif["Exif.Image.XResolution"] = rational (r->x);
      exif["Exif.Image.YResolution"] = rational (r->y);
      exif["Exif.Image.ResolutionUnit"] = static_cast<std::uint16_t> (r->unit);
    }
  return exif;
}

// The metadata the encoder of `out` writes itself; true when Exiv2 must
// still add the rest to the finished file.  Throws what Exiv2 throws.
bool
encoder_metadata (const Carried &c, Format out, EncodeMeta &m)
{
  m.icc = c.icc;
  m.plain = c.plain;
  if (out == c.format)
    {
      if (out == Format::tiff)
        m.tiff_compression = c.info.tiff_compression;
      if (out == Format::jpeg)
        {
          m.jpeg_h = c.info.jpeg_h;
          m.jpeg_v = c.info.jpeg_v;
        }
      if (out == Format::png)
        m.png_level = c.info.png_level;
    }
  // A TIFF keeps the input's kind of alpha when the input was a TIFF; the
  // bytes are written as they are, never premultiplied or divided.
  m.tiff_unassociated = c.format != Format::tiff || c.info.tiff_unassociated;

  switch (out)
    {
    case Format::png:
      return !c.exif.empty () || !c.iptc.empty () || !c.xmp_packet.empty ();
    case Format::tiff:
      return !c.iptc.empty () || !c.xmp_packet.empty () || !c.only_plain_exif;
    case Format::jpeg:
      break;
    }
  // JPEG: every segment is written with the pixels, unless one is too
  // large for a segment; then Exiv2 writes them all.
  const Exiv2::ExifData exif = exif_for_jpeg (c);
  if (!exif.empty ())
    {
      Exiv2::Blob blob;
      Exiv2::ExifParser::encode (blob, Exiv2::littleEndian, exif);
      m.jpeg_exif.assign (blob.begin (), blob.end ());
    }
  m.jpeg_xmp.assign (c.xmp_packet.begin (), c.xmp_packet.end ());
  if (!c.iptc.empty ())
    {
      const Exiv2::DataBuf irb = Exiv2::Photoshop::setIptcIrb (nullptr, 0, c.iptc);
      if (irb.pData_ && irb.size_ > 0)
        m.jpeg_iptc.assign (irb.pData_, irb.pData_ + irb.size_);
    }
  if (m.jpeg_exif.size () + 6 > JPEG_SEGMENT_MAX || m.jpeg_xmp.size () + 29 > JPEG_SEGMENT_MAX
      || m.jpeg_iptc.size () + 14 > JPEG_SEGMENT_MAX)
    {
      m.jpeg_exif.clear ();
      m.jpeg_xmp.clear ();
      m.jpeg_iptc.clear ();
      return true;
    }
  return false;
}

} // namespace

// ------------------------------------------------------------------- API

std::string
output_format_for (const std::string &path)
{
  const std::string ext = lowercase (fs::path (path).extension ().string ());
  if (ext == ".png")
    return "png";
  if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe")
    return "jpeg";
  if (ext == ".tif" || ext == ".tiff")
    return "tiff";
  return "";
}

bool
output_keeps_alpha (const std::string &path)
{
  return output_format_for (path) != "jpeg";
}

bool
read_source (const std::string &path, int threads, SourceImage &out, std::string *why)
{
  // The reasons a file cannot be read, in the system's words.
  const int fd = open (path.c_str (), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    {
      *why = "cannot read: " + std::string (std::strerror (errno));
      return false;
    }
  struct stat st;
  const bool is_dir = fstat (fd, &st) == 0 && S_ISDIR (st.st_mode);
  unsigned char head[16];
  ssize_t got = 0;
  if (!is_dir)
    do
      got = pread (fd, head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
  const int read_errno = errno;
  close (fd);
  if (is_dir)
    {
      *why = "is a folder, not an image file";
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
  bool ok = false;
  switch (*format)
    {
    case Format::png:
      ok = decode_png (path, out.image, carried->info, why);
      break;
    case Format::jpeg:
      ok = decode_jpeg (path, out.image, carried->info, why);
      break;
    case Format::tiff:
      ok = decode_tiff (path, threads, out.image, carried->info, why);
      break;
    }
  if (!ok)
    return false;
  if (out.image.width < 1 || out.image.height < 1)
    {
      out.image.reset ();
      *why = "image has no pixels";
      return false;
    }

  if (!read_exiv2 (path, *carried, why))
    {
      out.image.reset ();
      return false;
    }
  if (carried->icc.empty ())
    carried->icc = carried->info.icc;
  carried->plain = carried->info.plain;
  plain_from_exif (carried->exif, carried->plain);
  out.jpeg_h = carried->info.jpeg_h;
  out.jpeg_v = carried->info.jpeg_v;
  out.carried = std::move (carried);
  return true;
}

bool
write_result (const std::string &path, OutputRows &rows, const Carried &c,
              const WriteOptions &opts, std::string *why)
{
  const std::optional<Format> format = format_named (output_format_for (path));
  if (!format)
    {
      *why = "not a format prisel-cli writes; name it .png, .jpg or .tif";
      return false;
    }
  if (rows.bpp == 4 && !output_keeps_alpha (path))
    {
      *why = "JPEG cannot hold the alpha channel; name the output .png or .tif";
      return false;
    }

  EncodeMeta meta;
  bool exiv2_after = false;
  try
    {
      exiv2_after = encoder_metadata (c, *format, meta);
    }
  catch (const Exiv2::AnyError &e)
    {
      *why = "cannot write the metadata: " + one_line (e.what ());
      return false;
    }
  TempFile tmp (opts.slot);
  if (!tmp.create (path, why))
    return false;
  bool ok = false;
  switch (*format)
    {
    case Format::png:
      ok = encode_png (tmp.fd (), rows, meta, opts.threads, why);
      break;
    case Format::jpeg:
      ok = encode_jpeg (tmp.fd (), rows, meta, opts.threads, why);
      break;
    case Format::tiff:
      ok = encode_tiff (tmp.fd (), rows, meta, opts.threads, why);
      break;
    }
  if (!ok || !tmp.close_file (why))
    return false;
  rows.release (); // encoded: the memory is the metadata writer's now
  if (exiv2_after && !write_exiv2 (tmp.path (), c, why))
    return false;
  if (opts.mode && chmod (tmp.path ().c_str (), *opts.mode) != 0)
    {
      *why = "cannot set the file's permissions: " + std::string (std::strerror (errno));
      return false;
    }
  return tmp.commit (path, why);
}

void
install_cleanup (int slots)
{
  if (cleanup_slots.load ())
    return;
  cleanup_count.store (slots);
  cleanup_slots.store (new CleanupSlot[slots]); // lives as long as the process
  struct sigaction sa;
  std::memset (&sa, 0, sizeof sa);
  sa.sa_handler = remove_temporaries_and_die;
  sigemptyset (&sa.sa_mask);
  for (int sig : { SIGINT, SIGTERM, SIGHUP })
    sigaction (sig, &sa, nullptr);
}

} // namespace prisel::cli
