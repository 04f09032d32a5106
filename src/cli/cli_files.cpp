#include "cli_files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <exiv2/exiv2.hpp>

namespace fs = std::filesystem;

namespace prisel::cli {

struct Carried
{
  OIIO::ImageSpec spec; // the input's, attributes included
  std::string format;   // the input's OpenImageIO format name
  std::vector<unsigned char> icc;
  // EXIF without the tags that describe the input's own pixel layout.
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  std::string xmp_packet;
  bool only_plain_exif = true; // every EXIF tag is one of kPlainTags

  // Whether Exiv2 must write the metadata into an output of `format`: not
  // when OpenImageIO's own attributes carry it all, which spares rewriting
  // the whole file.
  bool needs_exiv2 (const std::string &format) const
  {
    if (!iptc.empty () || !xmp_packet.empty ())
      return true;
    return format == "png" ? !exif.empty () : !only_plain_exif;
  }
};

namespace {

// ---------------------------------------------------------------- messages

// OpenImageIO's messages may hold several lines; one line is shown.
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

// IFD0 tags that OpenImageIO reads into attributes of the same name and
// writes itself into TIFF and JPEG files.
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
    if (!path_.empty () && !committed_)
      unlink (path_.c_str ());
    release_slot ();
  }

  const std::string &path () const { return path_; }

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
        const int fd = open (candidate.c_str (), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0)
          {
            if (errno == EEXIST)
              continue;
            *why = "cannot create a file in its folder: " + std::string (std::strerror (errno));
            return false;
          }
        close (fd);
        path_ = candidate;
        take_slot ();
        return true;
      }
    *why = "cannot find a free temporary name in its folder";
    return false;
  }

  bool commit (const std::string &final, std::string *why)
  {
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
  std::string path_;
  bool committed_ = false;
  bool registered_ = false;
};

// ---------------------------------------------------------------- formats

std::string
refusal (const OIIO::ImageSpec &spec)
{
  std::string depth;
  bool eight_bit = spec.format == OIIO::TypeDesc::UINT8;
  for (const auto &f : spec.channelformats)
    eight_bit = eight_bit && f == OIIO::TypeDesc::UINT8;
  if (!eight_bit)
    {
      const OIIO::TypeDesc t = spec.format;
      if (t.is_floating_point ())
        depth = "floating-point ";
      else if (t.basetype == OIIO::TypeDesc::UINT16 || t.basetype == OIIO::TypeDesc::INT16)
        depth = "16-bit ";
      else if (t.basetype == OIIO::TypeDesc::UINT32 || t.basetype == OIIO::TypeDesc::INT32)
        depth = "32-bit ";
      else
        depth = std::string (t.c_str ()) + " ";
    }
  std::string kind;
  const int n = spec.nchannels;
  if (n == 1)
    kind = "grey image";
  else if (n == 2)
    kind = "grey image with alpha";
  else if (n != 3 && n != 4)
    kind = "image with " + std::to_string (n) + " channels";
  else
    {
      const auto &names = spec.channelnames;
      const bool rgb = names.size () >= 3 && names[0] == "R" && names[1] == "G" && names[2] == "B";
      if (!rgb)
        {
          std::string list;
          for (const auto &c : names)
            list += (list.empty () ? "" : ",") + c;
          kind = "image with channels " + list;
        }
      else
        kind = n == 3 ? "RGB image" : "RGBA image";
    }
  if (depth.empty () && (kind == "RGB image" || kind == "RGBA image"))
    return "";
  return depth + kind + "; only 8-bit RGB and RGBA images can be corrected";
}

// Decodes the first subimage into `img` (its size and channels).  In slices
// of rows: asked for the whole image at once, the TIFF reader holds a second
// copy of it meanwhile.
bool
decode (OIIO::ImageInput &in, Image &img)
{
  const OIIO::ImageSpec &spec = in.spec ();
  if (spec.tile_width > 0)
    return in.read_image (0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT8, img.pixels.data ());
  constexpr int SLICE_ROWS = 256;
  for (int y = 0; y < img.height; y += SLICE_ROWS)
    {
      const int end = std::min (img.height, y + SLICE_ROWS);
      if (!in.read_scanlines (0, 0, spec.y + y, spec.y + end, 0, 0, spec.nchannels,
                              OIIO::TypeDesc::UINT8, img.row (y)))
        return false;
    }
  return true;
}

