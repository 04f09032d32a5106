// SPDX-License-Identifier: GPL-3.0-or-later
// Reading and carrying: what Exiv2 finds in a file, the tags an output
// keeps of it, and what the format's own fields hold over it.
#include "cli_metadata.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "cli_carried.h"
#include "cli_xmp.h"

namespace prisel::cli {

namespace {

void
xmp_lock (void *mutex, bool lock)
{
  auto *m = static_cast<std::mutex *> (mutex);
  if (lock)
    m->lock ();
  else
    m->unlock ();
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
              if (static_cast<long> (it->count ()) != r.count)
                why = std::to_string (it->count ()) + " values";
              else if (r.lo <= r.hi && (r.lo == r.hi ? !(v > r.lo) : !(v >= r.lo) || v > r.hi))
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
}

} // namespace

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

bool
is_plain_tag (const Exiv2::Exifdatum &d)
{
  return is_ifd0_tag (d, kPlainTags);
}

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

bool
read_metadata (const std::string &path, Carried &c, std::string *why)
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
      return true;
    }
  catch (const std::exception &e)
    {
      *why = "cannot read its metadata: " + exiv2_reason (e);
      return false;
    }
}

void
carry_metadata (Carried &c, std::vector<std::string> *warnings)
{
  if (!c.info.jpeg_extended_xmp.empty ())
    {
      // The extended part the packet names, or the only one there is.
      const auto &bodies = c.info.jpeg_extended_xmp;
      std::string name = extended_xmp_name (c.xmp_packet), why_not;
      if (name.empty ())
        name = bodies.front ().substr (0, 32);
      if (join_extended_xmp (bodies, name, &c.xmp_extended, &why_not))
        c.xmp_extended_name = name;
      else
        warnings->push_back ("its extended XMP is not carried: " + why_not);
      c.info.jpeg_extended_xmp.clear ();
    }
  if (c.icc.empty ())
    c.icc = c.info.icc;
  drop_invalid_tags (c);
  if (const auto &bad = c.invalid; !bad.empty ())
    {
      std::string list;
      for (const auto &t : bad)
        list += (list.empty () ? "" : ", ") + t;
      warnings->push_back ((bad.size () == 1 ? "its tag " : "its tags ") + list
                           + (bad.size () == 1 ? " is" : " are") + " not valid and left out");
    }
  c.plain = c.info.plain;
  plain_from_exif (c.exif, c.plain);
}

PageMeta
page_meta (const FileInfo &fi)
{
  PageMeta meta;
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
  return meta;
}

} // namespace prisel::cli
