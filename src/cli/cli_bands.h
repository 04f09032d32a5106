// SPDX-License-Identifier: GPL-3.0-or-later
// The correction of one image split into horizontal bands on threads.
#ifndef PRISEL_CLI_BANDS_H
#define PRISEL_CLI_BANDS_H

#include <memory>

#include "cli_pixels.h"
#include "cli_rows.h"

namespace prisel::cli {

// Corrects x1 <= x < x2, y1 <= y < y2 of `in` into `out` (same size and bpp)
// as `bands` horizontal bands, each its own prisel_region call on its own
// thread (the caller's included) over the whole of `in`, so that centre and
// clamping are the whole image's.  The bytes are those of one pass.  Pixels
// of `out` outside the rectangle are not touched.  pass and preview as
// prisel_region's.
void correct_in_bands (ConstView in, View out, const Correction &correction,
                       int x1, int x2, int y1, int y2, Pass pass,
                       const PreviewOptions &preview, int bands);

// How many bands are worth running on `threads` threads for `rows` rows.
int bands_for (int threads, int rows);

// The corrected image as rows for an encoder: x1 <= x < x2, y1 <= y < y2 of
// `in` corrected (pass and preview as prisel_region's), the rest copied.  Any run of
// rows has the bytes of the one pass over the whole image.
// With `decoding`, the rows are still being decoded: each is taken once
// it is there, and the decoder is waited for before the pixels go.
class CorrectedRows : public OutputRows
{
public:
  CorrectedRows (Pixels &&in, const Correction &correction, int x1, int x2, int y1, int y2, Pass pass,
                 const PreviewOptions &preview, std::shared_ptr<Decoding> decoding = nullptr);
  ~CorrectedRows () override { release (); }
  void make (int y, int n, std::uint8_t *dst, int threads) const override;
  void release () override
  {
    if (decoding_)
      decoding_->finish (nullptr);
    in_.reset ();
  }

private:
  std::shared_ptr<Decoding> decoding_;
  Pixels in_;
  Correction correction_;
  int x1_, x2_, y1_, y2_;
  Pass pass_;
  PreviewOptions preview_;
};

// The rows of another OutputRows in another depth, converted as
// convert_samples does.
class ConvertedRows : public OutputRows
{
public:
  ConvertedRows (OutputRows &from, Depth to) : OutputRows (from.width, from.height, from.bpp, to), from_ (from) {}
  void make (int y, int n, std::uint8_t *dst, int threads) const override;
  void release () override { from_.release (); }

private:
  OutputRows &from_;
};

} // namespace prisel::cli

#endif
