// SPDX-License-Identifier: GPL-3.0-or-later
// GIMP 3's lens-profile lookup from an image's metadata (GExiv2, as
// GimpMetadata is): what it reads, and the amounts it sets or leaves.
#include <gexiv2/gexiv2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "prisel_lens_metadata.h"

namespace {

using Tags = std::vector<std::pair<const char *, const char *>>;

// Metadata held in memory, as GIMP keeps an image's, with the given tags.
GExiv2Metadata *
metadata_with (const Tags &tags)
{
  // The packet holds an RDF element with no descriptions, so the object starts with an image to
  // hold tags but no tags of its own; whatever a test reads back was set below.
  static const char xmp[] =
    "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?>"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
    "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'/></x:xmpmeta>"
    "<?xpacket end='w'?>";
  // The caller owns the returned object and must release it with g_object_unref.
  GExiv2Metadata *md = gexiv2_metadata_new ();
  GError *error = nullptr;
  // EXPECT and not ASSERT, since gtest's fatal checks return without a value and so cannot be used
  // in a function that returns one.
  EXPECT_TRUE (gexiv2_metadata_open_buf (md, reinterpret_cast<const guint8 *> (xmp),
                                         std::strlen (xmp), &error))
    << (error ? error->message : "");
  g_clear_error (&error);
  for (const auto &[tag, value] : tags)
    {
      EXPECT_TRUE (gexiv2_metadata_try_set_tag_string (md, tag, value, &error))
        << tag << ": " << (error ? error->message : "");
      // GLib wants the error location null on entry, so it is freed and reset before the next tag.
      g_clear_error (&error);
    }
  return md;
}

// One row of the table; want is filled by position: camera maker, camera model, lens maker, lens
// model, focal length.
struct QueryCase
{
  const char *what;
  Tags tags;
  prisel::lens::Query want;
};

} // namespace

TEST (LensMetadata, ReadsWhatTheLookupNeeds)
{
  // 47/2 must arrive as 23.5, the focal length of the first IFD must serve when the Photo one is
  // absent, and 0/0 must give 0.0: a NaN would fail the comparison, being unequal even to itself.
  const QueryCase cases[] = {
    { "the standard tags",
      { { "Exif.Image.Make", "SONY" }, { "Exif.Image.Model", "ILCE-7M3" },
        { "Exif.Photo.LensMake", "Sony" }, { "Exif.Photo.LensModel", "FE 24-105mm F4 G OSS" },
        { "Exif.Photo.FocalLength", "47/2" } },
      { "SONY", "ILCE-7M3", "Sony", "FE 24-105mm F4 G OSS", 23.5 } },
    { "padded strings, the focal length in the first IFD",
      { { "Exif.Image.Make", "  Canon  " }, { "Exif.Image.Model", "Canon EOS 5D Mark III " },
        { "Exif.Photo.LensModel", " EF50mm f/1.8 II" }, { "Exif.Image.FocalLength", "50/1" } },
      { "Canon", "Canon EOS 5D Mark III", "", "EF50mm f/1.8 II", 50.0 } },
    { "a focal length of 0/0, no lens",
      { { "Exif.Image.Make", "NIKON CORPORATION" }, { "Exif.Image.Model", "NIKON D750" },
        { "Exif.Photo.FocalLength", "0/0" } },
      { "NIKON CORPORATION", "NIKON D750", "", "", 0.0 } },
    { "nothing", {}, {} },
  };
  for (const QueryCase &c : cases)
    {
      SCOPED_TRACE (c.what);
      GExiv2Metadata *md = metadata_with (c.tags);
      const prisel::lens::Query q = prisel::lens_query (md);
      // These checks are not fatal, so a mismatch still reaches the unref at the end of the loop.
      EXPECT_EQ (q.camera_maker, c.want.camera_maker);
      EXPECT_EQ (q.camera_model, c.want.camera_model);
      EXPECT_EQ (q.lens_maker, c.want.lens_maker);
      EXPECT_EQ (q.lens_model, c.want.lens_model);
      EXPECT_EQ (q.focal, c.want.focal);
      g_object_unref (md);
    }
  // A null pointer stands for an image without metadata and must give an empty query.
  const prisel::lens::Query none = prisel::lens_query (nullptr);
  EXPECT_TRUE (none.camera_maker.empty () && none.lens_model.empty ());
  EXPECT_EQ (none.focal, 0.0);
}

// A lens in lensfun's database sets every amount but the interpolation; an
// unknown one leaves them all and says why, and the message names what the
// metadata gave.
TEST (LensMetadata, ProfileSetsTheAmountsOrLeavesThem)
{
  PriselCorrection c{};
  // Seed amounts are nonzero and differ between the channels, so clearing, swapping or partly
  // writing them would show in the byte comparisons below.
  c.red = { 0.5, -1.0, 2.0, 0.25, -0.25 };
  c.blue = { -0.5, 1.0, -2.0, -0.75, 0.75 };
  c.interpolation = PRISEL_INTERP_CUBIC;
  const PriselCorrection before = c;

  prisel::lens::Query unknown{ "Canon", "Canon EOS 5D Mark III", "", "Lensbaby Twist 60", 60 };
  const prisel::lens::Profile none = prisel::lens_profile (unknown, 601, 401, &c);
  EXPECT_FALSE (none.found);
  EXPECT_FALSE (none.reason.empty ());
  // The whole struct is compared, interpolation included: a failed lookup may not touch a byte.
  EXPECT_EQ (std::memcmp (&c, &before, sizeof c), 0);
  const std::string text = prisel::lens_query_text (unknown);
  // Maker and model are joined as given, so "Canon" appears twice when the model already begins
  // with it.
  EXPECT_NE (text.find ("Canon Canon EOS 5D Mark III"), std::string::npos) << text;
  EXPECT_NE (text.find ("Lensbaby Twist 60"), std::string::npos) << text;
  EXPECT_NE (text.find ("60 mm"), std::string::npos) << text;
  EXPECT_NE (prisel::lens_query_text ({}).find ("(not in the metadata)"), std::string::npos);

  prisel::lens::Query known{ "Canon", "Canon EOS 5D Mark III", "",
                             "Canon EF 24-105mm f/4L IS USM", 50 };
  const prisel::lens::Profile p = prisel::lens_profile (known, 601, 401, &c);
  ASSERT_TRUE (p.found) << p.reason;
  EXPECT_EQ (p.lens, "Canon EF 24-105mm f/4L IS USM");
  EXPECT_EQ (std::memcmp (&c.red, &p.red, sizeof c.red), 0);
  EXPECT_EQ (std::memcmp (&c.blue, &p.blue, sizeof c.blue), 0);
  EXPECT_EQ (c.interpolation, PRISEL_INTERP_CUBIC);
  // Shows that the amounts really moved off the seeds, which comparing c with p alone would not.
  EXPECT_NE (std::memcmp (&c, &before, sizeof c), 0);
}
