// SPDX-License-Identifier: GPL-3.0-or-later
// Exiv2 for prisel-cli and its tests: the one place where the interfaces of
// Exiv2 0.27 (Debian 12) and 0.28 (Debian 13) differ.  Everything else uses
// what both have.
#ifndef PRISEL_CLI_EXIV2_H
#define PRISEL_CLI_EXIV2_H

#include <cstddef>
#include <cstdint>

#include <exiv2/exiv2.hpp>

#if !EXIV2_TEST_VERSION(0, 27, 0) || EXIV2_TEST_VERSION(0, 29, 0)
#error "prisel-cli is written for Exiv2 0.27 and 0.28"
#endif

namespace prisel::cli::exiv2 {

#if EXIV2_TEST_VERSION(0, 28, 0)

// What Exiv2 throws.
using Error = Exiv2::Error;
using ErrorCode = Exiv2::ErrorCode;
inline constexpr ErrorCode kInvalidIccProfile = ErrorCode::kerInvalidIccProfile;
inline constexpr ErrorCode kErrorMessage = ErrorCode::kerErrorMessage;

inline const Exiv2::byte *
data (const Exiv2::DataBuf &b)
{
  return b.c_data ();
}

inline std::size_t
size (const Exiv2::DataBuf &b)
{
  return b.size ();
}

inline std::int64_t
to_int64 (const Exiv2::Exifdatum &d)
{
  return d.toInt64 ();
}

inline const Exiv2::DataBuf &
icc_profile (const Exiv2::Image &img)
{
  return img.iccProfile ();
}

// Lays out the metadata in `io` as a TIFF structure without pixels.
inline void
tiff_encode (Exiv2::BasicIo &io, Exiv2::ByteOrder order, Exiv2::ExifData &exif, const Exiv2::IptcData &iptc,
             Exiv2::XmpData &xmp)
{
  Exiv2::IptcData iptc_copy = iptc;
  Exiv2::TiffParser::encode (io, nullptr, 0, order, exif, iptc_copy, xmp);
}

// The EXIF as a TIFF structure of its own, as a JPEG's APP1 segment holds
// it (Exiv2 leaves out what does not fit there).  0.28 takes the tags by a
// reference it may change: it is given a copy, so that the caller's stay as
// they are, as with 0.27.
inline void
exif_encode (Exiv2::Blob &blob, Exiv2::ByteOrder order, const Exiv2::ExifData &exif)
{
  Exiv2::ExifData exif_copy = exif;
  Exiv2::ExifParser::encode (blob, order, exif_copy);
}

#else

using Error = Exiv2::AnyError;
using ErrorCode = Exiv2::ErrorCode;
inline constexpr ErrorCode kInvalidIccProfile = Exiv2::kerInvalidIccProfile;
inline constexpr ErrorCode kErrorMessage = Exiv2::kerErrorMessage;

inline const Exiv2::byte *
data (const Exiv2::DataBuf &b)
{
  return b.pData_;
}

inline std::size_t
size (const Exiv2::DataBuf &b)
{
  return b.size_ > 0 ? static_cast<std::size_t> (b.size_) : 0;
}

inline std::int64_t
to_int64 (const Exiv2::Exifdatum &d)
{
  return d.toLong ();
}

inline const Exiv2::DataBuf &
icc_profile (Exiv2::Image &img)
{
  return *img.iccProfile ();
}

inline void
tiff_encode (Exiv2::BasicIo &io, Exiv2::ByteOrder order, Exiv2::ExifData &exif, const Exiv2::IptcData &iptc,
             Exiv2::XmpData &xmp)
{
  Exiv2::TiffParser::encode (io, nullptr, 0, order, exif, iptc, xmp);
}

inline void
exif_encode (Exiv2::Blob &blob, Exiv2::ByteOrder order, const Exiv2::ExifData &exif)
{
  Exiv2::ExifParser::encode (blob, order, exif);
}

#endif

// The number of an Exiv2 error's code, for messages.
inline int
code_number (const Error &e)
{
  return static_cast<int> (e.code ());
}

} // namespace prisel::cli::exiv2

#endif
