// SPDX-License-Identifier: GPL-3.0-or-later
// Measures, from one RGB image, the lateral amounts and the x/y shifts of red
// and blue relative to green, in the correction's own terms: correcting the
// image with the returned amounts aligns red and blue with green.
#ifndef PRISEL_ESTIMATE_H
#define PRISEL_ESTIMATE_H

#include <limits>
#include <string>

#include "prisel/correction.h"
#include "prisel/image.h"

namespace prisel {

// How the image's colour was stored.  Most camera JPEGs keep it at half
// resolution (4:2:0): the decoded red and blue then carry green's fine
// detail, and the correction that removes the most fringe from the decoded
// pixels is not the lens's own.
enum class Chroma
{
  unknown, // not told: the estimator tests the pixels
  full,    // every pixel its own colour (4:4:4, PNG, TIFF, raw developments)
  half_x,  // half resolution across (4:2:2)
  half_xy, // half resolution both ways (4:2:0)
  half_y,  // half resolution down (4:4:0)
};

// "4:4:4", "4:2:2", "4:2:0", "4:4:0" or "unknown".
const char *chroma_name (Chroma c);

struct EstimateOptions
{
  // Worker threads; 0 uses every core the machine reports.
  int threads = 0;
  // Also required for a reliable estimate when set: the larger of
  // sigma_blue and sigma_red at most this many pixels.  (The verdict rests
  // on max_uncertainty.)
  double max_corner_sigma = std::numeric_limits<double>::infinity ();
  // The estimate is reliable only when its uncertainty (the predicted
  // corner error, below) is at most this many pixels.
  double max_uncertainty = 0.1;
  // How the colour was stored, when the caller knows (a JPEG's header);
  // unknown: tested on the pixels, which finds it unless the image was
  // scaled since it was decoded.
  Chroma chroma = Chroma::unknown;
};

struct EstimateResult
{
  // The amounts, one of each name of PRISEL_LINEAR_AMOUNTS.
  double blue = 0.0, red = 0.0;
  double x_blue = 0.0, x_red = 0.0;
  double y_blue = 0.0, y_red = 0.0;
  // 1 for a sharp, consistent fit; toward 0 as the predicted corner error
  // grows: exp (-uncertainty / 0.1 px).
  double confidence = 0.0;
  // The uncertainty is at most EstimateOptions::max_uncertainty.
  bool reliable = false;
  // The predicted corner error, px: the largest distance, over the four
  // corners and both channels, between the source positions that the
  // estimate and the best setting sample.  Calibrated over bench/estimate:
  // the measured error is within twice this in 90% of the reliable cases.
  // Infinite when nothing could be measured.
  double uncertainty = std::numeric_limits<double>::infinity ();
  // The amounts come from the image, reliable or not.  False when nothing
  // at all could be measured (a flat, smooth or tiny image, or channels
  // without common edges): the amounts are then 0.
  bool measured = false;
  // How the colour was taken to be stored.  When subsampled, the amounts
  // are those that remove the most fringe from the decoded pixels.
  Chroma chroma = Chroma::unknown;
  // How far, px at the corners, the fringes depart from growing in
  // proportion to the distance from the centre (what a lateral amount
  // follows); `nonlinear` when that is both clear and visible.  The amounts
  // stay the best single setting.
  double nonlinearity = 0.0;
  bool nonlinear = false;
  // Subsampled colour only: how many times the fringe (RMS) that the
  // setting fitted over the whole image leaves on its strongest outer edges
  // exceeds that left by a setting fitted to those edges alone (the larger
  // of red and blue; 1 when not tested).  Past 1.08 a channel takes the
  // edges' setting, and edge_fit is set: fine texture whose colour the
  // file lost made most of the image.
  double edge_ratio = 1.0;
  bool edge_fit = false;

  // Diagnostics.
  // Predicted corner error, px (one standard deviation); infinite when it
  // cannot be told.
  double sigma_blue = std::numeric_limits<double>::infinity ();
  double sigma_red = std::numeric_limits<double>::infinity ();
  int tiles = 0;        // full-resolution tiles with sharp structure that
                        // green explains in both channels
  int samples = 0;      // full-resolution pixels in the final fit
  int levels = 0;       // pyramid levels fitted, full resolution included
  std::string reason;   // why the estimate is unreliable, for the user;
                        // empty when reliable
  std::string note;     // what the user should know even when reliable
                        // (non-linear fringes, subsampled colour); or empty
};

// Estimates the amounts of `img` (3 or 4 bytes a pixel; alpha is ignored).
// Any size is accepted: an image smaller than 64 x 64 gives zero amounts,
// confidence 0, measured and reliable false; one without enough sharp
// structure gives measured and reliable false and a low confidence.  Safe to call from several threads at
// once; with the default thread count, one set of workers is kept for the
// process and reused by later calls.
EstimateResult estimate (const Image &img, const EstimateOptions &opt = {});
// The same on pixels held elsewhere.
EstimateResult estimate (ImageView<const std::uint8_t> img, const EstimateOptions &opt = {});

// Copies the six amounts into `c`, leaving its interpolation as it is.
void apply_estimate (const EstimateResult &est, Correction *c);

// The largest distance, over the four corner pixels and both channels,
// between the source positions (prisel/geometry.h) sampled with `a` and
// with `b`.
double corner_error (int W, int H, const Correction &a, const Correction &b);

} // namespace prisel

#endif
