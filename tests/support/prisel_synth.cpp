// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_synth.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <thread>
#include <vector>

namespace prisel {
namespace synth {

namespace {

// Splits 0 .. n into contiguous bands, runs fn (begin, end) on each and returns once all are
// joined, so a caller may read the results straight after. The bands run at the same time: fn must
// write only what belongs to its own range, and an exception leaving fn on a worker thread ends
// the program.
void
parallel_rows (int n, int threads, const std::function<void (int, int)> &fn)
{
  if (threads <= 0)
    threads = static_cast<int> (std::thread::hardware_concurrency ());
  // hardware_concurrency may return 0, which becomes 1 here. The inner max keeps the upper bound
  // from falling below the lower one when n is 0, which clamp does not allow.
  threads = std::clamp (threads, 1, std::max (1, n));
  if (threads == 1)
    {
      fn (0, n);
      return;
    }
  std::vector<std::thread> ts;
  for (int i = 0; i < threads; ++i)
    {
      // The product is taken in long long so that it can't overflow an int. Each band ends where
      // the next begins: n = 10 on 4 threads gives 0-2, 2-5, 5-7 and 7-10.
      const int a = static_cast<int> (static_cast<long long> (n) * i / threads);
      const int b = static_cast<int> (static_cast<long long> (n) * (i + 1) / threads);
      ts.emplace_back (fn, a, b);
    }
  for (auto &t : ts)
    t.join ();
}

// Scrambles 64 bits. Each step can be inverted, so different inputs never give the same output.
std::uint64_t
mix (std::uint64_t x)
{
  x += 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Uniform in [0, 1) from the seed, the cell and a draw index.
double
draw (unsigned seed, long long i, long long j, int k)
{
  // Each value is mixed into the hash of those before it, so (i, j) and (j, i) draw differently.
  // There is no generator state: a draw depends only on its arguments, whichever thread asks and
  // in whatever order.
  std::uint64_t h = mix (seed);
  h = mix (h ^ static_cast<std::uint64_t> (i));
  h = mix (h ^ static_cast<std::uint64_t> (j));
  h = mix (h ^ static_cast<std::uint64_t> (k));
  // The top 53 bits times 2^-53 fit a double exactly and stay below 1, so a draw times 4.0 cast to
  // int gives 0 to 3, never 4.
  return static_cast<double> (h >> 11) * (1.0 / 9007199254740992.0);
}

// The normal distribution function, which is the profile of a unit step blurred by a Gaussian of
// sigma 1: 0.5 on the edge, near 1 well inside.
inline double
phi (double z)
{
  return 0.5 * std::erfc (-z * 0.70710678118654752);
}

// A blurred slab |u| <= half, exactly.
inline double
slab (double u, double half, double sigma)
{
  return phi ((u + half) / sigma) - phi ((u - half) / sigma);
}

// What one cell of the chart holds. x and y are the centre, in coordinates where pixel 0 spans 0
// to 1; cs and sn turn the shape.
struct Shape
{
  // Kind 4 is the grating of the stripes option. The kind decides what a and b mean: radius for a
  // disc, outer and inner radius for a ring, half sides for a rectangle or bar, half window and
  // period for a grating.
  int kind = -1; // -1 empty, 0 disc, 1 ring, 2 rectangle, 3 bar
  double x = 0, y = 0, a = 0, b = 0, cs = 1, sn = 0;
  double col[3] = { 0, 0, 0 };
};

// The chart as a function of position rather than an image: value () finds the cell of a point,
// rebuilds that cell's shape from the seed and evaluates its blurred edge there. Nothing changes
// after construction, so threads can share one Chart.
class Chart
{
public:
  explicit Chart (const ChartOptions &o) : o_ (o)
  {
    // The background of a colourful chart is drawn from 60 to 180 for each channel, under a cell
    // index left of and above the image. Otherwise it is the level 0.45 through each channel's
    // offset and gain.
    for (int c = 0; c < 3; ++c)
      bg_[c] = o.colourful ? 60.0 + 120.0 * draw (o.seed, -7, -7, c)
                           : o.offset[c] + o.gain[c] * 0.45;
  }

  // The shape of cell (i, j), the same on each call. Every property has its own draw index, so
  // changing or reusing an index changes the charts that existing seeds give.
  Shape shape (long long i, long long j) const
  {
    Shape s;
    const unsigned sd = o_.seed;
    if (draw (sd, i, j, 0) >= o_.fill)
      return s;
    const double cell = o_.cell;
    const double jit = cell / 8.0;
    s.x = (i + 0.5) * cell + jit * (2 * draw (sd, i, j, 1) - 1);
    s.y = (j + 0.5) * cell + jit * (2 * draw (sd, i, j, 2) - 1);
    // value () looks at one cell only, so a shape must have faded out before the border or it
    // would be cut off. With cell 24 and blur 0.7, jit is 3 and room is 12 - 3 - 2.8 - 1 = 5.2: a
    // shape 3 px off centre reaches 8.2 of the 12, leaving four sigmas and one pixel. The cell has
    // to be large enough against the blur to keep room positive.
    const double room = cell / 2.0 - jit - 4.0 * o_.blur - 1.0;
    s.kind = o_.stripes ? 4 : static_cast<int> (draw (sd, i, j, 3) * 4.0);
    const double ang = 3.14159265358979 * draw (sd, i, j, 4);
    s.cs = std::cos (ang);
    s.sn = std::sin (ang);
    const double r1 = room * (0.45 + 0.55 * draw (sd, i, j, 5));
    switch (s.kind)
      {
      case 0:
        s.a = r1;
        break;
      case 1:
        s.a = r1;
        s.b = r1 * (0.3 + 0.4 * draw (sd, i, j, 6));
        break;
      case 2:
        s.a = r1 * 0.7;
        s.b = r1 * (0.25 + 0.45 * draw (sd, i, j, 6));
        break;
      case 3:
        s.a = r1 * 0.95;
        // At least 1, so that the thinnest bar is still two pixels wide before the blur.
        s.b = std::max (1.0, r1 * 0.15 * (0.5 + draw (sd, i, j, 6)));
        break;
      default:
        s.a = room;                                 // half side of the window
        s.b = 5.0 + 4.0 * draw (sd, i, j, 6);       // period
        break;
      }
    if (o_.colourful)
      for (int c = 0; c < 3; ++c)
        s.col[c] = 25.0 + 205.0 * draw (sd, i, j, 10 + c);
    else
      {
        // One level serves all three channels, so their edges differ only by offset and gain.
        // Levels near the background's 0.45 are pushed away, or the shape would hardly show: 0.40
        // becomes 0.20 and 0.50 becomes 0.70, so the distance is at least 0.2.
        double l = draw (sd, i, j, 10);
        if (std::fabs (l - 0.45) < 0.2)
          l = l < 0.45 ? l - 0.2 : l + 0.2;
        l = std::clamp (l, 0.0, 1.0);
        for (int c = 0; c < 3; ++c)
          s.col[c] = o_.offset[c] + o_.gain[c] * l;
      }
    return s;
  }

  // Channel c at continuous point (x, y); pixel centres are at integers.
  double value (int c, double x, double y) const
  {
    // The 0.5 turns pixel-centre coordinates into cell coordinates. floor is needed because mapped
    // points can lie left of or above the image: x = -0.6 belongs to cell -1, where a bare cast
    // would give 0.
    const long long i = static_cast<long long> (std::floor ((x + 0.5) / o_.cell));
    const long long j = static_cast<long long> (std::floor ((y + 0.5) / o_.cell));
    const Shape s = shape (i, j);
    if (s.kind < 0)
      return dots (c, x, y, bg_[c]);
    const double dx = (x + 0.5) - s.x, dy = (y + 0.5) - s.y;
    const double sg = o_.blur;
    double m = 0.0;
    switch (s.kind)
      {
      case 0:
        // The blurred edge is taken across the signed distance to the circle, as if it were
        // straight. That is a close approximation while the radius is large against the blur.
        m = phi ((s.a - std::hypot (dx, dy)) / sg);
        break;
      case 1:
        {
          const double rho = std::hypot (dx, dy);
          m = phi ((s.a - rho) / sg) - phi ((s.b - rho) / sg);
        }
        break;
      case 2:
      case 3:
        {
          const double u = s.cs * dx + s.sn * dy;
          const double v = -s.sn * dx + s.cs * dy;
          // A Gaussian blur is separable in any rotated axes, so the blurred rectangle is the
          // product of two blurred slabs.
          m = slab (u, s.a, sg) * slab (v, s.b, sg);
        }
        break;
      default:
        {
          // A grating blurred by the Gaussian (its contrast scaled by the
          // transfer at its frequency), faded out over a few pixels.
          const double u = s.cs * dx + s.sn * dy;
          const double k = 6.283185307179586 / s.b;
          const double mtf = std::exp (-0.5 * k * k * sg * sg);
          // The lines are turned by the angle, but the window stays parallel to the cell (dx and
          // dy, not u), so it fills the cell evenly. With period 5 and blur 0.7, mtf is about
          // 0.68.
          m = (0.5 + 0.5 * mtf * std::sin (k * u)) * slab (dx, s.a, 3.0) * slab (dy, s.a, 3.0);
        }
        break;
      }
    // m is the shape's coverage: 0 gives the background, 1 the shape's colour.
    return dots (c, x, y, bg_[c] + (s.col[c] - bg_[c]) * m);
  }

private:
  // The fine colour texture over v: a few gratings finer than half the
  // pixel rate, blurred like the rest, each with its own amplitude and sign
  // in every channel.
  double dots (int c, double x, double y, double v) const
  {
    if (!(o_.texture > 0.0))
      return v;
    // A seed of its own, so that the waves don't repeat the draws that place the shapes. Unsigned
    // arithmetic wraps, which is harmless here.
    const unsigned sd = o_.seed * 2654435761u + 17u;
    for (int k = 0; k < TEXTURE_WAVES; ++k)
      {
        // 0.28 to 0.40 cycles a pixel, that is periods of about 3.6 down to 2.5 pixels. Frequency,
        // angle and phase are shared by the channels.
        const double f = 0.28 + 0.12 * draw (sd, k, 0, 0); // cycles a pixel
        const double ang = 3.14159265358979 * draw (sd, k, 0, 1);
        const double ph = 6.283185307179586 * draw (sd, k, 0, 2);
        const double w = 6.283185307179586 * f;
        const double mtf = std::exp (-0.5 * w * w * o_.blur * o_.blur);
        // Only this draw depends on the channel. It runs from -texture to +texture, so a wave can
        // be opposite in red and blue.
        const double a = o_.texture * (2.0 * draw (sd, k, 1, c) - 1.0);
        const double along = (x + 0.5) * std::cos (ang) + (y + 0.5) * std::sin (ang);
        v += a * mtf * std::sin (w * along + ph);
      }
    return v;
  }

  static constexpr int TEXTURE_WAVES = 6;
  ChartOptions o_;
  double bg_[3];
};

// Where a channel's value at an observed pixel comes from in the unaberrated picture: a scale
// about the centre and a shift. It is the inverse of the correction, which takes p to c + (p - c)
// s - t.
struct ChannelMap
{
  double cx, cy, s, tx, ty;
  // True position of observed point q.
  double x (double q) const { return cx + (q - cx + tx) / s; }
  double y (double q) const { return cy + (q - cy + ty) / s; }
};

// Turns the amounts into a map. The lateral amount is the displacement in pixels at half the
// longer side: with m = 1000 and lateral 1, s is 1000/1002, and a point 500 px from the centre
// comes from 501. Green keeps the identity. The centre is an integer division, so a width of 5 has
// its centre at 2.
ChannelMap
channel_map (int W, int H, const Correction &ab, int c)
{
  const int m = std::max (W, H);
  ChannelMap cm{ static_cast<double> (W / 2), static_cast<double> (H / 2), 1.0, 0.0, 0.0 };
  if (c == 0)
    {
      cm.s = m / (m + 2.0 * ab.red.lateral);
      cm.tx = ab.red.x;
      cm.ty = ab.red.y;
    }
  else if (c == 2)
    {
      cm.s = m / (m + 2.0 * ab.blue.lateral);
      cm.tx = ab.blue.x;
      cm.ty = ab.blue.y;
    }
  return cm;
}

// Rounds halves up. The clamp must come before the cast, since converting a double outside the
// byte's range is undefined.
inline std::uint8_t
to_byte (double v)
{
  return static_cast<std::uint8_t> (std::clamp (std::floor (v + 0.5), 0.0, 255.0));
}

// Quintic B-spline interpolation (Unser; Thevenaz, Blu and Unser): the
// samples are first turned into the spline's coefficients by two recursive
// filters each way, mirrored at the ends; a value is then six coefficients
// times the spline at the distances.  It reproduces polynomials up to the
// fifth degree exactly, so a shift of a smooth image is the shift asked
// for: a windowed sinc such as Lanczos-3 moves a ramp by up to 15% too
// little at small sub-pixel shifts, which is as large as the errors the
// estimator is measured by.
constexpr double POLE[2] = { -0.430575347099973791851434783493520,
                             -0.043096288203264653822712376822550 };

// The coefficients of n samples at c[0], c[stride], ... in place.
void
spline_coefficients (double *c, int n, std::ptrdiff_t stride)
{
  // A single sample is its own coefficient: mirror () sends every tap to it and the weights sum to
  // 1. The recursions below need two samples or more.
  if (n < 2)
    return;
  const auto at = [&] (int i) -> double & { return c[i * stride]; };
  double gain = 1.0;
  // Undoes the gain of the recursive filters, so that a constant row keeps its value. For these
  // two poles the product is 120.
  for (double z : POLE)
    gain *= (1.0 - z) * (1.0 - 1.0 / z);
  for (int i = 0; i < n; ++i)
    at (i) *= gain;
  for (double z : POLE)
    {
      // Causal start, mirrored: sum of z^k c[k], the tail cut where z^k is
      // below 1e-16 (or summed in full for a short run).
      const int horizon = static_cast<int> (std::ceil (std::log (1e-16) / std::log (std::fabs (z))));
      double sum;
      // The horizon is 44 samples for the first pole and 12 for the second, so a row of 30 takes
      // the full sum for the first and the cut one for the second.
      if (horizon < n)
        {
          double zn = z;
          sum = at (0);
          for (int k = 1; k < horizon; ++k)
            {
              sum += zn * at (k);
              zn *= z;
            }
        }
      else
        {
          double zn = z;
          const double iz = 1.0 / z;
          double z2n = std::pow (z, n - 1);
          sum = at (0) + z2n * at (n - 1);
          // z2n goes from z^(n-1) to z^(2n-3), the weight of sample 1's mirror image. The mirrored
          // signal repeats every 2n - 2 samples, so each inner sample counts twice, and the
          // division below sums all further repeats as a geometric series.
          z2n *= z2n * iz;
          for (int k = 1; k <= n - 2; ++k)
            {
              sum += (zn + z2n) * at (k);
              zn *= z;
              z2n *= iz;
            }
          sum /= 1.0 - zn * zn;
        }
      at (0) = sum;
      // The forward pass works in place and needs at (0) already set, as each sample adds the
      // filtered one before it.
      for (int k = 1; k < n; ++k)
        at (k) += z * at (k - 1);
      // The start of the backward pass, from the last two forward results. It has to come before
      // the loop, which overwrites them from the end.
      at (n - 1) = z / (z * z - 1.0) * (z * at (n - 2) + at (n - 1));
      for (int k = n - 2; k >= 0; --k)
        at (k) = z * (at (k + 1) - at (k));
    }
}

// The spline is zero from distance 3 on. At whole distances 0, 1 and 2 it is 66, 26 and 1 over
// 120, so even an unshifted sample mixes five coefficients; this is why the samples must be
// filtered into coefficients first.
inline double
bspline5 (double x)
{
  x = std::fabs (x);
  if (x < 1.0)
    {
      const double x2 = x * x;
      return 11.0 / 20.0 - x2 / 2.0 + x2 * x2 / 4.0 - x2 * x2 * x / 12.0;
    }
  if (x < 2.0)
    {
      const double x2 = x * x;
      return 17.0 / 40.0 + 5.0 * x / 8.0 - 7.0 * x2 / 4.0 + 5.0 * x2 * x / 4.0
             - 3.0 * x2 * x2 / 8.0 + x2 * x2 * x / 24.0;
    }
  if (x < 3.0)
    {
      const double t = 3.0 - x;
      return t * t * t * t * t / 120.0;
    }
  return 0.0;
}

// An index mirrored into 0 .. n - 1 (the end samples not repeated), as the
// coefficients are.
inline int
mirror (int i, int n)
{
  if (n == 1)
    return 0;
  // With n = 4 the period is 6: index -1 gives 1, 4 gives 2 and 6 gives 0. For n = 1 it would be 0
  // and the modulo undefined, hence the early return.
  const int period = 2 * n - 2;
  i %= period;
  if (i < 0)
    i += period;
  return i < n ? i : period - i;
}

// Per output index: first tap and six spline weights.
struct Taps
{
  // Not mirrored: it can be negative, or run past the end with its six taps, so readers pass each
  // index through mirror ().
  std::vector<int> first;
  std::vector<double> w;
};

// Tabulates the weights once per output index. This works because the map treats x and y
// separately, so all rows share one table and all columns the other.
Taps
spline_taps (int n, const std::function<double (double)> &src)
{
  Taps t;
  t.first.resize (n);
  t.w.resize (static_cast<std::size_t> (n) * 6);
  for (int q = 0; q < n; ++q)
    {
      const double x = src (q);
      // The six taps reach from two before the floor to three after it: x = 10.3 uses 8 to 13, all
      // within the spline's width of 3.
      const int i0 = static_cast<int> (std::floor (x)) - 2;
      for (int k = 0; k < 6; ++k)
        t.w[q * 6 + k] = bspline5 (x - (i0 + k));
      t.first[q] = i0;
    }
  return t;
}

// Resamples byte channel c of `in` into double rows along x then y.
void
resample_channel (const Image &in, Image &out, int c, const Taps &tx,
                  const Taps &ty, int threads)
{
  const int W = in.width, H = in.height, bpp = in.bpp;
  std::vector<double> tmp (static_cast<std::size_t> (W) * H);
  // Filters and resamples each row, keeping doubles so that rounding happens only once, at the
  // end. The coefficient buffer is local to the band, one for each thread.
  parallel_rows (H, threads, [&] (int y0, int y1) {
    std::vector<double> coef (W);
    for (int y = y0; y < y1; ++y)
      {
        const std::uint8_t *row = in.row (y);
        for (int x = 0; x < W; ++x)
          coef[x] = row[static_cast<std::size_t> (x) * bpp + c];
        spline_coefficients (coef.data (), W, 1);
        for (int q = 0; q < W; ++q)
          {
            double v = 0.0;
            for (int k = 0; k < 6; ++k)
              v += tx.w[q * 6 + k] * coef[mirror (tx.first[q] + k, W)];
            tmp[static_cast<std::size_t> (y) * W + q] = v;
          }
      }
  });
  // The columns are filtered only when every row is done. Here the bands are ranges of columns,
  // and each column touches only its own elements, W apart.
  parallel_rows (W, threads, [&] (int x0, int x1) {
    for (int x = x0; x < x1; ++x)
      spline_coefficients (tmp.data () + x, H, W);
  });
  parallel_rows (H, threads, [&] (int y0, int y1) {
    for (int q = y0; q < y1; ++q)
      {
        std::uint8_t *orow = out.row (q);
        int rows[6];
        for (int k = 0; k < 6; ++k)
          rows[k] = mirror (ty.first[q] + k, H);
        for (int x = 0; x < W; ++x)
          {
            double v = 0.0;
            for (int k = 0; k < 6; ++k)
              v += ty.w[q * 6 + k] * tmp[static_cast<std::size_t> (rows[k]) * W + x];
            orow[static_cast<std::size_t> (x) * bpp + c] = to_byte (v);
          }
      }
  });
}

} // namespace

// Evaluates the chart at the true position of each channel's sample instead of warping a finished
// image, so the fringes carry no interpolation error. Only the rounding to bytes and the optional
// noise come on top.
Image
render_chart (int W, int H, const Correction &ab, const ChartOptions &opt,
              int threads)
{
  Image img (W, H, 3);
  const Chart chart (opt);
  const ChannelMap maps[3] = { channel_map (W, H, ab, 0), channel_map (W, H, ab, 1),
                               channel_map (W, H, ab, 2) };
  // Gauss-Legendre nodes and weights on [-0.5, 0.5].
  std::vector<double> node, weight;
  // The pixel is averaged over its area with quadrature squared points, so 3 means nine
  // evaluations per channel. Each set of weights sums to 1, which keeps flat areas at their level.
  switch (std::clamp (opt.quadrature, 1, 3))
    {
    case 1:
      node = { 0.0 };
      weight = { 1.0 };
      break;
    case 2:
      node = { -0.288675134594813, 0.288675134594813 };
      weight = { 0.5, 0.5 };
      break;
    default:
      node = { -0.387298334620742, 0.0, 0.387298334620742 };
      weight = { 5.0 / 18.0, 8.0 / 18.0, 5.0 / 18.0 };
      break;
    }
  parallel_rows (H, threads, [&] (int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 0; x < W; ++x)
        for (int c = 0; c < 3; ++c)
          {
            const ChannelMap &cm = maps[c];
            double v = 0.0;
            // The nodes are spread over the observed pixel and then mapped, so the average is over
            // the sensor's pixel rather than over one in the chart.
            for (std::size_t a = 0; a < node.size (); ++a)
              for (std::size_t b = 0; b < node.size (); ++b)
                v += weight[a] * weight[b]
                     * chart.value (c, cm.x (x + node[b]), cm.y (y + node[a]));
            img.at (x, y)[c] = to_byte (v);
          }
  });
  // Added after the threads have joined and from one generator, so the number of threads doesn't
  // change the image.
  if (opt.noise > 0.0)
    add_noise (img, opt.noise, opt.seed * 7919u + 13u);
  return img;
}

Image
inject (const Image &img, const Correction &ab, int threads)
{
  Image out = img;
  // Only red and blue are resampled, both from the untouched input; green, and alpha if present,
  // keep the bytes of the copy.
  for (int c : { 0, 2 })
    {
      const ChannelMap cm = channel_map (img.width, img.height, ab, c);
      const Taps tx = spline_taps (img.width, [&] (double q) { return cm.x (q); });
      const Taps ty = spline_taps (img.height, [&] (double q) { return cm.y (q); });
      resample_channel (img, out, c, tx, ty, threads);
    }
  return out;
}

// The point in the aberrated image where channel 'b' (blue) or otherwise red shows what belongs at
// the true point (x, y). inject_radial () inverts it numerically.
void
radial_source (int W, int H, const Correction &ab, const double extra[3], char channel,
               double x, double y, double *sx, double *sy)
{
  const int c = channel == 'b' ? 2 : 0;
  const ChannelMap cm = channel_map (W, H, ab, c);
  const double R = std::max (W, H) / 2.0;
  // The linear correction samples c + (p - c) s - t, the inverse of the
  // channel map; the extra term moves that point along the radius.
  const double dx = x - cm.cx, dy = y - cm.cy;
  // Multiplied by dx and dy this moves the point by extra (r / R)^2 pixels: the full extra at r =
  // R, a quarter of it halfway out. extra is indexed by channel, 0 for red and 2 for blue.
  const double k = extra[c] * std::hypot (dx, dy) / (R * R);
  *sx = cm.cx + dx * cm.s - cm.tx + k * dx;
  *sy = cm.cy + dy * cm.s - cm.ty + k * dy;
}

// The radial term ties x and y together, so the tap tables of inject () can't be used: the spline
// coefficients are computed for the whole plane, then each pixel solves for its source and sums 6
// x 6 taps.
Image
inject_radial (const Image &img, const Correction &ab, const double extra[3], int threads)
{
  Image out = img;
  const int W = img.width, H = img.height, bpp = img.bpp;
  std::vector<double> coef (static_cast<std::size_t> (W) * H);
  for (int c : { 0, 2 })
    {
      const char ch = c == 0 ? 'r' : 'b';
      parallel_rows (H, threads, [&] (int y0, int y1) {
        for (int y = y0; y < y1; ++y)
          {
            double *row = coef.data () + static_cast<std::size_t> (y) * W;
            for (int x = 0; x < W; ++x)
              row[x] = img.row (y)[static_cast<std::size_t> (x) * bpp + c];
            spline_coefficients (row, W, 1);
          }
      });
      parallel_rows (W, threads, [&] (int x0, int x1) {
        for (int x = x0; x < x1; ++x)
          spline_coefficients (coef.data () + x, H, W);
      });
      parallel_rows (H, threads, [&] (int y0, int y1) {
        for (int qy = y0; qy < y1; ++qy)
          for (int qx = 0; qx < W; ++qx)
            {
              // The true point p whose image is at q: radial_source (p) = q,
              // by fixed-point steps (the map is close to the identity).
              double px = qx, py = qy;
              // Each step subtracts the remaining miss, which shrinks by about the map's departure
              // from the identity. With extra = 2 and R = 500 that is at most about 0.008 a step,
              // so eight steps are ample; strong amounts on a small image converge more slowly.
              for (int it = 0; it < 8; ++it)
                {
                  double sx, sy;
                  radial_source (W, H, ab, extra, ch, px, py, &sx, &sy);
                  px -= sx - qx;
                  py -= sy - qy;
                }
              const int ix = static_cast<int> (std::floor (px)) - 2;
              const int iy = static_cast<int> (std::floor (py)) - 2;
              double wx[6], wy[6];
              int cols[6];
              for (int k = 0; k < 6; ++k)
                {
                  wx[k] = bspline5 (px - (ix + k));
                  wy[k] = bspline5 (py - (iy + k));
                  cols[k] = mirror (ix + k, W);
                }
              double v = 0.0;
              for (int j = 0; j < 6; ++j)
                {
                  const double *row = coef.data () + static_cast<std::size_t> (mirror (iy + j, H)) * W;
                  double acc = 0.0;
                  for (int k = 0; k < 6; ++k)
                    acc += wx[k] * row[cols[k]];
                  v += wy[j] * acc;
                }
              out.row (qy)[static_cast<std::size_t> (qx) * bpp + c] = to_byte (v);
            }
      });
    }
  return out;
}

// The single correction that undoes both inj and the aberration own already in the picture. The
// shifts make the order matter: inj is the one applied last.
Correction
compose (int W, int H, const Correction &inj, const Correction &own)
{
  // Correcting inject (x) samples P_own (A (p)) where A is the injected
  // aberration's correction map: scales multiply, and the own shift is
  // scaled by the injected scale before the injected shift is added.
  const double m = std::max (W, H);
  // Starting from own keeps its interpolation and curve; only the lateral amounts and the shifts
  // are replaced.
  Correction out = own;
  auto one = [&] (const ChannelAmounts &i, const ChannelAmounts &o, ChannelAmounts *c) {
    const double s_inj = m / (m + 2.0 * i.lateral), s_own = m / (m + 2.0 * o.lateral);
    const double s = s_inj * s_own;
    // The inverse of s = m / (m + 2 lateral). With m = 1000, amounts of 1 and 2 combine to 3.004,
    // not 3.
    c->lateral = (m / s - m) / 2.0;
    c->x = s_inj * o.x + i.x;
    c->y = s_inj * o.y + i.y;
  };
  one (inj.red, own.red, &out.red);
  one (inj.blue, own.blue, &out.blue);
  return out;
}

// Imitates the chroma loss of a JPEG: converts to luma and two colour differences, averages the
// latter over fx x fy blocks, interpolates them back and converts to RGB. Luma keeps full
// resolution. The factors must be 1 or 2, as the interpolation is written for these.
Image
subsample_chroma (const Image &img, int fx, int fy)
{
  const int W = img.width, H = img.height;
  std::vector<double> Y (static_cast<std::size_t> (W) * H), C[2];
  for (auto &c : C)
    c.resize (Y.size ());
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      {
        const std::uint8_t *p = img.at (x, y);
        const std::size_t i = static_cast<std::size_t> (y) * W + x;
        // The colour differences stay centred on 0 and unrounded, so no 128 is added here or taken
        // off below.
        Y[i] = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
        C[0][i] = -0.168736 * p[0] - 0.331264 * p[1] + 0.5 * p[2];
        C[1][i] = 0.5 * p[0] - 0.418688 * p[1] - 0.081312 * p[2];
      }
  // Rounded up, so that a partial block at the right or bottom still gets a sample: width 5 with
  // fx = 2 gives 3.
  const int cw = (W + fx - 1) / fx, ch = (H + fy - 1) / fy;
  for (auto &c : C)
    {
      // Block means, the last column and row repeated as the encoder pads.
      std::vector<double> s (static_cast<std::size_t> (cw) * ch);
      for (int j = 0; j < ch; ++j)
        for (int i = 0; i < cw; ++i)
          {
            double sum = 0.0;
            for (int dy = 0; dy < fy; ++dy)
              for (int dx = 0; dx < fx; ++dx)
                sum += c[static_cast<std::size_t> (std::min (fy * j + dy, H - 1)) * W
                         + std::min (fx * i + dx, W - 1)];
            s[static_cast<std::size_t> (j) * cw + i] = sum / (fx * fy);
          }
      const auto taps = [] (int x, int f, int n, int *a, int *b, double *wa) {
        if (f == 1)
          {
            *a = *b = x;
            *wa = 1.0;
            return;
          }
        // An output pixel lies a quarter of a block from its own sample's centre, so it takes 3/4
        // of that and 1/4 of the nearer neighbour: x = 4 uses samples 2 and 1, x = 5 uses 2 and 3.
        // At the borders the clamp makes both the same sample.
        const int i = x / 2;
        *a = i;
        *b = std::clamp ((x & 1) ? i + 1 : i - 1, 0, n - 1);
        *wa = 0.75;
      };
      for (int y = 0; y < H; ++y)
        {
          int ya, yb;
          double wy;
          taps (y, fy, ch, &ya, &yb, &wy);
          for (int x = 0; x < W; ++x)
            {
              int xa, xb;
              double wx;
              taps (x, fx, cw, &xa, &xb, &wx);
              const auto at = [&] (int j, int i) { return s[static_cast<std::size_t> (j) * cw + i]; };
              // Overwrites the full-size plane, which is possible because the block means were all
              // taken into s before.
              c[static_cast<std::size_t> (y) * W + x]
                  = wy * (wx * at (ya, xa) + (1 - wx) * at (ya, xb))
                    + (1 - wy) * (wx * at (yb, xa) + (1 - wx) * at (yb, xb));
            }
        }
    }
  Image out = img;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      {
        const std::size_t i = static_cast<std::size_t> (y) * W + x;
        std::uint8_t *p = out.at (x, y);
        p[0] = to_byte (Y[i] + 1.402 * C[1][i]);
        p[1] = to_byte (Y[i] - 0.344136 * C[0][i] - 0.714136 * C[1][i]);
        p[2] = to_byte (Y[i] + 1.772 * C[0][i]);
      }
  return out;
}

// A separable Gaussian with the border pixels repeated outwards. sigma must be above 0, as the
// weights divide by its square. Alpha, if present, is copied unchanged.
Image
blur (const Image &img, double sigma, int threads)
{
  const int W = img.width, H = img.height, bpp = img.bpp;
  // The kernel is cut at 3.5 sigma: sigma 0.7 gives r = 3, seven taps. Dividing by the sum below
  // makes up for the cut tails, so flat areas don't darken.
  const int r = std::max (1, static_cast<int> (std::ceil (3.5 * sigma)));
  std::vector<double> k (2 * r + 1);
  double sum = 0.0;
  for (int i = -r; i <= r; ++i)
    sum += k[i + r] = std::exp (-0.5 * i * i / (sigma * sigma));
  for (double &v : k)
    v /= sum;
  Image out = img;
  std::vector<double> tmp (static_cast<std::size_t> (W) * H);
  for (int c = 0; c < 3; ++c)
    {
      parallel_rows (H, threads, [&] (int y0, int y1) {
        for (int y = y0; y < y1; ++y)
          for (int x = 0; x < W; ++x)
            {
              double v = 0.0;
              for (int i = -r; i <= r; ++i)
                v += k[i + r] * img.at (std::clamp (x + i, 0, W - 1), y)[c];
              tmp[static_cast<std::size_t> (y) * W + x] = v;
            }
      });
      // The vertical pass reads rows outside its own band, so it has to wait until the horizontal
      // pass has filled all of tmp.
      parallel_rows (H, threads, [&] (int y0, int y1) {
        for (int y = y0; y < y1; ++y)
          for (int x = 0; x < W; ++x)
            {
              double v = 0.0;
              for (int i = -r; i <= r; ++i)
                v += k[i + r] * tmp[static_cast<std::size_t> (std::clamp (y + i, 0, H - 1)) * W + x];
              out.at (x, y)[c] = to_byte (v);
            }
      });
    }
  (void) bpp;
  return out;
}

// Adds Gaussian noise of standard deviation sd to the three colour channels in place; sd must be
// positive.
void
add_noise (Image &img, double sd, unsigned seed)
{
  // One generator is drawn from in a fixed order (row, column, channel), so a seed gives the same
  // noise each time. Splitting the loop over threads would change it.
  std::mt19937 rng (seed);
  std::normal_distribution<double> n (0.0, sd);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x)
      for (int c = 0; c < 3; ++c)
        {
          std::uint8_t &b = img.at (x, y)[c];
          // The sum is rounded and clamped, so close to 0 and 255 the noise is cut on one side and
          // shifts the mean.
          b = to_byte (b + n (rng));
        }
}

} // namespace synth
} // namespace prisel
