// SPDX-License-Identifier: GPL-3.0-or-later
// The record of what an output carries, for the code that fills and reads
// it: the decoder's findings beside Exiv2's EXIF, IPTC and XMP.
#ifndef PRISEL_CLI_CARRIED_H
#define PRISEL_CLI_CARRIED_H

#include <exception>
#include <string>
#include <vector>

#include "cli_codecs.h"
#include "cli_exiv2.h"
#include "cli_format.h"
#include "cli_metadata.h"

namespace prisel::cli {

struct Carried
{
  Format format = Format::png; // the input's
  FileInfo info;               // what its decoder found
  PlainTags plain;             // the decoder's, overridden by the EXIF's
  std::vector<unsigned char> icc; // Exiv2's, else the decoder's
  // EXIF without the tags that describe the input's own pixel layout.
  Exiv2::ExifData exif;
  Exiv2::IptcData iptc;
  std::string xmp_packet;
  Exiv2::XmpData xmp_parsed; // the packet as Exiv2 parsed it, if it could
  // A JPEG's extended XMP, put together, and the name the packet gives it.
  std::string xmp_extended, xmp_extended_name;
  std::vector<std::string> invalid; // tags left out for their values, as "Name (why)", told on reading
};

// Whether `d` is an IFD0 tag that each format also keeps in a field of its
// own (PlainTags), written by the encoders themselves.
bool is_plain_tag (const Exiv2::Exifdatum &d);

// What an Exiv2 error says, never empty.
std::string exiv2_reason (const std::exception &e);

} // namespace prisel::cli

#endif