// Writes `bytes` as the whole content of the existing file `path`.
bool
write_all (const std::string &path, const std::vector<unsigned char> &bytes, std::string *why)
{
  const int fd = open (path.c_str (), O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = fd >= 0;
  for (std::size_t done = 0; ok && done < bytes.size ();)
    {
      const ssize_t n = write (fd, bytes.data () + done, bytes.size () - done);
      if (n < 0 && errno == EINTR)
        continue;
      ok = n > 0;
      if (ok)
        done += static_cast<std::size_t> (n);
    }
  int err = errno;
  if (fd >= 0 && close (fd) != 0 && ok)
    {
      ok = false;
      err = errno;
    }
  if (!ok)
    *why = "cannot write: " + std::string (std::strerror (err));
  return ok;
}

void
copy_attribute (const OIIO::ImageSpec &from, OIIO::ImageSpec &to, const char *name)
{
  if (const OIIO::ParamValue *p = from.find_attribute (name))
    to.attribute (name, p->type (), p->data ());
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
  close (fd);
  if (is_dir)
    {
      *why = "is a folder, not an image file";
      return false;
    }

  OIIO::ImageSpec config;
  config.attribute ("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open (path, &config);
  if (!in)
    {
      *why = "not an image file that can be read (" + one_line (OIIO::geterror ()) + ")";
      return false;
    }
  const OIIO::ImageSpec &spec = in->spec ();
  if (spec.deep)
    {
      *why = "deep image; only 8-bit RGB and RGBA images can be corrected";
      return false;
    }
  if (const std::string r = refusal (spec); !r.empty ())
    {
      *why = r;
      return false;
    }
  if (spec.width < 1 || spec.height < 1)
    {
      *why = "image has no pixels";
      return false;
    }

  auto carried = std::make_shared<Carried> ();
  carried->spec = spec;
  carried->format = in->format_name ();
  out.image = Image (spec.width, spec.height, spec.nchannels);
  in->threads (threads);
  if (!decode (*in, out.image))
    {
      *why = "cannot decode: " + one_line (in->geterror ());
      out.image = Image ();
      return false;
    }
  in->close ();
  in.reset ();

  if (!read_exiv2 (path, *carried, why))
    {
      out.image = Image ();
      return false;
    }
  if (carried->icc.empty ())
    if (const OIIO::ParamValue *p = carried->spec.find_attribute ("ICCProfile"))
      {
        const auto *b = static_cast<const unsigned char *> (p->data ());
        carried->icc.assign (b, b + p->type ().size ());
      }
  out.carried = std::move (carried);
  return true;
}

bool
write_result (const std::string &path, Image &&pixels, const Carried &c,
              const WriteOptions &opts, std::string *why)
{
  const std::string format = output_format_for (path);
  if (format.empty ())
    {
      *why = "not a format prisel-cli writes; name it .png, .jpg or .tif";
      return false;
    }
  if (pixels.bpp == 4 && !output_keeps_alpha (path))
    {
      *why = "JPEG cannot hold the alpha channel; name the output .png or .tif";
      return false;
    }

  const OIIO::ImageSpec &in = c.spec;
  OIIO::ImageSpec spec (pixels.width, pixels.height, pixels.bpp, OIIO::TypeDesc::UINT8);
  spec.channelnames = in.channelnames;
  spec.alpha_channel = in.alpha_channel;
  spec.x = in.x;
  spec.y = in.y;
  spec.full_x = in.full_x;
  spec.full_y = in.full_y;
  spec.full_width = in.full_width;
  spec.full_height = in.full_height;
  copy_attribute (in, spec, "PixelAspectRatio");
  for (const char *name : kPlainTags)
    copy_attribute (in, spec, name);
  if (!c.icc.empty ())
    spec.attribute ("ICCProfile", OIIO::TypeDesc (OIIO::TypeDesc::UINT8, static_cast<int> (c.icc.size ())),
                    c.icc.data ());
  // The bytes are written as they are: never premultiplied or divided.  A
  // TIFF keeps the input's kind of alpha when the input was a TIFF.
  const bool unassociated = format != "tiff" || c.format != "tiff"
                            || in.get_int_attribute ("oiio:UnassociatedAlpha", 0) != 0;
  spec.attribute ("oiio:UnassociatedAlpha", unassociated ? 1 : 0);
  // The same format keeps the input's compression (a plain TIFF stays plain
  // and fast; a JPEG keeps its chroma subsampling).
  if (format == c.format)
    for (const char *name : { "compression", "Compression", "jpeg:subsampling" })
      copy_attribute (in, spec, name);

  TempFile tmp (opts.slot);
  if (!tmp.create (path, why))
    return false;
  {
    auto out = OIIO::ImageOutput::create (format);
    if (!out)
      {
        *why = "cannot write " + format + ": " + one_line (OIIO::geterror ());
        return false;
      }
    auto failed = [&out, why] {
      std::string e = out->geterror ();
      if (e.empty ())
        e = OIIO::geterror ();
      *why = "cannot write: " + (e.empty () ? std::string ("unknown error") : one_line (e));
      return false;
    };
    out->threads (opts.threads);
    // libjpeg ends the process when a write to its file fails (a full
    // disk): JPEG is encoded into memory and written here instead.
    std::vector<unsigned char> encoded;
    OIIO::Filesystem::IOVecOutput memory (encoded);
    const bool in_memory = format == "jpeg";
    if (in_memory && !out->set_ioproxy (&memory))
      return failed ();
    if (!out->open (tmp.path (), spec)
        || !out->write_image (OIIO::TypeDesc::UINT8, pixels.pixels.data ()))
      {
        failed ();
        out->close ();
        return false;
      }
    if (!out->close ())
      return failed ();
    if (in_memory && !write_all (tmp.path (), encoded, why))
      return false;
  }
  pixels = Image (); // encoded: the memory is the metadata writer's now
  if (c.needs_exiv2 (format) && !write_exiv2 (tmp.path (), c, why))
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
