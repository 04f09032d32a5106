// SPDX-License-Identifier: GPL-3.0-or-later
// The camera, lens and focal length read from a file's EXIF, on small files
// whose EXIF the test writes with Exiv2, and on to a profile.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <type_traits>
#include <vector>

#include <exiv2/exiv2.hpp>

#include "cli_lens.h"
#include "prisel_lens.h"

namespace {

namespace fs = std::filesystem;
using prisel::lens::Query;

// Each instance makes its own directory and removes it with its contents at the end of the scope,
// also when a failed ASSERT leaves the test early.
class TempDir
{
public:
  TempDir ()
  {
    // mkdtemp needs the six trailing X's and overwrites them in place, so the template is a
    // mutable string and path is taken from it only afterwards.
    std::string t = (fs::temp_directory_path () / "prisel-lens-XXXXXX").string ();
    // A constructor has no result to report failure with, and going on would leave path empty for
    // the tests and the destructor.
    if (!mkdtemp (t.data ()))
      std::abort ();
    path = t;
  }
  ~TempDir () { fs::remove_all (path); }
  fs::path path;
};

// Exiv2 0.27 names image types by int constants, 0.28 by an enum.
using ImageKind = std::decay_t<decltype (Exiv2::ImageType::jpeg)>;

// How text is parsed depends on the key; write_image chooses. It is a std::string so that a value
// can carry embedded NULs.
struct Tag
{
  const char *key;
  std::string text;  // an ASCII value; "n/d" for a focal length, numbers for Canon's notes
};

// A blank image of Exiv2's own (a 1 x 1 JPEG or PNG) carrying these tags.
std::string
write_image (const fs::path &dir, ImageKind type, const std::vector<Tag> &tags)
{
  // The name depends on the type alone, so one directory holds one JPEG and one PNG; a second
  // image of the same type would replace the first.
  const std::string path = (dir / (type == Exiv2::ImageType::png ? "shot.png" : "shot.jpg")).string ();
  Exiv2::ExifData exif;
  for (const Tag &t : tags)
    {
      const std::string key = t.key;
      if (key == "Exif.Photo.FocalLength" || key == "Exif.Image.FocalLength")
        {
          // The text must contain a slash: "355/10" splits into 355 and 10.
          const auto slash = t.text.find ('/');
          // The rational keeps both numbers as given, unreduced and undivided, so "0/0" can be
          // written to the file as it stands.
          exif[key] = Exiv2::URational (static_cast<uint32_t> (std::stoul (t.text.substr (0, slash))),
                                        static_cast<uint32_t> (std::stoul (t.text.substr (slash + 1))));
        }
      else if (key.rfind ("Exif.CanonCs.", 0) == 0)
        {
          // Reads numbers separated by spaces, so "105 24 1" becomes one value of three shorts.
          // The add call copies it, and v may go out of scope.
          Exiv2::UShortValue v;
          v.read (t.text);
          exif.add (Exiv2::ExifKey (key), &v);
        }
      else
        exif[key] = t.text;
    }
  // Creates the file on disk. The smart pointer returned differs between Exiv2 0.27 and 0.28,
  // hence auto.
  auto img = Exiv2::ImageFactory::create (type, path);
  img->setExifData (exif);
  // setExifData only changes the object in memory; this call puts the tags into the file.
  img->writeMetadata ();
  return path;
}

// Checks every field without stopping, so one run shows all that differ; the caller's SCOPED_TRACE
// names the case. Focal lengths are compared exactly, which holds for values such as 35.5 that
// binary represents exactly.
void
expect_query (const Query &got, const Query &want)
{
  EXPECT_EQ (got.camera_maker, want.camera_maker);
  EXPECT_EQ (got.camera_model, want.camera_model);
  EXPECT_EQ (got.lens_maker, want.lens_maker);
  EXPECT_EQ (got.lens_model, want.lens_model);
  EXPECT_EQ (got.focal, want.focal);
}

TEST (LensExif, ReadsCameraLensAndFocalLength)
{
  // In the padded case the length of 30 counts 26 characters of name, a space, two written NULs
  // and the literal's own terminator; none of the last four may reach lens_model. In the Canon
  // cases the standard lens model wins over the maker notes, and a lens number without a name
  // gives an empty model, not the number as text.
  const struct
  {
    const char *what;
    std::vector<Tag> tags;
    Query want;
  } cases[] = {
    { "standard tags",
      { { "Exif.Image.Make", "SONY" },
        { "Exif.Image.Model", "ILCE-7M3" },
        { "Exif.Photo.LensMake", "Sony" },
        { "Exif.Photo.LensModel", "FE 24-105mm F4 G OSS" },
        { "Exif.Photo.FocalLength", "42/1" } },
      { "SONY", "ILCE-7M3", "Sony", "FE 24-105mm F4 G OSS", 42 } },
    { "padded strings, a fractional focal length",
      { { "Exif.Image.Make", "NIKON CORPORATION   " },
        { "Exif.Image.Model", " NIKON D7000" },
        { "Exif.Photo.LensModel", std::string ("AF-S DX Nikkor 35mm f/1.8G \0\0", 30) },
        { "Exif.Photo.FocalLength", "355/10" } },
      { "NIKON CORPORATION", "NIKON D7000", "", "AF-S DX Nikkor 35mm f/1.8G", 35.5 } },
    // The lens type, its focal range and its largest aperture (f/4), from
    // which Exiv2 names the lens.
    { "lens named in the maker notes only",
      { { "Exif.Image.Make", "Canon" },
        { "Exif.Image.Model", "Canon EOS 5D Mark III" },
        { "Exif.CanonCs.LensType", "237" },
        { "Exif.CanonCs.Lens", "105 24 1" },
        { "Exif.CanonCs.MaxAperture", "128" },
        { "Exif.Photo.FocalLength", "70/1" } },
      { "Canon", "Canon EOS 5D Mark III", "", "Canon EF 24-105mm f/4L IS USM", 70 } },
    { "the standard lens model before the maker notes'",
      { { "Exif.Image.Make", "Canon" },
        { "Exif.Image.Model", "Canon EOS 5D Mark III" },
        { "Exif.Photo.LensModel", "EF24-105mm f/4L IS USM" },
        { "Exif.CanonCs.LensType", "237" },
        { "Exif.CanonCs.Lens", "105 24 1" },
        { "Exif.CanonCs.MaxAperture", "128" },
        { "Exif.Photo.FocalLength", "70/1" } },
      { "Canon", "Canon EOS 5D Mark III", "", "EF24-105mm f/4L IS USM", 70 } },
    { "maker notes with a lens number Exiv2 cannot name",
      { { "Exif.Image.Make", "Canon" },
        { "Exif.Image.Model", "Canon EOS 5D Mark III" },
        { "Exif.CanonCs.LensType", "4" } },
      { "Canon", "Canon EOS 5D Mark III", "", "", 0 } },
    { "a focal length of 0/0",
      { { "Exif.Image.Make", "SONY" },
        { "Exif.Image.Model", "ILCE-7M3" },
        { "Exif.Photo.FocalLength", "0/0" } },
      { "SONY", "ILCE-7M3", "", "", 0 } },
    { "the focal length in the first IFD",
      { { "Exif.Image.Make", "SONY" },
        { "Exif.Image.Model", "ILCE-7M3" },
        { "Exif.Image.FocalLength", "24/1" } },
      { "SONY", "ILCE-7M3", "", "", 24 } },
    { "no EXIF", {}, {} },
  };
  // Each case runs in both containers, since the result must not depend on how the file wraps its
  // EXIF.
  for (const auto type : { Exiv2::ImageType::jpeg, Exiv2::ImageType::png })
    for (const auto &k : cases)
      {
        SCOPED_TRACE (std::string (k.what) + (type == Exiv2::ImageType::png ? " (PNG)" : " (JPEG)"));
        // A new directory for each pass, so no file of an earlier case can be read by mistake.
        TempDir dir;
        const std::string path = write_image (dir.path, type, k.tags);
        Query q;
        // An impossible value, so the cases that expect 0 pass only if the reader sets focal
        // itself and does not leave it alone when the tag is missing or 0/0.
        q.focal = -1;
        std::string why;
        // Must succeed for the file without EXIF too: missing tags give an empty query, not an
        // error.
        ASSERT_TRUE (prisel::cli::read_lens_query (path, q, &why)) << why;
        expect_query (q, k.want);
      }
}

// Covers two ways to fail: a file that exists but is no image despite its extension, and one that
// does not exist.
TEST (LensExif, UnreadableFileSaysWhy)
{
  TempDir dir;
  const fs::path text = dir.path / "notes.jpg";
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // reader opens it.
  std::ofstream (text) << "not an image\n";
  for (const fs::path &p : { text, dir.path / "missing.jpg" })
    {
      SCOPED_TRACE (p.string ());
      Query q;
      std::string why;
      EXPECT_FALSE (prisel::cli::read_lens_query (p.string (), q, &why));
      // rfind from position 0 can match only at the start, which makes this a test for the prefix;
      // the next check asks for a cause after it.
      EXPECT_EQ (why.rfind ("cannot read its metadata: ", 0), 0u) << why;
      EXPECT_GT (why.size (), std::string ("cannot read its metadata: ").size ());
      EXPECT_EQ (why.find ('\n'), std::string::npos) << why;
    }
}

// From the file's EXIF to lensfun's profile, and the names of what did not
// match when nothing does.
TEST (LensExif, FileToProfile)
{
  TempDir dir;
  // Carries no standard lens model, so the lookup depends on the name Exiv2 derives from the maker
  // notes.
  const std::string known = write_image (dir.path, Exiv2::ImageType::jpeg,
                                         { { "Exif.Image.Make", "Canon" },
                                           { "Exif.Image.Model", "Canon EOS 5D Mark III" },
                                           { "Exif.CanonCs.LensType", "237" },
                                           { "Exif.CanonCs.Lens", "105 24 1" },
                                           { "Exif.CanonCs.MaxAperture", "128" },
                                           { "Exif.Photo.FocalLength", "50/1" } });
  Query q;
  std::string why;
  ASSERT_TRUE (prisel::cli::read_lens_query (known, q, &why)) << why;
  // No database is passed, so the lens must come from the lensfun data installed on the system.
  const prisel::lens::Profile p = prisel::lens::lookup (q, 601, 401);
  ASSERT_TRUE (p.found) << p.reason;
  EXPECT_EQ (p.camera, "Canon EOS 5D Mark III");
  EXPECT_EQ (p.lens, "Canon EF 24-105mm f/4L IS USM");
  EXPECT_EQ (p.focal, 50);

  // Written as a PNG, so it stands beside the JPEG in the same directory.
  const std::string unknown = write_image (dir.path, Exiv2::ImageType::png,
                                           { { "Exif.Image.Make", "Canon" },
                                             { "Exif.Image.Model", "Canon EOS 5D Mark III" },
                                             { "Exif.Photo.LensModel", "Lensbaby Twist 60" },
                                             { "Exif.Photo.FocalLength", "60/1" } });
  // Reuses q, so the second read must replace the first lens and the focal length of 50, or the
  // lookup below would find the Canon lens again.
  ASSERT_TRUE (prisel::cli::read_lens_query (unknown, q, &why)) << why;
  const prisel::lens::Profile none = prisel::lens::lookup (q, 601, 401);
  EXPECT_FALSE (none.found);
  // The whole sentence is compared: the lens as the metadata spells it, and the camera with its
  // maker named once.
  EXPECT_EQ (none.reason,
             "lens \"Lensbaby Twist 60\" is not in lensfun's database for the Canon EOS 5D Mark III");
}

} // namespace
