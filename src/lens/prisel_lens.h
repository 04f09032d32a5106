// SPDX-License-Identifier: GPL-3.0-or-later
// Lens profiles: lensfun's calibration of a lens's lateral chromatic
// aberration (TCA), looked up by camera, lens and focal length, converted to
// Prisel's correction model (the engine's, curve included) for an image of a
// given size.  lensfun's headers stay inside the library.
#ifndef PRISEL_LENS_H
#define PRISEL_LENS_H

#include <cctype>
#include <memory>
#include <string>

#include "prisel/correction.h"

namespace prisel::lens {

// What a photograph's metadata says about how it was taken.  Strings as the
// EXIF gives them (lensfun's database is written against those); an empty
// lens model finds a camera's fixed lens only.  focal: in millimetres, the
// real focal length (not the 35 mm equivalent); 0 when unknown.
struct Query
{
  std::string camera_maker;
  std::string camera_model;
  std::string lens_maker;
  std::string lens_model;
  double focal = 0.0;
};

// The converted profile, or the reason there is none.
struct Profile
{
  bool found = false;
  // One line, when not found: what was missing or did not match.
  std::string reason;
  // The names lensfun matched ("Sony ILCE-7M3", "Sony FE 24-105mm f/4 G
  // OSS"); the camera's also when only the lens failed.
  std::string camera;
  std::string lens;
  std::string model;   // lensfun's TCA model: "linear" or "poly3"
  double focal = 0.0;  // the focal length the calibration was taken for
  double crop = 0.0;   // the camera's crop factor, as lensfun has it
  ChannelAmounts red;
  ChannelAmounts blue;
  // At most this far, in pixels, do the channels' source positions lie from
  // lensfun's own mapping anywhere in the image: 0 when lensfun's centre is
  // Prisel's (odd sizes), else from the curve about a centre half a pixel
  // away (even sizes; see the conversion).  Never more than kMaxDeviation.
  double deviation = 0.0;
};

// A profile whose conversion would be further than this (pixels) from
// lensfun's mapping is refused.
inline constexpr double kMaxDeviation = 0.05;

// A loaded lensfun database; lookups from any number of threads.
class Database
{
public:
  // lensfun's own: its system folder, its updates and the user's folder.
  static const Database &system ();
  // From lensfun XML data (for tests and private profiles); an empty
  // database when the data does not parse (see ok ()).
  explicit Database (const std::string &xml);
  ~Database ();
  Database (const Database &) = delete;
  Database &operator= (const Database &) = delete;

  bool ok () const;

  struct Impl;

private:
  Database ();
  std::unique_ptr<Impl> impl_;
  friend Profile lookup (const Query &, int, int, const Database *);
};

// A metadata text without the blanks and NULs around it, as the lookup
// wants the names.
inline std::string
trimmed_tag (const std::string &s)
{
  auto blank = [] (char c) { return c == '\0' || std::isspace (static_cast<unsigned char> (c)); };
  std::size_t a = 0, b = s.size ();
  while (a < b && blank (s[a]))
    a++;
  while (b > a && blank (s[b - 1]))
    b--;
  return s.substr (a, b - a);
}

// Whether a lens name read from a maker note names the lens, rather than
// only its number (printed as "(123)", "Unknown ..." or "n/a").
inline bool
names_a_lens (const std::string &name)
{
  bool letter = false;
  for (char c : name)
    letter = letter || std::isalpha (static_cast<unsigned char> (c));
  std::string lower = name;
  for (char &c : lower)
    c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
  return letter && name[0] != '(' && lower.rfind ("unknown", 0) != 0 && lower != "n/a";
}

// Looks the camera and lens up as lensfun does (the camera by maker and
// model, then its lens, lensfun's first match, the camera's mount and crop
// factor counted), interpolates the TCA calibration to the focal length as
// lensfun does, and converts it for a width x height image.  db: the
// system database when null.
Profile lookup (const Query &query, int width, int height, const Database *db = nullptr);

} // namespace prisel::lens

#endif
