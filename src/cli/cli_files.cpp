// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_files.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "cli_codecs.h"
#include "cli_exiv2.h"
#include "cli_options.h"
#include "cli_xmp.h"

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
  Exiv2::XmpData xmp_parsed; // the packet as Exiv2 parsed it, if it could
  // A JPEG's extended XMP, put together, and the name the packet gives it.
  std::string xmp_extended, xmp_extended_name;
  bool only_plain_exif = true; // every EXIF tag is one of kPlainTags
  std::vector<std::string> invalid; // tags left out for their values, as "Name (why)", told on reading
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

// Whether `d` is an IFD0 tag of one of these names.
template <std::size_t N>
bool
is_ifd0_tag (const Exiv2::Exifdatum &d, const char *const (&names)[N])
{
  if (d.groupName () != "Image")
    return false;
  const std::string tag = d.tagName ();
  for (const char *n : names)
    if (tag == n)
      return true;
  return false;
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
    // Of palette, grey, CMYK, fax, old-style JPEG and raw images.
    "ColorMap",          "Indexed",           "TransferRange",
    "SMinSampleValue",   "SMaxSampleValue",   "GrayResponseUnit",
    "GrayResponseCurve", "Thresholding",      "CellWidth",
    "CellLength",        "HalftoneHints",     "T4Options",
    "T6Options",         "InkSet",            "InkNames",
    "NumberOfInks",      "DotRange",          "JPEGRestartInterval",
    "JPEGLosslessPredictors", "JPEGPointTransforms", "JPEGQTables",
    "JPEGDCTables",      "JPEGACTables",      "CFARepeatPatternDim",
    "CFAPattern",
  };
  return is_ifd0_tag (d, names);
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
  return is_ifd0_tag (d, kPlainTags);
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

// What an Exiv2 error says, never empty.
std::string
exiv2_reason (const std::exception &e)
{
  std::string s = one_line (e.what ());
  if (s.empty ())
    {
      const auto *any = dynamic_cast<const exiv2::Error *> (&e);
      s = "Exiv2 error " + std::to_string (any ? exiv2::code_number (*any) : -1) + " without a message";
    }
  return s;
}

