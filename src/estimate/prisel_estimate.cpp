// Estimation of the lateral amounts and shifts of red and blue against green.
//
// Method: a direct parametric fit over edge tiles, coarse to fine, with
// robust weights.  For a channel c the correction samples the observed
// channel at P(p) = centre + (p - centre) * s - t, so the fit looks for the
// three numbers (s, tx, ty) that make C(P(p)) match green at p, over all
// pixels p of the chosen tiles at once:
//   - Each 16 x 16 tile has its own gain and offset (C ~ alpha G + beta), so
//     channels may differ in brightness, contrast or even sign.  They enter
//     linearly and are eliminated exactly from every Gauss-Newton step (a
//     Schur complement per tile), so the global step is a 3 x 3 solve.
//   - The residual's gradient is the model's, alpha times green's, so a
//     pixel constrains the fit only along the local gradient: a straight
//     edge counts along its normal and nowhere else, and a channel that green
//     does not explain (noise, unrelated colour) carries no information.
//   - C is sampled with a six-tap cubic convolution of fourth order; the
//     common four-tap kernel biases sharp edges by a few hundredths of a
//     pixel, depending on the sub-pixel phase.
//   - Cauchy weights on the residuals, with a scale taken from their median,
//     and tile weights by the share of the channel that green explains keep
//     noise, colourful texture and defocused areas from dragging the fit.
//   - Coarse to fine: one box-filtered level of about a quarter of a million
//     pixels, read from two rows of every f (the only pass over the whole
//     image), halved down to factor 8 for small images; at the coarsest a
//     block match per tile and a robust fit of the displacements give a start
//     that tolerates tens of pixels at the corners; then Gauss-Newton at each
//     level and at full resolution, where only the 512 tiles with the most
//     edge energy are read (every pixel, or one in two or four when there
//     are many), by an equal quota per region so that the outer parts, which
//     carry the lateral amount, are always represented.
// A direct fit rather than local shift measurements fitted afterwards: it
// needs no window size to trade accuracy for locality, it weights every pixel
// by the information it carries, and it has no model error from the scale
// varying across a window.
//
// Uncertainty: a cluster-robust (sandwich) covariance with the tiles as
// clusters, plus the model-based one, mapped to the source position at the
// four corners; its sensitivity matrix pairs the model's gradient with the
// observed channel's, so that only structure both share counts.  Tiles that
// disagree with each other, too few tiles, or edges in only one direction
// all show up there, and decide the verdict.
#include "prisel_estimate.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace prisel {

namespace {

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
constexpr double CONFIDENCE_SCALE = 0.03;

// ---------------------------------------------------------------- threads

// A fixed set of workers for one estimate.  run() splits [0, n) into chunks
// handed out through one atomic ticket (run number and next chunk), so a
// worker that wakes late never takes a chunk of a later run; a run ends when
// its chunks are done, whether or not every worker took part, so a worker
// that the machine has descheduled does not hold up the others.  The caller
// works too.  Between runs a worker yields for a short while before it
// sleeps; it never spins on a pause instruction, which a hypervisor may
// punish.
class Pool
{
public:
  explicit Pool (int threads)
  {
    for (int i = 1; i < threads; ++i)
      workers_.emplace_back ([this] { work (); });
  }
  ~Pool ()
  {
    {
      std::lock_guard<std::mutex> lk (mu_);
      stop_ = true;
      generation_atomic_.store (++generation_);
    }
    wake_.notify_all ();
    for (auto &t : workers_)
      t.join ();
  }
  Pool (const Pool &) = delete;
  Pool &operator= (const Pool &) = delete;

  // fn (begin, end) over [0, n) in chunks of `chunk`.
  void run (int n, int chunk, const std::function<void (int, int)> &fn)
  {
    if (n <= 0)
      return;
    const int chunks = (n + chunk - 1) / chunk;
    if (workers_.empty () || chunks <= 1)
      {
        fn (0, n);
        return;
      }
    Job job{ &fn, n, chunk, chunks, 0 };
    {
      std::lock_guard<std::mutex> lk (mu_);
      job.run = ++generation_;
      generation_atomic_.store (generation_);
      job_ = job;
      done_.store (0);
      ticket_.store (static_cast<std::uint64_t> (job.run) << 32);
    }
    wake_.notify_all ();
    take (job);
    while (done_.load () < chunks)
      std::this_thread::yield ();
  }

private:
  struct Job
  {
    const std::function<void (int, int)> *fn;
    int n, chunk, chunks;
    std::uint32_t run;
  };

  // Takes chunks of `job` until none is left.
  void take (const Job &job)
  {
    std::uint64_t t = ticket_.load ();
    for (;;)
      {
        if ((t >> 32) != job.run || static_cast<int> (t & 0xffffffffu) >= job.chunks)
          return;
        if (!ticket_.compare_exchange_weak (t, t + 1))
          continue;
        const int i = static_cast<int> (t & 0xffffffffu);
        (*job.fn) (i * job.chunk, std::min (job.n, (i + 1) * job.chunk));
        done_.fetch_add (1);
        t = ticket_.load ();
      }
  }

  void work ()
  {
    std::uint32_t seen = 0;
    for (;;)
      {
        const auto until = std::chrono::steady_clock::now () + std::chrono::microseconds (500);
        while (generation_seen () == seen && std::chrono::steady_clock::now () < until)
          std::this_thread::yield ();
        Job job;
        {
          std::unique_lock<std::mutex> lk (mu_);
          wake_.wait (lk, [&] { return generation_ != seen; });
          if (stop_)
            return;
          seen = generation_;
          job = job_;
        }
        take (job);
      }
  }

