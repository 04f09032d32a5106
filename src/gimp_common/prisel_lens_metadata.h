// SPDX-License-Identifier: GPL-3.0-or-later
/* What an image's metadata in GIMP (GimpMetadata, which is GExiv2's) says
 * about the camera, the lens and the focal length, for a lens-profile
 * lookup (prisel_lens.h), and the correction the profile gives. */
#ifndef PRISEL_LENS_METADATA_H
#define PRISEL_LENS_METADATA_H

#include <string>

#include <gexiv2/gexiv2.h>

#include "prisel_lens.h"

namespace prisel {

/* The camera's maker and model (Exif.Image.Make, Model), the lens's maker
 * (Exif.Photo.LensMake) and model (Exif.Photo.LensModel, else the lens name
 * that Exiv2 reads from the camera maker's notes) and the focal length in
 * millimetres (Exif.Photo.FocalLength, else Exif.Image.FocalLength), the
 * strings trimmed of spaces and NULs; what is missing stays empty or 0.
 * metadata may be NULL. */
lens::Query lens_query (GExiv2Metadata *metadata);

/* What the query names, one line each for the camera, the lens and the
 * focal length, for a message. */
std::string lens_query_text (const lens::Query &query);

/* The profile for a width x height drawable, set into `c` (every amount:
 * the lateral amounts, the shifts and the curve; its interpolation stays)
 * when found.  The profile says what matched, or why nothing did. */
lens::Profile lens_profile (const lens::Query &query, int width, int height,
                            PriselCorrection *c);

} // namespace prisel

#endif
