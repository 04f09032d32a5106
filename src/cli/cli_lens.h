// SPDX-License-Identifier: GPL-3.0-or-later
// What a file's EXIF says about the camera, the lens and the focal length,
// for a lens-profile lookup (prisel_lens.h).
#ifndef PRISEL_CLI_LENS_H
#define PRISEL_CLI_LENS_H

#include <string>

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

} // namespace prisel::cli

#endif
