// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_lens.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <system_error>

#include <exiv2/exiv2.hpp>

#include "cli_metadata.h"

namespace prisel::cli {

namespace {

// Turns a photo's EXIF into a lens query, looks up a profile with it, and puts the profile's red
// and blue parts into a correction. read_lens_query opens the file and passes its EXIF to
// lens_query; match_lens takes that query with the image size and gives the profile or a sentence
// saying why there is none. LensPreload touches the lens database on its own thread ahead of the
// first lookup.
std::string
text (const Exiv2::ExifData &exif, const char *key)
{
  const auto it = exif.findKey (Exiv2::ExifKey (key));
  return it == exif.end () ? std::string () : lens::trimmed_tag (it->toString ());
}

std::string
text (const Exiv2::ExifData &exif, Exiv2::ExifData::const_iterator it)
{
  return it == exif.end () ? std::string () : lens::trimmed_tag (it->toString ());
}

// A lens name that Exiv2 read from the maker notes, or "" when it has only
// the number (printed as "(123)", "Unknown ..." or "n/a").
std::string
maker_note_lens (const Exiv2::ExifData &exif)
{
  const auto it = Exiv2::lensName (exif);
  if (it == exif.end ())
    return "";
  // print gives Exiv2's translation of the value, where toString would give the raw number.
  const std::string name = lens::trimmed_tag (it->print (&exif));
  return lens::names_a_lens (name) ? name : "";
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
      // The first tag that has a value decides, even an unusable one: 500/10 gives 50, while 0/1
      // or a zero denominator gives 0 without trying the second tag.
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
      // Assigned only once reading has succeeded, so on failure the caller's query keeps its old
      // contents.
      query = lens_query (img->exifData ());
      return true;
    }
  catch (const std::exception &e)
    {
      std::string what = e.what ();
      for (char &c : what)
        if (c == '\n' || c == '\r')
          c = ' ';
      // Trimmed after line breaks became spaces, so a message of nothing but breaks counts as
      // empty and gets the fallback text.
      what = lens::trimmed_tag (what);
      *why = "cannot read its metadata: " + (what.empty () ? std::string ("Exiv2 gives no reason") : what);
      return false;
    }
}

bool
lens_profiles_built ()
{
#ifdef PRISEL_CLI_LENS
  return true;
#else
  return false;
#endif
}

LensMatch
match_lens (const prisel::lens::Query &query, int width, int height)
{
  LensMatch m;
#ifdef PRISEL_CLI_LENS
  m.profile = prisel::lens::lookup (query, width, height);
  m.found = m.profile.found;
#else
  (void) width;
  (void) height;
  m.profile.reason = "this prisel-cli was built without lensfun";
#endif
  if (m.found)
    return m;
  // Trimming removes the joining space when maker or model is missing.
  const std::string camera = lens::trimmed_tag (query.camera_maker + " " + query.camera_model);
  char focal[32] = "unknown";
  // NaN, infinity, zero and negatives leave "unknown"; 50.0 prints as "50 mm".
  if (std::isfinite (query.focal) && query.focal > 0)
    std::snprintf (focal, sizeof focal, "%g mm", query.focal);
  m.why = "no lens profile: camera " + (camera.empty () ? std::string ("not named") : "\"" + camera + "\"")
          + ", lens " + (query.lens_model.empty () ? std::string ("not named") : "\"" + query.lens_model + "\"")
          + ", focal length " + focal + ": " + m.profile.reason;
  return m;
}

LensPreload::LensPreload ()
{
#ifdef PRISEL_CLI_LENS
  try
    {
      thread_ = std::thread ([] { prisel::lens::Database::system (); });
    }
  catch (const std::system_error &)
    {
      // No thread: the first lookup loads it.
    }
#endif
}

LensPreload::~LensPreload ()
{
  // Destroying a joinable std::thread ends the program, so this waits for the load; a thread that
  // never started is not joinable.
  if (thread_.joinable ())
    thread_.join ();
}

Correction
with_profile (Correction c, const prisel::lens::Profile &p)
{
  c.red = p.red;
  c.blue = p.blue;
  return c;
}

} // namespace prisel::cli
