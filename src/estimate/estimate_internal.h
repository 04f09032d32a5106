// SPDX-License-Identifier: GPL-3.0-or-later
// What the estimator's stages share: the tile and level types, the cubic
// sampling weights, the geometry of the fitted parameters and small solves.
// Each stage has its own file:
//   estimate_levels.cpp   reduced levels and the choice of tiles
//   estimate_chroma.cpp   the test for subsampled chroma
//   estimate_match.cpp    block match at the coarsest level, for the start
//   estimate_fit.cpp      the Gauss-Newton fit over tiles
//   estimate_edges.cpp    subsampled colour: the strongest outer edges
//   estimate_verdict.cpp  uncertainty, model misfit and the verdict
//   estimate_pool.cpp     worker threads
#ifndef PRISEL_ESTIMATE_INTERNAL_H
#define PRISEL_ESTIMATE_INTERNAL_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "estimate_pool.h"
#include "prisel/geometry.h"
#include "prisel/image.h"
#include "prisel_estimate.h"

namespace prisel {
namespace est {

// The estimator's input: 8-bit RGB or RGBA pixels.
using Input = ImageView<const std::uint8_t>;

constexpr int TILE = 16;
constexpr int TILE_PIXELS = TILE * TILE;
constexpr int REGIONS = 6;             // region grid for the tile quota
constexpr int FULL_TILE_BUDGET = 512;  // full-resolution tiles fitted
constexpr int COARSE_TILE_BUDGET = 128;
constexpr int MIN_TILE_SAMPLES = 32;
constexpr int MIN_SHARP_TILES = 12;
constexpr double SHARP_GRADIENT = 6.0; // levels a pixel, central difference
constexpr double SHARP_SLOPE = 0.12;   // of the tile's range, a pixel
constexpr double CAUCHY_C = 2.385;
constexpr double SIGMA_FLOOR = 0.5;    // residual scale floor, 8-bit levels

// ---------------------------------------------------------------- levels

struct Plane
{
  int w = 0, h = 0;
  std::vector<float> px;
  float at (int x, int y) const { return px[static_cast<std::size_t> (y) * w + x]; }
};

// A box-filtered level: pixel (i, j) averages full-resolution pixels
// f*i .. f*i + f - 1 and f*j .. f*j + f - 1, so its centre sits at
// f * (i + 0.5) - 0.5 in full-resolution coordinates.
struct Level
{
  int f = 1;
  int w = 0, h = 0;
  Plane ch[3]; // red, green, blue
};

// Pixel (i, j) of the first level: the mean of f columns by `rows_read`
// rows (the middle ones when fewer than f), so that a large image is read
// only in part.
Level reduce_image (const Input &img, int f, int rows_read, Pool &pool);
Level halve (const Level &in, Pool &pool);

// ---------------------------------------------------------------- tiles

struct TileRef
{
  int x0, y0;   // top-left pixel at its level
  double score; // edge energy, for ranking
};

// Edge statistics of green over a tile.
struct TileStats
{
  double energy = 0.0; // sum of squared central-difference gradients
  double max_grad = 0.0;
  double range = 0.0;  // largest minus smallest green
};

// Picks at most `budget` tiles: an equal quota per region first, then the
// best of the rest (ties to the earlier tile).  The result keeps the order of
// `cand`.
std::vector<TileRef> pick_tiles (const std::vector<TileRef> &cand, int w, int h, int budget);

// Tiles of a reduced level with some edge, at least 2 pixels from the border.
std::vector<TileRef> level_candidates (const Level &L, Pool &pool, double min_grad);

// Full-resolution tiles: in each region, the best by their edge energy at
// the finest reduced level; among those, the best measured at full
// resolution that are sharp, by the region quota again.  *sharp_tiles: how
// many sharp tiles there were to choose from.
std::vector<TileRef> full_tiles (const Input &img, const Level &fine, Pool &pool, int budget,
                                 int *sharp_tiles);

// ---------------------------------------------------------------- sampling

// One channel as taps: base[(y - y0) * stride + (x - x0) * step] for
// x0 <= x < x0 + w, y0 <= y < y0 + h.
template <class T> struct View
{
  const T *base;
  std::ptrdiff_t stride;
  int step;
  int w, h;
  int x0 = 0, y0 = 0;
};

inline View<std::uint8_t>
view_of (const Input &img, int c)
{
  return { img.data + c, static_cast<std::ptrdiff_t> (img.stride ()), img.bpp, img.width,
           img.height, 0, 0 };
}

inline View<float>
view_of (const Plane &p)
{
  return { p.px.data (), p.w, 1, p.w, p.h, 0, 0 };
}

// Six-tap cubic convolution of fourth order (Keys): weights of taps
// i - 2 .. i + 3 for a position i + a, 0 <= a < 1, and their derivatives
// in a.  Catmull-Rom's four taps leave a phase-dependent bias of a few
// hundredths of a pixel on sharp edges, which does not average out when the
// amounts are small.  Each tap lies in a fixed piece of the kernel:
//   |x| <= 1: 4/3 x^3 - 7/3 x^2 + 1
//   |x| <= 2: -7/12 x^3 + 3 x^2 - 59/12 x + 5/2
//   |x| <  3: 1/12 x^3 - 2/3 x^2 + 7/4 x - 3/2
constexpr int TAPS = 6;

inline double k1 (double x) { return (4.0 / 3.0 * x - 7.0 / 3.0) * x * x + 1.0; }
inline double k2 (double x) { return ((-7.0 / 12.0 * x + 3.0) * x - 59.0 / 12.0) * x + 2.5; }
inline double k3 (double x) { return ((1.0 / 12.0 * x - 2.0 / 3.0) * x + 1.75) * x - 1.5; }
inline double d1 (double x) { return (4.0 * x - 14.0 / 3.0) * x; }
inline double d2 (double x) { return (-1.75 * x + 6.0) * x - 59.0 / 12.0; }
inline double d3 (double x) { return (0.25 * x - 4.0 / 3.0) * x + 1.75; }

template <bool SLOPE>
inline void
interp_weights (double a, double w[TAPS], double d[TAPS])
{
  w[0] = k3 (a + 2.0);
  w[1] = k2 (a + 1.0);
  w[2] = k1 (a);
  w[3] = k1 (1.0 - a);
  w[4] = k2 (2.0 - a);
  w[5] = k3 (3.0 - a);
  if (!SLOPE)
    return;
  d[0] = d3 (a + 2.0);
  d[1] = d2 (a + 1.0);
  d[2] = d1 (a);
  d[3] = -d1 (1.0 - a);
  d[4] = -d2 (2.0 - a);
  d[5] = -d3 (3.0 - a);
}

// ---------------------------------------------------------------- geometry

// Parameters of one channel: theta = (k * R, tx, ty), with s = 1 + k and
// R = m / 2, so that all three are pixels at the edge of the longer side.
using Theta = std::array<double, 3>;

// The image's size, longer side, centre and R (half the longer side): the
// correction's own.
using Frame = prisel::Frame;

// d source position / d theta at full-resolution point (X, Y): row x, row y.
inline void
position_jacobian (const Frame &fr, double X, double Y, double jx[3], double jy[3])
{
  jx[0] = (X - fr.cx) / fr.R;
  jx[1] = -1.0;
  jx[2] = 0.0;
  jy[0] = (Y - fr.cy) / fr.R;
  jy[1] = 0.0;
  jy[2] = -1.0;
}

// Small dense solves: Gaussian elimination with partial pivoting and a
// relative ridge, so a direction without information fails (or stays put)
// instead of taking a huge step.  N is at most 6.
bool solve (int n, const double *A, const double *b, double *x);
bool solve3 (const double A[3][3], const double b[3], double x[3]);
bool invert3 (const double A[3][3], double inv[3][3]);

// Largest corner standard deviation (px) of the source position under the
// covariance C of theta.
double corner_sigma (const Frame &fr, const double C[3][3]);
// Largest corner displacement (px) of a parameter step.
double corner_step (const Frame &fr, const double d[3]);

// ---------------------------------------------------------------- start

// Per tile and channel (red, blue) of the coarsest level: the displacement
// that best correlates the channel with green within +-r level pixels; then
// a robust fit of the parameters to those displacements.
void start_by_block_match (const Frame &fr, const Level &L, const std::vector<TileRef> &tiles,
                           int r, Pool &pool, Theta th[2]);

// ---------------------------------------------------------------- chroma

// How the chroma of the image was stored, as the test or the caller found it:
// factors fx, fy (1 or 2) of the chroma grid against the pixels, and the
// phase of its 2 x 2 blocks.
struct ChromaGrid
{
  int fx = 1, fy = 1;
  int px = 0, py = 0;
  bool subsampled () const { return fx > 1 || fy > 1; }
};

// The test on the pixels: a chroma plane that was upsampled from half
// resolution has a vanishing third difference at every other pixel.
ChromaGrid detect_chroma (const Input &img, Pool &pool);

// ---------------------------------------------------------------- fit

// The global parameters of a channel's fit: theta, and with the tone term
// (see fit_level) its coefficient kappa, index TONE_PAR.
constexpr int NPAR = 4;
constexpr int TONE_PAR = 3;
// The offset under green of the tone term's power, levels; and the
// weak prior on kappa (its standard deviation), which keeps the fit
// defined where every edge has the same polarity.
constexpr double TONE_G0 = 0.5;
constexpr double TONE_PRIOR = 1.0;

// A tile's linearised equations at the result (gain and offset
// eliminated), for the uncertainty and the model checks.  Without the tone
// term (np 3) the rows and columns of TONE_PAR are 0.
struct TileEquations
{
  double Hr[NPAR][NPAR]; // normal matrix of the step
  double br[NPAR];       // its right-hand side (the score)
  double A[NPAR][NPAR];  // sensitivity: the model's gradient against the
                         // channel's (during the iterations, the normal
                         // matrix stands in)
  double sr2 = 0;  // sum of squared residuals
  int n = 0;       // samples
  int np = 3;      // parameters: 3, or 4 with the tone term
  double X = 0, Y = 0; // tile centre, full resolution
};

// The tone prior's weight in the normal matrix of these tiles (0 without
// the tone term): the residual variance over TONE_PRIOR^2.
double tone_prior (const std::vector<TileEquations> &tiles);

struct FitOut
{
  Theta th{ 0.0, 0.0, 0.0 };
  bool tone = false;  // the fit had the tone term
  double kappa = 0.0; // its coefficient
  int used_tiles = 0;
  int matched_tiles = 0;   // tiles where green explains half the channel or more
  int iterations = 0;
  bool converged = false;  // the last step was small against the uncertainty
  double last_step = std::numeric_limits<double>::infinity (); // px at the corners
  double sigma = std::numeric_limits<double>::infinity ();     // predicted corner sd, px
  std::vector<TileEquations> tiles; // at the result, with want_sigma
};

// Gauss-Newton with per-tile gain and offset and Cauchy weights, on red and
// blue at once against green (views of a level of factor f) over the pixels
// of `tiles`, from `start`.  With want_sigma, also the corner uncertainty
// and each tile's equations at the result.  With min_g2 > 0, only the
// pixels where green's gradient (levels a pixel) has a squared length of at
// least min_g2 count.  The stopping rule takes the corners' predicted
// deviation as at least sigma_floor px.  With `tone`, the model of the
// channel also has a tone curve against green common to all tiles (one
// coefficient, kappa; see tile_pass in estimate_fit.cpp): a tone difference
// between the channels moves soft edges toward their light or dark side,
// which edges of both polarities tell from a fringe.
template <class T>
void fit_level (const Frame &fr, const View<T> c[2], const View<T> &g, int f,
                const std::vector<TileRef> &tiles, const Theta start[2], int max_iter,
                bool want_sigma, int step, Pool &pool, FitOut out[2], double min_g2 = 0.0,
                double sigma_floor = 0.0, bool tone = false);

// Per tile and channel (red, blue), at full resolution: the least sum of
// squared differences between the channel sampled at th and a gain and
// offset on green, over the pixels fit_level would count with step and
// min_g2; negative for a tile with too few of them.
void tile_misfit (const Frame &fr, const View<std::uint8_t> c[2], const View<std::uint8_t> &g,
                  const std::vector<TileRef> &tiles, const Theta th[2], int step, double min_g2,
                  Pool &pool, std::vector<double> ssr[2]);

// ---------------------------------------------------------------- edges

// On subsampled colour: the fit repeated on the strongest edges of the outer
// image alone (estimate_edges.cpp), and how much more fringe the tiles'
// setting leaves there.
struct EdgeCheck
{
  bool done = false;            // enough strong edges to compare
  std::vector<TileRef> tiles;   // blocks holding them
  double min_g2 = 0.0;          // the pixels counted: green's squared gradient
  FitOut fit[2];                // red, blue, fitted there
  double ratio[2] = { 1.0, 1.0 }; // RMS left there by the tiles' setting
                                  // against that left by fit[k]
  bool clear = false;             // the tiles' setting leaves clearly more
  bool use[2] = { false, false }; // fit[k] replaces the tiles' setting (when
                                  // clear and both fits are precise)
};

EdgeCheck check_strong_edges (const Frame &fr, const Input &img, const Theta plain[2],
                              Pool &pool);

// ---------------------------------------------------------------- verdict

// What the verdict adds to the uncertainty of subsampled colour, px: the
// fits need not settle far below it.
constexpr double CHROMA_FLOOR = 0.05;

// The sandwich covariance with tiles as clusters (the score moved by
// `step`), plus the model-based term, as the largest corner standard
// deviation; `cluster` and `model` weigh the two terms.  The tone term,
// where the tiles have it, is free (its uncertainty passes on to theta),
// or held with hold_tone.  With `counted` (3 entries), the amounts it
// marks false stay free under the weak prior of observe () and count not
// at the corners: their correlation with the others does.
double sandwich_sigma (const Frame &fr, const std::vector<TileEquations> &tiles,
                       const double step[NPAR], double cluster = 1.0, double model = 1.0,
                       const bool *counted = nullptr, bool hold_tone = false);

// Which of a channel's parameters the tiles constrain: one whose deviation
// at the farthest corner, under a weak prior of PRIOR_PX there, stays above
// UNMEASURED_SHARE of the prior is not measured, and so is one where the
// structure both channels share gives less than SHARED_SHARE of the
// information green's own gradient would (only noise tells it).  th: the
// fit's result with those set to 0.
constexpr double PRIOR_PX = 2.0;
constexpr double UNMEASURED_SHARE = 0.5;
constexpr double SHARED_SHARE = 0.1;
struct Observed
{
  bool use[3] = { true, true, true };
  double sd[3] = { 0.0, 0.0, 0.0 }; // px at the farthest corner, under the prior
  Theta th{ 0.0, 0.0, 0.0 };
};
Observed observe (const Frame &fr, const std::vector<TileEquations> &tiles, const Theta &th,
                  double cluster, double model);

// Departure from a fringe linear in the radius: the fit extended by a term
// in the radius squared, as its largest effect at the corners (px) and the
// standard deviation of that effect.
struct Misfit
{
  double corner = 0.0;
  double sigma = std::numeric_limits<double>::infinity ();
};
Misfit radial_misfit (const Frame &fr, const std::vector<TileEquations> &tiles);

// What the fit found, for the verdict.
struct Measurement
{
  int sharp_tiles = 0; // sharp tiles there were to choose from
  FitOut fit[2];       // red, blue
  Chroma chroma = Chroma::full;
  EdgeCheck edges;     // subsampled colour only
};

// The amounts, the uncertainty, the checks and the verdict with its reason.
void give_verdict (const Frame &fr, const Measurement &m, const EstimateOptions &opt,
                   EstimateResult *res);

} // namespace est
} // namespace prisel

#endif
