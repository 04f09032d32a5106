// SPDX-License-Identifier: GPL-3.0-or-later
// Writing: the carried metadata laid out for each format's encoder, what
// does not fit a JPEG segment split or left out.
#include "cli_metadata.h"

#include <algorithm>
#include <cstdint>
#include <string>

#include "cli_carried.h"
#include "cli_output.h"
#include "cli_xmp.h"

namespace prisel::cli {

namespace {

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

bool
metadata_for_encoder (const Carried &c, Format out, int bpp, EncodeMeta &m, std::vector<std::string> *warnings,
                      std::string *why)
{
  try
    {
      encoder_metadata (c, out, m, warnings);
    }
  catch (const exiv2::Error &e)
    {
      *why = "cannot write the metadata: " + exiv2_reason (e);
      return false;
    }
  if (out == Format::png && bpp == 4 && c.format == Format::tiff && c.info.tiff_extra == TIFF_EXTRA_UNSPECIFIED
      && warnings)
    warnings->push_back ("its fourth sample, of no stated meaning, is written as PNG's alpha");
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

} // namespace prisel::cli
