// Measures, from one RGB image, the lateral amounts and the x/y shifts of red
// and blue relative to green, in the correction's own terms: correcting the
// image with the returned amounts aligns red and blue with green.
#ifndef PRISEL_ESTIMATE_H
#define PRISEL_ESTIMATE_H

#include <limits>
#include <string>

#include "prisel_image.h"
#include "prisel_params.h"

namespace prisel {

struct EstimateOptions
{
  // Worker threads; 0 uses every core the machine reports.
  int threads = 0;
  // The estimate is reliable only when the predicted error (one standard
  // deviation) of the source position at every image corner, for both
  // channels, is at most this many pixels.
  double max_corner_sigma = 0.05;
};

struct EstimateResult
{
  // The six amounts, as in PriselParams.
  double blue = 0.0, red = 0.0;
  double x_blue = 0.0, x_red = 0.0;
  double y_blue = 0.0, y_red = 0.0;
  // 1 for a sharp, consistent fit; toward 0 as the predicted corner error
  // grows.  exp (-sigma / 0.03 px) of the larger of sigma_blue and sigma_red.
  double confidence = 0.0;
  bool reliable = false;

  // Diagnostics.
  // Predicted corner error, px (one standard deviation); infinite when it
  // cannot be told.
  double sigma_blue = std::numeric_limits<double>::infinity ();
  double sigma_red = std::numeric_limits<double>::infinity ();
  int tiles = 0;        // full-resolution tiles with sharp structure that
                        // green explains in both channels
  int samples = 0;      // full-resolution pixels in the final fit
  int levels = 0;       // pyramid levels fitted, full resolution included
  std::string reason;   // why the estimate is unreliable; empty when reliable
};

// Estimates the amounts of `img` (3 or 4 bytes a pixel; alpha is ignored).
// Any size is accepted: an image smaller than 64 x 64 gives zero amounts,
// confidence 0 and reliable false; one without enough sharp structure gives
// reliable false and a low confidence.  Safe to call from several threads at
// once; with the default thread count, one set of workers is kept for the
// process and reused by later calls.
EstimateResult prisel_estimate (const Image &img, const EstimateOptions &opt = {});
// The same on pixels held elsewhere.
EstimateResult prisel_estimate (const ImageView &img, const EstimateOptions &opt = {});

// Copies the six amounts into `params`, leaving its other fields as they are.
void prisel_estimate_apply (const EstimateResult &est, PriselParams *params);

// Source position (sx, sy) that the correction with `params` samples for
// channel 'r' or 'b' at destination pixel (x, y) of a W x H image.
void prisel_source_position (int W, int H, const PriselParams &params,
                             char channel, double x, double y, double *sx,
                             double *sy);

// The largest distance, over the four corner pixels and both channels,
// between the source positions sampled with `a` and with `b`.
double prisel_corner_error (int W, int H, const PriselParams &a,
                            const PriselParams &b);

} // namespace prisel

#endif
