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
settings_for (const Options &opts, const Pixels &in, int jpeg_h, int jpeg_v, int threads,
              const prisel::lens::Query *lens, Correction *params, std::string *why, std::string *warning)
{
  *params = opts.correction;
  if (opts.lens_profile)
    {
      const LensMatch m = match_lens (*lens, in.width, in.height);
      if (!m.found)
        {
          *why = m.why;
          return false;
        }
      *params = with_profile (opts.correction, m.profile);
      return true;
    }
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
  // What the image does not constrain is left uncorrected (0).
  std::string unmeasured;
  for (int a = 0; a < AMOUNT_COUNT; ++a)
    if (!e.amount_measured[a])
      unmeasured += std::string (unmeasured.empty () ? "" : ", ") + amount_name (a);
  if (!unmeasured.empty ())
    *warning += (warning->empty () ? "" : "; ") + std::string ("not measured, left at 0: ") + unmeasured
                + " (the image has no structure that shows them)";
  apply_estimate (e, params);
  return true;
}

} // namespace prisel::cli
