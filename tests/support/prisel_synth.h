// SPDX-License-Identifier: GPL-3.0-or-later
// Images with known fringes, for the estimator's tests and benchmark: charts
// rendered analytically at the aberrated positions, and injection of an
// aberration into any image with a quintic B-spline resampler (exact for
// smooth images).  Neither uses the correction engine.
//
// An aberration is given as the amounts that correct it: the observed channel
// at pixel q is the true one at centre + (q - centre + t) / s, the inverse of
// the correction's sampling map, so correcting with the same amounts aligns
// red and blue with green again.
#ifndef PRISEL_SYNTH_H
#define PRISEL_SYNTH_H

#include "prisel/correction.h"
#include "prisel/image.h"

namespace prisel {
namespace synth {

struct ChartOptions
{
  unsigned seed = 1;
  double cell = 40.0;      // spacing of the shapes, px
  double blur = 0.8;       // Gaussian optical blur, sd in px
  bool colourful = false;  // each shape its own colour; else grey shapes
  double noise = 0.0;      // Gaussian noise, sd in levels
  int quadrature = 3;      // Gauss-Legendre points per axis over each pixel
  double fill = 1.0;       // fraction of cells holding a shape
  bool stripes = false;    // gratings only: straight, one-dimensional structure
  // Fine colour texture over everything, as grass or foliage: gratings of
  // 0.28 to 0.4 cycles a pixel, finer than colour stored at half resolution
  // keeps, with amplitudes up to this many levels, each its own in every
  // channel.
  double texture = 0.0;
  // Grey charts: channel c = offset[c] + gain[c] * luminance (0..1).
  double gain[3] = { 150.0, 190.0, 120.0 };
  double offset[3] = { 50.0, 30.0, 70.0 };
};

// A chart of discs, rings, bars and rotated rectangles on a jittered grid
// (or, with `stripes`, of sine gratings of random direction faded out at the
// edges of their cells),
// with red and blue carrying the aberration `ab` (see above).
Image render_chart (int W, int H, const Correction &ab,
                    const ChartOptions &opt = {}, int threads = 0);

// `img` with its red and blue resampled to carry the aberration `ab`
// (quintic B-spline interpolation, double precision, mirrored at the
// edges); green and alpha kept.
Image inject (const Image &img, const Correction &ab, int threads = 0);

// `img` with red and blue carrying `ab` and, on top, a fringe that grows
// with the square of the radius: a point at p, r from the centre, shows in
// channel c where the correction with `ab` would sample it, moved outward by
// extra[c] (r / R)^2 px, R half the longer side (extra[1] is unused).
// Resampled with a two-dimensional quintic B-spline; green and alpha kept.
Image inject_radial (const Image &img, const Correction &ab, const double extra[3],
                     int threads = 0);

// Where the exact correction of inject_radial (img, ab, extra) samples
// channel 'r' or 'b' for destination pixel (x, y) of a W x H image.
void radial_source (int W, int H, const Correction &ab, const double extra[3], char channel,
                    double x, double y, double *sx, double *sy);

// The amounts that correct inject (x, inj) when `own` corrects x: the two
// sampling maps composed.  Other fields from `own`.
Correction compose (int W, int H, const Correction &inj,
                      const Correction &own);

// `img` as a JPEG decoder gives it back after storing its colour at half
// resolution (fx, fy: 2 to halve across, down), without the JPEG's
// quantisation: full-range YCbCr, chroma averaged over 2 x 2 blocks from
// the top-left pixel, upsampled by libjpeg's triangle filter (3/4 of the
// nearer sample, 1/4 of the other), back to RGB, rounded.
Image subsample_chroma (const Image &img, int fx, int fy);

// Separable Gaussian blur of every colour channel.
Image blur (const Image &img, double sigma, int threads = 0);

// Gaussian noise of sd `sd` levels added to each colour byte.
void add_noise (Image &img, double sd, unsigned seed);

} // namespace synth
} // namespace prisel

#endif
