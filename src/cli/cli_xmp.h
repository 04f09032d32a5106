// SPDX-License-Identifier: GPL-3.0-or-later
// XMP in JPEG files, whose segments hold 64 KB: a larger packet is split
// into a standard part, which names the rest by its MD5 digest
// (xmpNote:HasExtendedXMP), and an extended part in segments of its own,
// as part 3 of Adobe's XMP standard lays down.  Exiv2 reads and writes
// the standard part only; these join and split the two.
//
// Each function parses XMP with Exiv2, whose XMP toolkit must have been
// initialised with its lock (exiv2_init in cli_metadata.h, which reading a
// file does first).  Each returns false with the reason, a short phrase,
// in *why.
#ifndef PRISEL_CLI_XMP_H
#define PRISEL_CLI_XMP_H

#include <string>
#include <vector>

namespace Exiv2 {
class XmpData;
}

namespace prisel::cli {

// The signature of an extended XMP segment, its terminating zero included.
extern const char kExtendedXmpSignature[35];

// The digest that names an extended part: 32 upper-case hexadecimal digits.
std::string xmp_digest (const std::string &extended);

// The digest the standard packet gives for its extended part, or "".
std::string extended_xmp_name (const std::string &standard);

// The extended part `name` put together from the bodies (after the
// signature) of a JPEG's extended XMP segments: 32 digits of the name,
// the whole length and the offset of the piece (both 32-bit big-endian),
// the piece.  False when a piece is missing or the pieces disagree.
bool join_extended_xmp (const std::vector<std::string> &bodies, const std::string &name,
                        std::string *extended, std::string *why);

// One packet holding what the standard and the extended part hold, for a
// format that takes a packet of any size.
bool merge_extended_xmp (const std::string &standard, const std::string &extended, std::string *merged,
                         std::string *why);

// A packet split for JPEG: the standard part (at most max_standard bytes),
// and when it does not all fit, the extended part in segment bodies of at
// most max_body bytes.
// `parsed`, when given, is the packet as Exiv2 has already parsed it.
bool split_xmp_for_jpeg (const std::string &packet, std::size_t max_standard, std::size_t max_body,
                         std::string *standard, std::vector<std::string> *extended_bodies,
                         std::string *why, const Exiv2::XmpData *parsed = nullptr);

// The segment bodies of an extended part named `name`.
std::vector<std::string> extended_xmp_bodies (const std::string &extended, const std::string &name,
                                              std::size_t max_body);

} // namespace prisel::cli

#endif
