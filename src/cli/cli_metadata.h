// SPDX-License-Identifier: GPL-3.0-or-later
// The metadata an output carries from its input: EXIF, IPTC and XMP read
// with Exiv2 beside what the decoder found in the format's own fields (the
// ICC profile, a PNG's chunks, a TIFF's tags), tags whose values cannot be
// right left out, and all of it laid out for the output's encoder, which
// writes every tag in the pass that writes the pixels.  What cannot be
// carried is told in a warning.  The record itself is in cli_carried.h.
#ifndef PRISEL_CLI_METADATA_H
#define PRISEL_CLI_METADATA_H

#include <string>
#include <vector>

#include "cli_codecs.h"
#include "cli_format.h"

namespace prisel::cli {

// What an output keeps of its input besides the pixels.
struct Carried;

// Exiv2 quiet, and its XMP toolkit, shared by all threads, set up once
// with a lock.  Reading a file's metadata does it first.
void exiv2_init ();

// Reads what Exiv2 finds in `path` into `c`, whose format and decoder's
// record are set.  A format Exiv2 does not know carries nothing; metadata
// it cannot parse fails the file, with the reason in *why.
bool read_metadata (const std::string &path, Carried &c, std::string *why);

// What the output carries once the file is read: a JPEG's extended XMP
// put together, the ICC profile (Exiv2's, else the decoder's), the tags
// whose values cannot be right left out, the plain tags (the EXIF's over
// the decoder's).  What is wrong is told in *warnings.
void carry_metadata (Carried &c, std::vector<std::string> *warnings);

// What a later page of a TIFF carries: its own tags, its way of storing,
// and what was wrong with it though it could be read.
struct PageMeta
{
  std::vector<unsigned char> icc;
  PlainTags plain;
  std::string xmp;
  int compression = 0;
  int extra = TIFF_EXTRA_UNASSOCIATED;
  PageTags page;
  std::vector<std::string> warnings;
};

// What a later page carries, from what its decoder found.
PageMeta page_meta (const FileInfo &fi);

// The encoder's metadata of such a page.
void page_metadata (const PageMeta &page, EncodeMeta &m);

// The metadata the encoder of `out` writes with the pixels of an image of
// `bpp` samples a pixel, every tag in the same pass.  What cannot be
// carried is told in `warnings`; false with *why when Exiv2 cannot lay it
// out.
bool metadata_for_encoder (const Carried &c, Format out, int bpp, EncodeMeta &m, std::vector<std::string> *warnings,
                           std::string *why);

} // namespace prisel::cli

#endif
