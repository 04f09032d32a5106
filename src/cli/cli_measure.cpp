// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_measure.h"

namespace prisel::cli {

EstimateResult
estimate_of (const Pixels &image, int jpeg_h, int jpeg_v, int threads)
{
  // The estimator measures 8-bit samples.
  Pixels narrowed;
  if (image.depth != Depth::u8)
    narrowed = converted_pixels (image, Depth::u8);
  const Pixels &img = image.depth != Depth::u8 ? narrowed : image;
  EstimateOptions eo;
  eo.threads = threads;
  // A JPEG's header tells how its colour was stored (chroma at one sample
  // per luma block); other files are tested on their pixels.
  if (jpeg_h == 1 && jpeg_v == 1)
    eo.chroma = Chroma::full;
  else if (jpeg_h == 2 && jpeg_v == 2)
    eo.chroma = Chroma::half_xy;
  else if (jpeg_h == 2 && jpeg_v == 1)
    eo.chroma = Chroma::half_x;
  else if (jpeg_h == 1 && jpeg_v == 2)
    eo.chroma = Chroma::half_y;
  return prisel::estimate (ImageView<const std::uint8_t> (img.data (), img.width, img.height, img.bpp), eo);
}

bool
settings_for (const Options &opts, const Pixels &in, int jpeg_h, int jpeg_v, int threads, Correction *params,
              std::string *why, std::string *warning)
{
  *params = opts.correction;
  if (opts.action != Action::auto_correct)
    return true;
  const EstimateResult e = estimate_of (in, jpeg_h, jpeg_v, threads);
  if (!e.measured || (!e.reliable && !opts.auto_anyway))
    {
      *why = "skipped: its fringes cannot be measured reliably (" + e.reason + ")";
      return false;
    }
  if (!e.reliable)
    *warning = "corrected with an uncertain estimate (" + e.reason + ")";
  apply_estimate (e, params);
  return true;
}

} // namespace prisel::cli
