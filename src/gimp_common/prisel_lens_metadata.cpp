// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_lens_metadata.h"

#include <cctype>
#include <cstdio>

#include <glib.h>

#include "prisel_i18n.h"
#include "prisel_strings.h"

namespace prisel {

namespace {

// The tag's value as text ("" when missing or unreadable); interpreted:
// as Exiv2 prints it (a maker note's lens number as the lens's name).
std::string
tag_text (GExiv2Metadata *md, const char *tag, bool interpreted = false)
{
  GError *error = nullptr;
  if (!gexiv2_metadata_try_has_tag (md, tag, &error))
    {
      g_clear_error (&error);
      return "";
    }
  gchar *v = interpreted ? gexiv2_metadata_try_get_tag_interpreted_string (md, tag, &error)
                         : gexiv2_metadata_try_get_tag_string (md, tag, &error);
  g_clear_error (&error);
  const std::string text = v ? lens::trimmed_tag (v) : "";
  g_free (v);
  return text;
}

// A lens name that Exiv2 read from the maker notes, or "" where it has
// only the number (printed as "(123)", "Unknown ..." or "n/a").
std::string
maker_note_lens (GExiv2Metadata *md)
{
  static const char *const keys[] = {
    "Exif.CanonCs.LensType",    "Exif.Canon.LensModel",       "Exif.NikonLd1.LensIDNumber",
    "Exif.NikonLd2.LensIDNumber", "Exif.NikonLd3.LensIDNumber", "Exif.NikonLd4.LensID",
    "Exif.Pentax.LensType",     "Exif.PentaxDng.LensType",    "Exif.Minolta.LensID",
    "Exif.SonyMinolta.LensID",  "Exif.Sony1.LensID",          "Exif.Sony2.LensID",
    "Exif.OlympusEq.LensType",  "Exif.Panasonic.LensType",    "Exif.Samsung2.LensType",
  };
  for (const char *key : keys)
    {
      const std::string name = tag_text (md, key, true);
      if (lens::names_a_lens (name))
        return name;
    }
  return "";
}

// In millimetres, from the standard tags only: the maker notes' focal
// lengths are in units and codes of each maker's own.
double
focal_length (GExiv2Metadata *md)
{
  for (const char *key : { "Exif.Photo.FocalLength", "Exif.Image.FocalLength" })
    {
      GError *error = nullptr;
      if (!gexiv2_metadata_try_has_tag (md, key, &error))
        {
          g_clear_error (&error);
          continue;
        }
      gint num = 0, den = 0;
      const gboolean ok = gexiv2_metadata_try_get_exif_tag_rational (md, key, &num, &den, &error);
      g_clear_error (&error);
      return ok && num > 0 && den > 0 ? static_cast<double> (num) / den : 0.0;
    }
  return 0.0;
}

} // namespace

lens::Query
lens_query (GExiv2Metadata *md)
{
  lens::Query q;
  if (!md)
    return q;
  q.camera_maker = tag_text (md, "Exif.Image.Make");
  q.camera_model = tag_text (md, "Exif.Image.Model");
  q.lens_maker = tag_text (md, "Exif.Photo.LensMake");
  q.lens_model = tag_text (md, "Exif.Photo.LensModel");
  if (q.lens_model.empty ())
    q.lens_model = maker_note_lens (md);
  q.focal = focal_length (md);
  return q;
}

std::string
lens_query_text (const lens::Query &q)
{
  const std::string camera = lens::trimmed_tag (q.camera_maker + " " + q.camera_model);
  const std::string lens = lens::trimmed_tag (q.lens_maker + " " + q.lens_model);
  std::string focal = _(PRISEL_GIMP3_MSG_LENS_UNKNOWN);
  if (q.focal > 0.0)
    {
      gchar *f = g_strdup_printf (_(PRISEL_GIMP3_MSG_LENS_FOCAL), q.focal);
      focal = f;
      g_free (f);
    }
  gchar *text = g_strdup_printf (_(PRISEL_GIMP3_MSG_LENS_FOUND),
                                 camera.empty () ? _(PRISEL_GIMP3_MSG_LENS_UNKNOWN) : camera.c_str (),
                                 lens.empty () ? _(PRISEL_GIMP3_MSG_LENS_UNKNOWN) : lens.c_str (),
                                 focal.c_str ());
  const std::string out = text;
  g_free (text);
  return out;
}

lens::Profile
lens_profile (const lens::Query &query, int width, int height, PriselCorrection *c)
{
  lens::Profile p = lens::lookup (query, width, height);
  if (p.found)
    {
      c->red = p.red;
      c->blue = p.blue;
    }
  return p;
}

} // namespace prisel
