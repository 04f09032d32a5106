// SPDX-License-Identifier: GPL-3.0-or-later
// What a file's EXIF says about the camera, the lens and the focal length,
// for a lens-profile lookup (prisel_lens.h).
#ifndef PRISEL_CLI_LENS_H
#define PRISEL_CLI_LENS_H

#include <string>
#include <thread>

#include "prisel_lens.h"

namespace Exiv2 {
class ExifData;
}

namespace prisel::cli {

// The camera's maker and model (Exif.Image.Make, Model), the lens's maker
// (Exif.Photo.LensMake) and model (Exif.Photo.LensModel, else the name Exiv2
// reads from the camera maker's own notes) and the focal length in
// millimetres (Exif.Photo.FocalLength, else Exif.Image.FocalLength), the
// strings trimmed of spaces and NULs; what is missing stays empty or 0.
prisel::lens::Query lens_query (const Exiv2::ExifData &exif);

// The same from the file at `path`.  A file without EXIF gives an empty
// query; false, with the reason in `why`, when Exiv2 cannot read the file.
bool read_lens_query (const std::string &path, prisel::lens::Query &query, std::string *why);

// Whether this prisel-cli has lensfun's profiles (--lens-profile).
bool lens_profiles_built ();

// lensfun's profile of the lens that `query` names, for a width x height
// image, from lensfun's database (loaded once, shared by every thread).
// When nothing matches, found is false and why is one line naming the
// camera, the lens and the focal length found and the reason.
struct LensMatch
{
  bool found = false;
  prisel::lens::Profile profile;
  std::string why;
};
LensMatch match_lens (const prisel::lens::Query &query, int width, int height);

// Starts loading lensfun's database on a thread of its own, so that it
// loads while the first files are read; match_lens waits for it.  Joined
// when the returned object goes.
class LensPreload
{
public:
  LensPreload ();
  ~LensPreload ();
  LensPreload (const LensPreload &) = delete;
  LensPreload &operator= (const LensPreload &) = delete;

private:
  std::thread thread_;
};

// c with the profile's amounts, its interpolation kept.
Correction with_profile (Correction c, const prisel::lens::Profile &p);

} // namespace prisel::cli

#endif