// A JPEG file's bytes without its ICC profile segments (APP2
// "ICC_PROFILE"), up to its first scan and the rest as it is.
std::vector<unsigned char>
jpeg_without_icc (const std::string &path)
{
  std::vector<unsigned char> in;
  {
    std::FILE *f = std::fopen (path.c_str (), "rbe");
    if (!f)
      return in;
    unsigned char buf[1 << 16];
    for (std::size_t n; (n = std::fread (buf, 1, sizeof buf, f)) > 0;)
      in.insert (in.end (), buf, buf + n);
    std::fclose (f);
  }
  static const char tag[] = "ICC_PROFILE";
  std::vector<unsigned char> out (in.begin (), in.begin () + static_cast<long> (std::min<std::size_t> (2, in.size ())));
  std::size_t at = 2;
  while (at + 4 <= in.size () && in[at] == 0xFF && in[at + 1] != 0xDA)
    {
      const std::size_t end = std::min (in.size (), at + 2 + ((in[at + 2] << 8) | in[at + 3]));
      const bool icc = in[at + 1] == 0xE2 && end - at >= 4 + sizeof tag
                       && std::memcmp (&in[at + 4], tag, sizeof tag) == 0;
      if (!icc)
        out.insert (out.end (), in.begin () + static_cast<long> (at), in.begin () + static_cast<long> (end));
      at = end;
    }
  out.insert (out.end (), in.begin () + static_cast<long> (std::min (at, in.size ())), in.end ());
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
      // A PNG as its decoder laid it out for Exiv2 (cli_png.cpp).
      const std::string &view = c.info.exiv2_view;
      if (view.empty () && Exiv2::ImageFactory::getType (path) == Exiv2::ImageType::none)
        return true;
      auto img = view.empty () ? Exiv2::ImageFactory::open (path)
                               : Exiv2::ImageFactory::open (reinterpret_cast<const Exiv2::byte *> (view.data ()),
                                                            static_cast<long> (view.size ()));
      try
        {
          img->readMetadata ();
        }
      catch (const exiv2::Error &e)
        {
          // Exiv2 gives up on a JPEG at an ICC profile whose length is
          // wrong: the rest is read without it (the decoder's copy of the
          // profile is carried as it is).
          if (e.code () != exiv2::kInvalidIccProfile || c.format != Format::jpeg)
            throw;
          const std::vector<unsigned char> rest = jpeg_without_icc (path);
          img = Exiv2::ImageFactory::open (rest.data (), static_cast<long> (rest.size ()));
          img->readMetadata ();
        }
      c.exif = carried_exif (img->exifData ());
      c.iptc = img->iptcData ();
      // The packet as the file holds it: Exiv2's own xmpPacket () is the
      // packet written anew from what it parsed, empty when it cannot
      // parse it.
      c.xmp_packet = img->xmpData ().xmpPacket ().empty () ? img->xmpPacket () : img->xmpData ().xmpPacket ();
      c.xmp_parsed = img->xmpData ();
      if (img->iccProfileDefined ())
        {
          const Exiv2::DataBuf &icc = exiv2::icc_profile (*img);
          c.icc.assign (exiv2::data (icc), exiv2::data (icc) + exiv2::size (icc));
        }
      c.only_plain_exif = std::all_of (c.exif.begin (), c.exif.end (), is_plain_tag);
      return true;
    }
  catch (const std::exception &e)
    {
      *why = "cannot read its metadata: " + exiv2_reason (e);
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
  // (same extension, so the format follows it), never replacing one; NAME
  // is cut short when the whole would be longer than a name may be.
  // mode: as open's.
  bool create (const std::string &final, mode_t mode, std::string *why)
  {
    const fs::path p (final);
    const fs::path dir = p.parent_path ();
    std::string stem = p.stem ().string ();
    const std::string ext = p.extension ().string ();
    constexpr std::size_t NAME_MAX_BYTES = 255, ADDED = 1 + 8 + 6; // ".", ".prisel-", XXXXXX
    if (stem.size () + ADDED + ext.size () > NAME_MAX_BYTES)
      stem.resize (NAME_MAX_BYTES - ADDED - std::min<std::size_t> (ext.size (), 16));
    static const char alnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    thread_local std::mt19937 rng (std::random_device{}());
    for (int attempt = 0; attempt < 100; attempt++)
      {
        std::string name = "." + stem + ".prisel-";
        for (int i = 0; i < 6; i++)
          name += alnum[rng () % (sizeof alnum - 1)];
        name += ext.substr (0, 16);
        const std::string candidate = (dir / name).string ();
        const int fd = open (candidate.c_str (), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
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

  // Puts the finished file in place of `final`: flushed to the disk first,
  // the folder after, so that the name holds the old file or the whole new
  // one whatever happens.
  // A folder that cannot be flushed (once the file is in place) is a
  // warning; a file system that cannot flush folders at all is not.
  bool commit (const std::string &final, std::string *why, std::vector<std::string> *warnings)
  {
    if (!sync_path (path_, false))
      {
        *why = "cannot write: " + std::string (std::strerror (errno));
        return false;
      }
    if (!rename_into_place (final, why))
      return false;
    const fs::path dir = fs::path (final).parent_path ();
    if (!sync_path (dir.empty () ? "." : dir.string (), true) && errno != EINVAL && errno != ENOTSUP
        && warnings)
      warnings->push_back ("its folder cannot be flushed to the disk: " + std::string (std::strerror (errno)));
    return true;
  }

private:
  static bool sync_path (const std::string &p, bool folder)
  {
    const int fd = open (p.c_str (), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW));
    if (fd < 0)
      return false;
    const bool ok = fsync (fd) == 0;
    const int err = errno;
    close (fd);
    errno = err;
    return ok;
  }

  bool rename_into_place (const std::string &final, std::string *why)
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


// The names of a file's extended attributes (POSIX ACLs are among them).
std::vector<std::string>
xattr_names (const std::string &path, int fd)
{
  std::vector<char> buf (1024);
  for (;;)
    {
      const ssize_t n = fd >= 0 ? flistxattr (fd, buf.data (), buf.size ()) : listxattr (path.c_str (), buf.data (), buf.size ());
      if (n >= 0)
        {
          std::vector<std::string> names;
          for (ssize_t at = 0; at < n; at += static_cast<ssize_t> (std::strlen (buf.data () + at)) + 1)
            names.emplace_back (buf.data () + at);
          return names;
        }
      if (errno != ERANGE || buf.size () > (std::size_t (1) << 24))
        return {};
      buf.resize (buf.size () * 4);
    }
}

// An extended attribute's value, or nothing when it cannot be read.
std::optional<std::vector<char>>
xattr_value (const std::string &path, int fd, const std::string &name)
{
  std::vector<char> buf (256);
  for (;;)
    {
      const ssize_t n = fd >= 0 ? fgetxattr (fd, name.c_str (), buf.data (), buf.size ())
                                : getxattr (path.c_str (), name.c_str (), buf.data (), buf.size ());
      if (n >= 0)
        {
          buf.resize (static_cast<std::size_t> (n));
          return buf;
        }
      if (errno != ERANGE || buf.size () > (std::size_t (1) << 24))
        return std::nullopt;
      buf.resize (buf.size () * 4);
    }
}

// Gives the new file at `path` what the file `old_path` it replaces has:
// owner and group where permitted, the extended attributes (ACLs
// included), and last the mode with its special bits (a change of owner
// clears them, an ACL sets the group bits).  What cannot be kept is told
// in `warnings`; false with `why` when the file cannot be changed at all.
bool
keep_attributes (const std::string &path, const std::string &old_path, const struct stat &old,
                 std::vector<std::string> *warnings, std::string *why)
{
  auto warn = [warnings] (std::string w) {
    if (warnings)
      warnings->push_back (std::move (w));
  };
  const int fd = open (path.c_str (), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat now;
  if (fd < 0 || fstat (fd, &now) != 0)
    {
      *why = "cannot set the file's permissions: " + std::string (std::strerror (errno));
      if (fd >= 0)
        close (fd);
      return false;
    }
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid)
    {
      if (fchown (fd, old.st_uid, old.st_gid) != 0)
        {
          const int err = errno;
          // The group alone, if the owner cannot be kept; fstat tells.
          if (now.st_gid != old.st_gid && fchown (fd, static_cast<uid_t> (-1), old.st_gid) != 0)
            {
            }
          fstat (fd, &now);
          if (now.st_uid != old.st_uid || now.st_gid != old.st_gid)
            warn (std::string (now.st_uid != old.st_uid ? "its owner" : "its group") + " (uid "
                  + std::to_string (old.st_uid) + ", gid " + std::to_string (old.st_gid)
                  + ") cannot be kept: " + std::strerror (err));
        }
    }
  const std::vector<std::string> old_names = xattr_names (old_path, -1);
  for (const std::string &name : xattr_names (path, fd))
    if (std::find (old_names.begin (), old_names.end (), name) == old_names.end ()
        && (name.rfind ("user.", 0) == 0 || name.rfind ("system.posix_acl_", 0) == 0))
      (void) fremovexattr (fd, name.c_str ()); // inherited from the folder, say
  for (const std::string &name : old_names)
    {
      const auto value = xattr_value (old_path, -1, name);
      if (!value || xattr_value (path, fd, name) == value)
        continue;
      if (fsetxattr (fd, name.c_str (), value->data (), value->size (), 0) != 0)
        warn ("its extended attribute '" + name + "' cannot be kept: " + std::strerror (errno));
    }
  const mode_t mode = old.st_mode & 07777;
  if (fchmod (fd, mode) != 0)
    {
      *why = "cannot set the file's permissions: " + std::string (std::strerror (errno));
      close (fd);
      return false;
    }
  if (fstat (fd, &now) == 0 && (now.st_mode & 07777) != mode)
    {
      char text[64];
      std::snprintf (text, sizeof text, "its mode %04o cannot be kept (it is %04o)", unsigned (mode),
                     unsigned (now.st_mode & 07777));
      warn (text);
    }
  close (fd);
  return true;
}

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
    plain.orientation = static_cast<int> (exiv2::to_int64 (*d));
  const auto x = exif.findKey (Exiv2::ExifKey ("Exif.Image.XResolution"));
  const auto y = exif.findKey (Exiv2::ExifKey ("Exif.Image.YResolution"));
  if (x != exif.end () && y != exif.end () && x->count () && y->count ())
    {
      const auto u = exif.findKey (Exiv2::ExifKey ("Exif.Image.ResolutionUnit"));
      const double rx = x->toFloat (), ry = y->toFloat ();
      if (rx > 0 && ry > 0)
        plain.resolution = Resolution{ rx, ry, u != exif.end () && u->count () ? static_cast<int> (exiv2::to_int64 (*u)) : 2 };
    }
}

// Leaves out the tags whose values cannot be right, into c.invalid: a tag
// without a value, and IFD0 tags of a fixed number of values or a range
// outside it (Orientation 1 to 8, ResolutionUnit 1 to 3, resolutions above
// 0).
void
drop_invalid_tags (Carried &c)
{
  struct Rule
  {
    const char *key;
    long count;
    double lo, hi; // lo > hi: any value; lo == hi: above lo
  };
  static const Rule rules[] = {
    { "Exif.Image.Orientation", 1, 1, 8 },     { "Exif.Image.ResolutionUnit", 1, 1, 3 },
    { "Exif.Image.XResolution", 1, 0, 0 },     { "Exif.Image.YResolution", 1, 0, 0 },
    { "Exif.Image.WhitePoint", 2, 1, 0 },      { "Exif.Image.PrimaryChromaticities", 6, 1, 0 },
  };
  for (auto it = c.exif.begin (); it != c.exif.end ();)
    {
      std::string why;
      if (it->count () == 0)
        why = "no value";
      else
        for (const Rule &r : rules)
          if (it->key () == r.key)
            {
              const double v = it->toFloat ();
              if (it->count () != r.count)
                why = std::to_string (it->count ()) + " values";
              else if (r.lo <= r.hi && (!(v >= r.lo) || v > r.hi || (r.lo == r.hi && v <= r.lo)))
                why = it->toString ();
            }
      if (why.empty ())
        {
          ++it;
          continue;
        }
      c.invalid.push_back (it->tagName () + " (" + why + ")");
      it = c.exif.erase (it);
    }
  c.only_plain_exif = std::all_of (c.exif.begin (), c.exif.end (), is_plain_tag);
}

// The EXIF of a JPEG output: the carried tags and the plain tags that came
// from other fields of the input (a PNG's text, say).
Exiv2::ExifData
exif_for_jpeg (const Carried &c, Exiv2::ExifData exif)
{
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

// The carried EXIF, IPTC and the XMP packet `xmp` of a TIFF output, laid
// out by Exiv2 as a little-endian TIFF file of their own without pixels:
// IFD0 with the tags that join the output's own, then the EXIF, GPS and
// interoperability IFDs and maker notes.  The packet goes as it is,
// unparsed (one left unclosed too).  A JPEG thumbnail stays behind: as a
// TIFF's second IFD it is a page that TIFF readers take for a broken image.
// Throws what Exiv2 throws.
std::vector<unsigned char>
tiff_structure (const Carried &c, const Exiv2::ExifData &carried, const std::string &xmp_packet)
{
  Exiv2::ExifData exif;
  for (const auto &d : carried)
    if (d.groupName () != "Thumbnail")
      exif.add (d);
  Exiv2::XmpData xmp;
  if (!xmp_packet.empty ())
    {
      xmp.setPacket (xmp_packet);
      xmp.usePacket (true);
    }
  Exiv2::MemIo io;
  exiv2::tiff_encode (io, Exiv2::littleEndian, exif, c.iptc, xmp);
  std::vector<unsigned char> out (static_cast<std::size_t> (io.size ()));
  io.seek (0, Exiv2::BasicIo::beg);
  if (!out.empty () && static_cast<std::size_t> (io.read (out.data (), out.size ())) != out.size ())
    throw Exiv2::Error (exiv2::kErrorMessage, "the EXIF structure cannot be read back");
  return out;
}

// The Photoshop resource block of the IPTC data in the parts that JPEG
// segments hold, never cut where a complete block ends (a reader would stop
// there): as Exiv2 splits it.
std::vector<std::vector<unsigned char>>
jpeg_iptc_parts (const Exiv2::DataBuf &irb)
{
  constexpr std::size_t most = JPEG_SEGMENT_MAX - 14; // after "Photoshop 3.0\0"
  const Exiv2::byte *bytes = exiv2::data (irb);
  const std::size_t size = exiv2::size (irb);
  std::vector<std::vector<unsigned char>> parts;
  for (std::size_t at = 0; at < size;)
    {
      std::size_t n = std::min (most, size - at);
      // The smallest resource takes 12 bytes, so 8 fewer is no end of one.
      if (at + n < size && Exiv2::Photoshop::valid (bytes, at + n))
        n -= 8;
      parts.emplace_back (bytes + at, bytes + at + n);
      at += n;
    }
  return parts;
}

// The EXIF of a JPEG output as a segment body, within a segment's size.
// Exiv2 leaves out large tags (and previews) itself when the whole does
// not fit; if it is still too large, the largest tags go.  What is left
// out is named in a warning.
std::vector<unsigned char>
jpeg_exif_body (Exiv2::ExifData exif, std::vector<std::string> *warnings)
{
  const Exiv2::ExifData given = exif;
  for (;;)
    {
      Exiv2::Blob blob;
      exiv2::exif_encode (blob, Exiv2::littleEndian, exif);
      if (blob.size () + 6 <= JPEG_SEGMENT_MAX || exif.empty ())
        {
          Exiv2::ExifData written;
          if (!blob.empty ())
            Exiv2::ExifParser::decode (written, blob.data (), static_cast<std::uint32_t> (blob.size ()));
          std::string list;
          bool thumbnail = false;
          for (const auto &d : given)
            if (written.findKey (Exiv2::ExifKey (d.key ())) == written.end ())
              {
                if (d.groupName () == "Thumbnail")
                  {
                    if (thumbnail)
                      continue;
                    thumbnail = true;
                  }
                list += (list.empty () ? "" : ", ") + (d.groupName () == "Thumbnail" ? "the thumbnail" : d.key ());
              }
          if (!list.empty () && warnings)
            warnings->push_back ("its EXIF is larger than a JPEG segment holds; left out to fit: " + list);
          return std::vector<unsigned char> (blob.begin (), blob.end ());
        }
      auto largest = std::max_element (exif.begin (), exif.end (), [] (const Exiv2::Exifdatum &a, const Exiv2::Exifdatum &b) {
        return a.size () < b.size ();
      });
      exif.erase (largest);
    }
}

// A PNG's gAMA, cHRM and sRGB as EXIF tags, where the EXIF has none of
// its own: the gamma (Exif.Photo.Gamma, the inverse of gAMA's), the white
// point and primaries, sRGB as the colour space (its rendering intent has
// no tag).
void
colour_into_exif (const std::vector<std::pair<std::string, std::string>> &colour, Exiv2::ExifData &exif)
{
  auto absent = [&exif] (const char *key) { return exif.findKey (Exiv2::ExifKey (key)) == exif.end (); };
  auto be32 = [] (const std::string &b, std::size_t at) {
    return (static_cast<std::uint32_t> (static_cast<unsigned char> (b[at])) << 24)
           | (static_cast<std::uint32_t> (static_cast<unsigned char> (b[at + 1])) << 16)
           | (static_cast<std::uint32_t> (static_cast<unsigned char> (b[at + 2])) << 8)
           | static_cast<unsigned char> (b[at + 3]);
  };
  for (const auto &[type, body] : colour)
    if (type == "gAMA" && body.size () == 4 && be32 (body, 0) && absent ("Exif.Photo.Gamma"))
      {
        Exiv2::URationalValue v;
        v.value_.emplace_back (100000, be32 (body, 0));
        exif.add (Exiv2::ExifKey ("Exif.Photo.Gamma"), &v);
      }
    else if (type == "cHRM" && body.size () == 32 && absent ("Exif.Image.WhitePoint")
             && absent ("Exif.Image.PrimaryChromaticities"))
      {
        Exiv2::URationalValue white, primaries;
        for (int i = 0; i < 8; i++)
          (i < 2 ? white : primaries).value_.emplace_back (be32 (body, 4 * static_cast<std::size_t> (i)), 100000);
        exif.add (Exiv2::ExifKey ("Exif.Image.WhitePoint"), &white);
        exif.add (Exiv2::ExifKey ("Exif.Image.PrimaryChromaticities"), &primaries);
      }
    else if (type == "sRGB" && absent ("Exif.Photo.ColorSpace"))
      exif["Exif.Photo.ColorSpace"] = static_cast<std::uint16_t> (1);
}

// The metadata the encoder of `out` writes with the pixels, every tag in
// the same pass.  What cannot be carried is told in `warnings`.  Throws
// what Exiv2 throws.
void
encoder_metadata (const Carried &c, Format out, EncodeMeta &m, std::vector<std::string> *warnings)
{
  auto warn = [warnings] (const std::string &w) {
    if (warnings)
      warnings->push_back (w);
  };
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
          m.jpeg_quality = c.info.jpeg_quality;
        }
      if (out == Format::png)
        m.png_level = c.info.png_level;
    }
  // A TIFF keeps the input's kind of alpha (or of fourth sample) when the
  // input was a TIFF; the bytes are written as they are, never
  // premultiplied or divided.
  m.tiff_extra = c.format == Format::tiff ? c.info.tiff_extra : TIFF_EXTRA_UNASSOCIATED;
  if (c.info.tiff_pages.size () > 1)
    m.tiff_page = c.info.tiff_page;

  // The XMP as one packet: a JPEG's extended part joined to the rest for
  // the formats that hold a packet of any size.
  std::string xmp = c.xmp_packet, why;
  if (!c.xmp_extended.empty () && (out != Format::jpeg || xmp.size () + 29 > JPEG_SEGMENT_MAX)
      && !merge_extended_xmp (c.xmp_packet, c.xmp_extended, &xmp, &why))
    {
      warn ("its extended XMP (" + std::to_string (c.xmp_extended.size ())
            + " bytes) is not carried: it cannot be joined to the rest (" + why + ")");
      xmp = c.xmp_packet;
    }
  // A PNG's own chunks go into a PNG as they are; elsewhere what EXIF
  // holds of them is put there, and the rest is told.
  Exiv2::ExifData exif = c.exif;
  std::vector<std::string> uncarried = c.info.png_uncarried;
  if (out != Format::png && !c.info.png_background.empty ())
    uncarried.push_back ("bKGD");
  if (out != Format::png)
    for (const auto &[type, body] : c.info.png_colour)
      if (type != "gAMA" && type != "cHRM" && type != "sRGB"
          && !(type == "oFFs" && body.size () == 9 && body.compare (0, 8, std::string (8, '\0')) == 0))
        uncarried.push_back (type); // a zero offset says nothing
  if (!uncarried.empty ())
    {
      std::string list;
      for (const auto &n : uncarried)
        list += (list.empty () ? "" : ", ") + n;
      warn (uncarried.size () == 1 ? "its PNG chunk " + list + " is not carried"
                                   : "its PNG chunks " + list + " are not carried");
    }
  if (out == Format::png)
    {
      m.png_texts = c.info.png_texts;
      m.png_colour = c.info.png_colour;
      m.png_background = c.info.png_background;
      m.png_background_bits = c.info.png_background_bits;
    }
  else
    {
      colour_into_exif (c.info.png_colour, exif);
      if (!c.info.png_texts.empty ())
        {
          std::string list;
          for (const auto &t : c.info.png_texts)
            list += (list.empty () ? "'" : ", '") + printable (t.key) + "'";
          const bool one = c.info.png_texts.size () == 1;
          warn ((one ? "its PNG text " : "its PNG texts ") + list + (one ? " is" : " are") + " not carried: "
                + (out == Format::jpeg ? "JPEG" : "TIFF") + " has no place for " + (one ? "it" : "them"));
        }
    }
  const Exiv2::DataBuf irb = c.iptc.empty () ? Exiv2::DataBuf () : Exiv2::Photoshop::setIptcIrb (nullptr, 0, c.iptc);
  const bool has_irb = exiv2::data (irb) && exiv2::size (irb) > 0;
  switch (out)
    {
    case Format::tiff:
      // libtiff writes the plain tags; Exiv2 lays out the rest.
      if (!c.iptc.empty () || !xmp.empty () || !std::all_of (exif.begin (), exif.end (), is_plain_tag))
        m.tiff_tags = tiff_structure (c, exif, xmp);
      return;
    case Format::png:
      // Chunks of their own; the plain tags from other fields of the input
      // are in its text chunks.
      if (!c.exif.empty ())
        {
          Exiv2::Blob blob;
          exiv2::exif_encode (blob, Exiv2::littleEndian, c.exif);
          m.exif.assign (blob.begin (), blob.end ());
        }
      m.xmp.assign (xmp.begin (), xmp.end ());
      if (has_irb)
        m.iptc.emplace_back (exiv2::data (irb), exiv2::data (irb) + exiv2::size (irb));
      return;
    case Format::jpeg:
      break;
    }
  // JPEG: every segment is written with the pixels.  What does not fit in
  // a segment is split (XMP as its extended part, IPTC over several
  // segments) or left out (the largest EXIF tags first), with a warning.
  exif = exif_for_jpeg (c, exif);
  if (!exif.empty ())
    m.exif = jpeg_exif_body (exif, warnings);
  constexpr std::size_t XMP_MAX = JPEG_SEGMENT_MAX - 29, EXTENDED_BODY_MAX = 65440;
  if (xmp.size () <= XMP_MAX)
    {
      m.xmp.assign (xmp.begin (), xmp.end ());
      if (xmp == c.xmp_packet && !c.xmp_extended.empty ())
        m.jpeg_xmp_extended = extended_xmp_bodies (c.xmp_extended, c.xmp_extended_name, EXTENDED_BODY_MAX);
    }
  else
    {
      std::string standard;
      if (split_xmp_for_jpeg (xmp, XMP_MAX, EXTENDED_BODY_MAX, &standard, &m.jpeg_xmp_extended, &why,
                              xmp == c.xmp_packet ? &c.xmp_parsed : nullptr))
        m.xmp.assign (standard.begin (), standard.end ());
      else
        warn ("its XMP is not carried: at " + std::to_string (xmp.size ())
              + " bytes it is more than a JPEG segment holds, and it cannot be split (" + why + ")");
    }
  if (has_irb)
    m.iptc = jpeg_iptc_parts (irb);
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
  if (regular)
    do
      got = pread (fd, head, sizeof head, 0);
    while (got < 0 && errno == EINTR);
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
  carried->info.reserve = reserve;
  bool ok = false;
  switch (*format)
    {
    case Format::png:
      ok = decode_png (path, max_pixels, out.image, carried->info, why);
      break;
    case Format::jpeg:
      if (threads > 1)
        {
          // The rows are corrected and encoded while the rest is decoded.
          auto d = std::make_shared<Decoding> ();
          Decoding *dp = d.get ();
          Pixels *px = &out.image;
          FileInfo *fi = &carried->info;
          dp->thread = std::thread ([dp, path, max_pixels, px, fi] {
            try
              {
                dp->ok = decode_jpeg (path, max_pixels, *px, *fi, &dp->why, &dp->ready);
              }
            catch (const std::bad_alloc &)
              {
                dp->why = "not enough memory";
                dp->ready.done (false, 0);
              }
          });
          ok = d->ready.wait_begun ();
          if (ok)
            out.decoding = std::move (d);
          else
            d->finish (why); // the header could not be read, or the image is refused
        }
      else
        ok = decode_jpeg (path, max_pixels, out.image, carried->info, why);
      break;
    case Format::tiff:
      ok = tiff_pages (path, carried->info, why)
           && decode_tiff (path, threads, max_pixels, out.image, carried->info, why);
      break;
    }
  if (!ok)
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

  if (!read_exiv2 (path, *carried, why))
    return fail ();
  // A decoder still running tells its warnings when it is done.
  if (!out.decoding)
    out.warnings = carried->info.warnings;
  if (!carried->info.jpeg_extended_xmp.empty ())
    {
      // The extended part the packet names, or the only one there is.
      const auto &bodies = carried->info.jpeg_extended_xmp;
      std::string name = extended_xmp_name (carried->xmp_packet), why_not;
      if (name.empty ())
        name = bodies.front ().substr (0, 32);
      if (join_extended_xmp (bodies, name, &carried->xmp_extended, &why_not))
        carried->xmp_extended_name = name;
      else
        out.warnings.push_back ("its extended XMP is not carried: " + why_not);
      carried->info.jpeg_extended_xmp.clear ();
    }
  if (carried->icc.empty ())
    carried->icc = carried->info.icc;
  drop_invalid_tags (*carried);
  if (const auto &bad = carried->invalid; !bad.empty ())
    {
      std::string list;
      for (const auto &t : bad)
        list += (list.empty () ? "" : ", ") + t;
      out.warnings.push_back ((bad.size () == 1 ? "its tag " : "its tags ") + list
                              + (bad.size () == 1 ? " is" : " are") + " not valid and left out");
    }
  carried->plain = carried->info.plain;
  plain_from_exif (carried->exif, carried->plain);
  out.jpeg_h = carried->info.jpeg_h;
  out.jpeg_v = carried->info.jpeg_v;
  out.orientation = carried->plain.orientation;
  out.pages = std::max<int> (1, static_cast<int> (carried->info.tiff_pages.size ()));
  out.page_bytes = carried->info.tiff_page_bytes;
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
  if (page < 1 || static_cast<std::size_t> (page) >= pages.size ()
      || !decode_tiff (path, threads, max_pixels, px, fi, why, pages[static_cast<std::size_t> (page)]))
    {
      if (why->empty ())
        *why = "cannot decode: no such page";
      return false;
    }
  if (px.width < 1 || px.height < 1)
    {
      *why = "image has no pixels";
      return false;
    }
  meta.icc = fi.icc;
  meta.plain = fi.plain;
  meta.xmp = fi.tiff_xmp;
  meta.compression = fi.tiff_compression;
  meta.extra = fi.tiff_extra;
  meta.page = fi.tiff_page;
  meta.warnings = fi.warnings;
  if (meta.plain.orientation && (meta.plain.orientation < 1 || meta.plain.orientation > 8))
    meta.plain.orientation = 0;
  if (!fi.tiff_uncarried.empty ())
    {
      std::string list;
      for (const auto &u : fi.tiff_uncarried)
        list += (list.empty () ? "" : ", ") + u;
      meta.warnings.push_back ("its " + list + " is not carried: only the first page's is");
    }
  return true;
}

void
page_metadata (const PageMeta &page, EncodeMeta &m)
{
  m.icc = page.icc;
  m.plain = page.plain;
  m.tiff_xmp = page.xmp;
  m.tiff_compression = page.compression;
  m.tiff_extra = page.extra;
  m.tiff_page = page.page;
}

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
  meta.warnings = opts.warnings;
  try
    {
      encoder_metadata (c, *format, meta, opts.warnings);
    }
  catch (const exiv2::Error &e)
    {
      *why = "cannot write the metadata: " + exiv2_reason (e);
      return false;
    }
  if (opts.jpeg_quality > 0)
    meta.jpeg_quality = opts.jpeg_quality;
  if (*format == Format::tiff)
    meta.more_pages = opts.more_pages;
  if (*format == Format::png && rows.bpp == 4 && c.format == Format::tiff && c.info.tiff_extra == TIFF_EXTRA_UNSPECIFIED
      && opts.warnings)
    opts.warnings->push_back ("its fourth sample, of no stated meaning, is written as PNG's alpha");
  // A file it replaces gives it its attributes; until then no one else may
  // read it.
  struct stat old;
  const bool replacing = lstat (path.c_str (), &old) == 0 && S_ISREG (old.st_mode);
  TempFile tmp (opts.slot);
  if (!tmp.create (path, replacing ? 0600 : 0666, why))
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
  rows.release ();
  if (replacing && !keep_attributes (tmp.path (), path, old, opts.warnings, why))
    return false;
  return tmp.commit (path, why, opts.warnings);
}

void
remove_stale_temporaries (const std::string &folder)
{
  const uid_t me = geteuid ();
  const std::time_t now = std::time (nullptr);
  std::error_code ec;
  for (fs::directory_iterator it (folder.empty () ? "." : folder, ec), end; !ec && it != end; it.increment (ec))
    {
      const std::string name = it->path ().filename ().string ();
      // ".NAME.prisel-XXXXXX.EXT", as TempFile names them.
      const std::size_t mark = name.rfind (".prisel-");
      if (name.size () < 2 || name[0] != '.' || mark == std::string::npos || mark == 0
          || name.size () < mark + 8 + 6)
        continue;
      const std::string id = name.substr (mark + 8, 6), ext = name.substr (mark + 14);
      if (!std::all_of (id.begin (), id.end (), [] (char c) { return std::isalnum (static_cast<unsigned char> (c)); })
          || ext.empty () || ext[0] != '.' || output_format_for ("x" + ext).empty ())
        continue;
      struct stat st;
      const std::string p = it->path ().string ();
      if (lstat (p.c_str (), &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == me && st.st_nlink == 1
          && now - st.st_mtime >= STALE_AFTER_SECONDS)
        unlink (p.c_str ());
    }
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
