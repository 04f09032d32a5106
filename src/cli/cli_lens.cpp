// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_lens.h"

#include <cctype>

#include <exiv2/exiv2.hpp>

#include "cli_metadata.h"

namespace prisel::cli {

namespace {

std::string
trimmed (const std::string &s)
{
  auto blank = [] (char c) { return c == '\0' || std::isspace (static_cast<unsigned char> (c)); };
  std::size_t a = 0, b = s.size ();
  while (a < b && blank (s[a]))
    a++;
  while (b > a && blank (s[b - 1]))
    b--;
  return s.substr (a, b - a);
}

std::string
text (const Exiv2::ExifData &exif, const char *key)
{
  const auto it = exif.findKey (Exiv2::ExifKey (key));
  return it == exif.end () ? std::string () : trimmed (it->toString ());
}

std::string
text (const Exiv2::ExifData &exif, Exiv2::ExifData::const_iterator it)
{
  return it == exif.end () ? std::string () : trimmed (it->toString ());
}

// A lens name that Exiv2 read from the maker notes, or "" when it has only
// the number (printed as "(123)", "Unknown ..." or "n/a").
std::string
maker_note_lens (const Exiv2::ExifData &exif)
{
  const auto it = Exiv2::lensName (exif);
  if (it == exif.end ())
    return "";
  const std::string name = trimmed (it->print (&exif));
  bool letter = false;
  for (char c : name)
    letter = letter || std::isalpha (static_cast<unsigned char> (c));
  std::string lower = name;
  for (char &c : lower)
    c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
  if (!letter || name[0] == '(' || lower.rfind ("unknown", 0) == 0 || lower == "n/a")
    return "";
  return name;
}

// In millimetres, from the standard tags only: the maker notes' focal
// lengths are in units and codes of each maker's own.
double
focal_length (const Exiv2::ExifData &exif)
{
  for (const char *key : { "Exif.Photo.FocalLength", "Exif.Image.FocalLength" })
    {
      const auto it = exif.findKey (Exiv2::ExifKey (key));
      if (it == exif.end () || it->count () == 0)
        continue;
      const Exiv2::Rational r = it->toRational ();
      return r.first > 0 && r.second > 0 ? static_cast<double> (r.first) / r.second : 0.0;
    }
  return 0.0;
}

} // namespace

prisel::lens::Query
lens_query (const Exiv2::ExifData &exif)
{
  prisel::lens::Query q;
  q.camera_maker = text (exif, Exiv2::make (exif));
  q.camera_model = text (exif, Exiv2::model (exif));
  q.lens_maker = text (exif, "Exif.Photo.LensMake");
  q.lens_model = text (exif, "Exif.Photo.LensModel");
  if (q.lens_model.empty ())
    q.lens_model = maker_note_lens (exif);
  q.focal = focal_length (exif);
  return q;
}

bool
read_lens_query (const std::string &path, prisel::lens::Query &query, std::string *why)
{
  exiv2_init ();
  try
    {
      auto img = Exiv2::ImageFactory::open (path);
      img->readMetadata ();
      query = lens_query (img->exifData ());
      return true;
    }
  catch (const std::exception &e)
    {
      std::string what = e.what ();
      for (char &c : what)
        if (c == '\n' || c == '\r')
          c = ' ';
      what = trimmed (what);
      *why = "cannot read its metadata: " + (what.empty () ? std::string ("Exiv2 gives no reason") : what);
      return false;
    }
}

} // namespace prisel::cli