  std::uint32_t generation_seen () const { return generation_atomic_.load (); }

  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable wake_;
  Job job_{ nullptr, 0, 1, 0, 0 };
  std::uint32_t generation_ = 0;
  std::atomic<std::uint32_t> generation_atomic_{ 0 };
  std::atomic<std::uint64_t> ticket_{ 0 };
  std::atomic<int> done_{ 0 };
  bool stop_ = false;
};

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
Level
reduce_image (const ImageView &img, int f, int rows_read, Pool &pool)
{
  Level L;
  L.f = f;
  L.w = img.width / f;
  L.h = img.height / f;
  for (auto &p : L.ch)
    {
      p.w = L.w;
      p.h = L.h;
      p.px.resize (static_cast<std::size_t> (L.w) * L.h);
    }
  const int bpp = img.bpp;
  const int n = L.w * f * bpp; // bytes of a row that the level covers
  // Rows read: all f, or the middle `rows` of them (same centre).
  const int rows = std::min (f, rows_read);
  const int skip = (f - rows) / 2;
  const float norm = 1.0f / static_cast<float> (f * rows);
  pool.run (L.h, 2, [&] (int j0, int j1) {
    std::vector<std::uint16_t> acc (static_cast<std::size_t> (n));
    for (int j = j0; j < j1; ++j)
      {
        // Byte pointers may alias anything: restrict lets the sums vectorise.
        std::uint16_t *__restrict a = acc.data ();
        const std::uint8_t *__restrict r0 = img.row (j * f + skip);
        for (int k = 0; k < n; ++k)
          a[k] = r0[k];
        for (int dy = 1; dy < rows; ++dy)
          {
            const std::uint8_t *__restrict r = img.row (j * f + skip + dy);
            for (int k = 0; k < n; ++k)
              a[k] = static_cast<std::uint16_t> (a[k] + r[k]);
          }
        float *out[3];
        for (int c = 0; c < 3; ++c)
          out[c] = L.ch[c].px.data () + static_cast<std::size_t> (j) * L.w;
        for (int i = 0; i < L.w; ++i)
          {
            const std::uint16_t *p = acc.data () + static_cast<std::size_t> (i) * f * bpp;
            unsigned r = 0, g = 0, b = 0;
            for (int dx = 0; dx < f; ++dx, p += bpp)
              {
                r += p[0];
                g += p[1];
                b += p[2];
              }
            out[0][i] = static_cast<float> (r) * norm;
            out[1][i] = static_cast<float> (g) * norm;
            out[2][i] = static_cast<float> (b) * norm;
          }
      }
  });
  return L;
}

Level
halve (const Level &in, Pool &pool)
{
  Level L;
  L.f = in.f * 2;
  L.w = in.w / 2;
  L.h = in.h / 2;
  for (int c = 0; c < 3; ++c)
    {
      Plane &p = L.ch[c];
      p.w = L.w;
      p.h = L.h;
      p.px.resize (static_cast<std::size_t> (L.w) * L.h);
    }
  pool.run (L.h, 16, [&] (int j0, int j1) {
    for (int c = 0; c < 3; ++c)
      for (int j = j0; j < j1; ++j)
        for (int i = 0; i < L.w; ++i)
          {
            const Plane &s = in.ch[c];
            L.ch[c].px[static_cast<std::size_t> (j) * L.w + i]
                = 0.25f * (s.at (2 * i, 2 * j) + s.at (2 * i + 1, 2 * j)
                           + s.at (2 * i, 2 * j + 1) + s.at (2 * i + 1, 2 * j + 1));
          }
  });
  return L;
}

// ---------------------------------------------------------------- sampling

// One channel as taps: base[y * stride + x * step].
template <class T> struct View
{
  const T *base;
  std::ptrdiff_t stride;
  int step;
  int w, h;
};

View<std::uint8_t>
view_of (const ImageView &img, int c)
{
  return { img.data + c, static_cast<std::ptrdiff_t> (img.stride ()),
           img.bpp, img.width, img.height };
}

View<float>
view_of (const Plane &p)
{
  return { p.px.data (), p.w, 1, p.w, p.h };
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

struct Frame
{
  int W, H, m, cx, cy;
  double R;
};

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

inline void
source_of (const Frame &fr, const Theta &th, double X, double Y, double *PX,
           double *PY)
{
  const double s = 1.0 + th[0] / fr.R;
  *PX = fr.cx + (X - fr.cx) * s - th[1];
  *PY = fr.cy + (Y - fr.cy) * s - th[2];
}

// Small dense solves: Gaussian elimination with partial pivoting and a
// relative ridge, so a direction without information fails (or stays put)
// instead of taking a huge step.
bool
solve3 (const double A[3][3], const double b[3], double x[3])
{
  double M[3][4];
  double scale = 0.0;
  for (int i = 0; i < 3; ++i)
    scale = std::max (scale, std::fabs (A[i][i]));
  if (!(scale > 0.0) || !std::isfinite (scale))
    return false;
  for (int i = 0; i < 3; ++i)
    {
      for (int j = 0; j < 3; ++j)
        M[i][j] = A[i][j] + (i == j ? 1e-12 * scale : 0.0);
      M[i][3] = b[i];
    }
  for (int c = 0; c < 3; ++c)
    {
      int piv = c;
      for (int r = c + 1; r < 3; ++r)
        if (std::fabs (M[r][c]) > std::fabs (M[piv][c]))
          piv = r;
      if (!(std::fabs (M[piv][c]) > 1e-14 * scale))
        return false;
      if (piv != c)
        for (int k = 0; k < 4; ++k)
          std::swap (M[c][k], M[piv][k]);
      for (int r = c + 1; r < 3; ++r)
        {
          const double f = M[r][c] / M[c][c];
          for (int k = c; k < 4; ++k)
            M[r][k] -= f * M[c][k];
        }
    }
  for (int i = 2; i >= 0; --i)
    {
      double v = M[i][3];
      for (int k = i + 1; k < 3; ++k)
        v -= M[i][k] * x[k];
      x[i] = v / M[i][i];
    }
  return std::isfinite (x[0]) && std::isfinite (x[1]) && std::isfinite (x[2]);
}

bool
invert3 (const double A[3][3], double inv[3][3])
{
  for (int c = 0; c < 3; ++c)
    {
      const double e[3] = { c == 0 ? 1.0 : 0.0, c == 1 ? 1.0 : 0.0, c == 2 ? 1.0 : 0.0 };
      double x[3];
      if (!solve3 (A, e, x))
        return false;
      for (int r = 0; r < 3; ++r)
        inv[r][c] = x[r];
    }
  return true;
}

// Largest corner standard deviation (px) of the source position under the
// covariance C of theta.
double
corner_sigma (const Frame &fr, const double C[3][3])
{
  const double xs[2] = { 0.0, fr.W - 1.0 }, ys[2] = { 0.0, fr.H - 1.0 };
  double worst = 0.0;
  for (double X : xs)
    for (double Y : ys)
      {
        double jx[3], jy[3];
        position_jacobian (fr, X, Y, jx, jy);
        double var = 0.0;
        for (int i = 0; i < 3; ++i)
          for (int j = 0; j < 3; ++j)
            var += (jx[i] * jx[j] + jy[i] * jy[j]) * C[i][j];
        worst = std::max (worst, std::sqrt (std::max (var, 0.0)));
      }
  return worst;
}

// Largest corner displacement (px) of a parameter step.
double
corner_step (const Frame &fr, const double d[3])
{
  const double xs[2] = { 0.0, fr.W - 1.0 }, ys[2] = { 0.0, fr.H - 1.0 };
  double worst = 0.0;
  for (double X : xs)
    for (double Y : ys)
      {
        double jx[3], jy[3];
        position_jacobian (fr, X, Y, jx, jy);
        double ex = 0, ey = 0;
        for (int i = 0; i < 3; ++i)
          {
            ex += jx[i] * d[i];
            ey += jy[i] * d[i];
          }
        worst = std::max (worst, std::hypot (ex, ey));
      }
  return worst;
}

// ---------------------------------------------------------------- tiles

struct TileRef
{
  int x0, y0;  // top-left pixel at its level
  double score; // edge energy, for ranking
};

// Picks at most `budget` tiles: an equal quota per region first, then the
// best of the rest (ties to the earlier tile).  The result keeps the order of
// `cand`.
std::vector<TileRef>
pick_tiles (const std::vector<TileRef> &cand, int w, int h, int budget)
{
  const int n = static_cast<int> (cand.size ());
  if (n <= budget)
    return cand;
  const auto better = [&] (int a, int b) {
    return cand[a].score > cand[b].score || (cand[a].score == cand[b].score && a < b);
  };
  std::vector<std::vector<int>> bucket (REGIONS * REGIONS);
  for (int i = 0; i < n; ++i)
    {
      const int rx = std::min (REGIONS - 1, cand[i].x0 * REGIONS / w);
      const int ry = std::min (REGIONS - 1, cand[i].y0 * REGIONS / h);
      bucket[ry * REGIONS + rx].push_back (i);
    }
  const int quota = std::max (1, budget / (REGIONS * REGIONS));
  std::vector<char> taken (n, 0);
  int count = 0;
  for (auto &b : bucket)
    {
      if (static_cast<int> (b.size ()) > quota)
        {
          std::nth_element (b.begin (), b.begin () + quota, b.end (), better);
          b.resize (quota);
        }
      for (int i : b)
        taken[i] = 1;
      count += static_cast<int> (b.size ());
    }
  if (count < budget)
    {
      std::vector<int> rest;
      for (int i = 0; i < n; ++i)
        if (!taken[i])
          rest.push_back (i);
      const int need = budget - count;
      if (static_cast<int> (rest.size ()) > need)
        {
          std::nth_element (rest.begin (), rest.begin () + need, rest.end (), better);
          rest.resize (need);
        }
      for (int i : rest)
        taken[i] = 1;
    }
  std::vector<TileRef> out;
  for (int i = 0; i < n; ++i)
    if (taken[i])
      out.push_back (cand[i]);
  return out;
}

// Edge statistics of green over a tile of a plane.
struct TileStats
{
  double energy = 0.0; // sum of squared central-difference gradients
  double max_grad = 0.0;
  double range = 0.0;  // largest minus smallest green
};

TileStats
plane_tile_stats (const Plane &g, int x0, int y0, int tw, int th)
{
  TileStats s;
  for (int y = y0; y < y0 + th; ++y)
    for (int x = x0; x < x0 + tw; ++x)
      {
        const double gx = 0.5 * (g.at (x + 1, y) - g.at (x - 1, y));
        const double gy = 0.5 * (g.at (x, y + 1) - g.at (x, y - 1));
        const double e = gx * gx + gy * gy;
        s.energy += e;
        s.max_grad = std::max (s.max_grad, e);
      }
  s.max_grad = std::sqrt (s.max_grad);
  return s;
}

// Tiles of a reduced level with some edge, at least 2 pixels from the border.
std::vector<TileRef>
level_candidates (const Level &L, Pool &pool, double min_grad)
{
  const int ntx = (L.w - 4) / TILE, nty = (L.h - 4) / TILE;
  std::vector<TileRef> all (static_cast<std::size_t> (std::max (0, ntx * nty)));
  std::vector<char> keep (all.size (), 0);
  pool.run (static_cast<int> (all.size ()), 8, [&] (int i0, int i1) {
    for (int i = i0; i < i1; ++i)
      {
        const int x0 = 2 + (i % ntx) * TILE, y0 = 2 + (i / ntx) * TILE;
        const TileStats s = plane_tile_stats (L.ch[1], x0, y0, TILE, TILE);
        all[i] = { x0, y0, s.energy };
        keep[i] = s.max_grad >= min_grad;
      }
  });
  std::vector<TileRef> out;
  for (std::size_t i = 0; i < all.size (); ++i)
    if (keep[i])
      out.push_back (all[i]);
  return out;
}

// ---------------------------------------------------------------- block match

struct Match
{
  double X, Y;   // tile centre, full resolution
  double dx, dy; // displacement of the channel, full-resolution pixels
  double S[3];   // green's structure tensor (xx, xy, yy), normalised weight
};

// Per tile and channel (red, blue): the integer shift within +-r maximising
// the squared normalised correlation of the channel with green, refined by
// parabolas.  Both channels in one parallel pass.
void
block_match (const Level &L, const std::vector<TileRef> &tiles, int r, Pool &pool,
             std::vector<Match> kept[2])
{
  const int nt = static_cast<int> (tiles.size ());
  std::vector<Match> out (2 * tiles.size ());
  std::vector<char> ok (2 * tiles.size (), 0);
  const Plane &g = L.ch[1];
  pool.run (2 * nt, 4, [&] (int i0, int i1) {
    const int side = 2 * r + 1;
    std::vector<double> score (static_cast<std::size_t> (side) * side);
    for (int i = i0; i < i1; ++i)
      {
        const TileRef &t = tiles[i % nt];
        const Plane &c = L.ch[i < nt ? 0 : 2];
        double sg = 0, sgg = 0, sxx = 0, sxy = 0, syy = 0;
        for (int y = t.y0; y < t.y0 + TILE; ++y)
          for (int x = t.x0; x < t.x0 + TILE; ++x)
            {
              const double v = g.at (x, y);
              sg += v;
              sgg += v * v;
              const double gx = 0.5 * (g.at (x + 1, y) - g.at (x - 1, y));
              const double gy = 0.5 * (g.at (x, y + 1) - g.at (x, y - 1));
              sxx += gx * gx;
              sxy += gx * gy;
              syy += gy * gy;
            }
        const double n = TILE_PIXELS;
        const double vg = sgg - sg * sg / n;
        if (!(vg > 1e-6))
          continue;
        double best = -1.0;
        int bx = 0, by = 0;
        for (int dy = -r; dy <= r; ++dy)
          for (int dx = -r; dx <= r; ++dx)
            {
              double &sc = score[(dy + r) * side + (dx + r)];
              sc = -1.0;
              if (t.x0 + dx < 0 || t.y0 + dy < 0 || t.x0 + TILE + dx > c.w
                  || t.y0 + TILE + dy > c.h)
                continue;
              double sc_ = 0, scc = 0, scg = 0;
              for (int y = t.y0; y < t.y0 + TILE; ++y)
                {
                  const float *cr = c.px.data () + static_cast<std::size_t> (y + dy) * c.w + dx;
                  const float *gr = g.px.data () + static_cast<std::size_t> (y) * g.w;
                  for (int x = t.x0; x < t.x0 + TILE; ++x)
                    {
                      const double cv = cr[x], gv = gr[x];
                      sc_ += cv;
                      scc += cv * cv;
                      scg += cv * gv;
                    }
                }
              const double vc = scc - sc_ * sc_ / n;
              const double cov = scg - sc_ * sg / n;
              sc = vc > 1e-6 ? cov * cov / (vc * vg) : 0.0;
              if (sc > best)
                {
                  best = sc;
                  bx = dx;
                  by = dy;
                }
            }
        if (best < 0.25)
          continue;
        auto refine = [&] (double sm, double s0, double sp) {
          const double den = sm - 2 * s0 + sp;
          if (sm < 0 || sp < 0 || !(den < 0))
            return 0.0;
          return std::clamp (0.5 * (sm - sp) / den, -0.5, 0.5);
        };
        const auto at = [&] (int dx, int dy) {
          if (dx < -r || dx > r || dy < -r || dy > r)
            return -1.0;
          return score[(dy + r) * side + (dx + r)];
        };
        const double fx = bx + refine (at (bx - 1, by), best, at (bx + 1, by));
        const double fy = by + refine (at (bx, by - 1), best, at (bx, by + 1));
        const double tr = sxx + syy;
        if (!(tr > 0))
          continue;
        Match &m = out[i];
        m.X = L.f * (t.x0 + TILE / 2.0) - 0.5;
        m.Y = L.f * (t.y0 + TILE / 2.0) - 0.5;
        m.dx = fx * L.f;
        m.dy = fy * L.f;
        m.S[0] = best * sxx / tr;
        m.S[1] = best * sxy / tr;
        m.S[2] = best * syy / tr;
        ok[i] = 1;
      }
  });
  for (int i = 0; i < 2 * nt; ++i)
    if (ok[i])
      kept[i < nt ? 0 : 1].push_back (out[i]);
}

// Robust fit of the displacement model to block matches, with a shrinking
// outlier scale (in full-resolution pixels).
Theta
fit_matches (const Frame &fr, const std::vector<Match> &ms, double scale0)
{
  Theta th{ 0.0, 0.0, 0.0 };
  if (ms.size () < 4)
    return th;
  std::vector<double> w (ms.size (), 1.0);
  for (int pass = 0; pass < 12; ++pass)
    {
      double A[3][3] = {}, b[3] = {};
      for (std::size_t i = 0; i < ms.size (); ++i)
        {
          const Match &m = ms[i];
          double jx[3], jy[3];
          position_jacobian (fr, m.X, m.Y, jx, jy);
          // Displacement model: D = J theta, the source position minus X.
          for (int p = 0; p < 3; ++p)
            {
              const double sp_x = m.S[0] * jx[p] + m.S[1] * jy[p];
              const double sp_y = m.S[1] * jx[p] + m.S[2] * jy[p];
              for (int q = 0; q < 3; ++q)
                A[p][q] += w[i] * (sp_x * jx[q] + sp_y * jy[q]);
              b[p] += w[i] * (sp_x * m.dx + sp_y * m.dy);
            }
        }
      double x[3];
      if (!solve3 (A, b, x))
        return Theta{ 0.0, 0.0, 0.0 };
      th = { x[0], x[1], x[2] };
      const double c = std::max (scale0 / (1 << std::min (pass, 4)), 0.25);
      for (std::size_t i = 0; i < ms.size (); ++i)
        {
          const Match &m = ms[i];
          double jx[3], jy[3];
          position_jacobian (fr, m.X, m.Y, jx, jy);
          const double ex = m.dx - (jx[0] * x[0] + jx[1] * x[1] + jx[2] * x[2]);
          const double ey = m.dy - (jy[0] * x[0] + jy[1] * x[1] + jy[2] * x[2]);
          const double tr = m.S[0] + m.S[2];
          const double e2 = (m.S[0] * ex * ex + 2 * m.S[1] * ex * ey + m.S[2] * ey * ey) / tr;
          w[i] = 1.0 / (1.0 + e2 / (c * c));
        }
    }
  return th;
}

// ---------------------------------------------------------------- fit

// Per-tile sums of one Gauss-Newton pass.  The fit solves sum gz r = 0,
// with gz the model's gradient (gain times green's): steps with the normal
// matrix of gz, which is positive definite and converges even where the
// channels match poorly.  Its uncertainty takes as sensitivity the matrix of
// gz against the observed channel's own gradient at the source position
// (gc), as for an instrumental variable: noise in either gradient is
// independent of the other, so only structure that both channels share
// counts as information.  The normal matrix alone would pass green's noise,
// along a direction without structure, for information about it.
struct TileAcc
{
  double U00 = 0, U01 = 0, U11 = 0; // sum w [G 1]^T [G 1]
  double Vz[3][2] = {};             // sum w gz [G 1]
  double Vc[3][2] = {};             // sum w gc [G 1]
  double Hzc[3][3] = {};            // sum w gz gc^T
  double Hzz[3][3] = {};            // sum w gz gz^T (model-based covariance)
  double b[3] = {};                 // sum w gz r
  double a[2] = {};                 // sum w [G 1] r
  double sr2 = 0;                   // sum r^2 over valid samples
  double sw = 0, swc = 0, swcc = 0, swr2 = 0; // weighted moments of C and r
  int n = 0;
  // Share of the channel's variance in the tile that gain and offset on
  // green explain (0 when the channel is flat).
  double explained () const
  {
    const double sst = swcc - swc * swc / std::max (sw, 1e-300);
    return sst > 0.0 ? std::max (0.0, 1.0 - swr2 / sst) : 0.0;
  }
};

// Reduced (gain and offset eliminated) equations of one tile.
struct Reduced
{
  bool ok = false;
  double Hr[3][3], br[3]; // the step's normal equations
  double A[3][3];         // the sensitivity, for the uncertainty
  double Ui[2][2];
};

Reduced
reduce_tile (const TileAcc &t)
{
  Reduced r;
  const double det = t.U00 * t.U11 - t.U01 * t.U01;
  if (t.n < MIN_TILE_SAMPLES || !(det > 1e-9 * t.U00 * t.U11) || !(t.U11 > 0))
    return r;
  r.ok = true;
  r.Ui[0][0] = t.U11 / det;
  r.Ui[1][1] = t.U00 / det;
  r.Ui[0][1] = r.Ui[1][0] = -t.U01 / det;
  double ZU[3][2];
  for (int i = 0; i < 3; ++i)
    for (int k = 0; k < 2; ++k)
      ZU[i][k] = t.Vz[i][0] * r.Ui[0][k] + t.Vz[i][1] * r.Ui[1][k];
  for (int i = 0; i < 3; ++i)
    {
      for (int j = 0; j < 3; ++j)
        {
          r.A[i][j] = t.Hzc[i][j] - (ZU[i][0] * t.Vc[j][0] + ZU[i][1] * t.Vc[j][1]);
          r.Hr[i][j] = t.Hzz[i][j] - (ZU[i][0] * t.Vz[j][0] + ZU[i][1] * t.Vz[j][1]);
        }
      r.br[i] = t.b[i] - (ZU[i][0] * t.a[0] + ZU[i][1] * t.a[1]);
    }
  return r;
}

struct FitOut
{
  Theta th;
  double sigma = std::numeric_limits<double>::infinity ();
  int used_tiles = 0;
  int matched_tiles = 0; // tiles where green explains half the channel or more
  bool converged = false;
};

// One tile's pass over one channel: sums of the linearised problem at theta,
// with the tile's gain and offset (al, be) and Cauchy weights of scale sigma
// (0: unweighted).  Keeps every eighth |residual| (at most KEEP) in keep.
// SENS adds the sensitivity sums (Vc, Hzc), which need the channel's own
// gradient; GAIN_ONLY leaves out every gradient sum.  Pixels x with
// x = y mod step, for a lattice of one in `step` pixels.
enum PassKind
{
  GAIN_ONLY, // gain and offset sums only, for the regression at the start
  STEP,      // the step's sums
  SENS       // the step's and the sensitivity's, for the uncertainty
};

template <class T, int KEEP, PassKind KIND>
TileAcc
tile_pass (const Frame &fr, const View<T> &c, const View<T> &g, int f,
           const TileRef &tr, const Theta &th, double al, double be,
           double sigma, double tile_w, int step, float *keep, int *n_keep)
{
  constexpr int COLS = 2 * TILE + 8;
  TileAcc A;
  const double s = 1.0 + th[0] / fr.R;
  const double inv_f = 1.0 / f;
  const double umin = 2.0, umax = c.w - 3.0, vmax = c.h - 3.0;
  int nk = 0, idx = 0;
  for (int y = tr.y0; y < tr.y0 + TILE; ++y, idx += TILE)
    {
      const double Y = f * (y + 0.5) - 0.5;
      const double v = (fr.cy + (Y - fr.cy) * s - th[2] + 0.5) * inv_f - 0.5;
      if (!(v >= umin && v < vmax))
        continue;
      // Source columns of this row and the vertical pass of the cubic over
      // them: value and d/dv per column.
      const double X0 = f * (tr.x0 + 0.5) - 0.5;
      const double u0 = (fr.cx + (X0 - fr.cx) * s - th[1] + 0.5) * inv_f - 0.5;
      const double u1 = u0 + (TILE - 1) * s;
      const double ulo = std::max (u0, umin), uhi = std::min (u1, umax);
      if (!(ulo <= uhi))
        continue;
      const int c0 = static_cast<int> (ulo) - 2;
      const int c1 = std::min (static_cast<int> (uhi) + 3, c.w - 1);
      if (c1 - c0 + 1 > COLS)
        continue;
      const int iv = static_cast<int> (v);
      double wv[TAPS], dv[TAPS];
      interp_weights<KIND == SENS> (v - iv, wv, dv);
      double cv[COLS], cd[COLS];
      const T *p0 = c.base + (iv - 2) * c.stride;
      for (int col = c0; col <= c1; ++col)
        {
          const T *q = p0 + col * c.step;
          double acc = 0.0, accd = 0.0;
          for (int k = 0; k < TAPS; ++k)
            {
              const double t = q[k * c.stride];
              acc += wv[k] * t;
              if (KIND == SENS)
                accd += dv[k] * t;
            }
          cv[col - c0] = acc;
          cd[col - c0] = accd;
        }
      const T *grow = g.base + y * g.stride;
      const T *gu1 = grow - g.stride, *gd1 = grow + g.stride;
      const T *gu2 = grow - 2 * g.stride, *gd2 = grow + 2 * g.stride;
      // Green's derivative: the interpolation kernel's own at whole pixels,
      // (1, -8, 0, 8, -1) / 12, scaled by the gain.
      const double kx = al * inv_f / 12.0;
      const std::ptrdiff_t s1 = g.step, s2 = 2 * g.step;
      const double dYc = (Y - fr.cy) / fr.R;
      for (int i = y % step; i < TILE; i += step)
        {
          const double u = u0 + i * s;
          if (!(u >= umin && u < umax))
            continue;
          const int x = tr.x0 + i;
          const std::ptrdiff_t xo = static_cast<std::ptrdiff_t> (x) * g.step;
          const double G = grow[xo];
          const int iu = static_cast<int> (u);
          double wu[TAPS], du[TAPS];
          interp_weights<KIND == SENS> (u - iu, wu, du);
          const double *pc = cv + (iu - 2 - c0), *pd = cd + (iu - 2 - c0);
          double val = 0.0, cu = 0.0, cw = 0.0;
          for (int k = 0; k < TAPS; ++k)
            {
              val += wu[k] * pc[k];
              if (KIND == SENS)
                {
                  cu += du[k] * pc[k];
                  cw += wu[k] * pd[k];
                }
            }
          cu *= inv_f;
          cw *= inv_f;
          // The model's gradient: gain times green's central difference.
          const double gu = kx * (8.0 * (static_cast<double> (grow[xo + s1]) - grow[xo - s1])
                                  - (static_cast<double> (grow[xo + s2]) - grow[xo - s2]));
          const double gv = kx * (8.0 * (static_cast<double> (gd1[xo]) - gu1[xo])
                                  - (static_cast<double> (gd2[xo]) - gu2[xo]));
          const double r = val - (al * G + be);
          if (((idx + i) & 7) == 0 && nk < KEEP)
            keep[nk++] = static_cast<float> (std::fabs (r));
          double w = tile_w;
          if (sigma > 0.0)
            {
              const double z = r / (CAUCHY_C * sigma);
              w *= 1.0 / (1.0 + z * z);
            }
          A.sw += w;
          A.swc += w * val;
          A.swcc += w * val * val;
          A.swr2 += w * r * r;
          const double wG = w * G;
          A.U00 += wG * G;
          A.U01 += wG;
          A.U11 += w;
          A.a[0] += wG * r;
          A.a[1] += w * r;
          A.sr2 += r * r;
          ++A.n;
          if (KIND == GAIN_ONLY)
            continue;
          const double dXc = (f * (x + 0.5) - 0.5 - fr.cx) / fr.R;
          const double gz[3] = { gu * dXc + gv * dYc, -gu, -gv };
          const double gc[3] = { cu * dXc + cw * dYc, -cu, -cw };
          for (int p = 0; p < 3; ++p)
            {
              const double wz = w * gz[p];
              A.Vz[p][0] += wz * G;
              A.Vz[p][1] += wz;
              if (KIND == SENS)
                {
                  A.Vc[p][0] += w * gc[p] * G;
                  A.Vc[p][1] += w * gc[p];
                  for (int q = 0; q < 3; ++q)
                    A.Hzc[p][q] += wz * gc[q];
                }
              for (int q = p; q < 3; ++q)
                A.Hzz[p][q] += wz * gz[q];
              A.b[p] += wz * r;
            }
        }
    }
  for (int p = 0; p < 3; ++p)
    for (int q = 0; q < p; ++q)
      A.Hzz[p][q] = A.Hzz[q][p];
  *n_keep = nk;
  return A;
}

// Gauss-Newton with per-tile gain and offset and Cauchy weights, on red and
// blue at once against green (views of a level of factor f) over the pixels
// of `tiles`, from `th`.  With want_sigma, also the corner uncertainty.
template <class T>
void
fit_level (const Frame &fr, const View<T> c[2], const View<T> &g, int f,
           const std::vector<TileRef> &tiles, const Theta start[2], int max_iter,
           bool want_sigma, int step, Pool &pool, FitOut out[2])
{
  constexpr int KEEP = 32;
  const int nt = static_cast<int> (tiles.size ());
  struct State
  {
    std::vector<double> alpha, beta;
    std::vector<TileAcc> acc;
    std::vector<Reduced> red;
    std::vector<float> kept;
    std::vector<int> n_kept;
    std::vector<double> tile_w;
    double sigma = 0.0;
    double last_step[3] = { 0, 0, 0 };
    bool active = true;
  } st[2];
  for (int k = 0; k < 2; ++k)
    {
      out[k] = FitOut ();
      out[k].th = start[k];
      st[k].alpha.assign (nt, 0.0);
      st[k].beta.assign (nt, 0.0);
      st[k].acc.resize (nt);
      st[k].red.resize (nt);
      st[k].kept.resize (static_cast<std::size_t> (nt) * KEEP);
      st[k].n_kept.resize (nt);
      st[k].tile_w.assign (nt, 1.0);
    }
  if (nt <= 0)
    return;

  for (int it = 0; it < max_iter && (st[0].active || st[1].active); ++it)
    {
      const Theta th[2] = { out[0].th, out[1].th };
      pool.run (nt, 4, [&] (int t0, int t1) {
        for (int t = t0; t < t1; ++t)
          for (int k = 0; k < 2; ++k)
            {
              State &S = st[k];
              if (!S.active)
                continue;
              S.acc[t] = (it == 0 ? tile_pass<T, KEEP, GAIN_ONLY> : tile_pass<T, KEEP, STEP>) (
                  fr, c[k], g, f, tiles[t], th[k], S.alpha[t],
                                             S.beta[t], S.sigma, S.tile_w[t], step,
                                             S.kept.data () + static_cast<std::size_t> (t) * KEEP,
                                             &S.n_kept[t]);
              S.red[t] = reduce_tile (S.acc[t]);
            }
      });

      for (int k = 0; k < 2; ++k)
        {
          State &S = st[k];
          if (!S.active)
            continue;
          if (it == 0)
            {
              // Gains and offsets only: the regression of the channel on
              // green at the start.
              for (int t = 0; t < nt; ++t)
                if (S.red[t].ok)
                  {
                    const double *a = S.acc[t].a;
                    S.alpha[t] = S.red[t].Ui[0][0] * a[0] + S.red[t].Ui[0][1] * a[1];
                    S.beta[t] = S.red[t].Ui[1][0] * a[0] + S.red[t].Ui[1][1] * a[1];
                  }
              continue;
            }
          // A tile counts by how much of the channel green explains there:
          // colourful texture and unrelated channels weigh little.
          int matched = 0;
          for (int t = 0; t < nt; ++t)
            {
              const double e = S.red[t].ok ? S.acc[t].explained () : 0.0;
              S.tile_w[t] = e * e;
              matched += e >= 0.5;
            }
          out[k].matched_tiles = matched;
          double H[3][3] = {}, b[3] = {};
          int used = 0;
          for (int t = 0; t < nt; ++t)
            if (S.red[t].ok)
              {
                ++used;
                for (int p = 0; p < 3; ++p)
                  {
                    for (int q = 0; q < 3; ++q)
                      H[p][q] += S.red[t].Hr[p][q];
                    b[p] += S.red[t].br[p];
                  }
              }
          out[k].used_tiles = used;
          double nb[3] = { -b[0], -b[1], -b[2] }, d[3];
          if (used == 0 || !solve3 (H, nb, d))
            {
              S.active = false;
              continue;
            }
          // At most a few pixels a step at any corner.
          const double cs = corner_step (fr, d), cap = 2.0 * f;
          if (cs > cap)
            for (double &v : d)
              v *= cap / cs;
          for (int p = 0; p < 3; ++p)
            {
              out[k].th[p] += d[p];
              S.last_step[p] = d[p];
            }
          for (int t = 0; t < nt; ++t)
            if (S.red[t].ok)
              {
                const TileAcc &A = S.acc[t];
                double rhs[2];
                for (int q = 0; q < 2; ++q)
                  rhs[q] = A.a[q] + A.Vz[0][q] * d[0] + A.Vz[1][q] * d[1] + A.Vz[2][q] * d[2];
                S.alpha[t] += S.red[t].Ui[0][0] * rhs[0] + S.red[t].Ui[0][1] * rhs[1];
                S.beta[t] += S.red[t].Ui[1][0] * rhs[0] + S.red[t].Ui[1][1] * rhs[1];
              }
          // Robust scale: the median absolute residual of a fixed subsample.
          std::vector<float> rs;
          for (int t = 0; t < nt; ++t)
            if (S.red[t].ok)
              rs.insert (rs.end (), S.kept.begin () + static_cast<std::ptrdiff_t> (t) * KEEP,
                         S.kept.begin () + static_cast<std::ptrdiff_t> (t) * KEEP + S.n_kept[t]);
          if (!rs.empty ())
            {
              auto mid = rs.begin () + rs.size () / 2;
              std::nth_element (rs.begin (), mid, rs.end ());
              S.sigma = std::max (1.4826 * *mid, SIGMA_FLOOR);
            }
          if (it >= 2 && corner_step (fr, d) < 1e-3)
            {
              out[k].converged = true;
              S.active = false;
            }
        }
    }

  for (int k = 0; k < 2; ++k)
    {
      State &S = st[k];
      if (!out[k].converged && out[k].used_tiles > 0 && corner_step (fr, S.last_step) < 1e-2)
        out[k].converged = true;
    }
  if (!want_sigma)
    return;
  // One more pass at the result, with the sensitivity.
  const Theta th_end[2] = { out[0].th, out[1].th };
  pool.run (nt, 4, [&] (int t0, int t1) {
    for (int t = t0; t < t1; ++t)
      for (int k = 0; k < 2; ++k)
        {
          State &S = st[k];
          S.acc[t] = tile_pass<T, KEEP, SENS> (fr, c[k], g, f, tiles[t], th_end[k], S.alpha[t],
                                               S.beta[t], S.sigma, S.tile_w[t], step,
                                               S.kept.data () + static_cast<std::size_t> (t) * KEEP,
                                               &S.n_kept[t]);
          S.red[t] = reduce_tile (S.acc[t]);
        }
  });
  for (int k = 0; k < 2; ++k)
    {
      State &S = st[k];
      for (double &v : S.last_step)
        v = 0.0;
      // Sandwich with tiles as clusters, the score moved to the final step,
      // plus the model-based term.
      double Am[3][3] = {}, M[3][3] = {}, Z[3][3] = {};
      double swr2 = 0, sw = 0;
      int used = 0;
      for (int t = 0; t < nt; ++t)
        if (S.red[t].ok)
          {
            ++used;
            double sc[3];
            for (int p = 0; p < 3; ++p)
              {
                sc[p] = S.red[t].br[p];
                for (int q = 0; q < 3; ++q)
                  sc[p] += S.red[t].Hr[p][q] * S.last_step[q];
              }
            for (int p = 0; p < 3; ++p)
              for (int q = 0; q < 3; ++q)
                {
                  Am[p][q] += S.red[t].A[p][q];
                  M[p][q] += sc[p] * sc[q];
                  Z[p][q] += S.red[t].Hr[p][q];
                }
            swr2 += S.acc[t].sr2;
            sw += S.acc[t].n;
          }
      double Ai[3][3];
      if (used >= 4 && invert3 (Am, Ai))
        {
          const double corr = used / std::max (1.0, used - 3.0);
          const double s2 = swr2 / std::max (1.0, sw - 3.0);
          double C[3][3];
          for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
              {
                double v = 0;
                for (int a = 0; a < 3; ++a)
                  for (int b = 0; b < 3; ++b)
                    v += Ai[p][a] * (corr * M[a][b] + s2 * Z[a][b]) * Ai[q][b];
                C[p][q] = v;
              }
          out[k].sigma = corner_sigma (fr, C);
        }
    }
}

// ---------------------------------------------------------------- full res

// Edge statistics of green over a full-resolution tile.
TileStats
image_tile_stats (const ImageView &img, int x0, int y0)
{
  TileStats s;
  const int bpp = img.bpp;
  const std::ptrdiff_t st = static_cast<std::ptrdiff_t> (img.stride ());
  int lo = 255, hi = 0;
  for (int y = y0; y < y0 + TILE; ++y)
    {
      const std::uint8_t *p = img.at (x0, y) + 1;
      for (int x = 0; x < TILE; ++x, p += bpp)
        {
          lo = std::min (lo, static_cast<int> (*p));
          hi = std::max (hi, static_cast<int> (*p));
          const double gx = 0.5 * (p[bpp] - p[-bpp]);
          const double gy = 0.5 * (p[st] - p[-st]);
          const double e = gx * gx + gy * gy;
          s.energy += e;
          s.max_grad = std::max (s.max_grad, e);
        }
    }
  s.max_grad = std::sqrt (s.max_grad);
  s.range = hi - lo;
  return s;
}

// Full-resolution tiles: in each region, the best by their edge energy at
// the finest reduced level; among those, the best measured at full
// resolution that are sharp, by the region quota again.
std::vector<TileRef>
full_tiles (const ImageView &img, const Level &fine, Pool &pool, int budget,
            int *sharp_tiles)
{
  const int W = img.width, H = img.height;
  const int ntx = (W - 8) / TILE, nty = (H - 8) / TILE;
  const int per = TILE / fine.f; // level pixels a tile side
  const int quota = (3 * budget + REGIONS * REGIONS - 1) / (REGIONS * REGIONS);
  std::vector<std::vector<TileRef>> region (REGIONS * REGIONS);
  if (ntx > 0 && nty > 0)
    pool.run (REGIONS * REGIONS, 1, [&] (int r0, int r1) {
      for (int r = r0; r < r1; ++r)
        {
          const int rx = r % REGIONS, ry = r / REGIONS;
          std::vector<TileRef> &out = region[r];
          for (int ty = ry * nty / REGIONS; ty < (ry + 1) * nty / REGIONS; ++ty)
            for (int tx = rx * ntx / REGIONS; tx < (rx + 1) * ntx / REGIONS; ++tx)
              {
                const int x0 = 4 + tx * TILE, y0 = 4 + ty * TILE;
                const int lx = x0 / fine.f, ly = y0 / fine.f;
                if (lx < 1 || ly < 1 || lx + per + 1 > fine.w || ly + per + 1 > fine.h)
                  continue;
                const TileStats s = plane_tile_stats (fine.ch[1], lx, ly, per, per);
                // A box of f pixels keeps at least 1/f of a sharp edge's slope.
                if (s.max_grad * fine.f >= 0.5 * SHARP_GRADIENT)
                  out.push_back ({ x0, y0, s.energy });
              }
          if (static_cast<int> (out.size ()) > quota)
            {
              std::nth_element (out.begin (), out.begin () + quota, out.end (),
                                [] (const TileRef &a, const TileRef &b) {
                                  return a.score > b.score
                                         || (a.score == b.score
                                             && (a.y0 < b.y0 || (a.y0 == b.y0 && a.x0 < b.x0)));
                                });
              out.resize (quota);
            }
        }
    });
  std::vector<TileRef> first;
  for (const auto &r : region)
    first.insert (first.end (), r.begin (), r.end ());
  std::vector<char> sharp (first.size (), 0);
  pool.run (static_cast<int> (first.size ()), 16, [&] (int i0, int i1) {
    for (int i = i0; i < i1; ++i)
      {
        const TileStats s = image_tile_stats (img, first[i].x0, first[i].y0);
        first[i].score = s.energy;
        // Sharp: a steep edge, and one no wider than a few pixels (a
        // Gaussian edge of sd 3 rises by 0.13 of its step a pixel).
        sharp[i] = s.max_grad >= SHARP_GRADIENT && s.max_grad >= SHARP_SLOPE * s.range;
      }
  });
  std::vector<TileRef> sharp_ones;
  for (std::size_t i = 0; i < first.size (); ++i)
    if (sharp[i])
      sharp_ones.push_back (first[i]);
  *sharp_tiles = static_cast<int> (sharp_ones.size ());
  return pick_tiles (sharp_ones, W, H, budget);
}

void
set_amounts (const Frame &fr, const Theta &th, double *lateral, double *x,
             double *y)
{
  const double s = 1.0 + th[0] / fr.R;
  *lateral = (fr.m / s - fr.m) / 2.0;
  *x = th[1];
  *y = th[2];
}

} // namespace

EstimateResult
prisel_estimate (const Image &img, const EstimateOptions &opt)
{
  if (img.pixels.size () < img.stride () * static_cast<std::size_t> (std::max (img.height, 0)))
    {
      EstimateResult res;
      res.reason = "image too small";
      return res;
    }
  return prisel_estimate (ImageView (img), opt);
}

EstimateResult
prisel_estimate (const ImageView &img, const EstimateOptions &opt)
{
  EstimateResult res;
  const int W = img.width, H = img.height;
  if (W < 64 || H < 64 || (img.bpp != 3 && img.bpp != 4) || !img.data)
    {
      res.reason = "image too small";
      return res;
    }
  const int cores = std::max (1, static_cast<int> (std::thread::hardware_concurrency ()));
  const int threads = std::clamp (opt.threads > 0 ? opt.threads : cores, 1, 256);
  // Every core: one set of workers for the process, so that a batch does not
  // start threads for each image; a second caller at the same time, or
  // another thread count, gets workers of its own.
  std::unique_lock<std::mutex> shared;
  std::unique_ptr<Pool> own;
  Pool *pool_ptr = nullptr;
  if (threads == cores)
    {
      static std::mutex shared_mu;
      shared = std::unique_lock<std::mutex> (shared_mu, std::try_to_lock);
      if (shared.owns_lock ())
        {
          static Pool shared_pool (cores);
          pool_ptr = &shared_pool;
        }
    }
  if (!pool_ptr)
    {
      own = std::make_unique<Pool> (threads);
      pool_ptr = own.get ();
    }
  Pool &pool = *pool_ptr;

  Frame fr{ W, H, std::max (W, H), W / 2, H / 2, std::max (W, H) / 2.0 };

  // One reduced level, about a quarter of a million pixels or more, read
  // from two rows of every f.
  int f = 2;
  while (f < 8 && static_cast<double> (W) * H / (4.0 * f * f) >= 250000.0)
    f *= 2;
  std::vector<Level> levels;
  levels.push_back (reduce_image (img, f, 2, pool));
  // Halvings to factor 8 for the start, while the image allows.
  while (levels.back ().f < 8 && std::min (levels.back ().w, levels.back ().h) / 2 >= 48)
    levels.push_back (halve (levels.back (), pool));

  // Start at the coarsest: a block match per tile and a robust fit of the
  // displacements, for amounts up to a few tens of pixels at the corners.
  // Then the fit at each level, coarse to fine.
  Theta th[2];
  FitOut fo[2];
  for (int li = static_cast<int> (levels.size ()) - 1; li >= 0; --li)
    {
      const Level &L = levels[li];
      const std::vector<TileRef> coarse
          = pick_tiles (level_candidates (L, pool, 0.5), L.w, L.h, COARSE_TILE_BUDGET);
      if (li == static_cast<int> (levels.size ()) - 1)
        {
          const int radius = std::min (12, static_cast<int> (std::ceil (24.0 / L.f)));
          std::vector<Match> ms[2];
          block_match (L, coarse, radius, pool, ms);
          for (int k = 0; k < 2; ++k)
            th[k] = fit_matches (fr, ms[k], 2.0 * L.f);
        }
      const View<float> lc[2] = { view_of (L.ch[0]), view_of (L.ch[2]) };
      fit_level (fr, lc, view_of (L.ch[1]), L.f, coarse, th, 4, false, 2, pool, fo);
      th[0] = fo[0].th;
      th[1] = fo[1].th;
      ++res.levels;
    }
  const Level &L = levels.front ();

  int sharp = 0;
  const std::vector<TileRef> tiles = full_tiles (img, L, pool, FULL_TILE_BUDGET, &sharp);
  res.samples = static_cast<int> (tiles.size ()) * TILE_PIXELS;
  const View<std::uint8_t> ic[2] = { view_of (img, 0), view_of (img, 2) };
  // Every pixel of a tile, every second or every fourth (a diagonal
  // lattice), for about 32768 samples or more.
  int step = 1;
  while (step < 4 && static_cast<long long> (tiles.size ()) * TILE_PIXELS / (2 * step) >= 32768)
    step *= 2;
  res.samples /= step;
  fit_level (fr, ic, view_of (img, 1), 1, tiles, th, 12, true, step, pool, fo);
  ++res.levels;
  // Tiles with sharp structure in which green explains both channels.
  res.tiles = std::min (fo[0].matched_tiles, fo[1].matched_tiles);
  const bool enough = sharp >= MIN_SHARP_TILES && res.tiles >= MIN_SHARP_TILES;

  set_amounts (fr, fo[0].th, &res.red, &res.x_red, &res.y_red);
  set_amounts (fr, fo[1].th, &res.blue, &res.x_blue, &res.y_blue);
  res.sigma_red = fo[0].sigma;
  res.sigma_blue = fo[1].sigma;
  const double sig = std::max (res.sigma_red, res.sigma_blue);
  res.confidence = std::isfinite (sig) ? std::exp (-sig / CONFIDENCE_SCALE) : 0.0;

  const double amounts[6] = { res.blue, res.red, res.x_blue, res.x_red, res.y_blue, res.y_red };
  bool finite = true;
  for (double a : amounts)
    finite = finite && std::isfinite (a) && std::fabs (a) < 0.25 * fr.m;
  if (sharp < MIN_SHARP_TILES)
    res.reason = "not enough sharp structure";
  else if (!enough)
    res.reason = "red and blue do not follow green";
  else if (!finite || !fo[0].converged || !fo[1].converged)
    res.reason = "the fit did not converge";
  else if (!(sig <= opt.max_corner_sigma))
    res.reason = "the fit is too uncertain";
  res.reliable = res.reason.empty ();
  if (!finite)
    {
      res.blue = res.red = res.x_blue = res.x_red = res.y_blue = res.y_red = 0.0;
      res.confidence = 0.0;
    }
  if (!enough)
    res.confidence = std::min (res.confidence, 0.1 * res.tiles / MIN_SHARP_TILES);
  return res;
}

void
prisel_estimate_apply (const EstimateResult &est, PriselParams *params)
{
  params->blue = est.blue;
  params->red = est.red;
  params->x_blue = est.x_blue;
  params->x_red = est.x_red;
  params->y_blue = est.y_blue;
  params->y_red = est.y_red;
}

void
prisel_source_position (int W, int H, const PriselParams &p, char channel,
                        double x, double y, double *sx, double *sy)
{
  const int m = std::max (W, H), cx = W / 2, cy = H / 2;
  const bool blue = channel == 'b';
  const double a = blue ? p.blue : p.red;
  const double scale = m / (m + 2.0 * a);
  *sx = (x - cx) * scale + cx - (blue ? p.x_blue : p.x_red);
  *sy = (y - cy) * scale + cy - (blue ? p.y_blue : p.y_red);
}

double
prisel_corner_error (int W, int H, const PriselParams &a, const PriselParams &b)
{
  double worst = 0.0;
  for (char ch : { 'r', 'b' })
    for (double x : { 0.0, W - 1.0 })
      for (double y : { 0.0, H - 1.0 })
        {
          double ax, ay, bx, by;
          prisel_source_position (W, H, a, ch, x, y, &ax, &ay);
          prisel_source_position (W, H, b, ch, x, y, &bx, &by);
          worst = std::max (worst, std::hypot (ax - bx, ay - by));
        }
  return worst;
}

} // namespace prisel
