// SPDX-License-Identifier: GPL-3.0-or-later
// Accuracy and speed of the estimator.
//
//   prisel-bench-estimate accuracy [PHOTO_DIR [PHOTO_DIR2]]
//     Builds the data set (synthetic charts with known fringes, a clean chart,
//     photographs from PHOTO_DIR (lomiri-wallpapers-16.04) and PHOTO_DIR2
//     (mate-backgrounds) with injected fringes, fringes that grow with the
//     radius squared, camera-style JPEGs, and images without enough sharp
//     structure), estimates each, and prints one table: per image the
//     largest corner error in pixels (the distance between the source
//     positions that the estimated and the true settings sample at the four
//     corners, both channels), the predicted one (the estimate's
//     uncertainty), the confidence and the verdict; then the median and
//     maximum per group, the JPEG residuals, the calibration table and the
//     targets.  For a photograph the truth is its own estimate composed with
//     the injected aberration, so fringes it already had do not count.
//
//   prisel-bench-estimate demo PHOTO OUT.png
//     Injects strong fringes into PHOTO, estimates them, corrects with the
//     estimate (linear, through the engine) and writes the image corner with
//     the most edges, enlarged 3 times, before (left) and after (right).
//
//   prisel-bench-estimate speed [RUNS]
//     Times the estimator on a 6000 x 4000 chart beside its linear correction
//     (prisel::correct_image over horizontal bands, one band a thread, each a
//     separate region pass over the whole-image source), both with every
//     core, interleaved; prints the medians and their ratio.  Also the
//     estimate of the same chart with its colour at half resolution (4:2:0,
//     as camera JPEGs), which adds the check of the strongest edges.
//
//   prisel-bench-estimate time RUNS[:THREADS] PHOTO...
//     Estimates each photograph as it is RUNS times (with THREADS threads,
//     by default every core), its colour taken as
//     full (as the photo set's injected images are found), and prints the
//     median time and the answer.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include <OpenImageIO/imageio.h>

#include "prisel_estimate.h"
#include "prisel/geometry.h"
#include "prisel/image.h"
#include "prisel_synth.h"
#include "corrections.h"

using prisel::EstimateResult;
using prisel::Image;
namespace synth = prisel::synth;

namespace {

// No amounts, linear.
const prisel::Correction identity = no_correction ();

// Injected aberrations: lateral -5 .. 5, shifts -3 .. 3.
const prisel::Correction kInjected[] = {
  correction (PRISEL_INTERP_LINEAR, 5.0, -5.0, 3.0, -3.0, -3.0, 3.0),
  correction (PRISEL_INTERP_LINEAR, -5.0, 5.0, -3.0, 3.0, 3.0, -3.0),
  correction (PRISEL_INTERP_LINEAR, 2.5, -1.5, 0.25, -0.75, 1.2, -2.2),
  correction (PRISEL_INTERP_LINEAR, -3.3, 4.1, -1.7, 2.9, -0.4, 0.6),
  correction (PRISEL_INTERP_LINEAR, 0.7, -0.3, 0.0, 0.0, 0.0, 0.0),
  correction (PRISEL_INTERP_LINEAR, 0.0, 0.0, 0.5, -0.5, 0.5, -0.5),
  correction (PRISEL_INTERP_LINEAR, 1.0, 1.0, 1.5, 1.5, -1.5, -1.5),
  correction (PRISEL_INTERP_LINEAR, -1.8, -4.6, 2.2, -2.6, -2.8, 1.4),
};
constexpr int kInjectedCount = sizeof kInjected / sizeof kInjected[0];

prisel::Correction
as_params (const EstimateResult &e)
{
  prisel::Correction p = identity;
  prisel::apply_estimate (e, &p);
  return p;
}

// Some amounts reported as not measured (and 0).
bool
partial (const EstimateResult &e)
{
  bool all = true;
  for (bool m : e.amount_measured)
    all = all && m;
  return e.measured && !all;
}

// The estimate's measured amounts, the others the truth's: what the
// estimate claims, for its corner error.  (An amount reported as not
// measured makes no claim; the summaries count such estimates apart.)
prisel::Correction
claimed (const EstimateResult &e, const prisel::Correction &truth)
{
  prisel::Correction p = as_params (e);
  if (!e.measured)
    return p;
  double *const amount[prisel::AMOUNT_COUNT] = { &p.blue.lateral, &p.red.lateral, &p.blue.x,
                                                 &p.red.x,        &p.blue.y,       &p.red.y };
  const double wanted[prisel::AMOUNT_COUNT] = { truth.blue.lateral, truth.red.lateral, truth.blue.x,
                                                truth.red.x,        truth.blue.y,       truth.red.y };
  for (int a = 0; a < prisel::AMOUNT_COUNT; ++a)
    if (!e.amount_measured[a])
      *amount[a] = wanted[a];
  return p;
}

double
ms_since (std::chrono::steady_clock::time_point t0)
{
  return std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now () - t0).count ();
}

struct Row
{
  std::string group, name;
  int w = 0, h = 0;
  double error = 0.0;     // corner error, px
  double predicted = 0.0; // the estimate's uncertainty, px
  double confidence = 0.0;
  bool reliable = false;
  double ms = 0.0;
  std::string note;
  // JPEG rows: residual fringe of the automatic and of the best correction.
  double residual = 0.0, best = 0.0;
  double sigma = 0.0, nonlinearity = 0.0; // the estimate's, for PRISEL_BENCH_DUMP
  bool edge_fit = false;                   // JPEG rows: the strongest edges' setting taken
  bool held = false;    // a photograph held out of tuning
  bool flagged = false; // onedir: the hidden amounts not measured; radial: non-linear
  bool partial = false; // some amounts reported as not measured
  int quality = 0;      // JPEG rows
};

void
print_row (const Row &r)
{
  std::printf ("%-7s %-34s %5dx%-5d %9.4f %8.4f %6.3f  %-10s %7.1f  %s\n", r.group.c_str (),
               r.name.c_str (), r.w, r.h, r.error, r.predicted, r.confidence,
               r.reliable ? "reliable" : "UNRELIABLE", r.ms, r.note.c_str ());
  std::fflush (stdout);
}

EstimateResult
timed_estimate (const Image &img, double *ms, prisel::Chroma chroma = prisel::Chroma::unknown,
                bool jpeg = false)
{
  prisel::EstimateOptions o;
  o.chroma = chroma;
  o.jpeg = jpeg;
  const auto t0 = std::chrono::steady_clock::now ();
  EstimateResult e = prisel::estimate (img, o);
  *ms = ms_since (t0);
  return e;
}

void
fill (Row &r, const EstimateResult &e)
{
  r.predicted = e.uncertainty;
  r.sigma = std::max (e.sigma_red, e.sigma_blue);
  r.nonlinearity = e.nonlinearity;
  r.confidence = e.confidence;
  r.reliable = e.reliable;
  r.partial = partial (e);
}

std::string
why (const EstimateResult &e)
{
  std::string s = e.reason;
  if (!e.note.empty ())
    s += (s.empty () ? "" : "; ") + e.note;
  return s;
}

Row
chart_row (const std::string &group, const std::string &name, const Image &img,
           const prisel::Correction &truth)
{
  Row r;
  r.group = group;
  r.name = name;
  r.w = img.width;
  r.h = img.height;
  const EstimateResult e = timed_estimate (img, &r.ms);
  r.error = prisel::corner_error (img.width, img.height, as_params (e), truth);
  fill (r, e);
  r.note = why (e);
  if (group == "clean")
    {
      const double a[6] = { e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red };
      double worst = 0.0;
      for (double v : a)
        worst = std::max (worst, std::fabs (v));
      char buf[64];
      std::snprintf (buf, sizeof buf, "largest amount %.4f px", worst);
      r.note = buf;
      r.error = worst;
    }
  return r;
}

bool
load_rgb (const std::string &path, Image *out)
{
  auto in = OIIO::ImageInput::open (path);
  if (!in)
    return false;
  const OIIO::ImageSpec layout = in->spec_dimensions (0);
  if (layout.nchannels < 3)
    return false;
  std::vector<std::uint8_t> buf (static_cast<std::size_t> (layout.width) * layout.height * layout.nchannels);
  if (!in->read_image (0, 0, 0, layout.nchannels, OIIO::TypeDesc::UINT8, buf.data ()))
    return false;
  *out = Image (layout.width, layout.height, 3);
  for (std::size_t i = 0, n = static_cast<std::size_t> (layout.width) * layout.height; i < n; ++i)
    std::memcpy (&out->pixels[i * 3], &buf[i * layout.nchannels], 3);
  return true;
}

// The image through a JPEG file of `quality` with 4:2:0 chroma, as a camera
// writes it, or 4:4:4 (libjpeg through OpenImageIO), decoded again.
bool
jpeg_round_trip (const Image &img, int quality, bool subsampled, const std::string &path,
                 Image *out)
{
  OIIO::ImageSpec format (img.width, img.height, 3, OIIO::TypeDesc::UINT8);
  format.attribute ("Compression", "jpeg:" + std::to_string (quality));
  format.attribute ("jpeg:subsampling", subsampled ? "4:2:0" : "4:4:4");
  auto o = OIIO::ImageOutput::create (path);
  if (!o || !o->open (path, format) || !o->write_image (OIIO::TypeDesc::UINT8, img.pixels.data ()))
    return false;
  o->close ();
  return load_rgb (path, out);
}

// Mean of each 2 x 2 block.
Image
half_size (const Image &img)
{
  Image out (img.width / 2, img.height / 2, 3);
  for (int y = 0; y < out.height; ++y)
    for (int x = 0; x < out.width; ++x)
      for (int c = 0; c < 3; ++c)
        {
          const int v = img.at (2 * x, 2 * y)[c] + img.at (2 * x + 1, 2 * y)[c]
                        + img.at (2 * x, 2 * y + 1)[c] + img.at (2 * x + 1, 2 * y + 1)[c];
          out.at (x, y)[c] = static_cast<std::uint8_t> ((v + 2) / 4);
        }
  return out;
}

// Correction through the engine, one band of rows a thread.
Image
corrected_fast (const Image &img, prisel::Correction p)
{
  p.interpolation = PRISEL_INTERP_CUBIC;
  Image out = img;
  const int threads = std::max (1u, std::thread::hardware_concurrency ());
  std::vector<std::thread> band;
  for (int k = 0; k < threads; ++k)
    {
      const int y0 = static_cast<int> (static_cast<long long> (img.height) * k / threads);
      const int y1 = static_cast<int> (static_cast<long long> (img.height) * (k + 1) / threads);
      band.emplace_back ([&, y0, y1] { prisel::correct_image (img, out, p, 0, img.width, y0, y1); });
    }
  for (auto &b : band)
    b.join ();
  return out;
}

// The strong edges of the outer image: pixels beyond 0.6 of the way to the
// corners whose green gradient (in `ref`) is among the strongest 5% there.
std::vector<std::size_t>
outer_edges (const Image &ref)
{
  const double cx = ref.width / 2, cy = ref.height / 2;
  const double rc = std::hypot (std::max (cx, ref.width - 1 - cx), std::max (cy, ref.height - 1 - cy));
  std::vector<std::pair<double, std::size_t>> g;
  for (int y = 2; y < ref.height - 2; ++y)
    for (int x = 2; x < ref.width - 2; ++x)
      {
        if (std::hypot (x - cx, y - cy) < 0.6 * rc)
          continue;
        const double gx = ref.at (x + 1, y)[1] - ref.at (x - 1, y)[1];
        const double gy = ref.at (x, y + 1)[1] - ref.at (x, y - 1)[1];
        g.emplace_back (gx * gx + gy * gy, static_cast<std::size_t> (y) * ref.width + x);
      }
  const std::size_t keep = std::max<std::size_t> (1, g.size () / 20);
  std::nth_element (g.begin (), g.begin () + keep, g.end (),
                    [] (const auto &a, const auto &b) { return a.first > b.first; });
  std::vector<std::size_t> out;
  for (std::size_t i = 0; i < keep; ++i)
    out.push_back (g[i].second);
  return out;
}

// RMS difference of red and blue from `ref` over `at`, after correcting
// `img` with p.
double
residual (const Image &img, const Image &ref, const std::vector<std::size_t> &at, const prisel::Correction &p)
{
  const Image c = corrected_fast (img, p);
  double s = 0.0;
  for (std::size_t i : at)
    for (int ch : { 0, 2 })
      {
        const double d = double (c.pixels[i * 3 + ch]) - ref.pixels[i * 3 + ch];
        s += d * d;
      }
  return std::sqrt (s / (2.0 * at.size ()));
}

prisel::Correction
scaled (const prisel::Correction &t, double l)
{
  return correction (PRISEL_INTERP_LINEAR, l * t.blue.lateral, l * t.red.lateral, l * t.blue.x, l * t.red.x, l * t.blue.y, l * t.red.y);
}

// The best correction along the true setting: lambda * t minimising the
// residual (golden section over -0.2 .. 1.6).
double
best_along (const Image &img, const Image &ref, const std::vector<std::size_t> &at,
            const prisel::Correction &t, double *lambda)
{
  const double g = (std::sqrt (5.0) - 1.0) / 2.0;
  double a = -0.2, b = 1.6;
  double x1 = b - g * (b - a), x2 = a + g * (b - a);
  double f1 = residual (img, ref, at, scaled (t, x1)), f2 = residual (img, ref, at, scaled (t, x2));
  for (int it = 0; it < 18; ++it)
    {
      if (f1 < f2)
        {
          b = x2;
          x2 = x1;
          f2 = f1;
          x1 = b - g * (b - a);
          f1 = residual (img, ref, at, scaled (t, x1));
        }
      else
        {
          a = x1;
          x1 = x2;
          f1 = f2;
          x2 = a + g * (b - a);
          f2 = residual (img, ref, at, scaled (t, x2));
        }
    }
  *lambda = f1 < f2 ? x1 : x2;
  return std::min (f1, f2);
}

// The linear setting closest to a sampling map: least squares over the
// pixels with strong green gradients, each along its gradient (what an edge
// tells about a displacement), weighted by its square.
prisel::Correction
best_linear_fit (const Image &img,
                 const std::function<void (char, double, double, double *, double *)> &map)
{
  const int W = img.width, H = img.height, m = std::max (W, H);
  const double cx = W / 2, cy = H / 2, R = m / 2.0;
  prisel::Correction out = identity;
  for (char ch : { 'r', 'b' })
    {
      double A[3][3] = {}, b[3] = {};
      for (int y = 2; y < H - 2; y += 2)
        for (int x = 2; x < W - 2; x += 2)
          {
            const double gx = 0.5 * (img.at (x + 1, y)[1] - img.at (x - 1, y)[1]);
            const double gy = 0.5 * (img.at (x, y + 1)[1] - img.at (x, y - 1)[1]);
            if (gx * gx + gy * gy < 100.0)
              continue;
            double sx, sy;
            map (ch, x, y, &sx, &sy);
            // P(p) = p + (p - c) k - t, theta = (k R, tx, ty): the projection
            // of P(p) - p on the gradient is j . theta.
            const double j[3] = { (gx * (x - cx) + gy * (y - cy)) / R, -gx, -gy };
            const double e = gx * (sx - x) + gy * (sy - y);
            for (int p = 0; p < 3; ++p)
              {
                for (int q = 0; q < 3; ++q)
                  A[p][q] += j[p] * j[q];
                b[p] += j[p] * e;
              }
          }
      // 3 x 3 solve by Cramer's rule.
      const auto det = [] (const double M[3][3]) {
        return M[0][0] * (M[1][1] * M[2][2] - M[1][2] * M[2][1])
               - M[0][1] * (M[1][0] * M[2][2] - M[1][2] * M[2][0])
               + M[0][2] * (M[1][0] * M[2][1] - M[1][1] * M[2][0]);
      };
      const double d = det (A);
      double th[3];
      for (int k = 0; k < 3; ++k)
        {
          double M[3][3];
          for (int p = 0; p < 3; ++p)
            for (int q = 0; q < 3; ++q)
              M[p][q] = q == k ? b[p] : A[p][q];
          th[k] = det (M) / d;
        }
      const double s = 1.0 + th[0] / R;
      const double lateral = (m / s - m) / 2.0;
      if (ch == 'r')
        {
          out.red = { lateral, th[1], th[2], 0, 0 };
        }
      else
        {
          out.blue = { lateral, th[1], th[2], 0, 0 };
        }
    }
  return out;
}

// Photographs with texture in their outer parts.  From the Debian package
// lomiri-wallpapers-16.04 (licences in its copyright file: CC-BY-4.0,
// CC-BY-SA-4.0, CC0-1.0):
const char *const kPhotos[] = {
  "Dragonfly_by_Bolly.jpg",
  "Picture_0B_by_freespace.jpg",
  "Picture_1A_by_freespace.jpg",
  "Wine_by_Jakkub_Mede.jpg",
  "aitzgorri_by_Aitzol_Berasategi.jpg",
  "friends_by_Aitzol_Berasategi.jpg",
  "life_by_Aitzol_Berasategi.jpg",
  "picosdeeuropa_by_Aitzol_Berasategi.jpg",
  "sunset_by_Aitzol_Berasategi.jpg",
  "Bridge_by_Sander_Klootwijk.jpg",
};
// and from mate-backgrounds (GPL-2+), its nature folder:
const char *const kPhotos2[] = {
  "Blinds.jpg", "Dune.jpg", "FreshFlower.jpg", "GreenMeadow.jpg", "LadyBird.jpg",
  "RainDrops.jpg", "Storm.jpg", "Wood.jpg",
};

double
median_of (std::vector<double> v)
{
  if (v.empty ())
    return 0.0;
  std::sort (v.begin (), v.end ());
  return v.size () % 2 ? v[v.size () / 2] : 0.5 * (v[v.size () / 2 - 1] + v[v.size () / 2]);
}

void
summarise (const std::vector<Row> &rows, const std::string &group, double median_target,
           double max_target, bool *all_pass)
{
  std::vector<double> e;
  for (const Row &r : rows)
    if (r.group == group)
      e.push_back (r.error);
  if (e.empty ())
    {
      std::printf ("%-7s no images\n", group.c_str ());
      return;
    }
  const double med = median_of (e);
  const double mx = *std::max_element (e.begin (), e.end ());
  const bool pass = med <= median_target && mx <= max_target;
  *all_pass = *all_pass && pass;
  std::printf ("%-7s %2zu images  median %.4f px  max %.4f px   target median <= %.2f, max <= %.2f: %s\n",
               group.c_str (), e.size (), med, mx, median_target, max_target,
               pass ? "pass" : "FAIL");
}

struct Photo
{
  std::string name;
  Image img;
  bool held = false; // held out of tuning
};

std::vector<Photo>
load_photos (const char *dir, const char *const *names, std::size_t n)
{
  std::vector<Photo> out;
  if (!dir)
    return out;
  // PRISEL_BENCH_ONLY=TEXT: only the photographs whose names hold TEXT.
  const char *only = std::getenv ("PRISEL_BENCH_ONLY");
  for (std::size_t i = 0; i < n; ++i)
    {
      Photo p;
      p.name = names[i];
      if (only && p.name.find (only) == std::string::npos)
        continue;
      if (!load_rgb (std::string (dir) + "/" + names[i], &p.img))
        {
          std::printf ("photo   %-34s not found or not RGB, skipped\n", names[i]);
          continue;
        }
      out.push_back (std::move (p));
    }
  return out;
}

int
accuracy (const char *photo_dir, const char *photo_dir2)
{
  std::vector<Row> rows;
  std::printf ("%-7s %-34s %11s %9s %8s %6s  %-10s %7s  %s\n", "group", "image", "size",
               "corner px", "pred px", "conf", "verdict", "ms", "note");

  // Synthetic charts with known fringes.
  struct ChartCase
  {
    int w, h;
    bool colourful;
    double blur;
    unsigned seed;
  };
  const ChartCase charts[] = {
    { 1200, 800, false, 0.8, 1 }, { 1200, 800, true, 0.8, 2 },
    { 801, 1201, false, 1.0, 3 }, { 1201, 799, true, 1.2, 4 },
    { 1000, 1000, false, 0.7, 5 }, { 1600, 900, true, 0.9, 6 },
    { 1200, 800, true, 1.0, 7 },   { 960, 640, false, 0.8, 8 },
  };
  for (int i = 0; i < kInjectedCount; ++i)
    {
      const ChartCase &c = charts[i];
      synth::ChartOptions o;
      o.seed = c.seed;
      o.colourful = c.colourful;
      o.blur = c.blur;
      o.noise = 1.0;
      const prisel::Correction &t = kInjected[i];
      const Image img = synth::render_chart (c.w, c.h, t, o);
      char name[96];
      std::snprintf (name, sizeof name, "%s b%+.1f r%+.1f x%+.1f/%+.1f y%+.1f/%+.1f",
                     c.colourful ? "colour" : "grey", t.blue.lateral, t.red.lateral, t.blue.x, t.red.x,
                     t.blue.y, t.red.y);
      rows.push_back (chart_row ("chart", name, img, t));
      print_row (rows.back ());
    }

  // Clean charts: no fringes injected.
  for (int colourful = 0; colourful < 2; ++colourful)
    {
      synth::ChartOptions o;
      o.seed = 11 + colourful;
      o.colourful = colourful;
      o.noise = 1.0;
      const Image img = synth::render_chart (1200, 800, identity, o);
      rows.push_back (chart_row ("clean", colourful ? "colour, no fringes" : "grey, no fringes",
                                 img, identity));
      print_row (rows.back ());
    }

  // Photographs.  A third of them are held out of all tuning, by a rule
  // fixed once: every third name (the 3rd, 6th, ...) in the alphabetical
  // order of all the names below, letter case ignored.  They are reported
  // apart ("held" in the set's name).
  std::vector<Photo> photos = load_photos (photo_dir, kPhotos, std::size (kPhotos));
  const std::size_t first_set = photos.size ();
  for (Photo &p : load_photos (photo_dir2, kPhotos2, std::size (kPhotos2)))
    photos.push_back (std::move (p));
  {
    std::vector<std::string> all (std::begin (kPhotos), std::end (kPhotos));
    all.insert (all.end (), std::begin (kPhotos2), std::end (kPhotos2));
    const auto lower = [] (std::string s) {
      for (char &c : s)
        c = static_cast<char> (std::tolower (static_cast<unsigned char> (c)));
      return s;
    };
    std::sort (all.begin (), all.end (),
               [&] (const std::string &a, const std::string &b) { return lower (a) < lower (b); });
    std::string names;
    for (std::size_t i = 2; i < all.size (); i += 3)
      {
        names += (names.empty () ? "" : ", ") + all[i];
        for (Photo &p : photos)
          p.held = p.held || p.name == all[i];
      }
    std::printf ("held out of tuning: %s\n", names.c_str ());
    // PRISEL_BENCH_TUNING: leave them out, for tuning.
    if (std::getenv ("PRISEL_BENCH_TUNING"))
      photos.erase (std::remove_if (photos.begin (), photos.end (),
                                    [] (const Photo &p) { return p.held; }),
                    photos.end ());
  }
  // PRISEL_BENCH_SETS=a,b,...: only these sets of the photographs (photo,
  // blur, noise, tone, onedir, radial, jpeg).
  const char *sets_env = std::getenv ("PRISEL_BENCH_SETS");
  const auto wanted = [&] (const char *set) {
    if (!sets_env)
      return true;
    const std::string list = std::string (",") + sets_env + ",";
    return list.find (std::string (",") + set + ",") != std::string::npos;
  };

  // Lossless, with injected fringes: the change of the estimate.  The
  // photograph's own estimate takes its colour as full, as the injected one
  // finds it.
  std::vector<prisel::Correction> own (photos.size ());
  std::vector<std::string> own_note (photos.size ());
  for (std::size_t i = 0; i < photos.size (); ++i)
    {
      double ms0;
      const EstimateResult o = timed_estimate (photos[i].img, &ms0, prisel::Chroma::full);
      own[i] = as_params (o);
      char note[96];
      std::snprintf (note, sizeof note, "own: %s unc %.3f; ", o.reliable ? "reliable" : "UNRELIABLE",
                     o.uncertainty);
      own_note[i] = note;
    }
  const auto photo_row = [&] (const std::string &group, std::size_t i, const std::string &tag,
                              const Image &inj, const prisel::Correction &truth) {
    Row r;
    r.group = group;
    r.held = photos[i].held;
    r.name = photos[i].name.substr (0, 24) + " " + tag;
    r.w = inj.width;
    r.h = inj.height;
    const EstimateResult e = timed_estimate (inj, &r.ms);
    r.error = prisel::corner_error (inj.width, inj.height, claimed (e, truth), truth);
    fill (r, e);
    r.note = own_note[i] + std::string (prisel::chroma_name (e.chroma)) + " " + why (e);
    rows.push_back (r);
    print_row (rows.back ());
    return e;
  };
  {
    int k = 0;
    for (std::size_t i = 0; wanted ("photo") && i < photos.size (); ++i)
      for (int j = 0; j < 2; ++j, ++k)
        {
          const Image &img = photos[i].img;
          const prisel::Correction &t = kInjected[k % kInjectedCount];
          photo_row ("photo", i, j ? "#2" : "#1", synth::inject (img, t),
                     synth::compose (img.width, img.height, t, own[i]));
        }
  }

  // Blurred (2, 3 or 5 px) and noisy (2, 4 or 8 levels) photographs with
  // fringes.  Noise moves nothing, so its truth is that of the clean
  // photograph.  A blur does move the photographs' own estimates (they are
  // 4:2:0 JPEGs, whose colour is coarser than their detail, so that the
  // fringe they show depends on the scale), so there the truth is the
  // blurred photograph's own estimate composed with the injected fringe:
  // what a blur does to the measurement of a fringe.
  for (std::size_t i = 0; wanted ("blur") && i < photos.size (); ++i)
    {
      const double sd[3] = { 2.0, 3.0, 5.0 };
      const Image img = synth::blur (photos[i].img, sd[i % 3]);
      double ms0;
      const prisel::Correction blurred_own
          = as_params (timed_estimate (img, &ms0, prisel::Chroma::full));
      const prisel::Correction &t = kInjected[(i + 5) % kInjectedCount];
      char tag[32];
      std::snprintf (tag, sizeof tag, "blur %.0f", sd[i % 3]);
      photo_row ("blur", i, tag, synth::inject (img, t),
                 synth::compose (img.width, img.height, t, blurred_own));
    }
  for (std::size_t i = 0; wanted ("noise") && i < photos.size (); ++i)
    {
      const Image &img = photos[i].img;
      const double sd[3] = { 2.0, 4.0, 8.0 };
      const prisel::Correction &t = kInjected[(i + 6) % kInjectedCount];
      Image inj = synth::inject (img, t);
      synth::add_noise (inj, sd[i % 3], 100 + static_cast<unsigned> (i));
      char tag[32];
      std::snprintf (tag, sizeof tag, "noise %.0f", sd[i % 3]);
      photo_row ("noise", i, tag, inj, synth::compose (img.width, img.height, t, own[i]));
    }

  // Tone curves per channel: red and blue are powers of green (gamma pairs
  // 1.667 / 0.556, 1.25 / 0.8, 1.1 / 0.9; green blurred by 0, 1.5 or 4 px
  // first), as film scans, split toning or strong grading give.  Without
  // fringes (tone0: every amount 0) and with (tone).
  for (std::size_t i = 0; wanted ("tone") && i < photos.size (); ++i)
    {
      const double gammas[3][2] = { { 1.667, 0.556 }, { 1.25, 0.8 }, { 1.1, 0.9 } };
      const double blurs[3] = { 0.0, 1.5, 4.0 };
      const double *gm = gammas[i % 3];
      const double bl = blurs[(i / 3) % 3];
      Image grey = photos[i].img;
      for (std::size_t p = 0; p < grey.pixels.size (); p += 3)
        grey.pixels[p] = grey.pixels[p + 2] = grey.pixels[p + 1];
      if (bl > 0.0)
        grey = synth::blur (grey, bl);
      std::uint8_t lut[2][256];
      for (int c = 0; c < 2; ++c)
        for (int v = 0; v < 256; ++v)
          lut[c][v] = static_cast<std::uint8_t> (std::lround (255.0 * std::pow (v / 255.0, gm[c])));
      for (std::size_t p = 0; p < grey.pixels.size (); p += 3)
        {
          grey.pixels[p] = lut[0][grey.pixels[p + 1]];
          grey.pixels[p + 2] = lut[1][grey.pixels[p + 1]];
        }
      char tag[48];
      std::snprintf (tag, sizeof tag, "g%.2f/%.2f b%.1f", gm[0], gm[1], bl);
      photo_row ("tone0", i, tag, grey, identity);
      const prisel::Correction &t = kInjected[(i + 3) % kInjectedCount];
      photo_row ("tone", i, tag, synth::inject (grey, t), t);
    }

  // Structure in one direction: the middle row of green repeated down the
  // image (nothing tells the y shifts) or its middle column across (nothing
  // tells the x shifts), red and blue other gains and offsets of it, with
  // fringes; every other one with noise of 1 level.  Scored by whether the
  // amounts the image cannot tell are reported as not measured, and by the
  // corner error along the direction it can tell.
  for (std::size_t i = 0; wanted ("onedir") && i < photos.size (); ++i)
    for (int across = 0; across < 2; ++across)
      {
        const Image &img = photos[i].img;
        Image one (img.width, img.height, 3);
        for (int y = 0; y < img.height; ++y)
          for (int x = 0; x < img.width; ++x)
            {
              const int v = across ? img.at (img.width / 2, y)[1] : img.at (x, img.height / 2)[1];
              std::uint8_t *p = one.at (x, y);
              p[0] = static_cast<std::uint8_t> (20 + v * 3 / 4);
              p[1] = static_cast<std::uint8_t> (v);
              p[2] = static_cast<std::uint8_t> (60 + v * 2 / 3);
            }
        const prisel::Correction &t = kInjected[(i + across) % kInjectedCount];
        Image inj = synth::inject (one, t);
        if ((i + across) % 2)
          synth::add_noise (inj, 1.0, 200 + static_cast<unsigned> (i));
        Row r;
        r.group = "onedir";
        r.held = photos[i].held;
        r.name = photos[i].name.substr (0, 24) + (across ? " column" : " row");
        r.w = inj.width;
        r.h = inj.height;
        const EstimateResult e = timed_estimate (inj, &r.ms);
        fill (r, e);
        // The amounts the image cannot tell: y for a repeated row, x for a
        // repeated column.
        const int hidden[2] = { across ? prisel::AMOUNT_X_BLUE : prisel::AMOUNT_Y_BLUE,
                                across ? prisel::AMOUNT_X_RED : prisel::AMOUNT_Y_RED };
        r.flagged = !e.amount_measured[hidden[0]] && !e.amount_measured[hidden[1]];
        // The error along the direction it tells.
        const prisel::Correction est = as_params (e);
        double worst = 0.0;
        for (char ch : { 'r', 'b' })
          for (double x : { 0.0, inj.width - 1.0 })
            for (double y : { 0.0, inj.height - 1.0 })
              {
                const prisel::Channel c = ch == 'b' ? prisel::Channel::blue : prisel::Channel::red;
                const prisel::Point a
                    = prisel::source_position (prisel::geometry (inj.width, inj.height, est), est, c, x, y);
                const prisel::Point b
                    = prisel::source_position (prisel::geometry (inj.width, inj.height, t), t, c, x, y);
                worst = std::max (worst, std::fabs (across ? a.y - b.y : a.x - b.x));
              }
        r.error = worst;
        std::string unmeasured;
        for (int a = 0; a < prisel::AMOUNT_COUNT; ++a)
          if (e.measured && !e.amount_measured[a])
            unmeasured += std::string (unmeasured.empty () ? "" : ",") + prisel::amount_name (a);
        r.note = std::string (r.flagged ? "flagged" : "NOT FLAGGED") + " (not measured: "
                 + (unmeasured.empty () ? "none" : unmeasured) + "; y_blue "
                 + std::to_string (e.y_blue) + " x_blue " + std::to_string (e.x_blue) + "); "
                 + why (e);
        rows.push_back (r);
        print_row (rows.back ());
      }

  // Fringes that grow with the radius squared on top of a linear one
  // (+-1.5 px at R, half the longer side): scored against the best linear
  // fit.
  for (std::size_t i = 0; wanted ("radial") && i < photos.size (); ++i)
    {
      const Image &img = photos[i].img;
      const prisel::Correction &t = kInjected[(3 * i + 1) % kInjectedCount];
      const double extra[3] = { i % 2 ? 1.5 : -1.5, 0.0, i % 2 ? -1.5 : 1.5 };
      const Image inj = synth::inject_radial (img, t, extra);
      const prisel::Correction &o = own[i];
      const int W = img.width, H = img.height;
      const prisel::Correction truth = best_linear_fit (
          img, [&] (char ch, double x, double y, double *sx, double *sy) {
            const prisel::Point op = prisel::source_position (
                prisel::geometry (W, H, o), o, ch == 'b' ? prisel::Channel::blue : prisel::Channel::red, x, y);
            synth::radial_source (W, H, t, extra, ch, op.x, op.y, sx, sy);
          });
      Row r;
      r.group = "radial";
      r.held = photos[i].held;
      r.name = photos[i].name.substr (0, 24) + " r^2";
      r.w = W;
      r.h = H;
      const EstimateResult e = timed_estimate (inj, &r.ms);
      r.error = prisel::corner_error (W, H, claimed (e, truth), truth);
      fill (r, e);
      r.flagged = e.nonlinear;
      char note[64];
      std::snprintf (note, sizeof note, "%s %.2f px; ", e.nonlinear ? "NONLINEAR" : "linear",
                     e.nonlinearity);
      r.note = note + why (e);
      rows.push_back (r);
      print_row (rows.back ());
    }
  (void) first_set;

  // Camera-style JPEGs: the photograph at half size (its own fringes
  // corrected by its estimate, so that the reference is clean), with
  // fringes injected, written with 4:2:0 or 4:4:4 chroma at quality 80,
  // 85, 90, 95 or 98 and read again; the estimator is told what prisel-cli
  // reads from the header.  Scored by the residual fringe (RMS of red and
  // blue, levels) on the strong edges of the outer image against the clean
  // picture through the same JPEG, beside the best correction along the
  // true setting.
  std::string tmpl = (std::filesystem::temp_directory_path () / "prisel-bench-XXXXXX").string ();
  const char *tmpdir = mkdtemp (tmpl.data ());
  const std::string jpeg_path = std::string (tmpdir ? tmpdir : "") + "/round-trip.jpg";
  for (std::size_t i = 0; wanted ("jpeg") && tmpdir && i < photos.size (); ++i)
    {
      const Image half = half_size (photos[i].img);
      double ms0;
      prisel::Correction fix = as_params (timed_estimate (half, &ms0, prisel::Chroma::full));
      fix.interpolation = PRISEL_INTERP_CUBIC;
      const Image clean = prisel::corrected (half, fix);
      const prisel::Correction &t = kInjected[(i + 2) % kInjectedCount];
      const Image inj = synth::inject (clean, t);
      for (const bool sub : { true, false })
        for (int q : { 80, 85, 90, 95, 98 })
          {
            Image d, ref;
            if (!jpeg_round_trip (inj, q, sub, jpeg_path, &d)
                || !jpeg_round_trip (clean, q, sub, jpeg_path, &ref))
              continue;
            Row r;
            r.group = sub ? "jpeg420" : "jpeg444";
            r.held = photos[i].held;
            r.quality = q;
            r.name = photos[i].name.substr (0, 24) + " q" + std::to_string (q);
            r.w = d.width;
            r.h = d.height;
            const EstimateResult e = timed_estimate (
                d, &r.ms, sub ? prisel::Chroma::half_xy : prisel::Chroma::full, true);
            const std::vector<std::size_t> at = outer_edges (ref);
            double lambda = 1.0;
            r.best = best_along (d, ref, at, t, &lambda);
            r.residual = residual (d, ref, at, as_params (e));
            r.error = prisel::corner_error (d.width, d.height, as_params (e),
                                                   scaled (t, lambda));
            fill (r, e);
            char note[240];
            std::snprintf (note, sizeof note,
                           "%s residual %.3f best %.3f (x%.2f of the truth) ratio %.3f; "
                           "truth %.3f; none %.3f; edges x%.3f%s",
                           prisel::chroma_name (e.chroma), r.residual, r.best, lambda,
                           r.residual / r.best, residual (d, ref, at, t) / r.best,
                           residual (d, ref, at, identity) / r.best, e.edge_ratio,
                           e.edge_fit ? " taken" : "");
            r.edge_fit = e.edge_fit;
            r.note = note;
            if (!e.reason.empty ())
              r.note += "; " + e.reason;
            rows.push_back (r);
            print_row (rows.back ());
          }
    }
  if (tmpdir)
    {
      std::remove (jpeg_path.c_str ());
      rmdir (tmpdir);
    }

  // Without enough sharp structure: must be flagged, or be right anyway.
  {
    const prisel::Correction &t = kInjected[2];
    std::vector<std::pair<std::string, Image>> hard;
    {
      Image flat (1200, 800, 3);
      for (std::size_t i = 0; i < flat.pixels.size (); i += 3)
        {
          flat.pixels[i] = 120;
          flat.pixels[i + 1] = 140;
          flat.pixels[i + 2] = 160;
        }
      synth::add_noise (flat, 2.0, 5);
      hard.emplace_back ("flat grey, noise 2", std::move (flat));
    }
    {
      Image sky (1200, 800, 3);
      for (int y = 0; y < sky.height; ++y)
        for (int x = 0; x < sky.width; ++x)
          {
            std::uint8_t *p = sky.at (x, y);
            const double v = static_cast<double> (y) / sky.height + 0.1 * x / sky.width;
            p[0] = static_cast<std::uint8_t> (90 + 60 * v);
            p[1] = static_cast<std::uint8_t> (140 + 50 * v);
            p[2] = static_cast<std::uint8_t> (230 - 20 * v);
          }
      synth::add_noise (sky, 1.5, 6);
      hard.emplace_back ("sky gradient, noise 1.5", synth::inject (sky, t));
    }
    {
      synth::ChartOptions o;
      o.seed = 21;
      o.blur = 10.0;
      o.cell = 80.0;
      for (double &g : o.gain)
        g *= 0.15;
      o.noise = 1.5;
      hard.emplace_back ("fog: low contrast, blur 10", synth::render_chart (1200, 800, t, o));
    }
    {
      synth::ChartOptions o;
      o.seed = 22;
      o.blur = 6.0;
      o.cell = 80.0;
      o.noise = 1.0;
      hard.emplace_back ("chart, heavy blur 6", synth::render_chart (1200, 800, t, o));
    }
    {
      Image noise (1200, 800, 3);
      std::mt19937 rng (7);
      for (auto &b : noise.pixels)
        b = static_cast<std::uint8_t> (64 + rng () % 128);
      hard.emplace_back ("noise only, channels independent", std::move (noise));
    }
    if (!photos.empty ())
      hard.emplace_back ("photo, heavy blur 8",
                         synth::inject (synth::blur (photos[0].img, 8.0), t));
    Image smooth;
    if (photo_dir && load_rgb (std::string (photo_dir) + "/umang_by_Abhishek_Mudgal.jpg", &smooth))
      hard.emplace_back ("picture of smooth gradients", synth::inject (smooth, t));
    Image flower;
    if (photo_dir2 && load_rgb (std::string (photo_dir2) + "/YellowFlower.jpg", &flower))
      hard.emplace_back ("a flower filling the frame, corners blurred", synth::inject (flower, t));
    for (auto &h : hard)
      {
        const bool injected = h.first.rfind ("flat", 0) != 0 && h.first.rfind ("noise", 0) != 0;
        Row r = chart_row ("hard", h.first, h.second, injected ? t : identity);
        rows.push_back (r);
        print_row (rows.back ());
      }
  }

  std::printf ("\n");
  bool pass = true;
  summarise (rows, "chart", 0.02, 0.02, &pass);
  summarise (rows, "clean", 0.02, 0.02, &pass);

  // The photographs' sets, each for the tuned photographs and the held-out
  // ones apart.
  const auto part = [&] (const std::string &group, bool held) {
    std::vector<const Row *> out;
    for (const Row &r : rows)
      if (r.group == group && r.held == held)
        out.push_back (&r);
    return out;
  };
  const auto verdict = [&] (bool ok) {
    pass = pass && ok;
    return ok ? "pass" : "FAIL";
  };
  // Corner errors: median, max, the share within twice the uncertainty,
  // the share reliable and the largest error of a reliable one.
  const auto errors = [&] (const char *group, double med_target, double max_target) {
    for (const bool held : { false, true })
      {
        const std::vector<const Row *> v = part (group, held);
        if (v.empty ())
          continue;
        std::vector<double> e;
        int within = 0, rel = 0, rel_partial = 0;
        double worst_rel = 0.0;
        for (const Row *r : v)
          {
            e.push_back (r->error);
            within += r->error <= 2.0 * r->predicted;
            rel += r->reliable;
            rel_partial += r->reliable && r->partial;
            if (r->reliable)
              worst_rel = std::max (worst_rel, r->error);
          }
        const double med = median_of (e), mx = *std::max_element (e.begin (), e.end ());
        const bool ok = med <= med_target && mx <= max_target && within >= 0.9 * v.size ();
        std::printf ("%-7s %-5s %3zu images  median %.4f px  max %.4f px  within 2x %3.0f%%  "
                     "reliable %3zu%% (largest error %.4f px, %d with amounts not measured)   "
                     "target median <= %.3f, max <= %.3f, within 2x >= 90%%: %s\n",
                     group, held ? "held" : "tuned", v.size (), med, mx, 100.0 * within / v.size (),
                     static_cast<std::size_t> (100.0 * rel / v.size () + 0.5), worst_rel,
                     rel_partial, med_target, max_target, verdict (ok));
      }
  };
  errors ("photo", 0.015, 0.06);
  errors ("tone", 0.015, 0.06);
  // Blur and noise: the same figures; the target is that of the lossless
  // photographs.
  errors ("blur", 0.015, 0.06);
  errors ("noise", 0.015, 0.06);
  for (const bool held : { false, true })
    {
      const std::vector<const Row *> v = part ("tone0", held);
      if (v.empty ())
        continue;
      int rel = 0, bad = 0;
      double worst = 0.0, worst_rel = 0.0;
      for (const Row *r : v)
        {
          worst = std::max (worst, r->error);
          rel += r->reliable;
          if (r->reliable)
            {
              worst_rel = std::max (worst_rel, r->error);
              bad += r->error > 0.05;
            }
        }
      std::printf ("tone0   %-5s %3zu images  %d reliable; largest corner move %.4f px, of a "
                   "reliable one %.4f px   target: none reliable above 0.05 px: %s\n",
                   held ? "held" : "tuned", v.size (), rel, worst, worst_rel, verdict (bad == 0));
    }
  for (const bool held : { false, true })
    {
      const std::vector<const Row *> v = part ("onedir", held);
      if (v.empty ())
        continue;
      int flagged = 0;
      std::vector<double> e;
      for (const Row *r : v)
        {
          flagged += r->flagged;
          e.push_back (r->error);
        }
      std::printf ("onedir  %-5s %3zu images  hidden amounts reported not measured in %d "
                   "(%.0f%%); along the measured direction median %.4f px, max %.4f px   "
                   "target 100%%: %s\n",
                   held ? "held" : "tuned", v.size (), flagged, 100.0 * flagged / v.size (),
                   median_of (e), *std::max_element (e.begin (), e.end ()),
                   verdict (flagged == static_cast<int> (v.size ())));
    }
  for (const bool held : { false, true })
    {
      const std::vector<const Row *> v = part ("radial", held);
      if (v.empty ())
        continue;
      int flagged = 0, rel = 0;
      std::vector<double> e;
      for (const Row *r : v)
        {
          flagged += r->flagged;
          rel += r->reliable;
          e.push_back (r->error);
        }
      const double med = median_of (e), mx = *std::max_element (e.begin (), e.end ());
      std::printf ("radial  %-5s %3zu images  median %.4f px  max %.4f px; %d flagged non-linear, "
                   "%d reliable   target median <= 0.25, max <= 1.00: %s\n",
                   held ? "held" : "tuned", v.size (), med, mx, flagged, rel,
                   verdict (med <= 0.25 && mx <= 1.0));
    }

  // JPEG: the residual of the automatic correction against the best, per
  // chroma and quality, then per set.
  for (const char *g : { "jpeg420", "jpeg444" })
    for (const bool held : { false, true })
      {
        const std::vector<const Row *> v = part (g, held);
        if (v.empty ())
          continue;
        for (int q : { 80, 85, 90, 95, 98, 0 })
          {
            std::vector<double> ratio;
            int rel = 0, rel_bad = 0, edges = 0, rel_partial = 0;
            double worst_rel = 0.0;
            for (const Row *r : v)
              if (q == 0 || r->quality == q)
                {
                  edges += r->edge_fit;
                  ratio.push_back (r->residual / r->best);
                  if (r->reliable)
                    {
                      ++rel;
                      rel_partial += r->partial;
                      worst_rel = std::max (worst_rel, r->residual / r->best);
                      rel_bad += r->residual > 1.06 * r->best;
                    }
                }
            if (ratio.empty ())
              continue;
            const double share = static_cast<double> (rel) / ratio.size ();
            char label[16] = "all";
            if (q)
              std::snprintf (label, sizeof label, "q%d", q);
            std::printf ("%-7s %-5s %-3s %3zu images  residual / best: median %.3f max %.3f; %3d "
                         "reliable (%3.0f%%, %d with amounts not measured), largest ratio of a "
                         "reliable one %.3f, %d above 1.06; edges' setting taken in %d",
                         g, held ? "held" : "tuned", label, ratio.size (), median_of (ratio),
                         *std::max_element (ratio.begin (), ratio.end ()), rel, 100.0 * share,
                         rel_partial, worst_rel, rel_bad, edges);
            if (q == 0)
              std::printf ("   target none reliable above 1.06, >= 60%% reliable: %s",
                           verdict (rel_bad == 0 && share >= 0.6));
            std::printf ("\n");
          }
      }

  // Lossless images with a known truth: no reliable estimate far off.
  {
    double worst = 0.0;
    std::string at;
    for (const Row &r : rows)
      if (r.reliable && r.group != "onedir" && r.group.rfind ("jpeg", 0) != 0 && r.error > worst)
        {
          worst = r.error;
          at = r.group + " " + r.name;
        }
    std::printf ("lossless: largest error of a reliable estimate %.4f px (%s)   target <= 0.25: %s\n",
                 worst, at.c_str (), verdict (worst <= 0.25));
  }

  // Time: the median estimate over the lossless photographs.
  {
    std::vector<double> ms;
    for (const Row &r : rows)
      if (r.group == "photo")
        ms.push_back (r.ms);
    if (!ms.empty ())
      std::printf ("photo   median estimate time %.1f ms\n", median_of (ms));
  }

  int flagged = 0, total = 0;
  double worst_unflagged = 0.0;
  for (const Row &r : rows)
    if (r.group == "hard")
      {
        ++total;
        if (!r.reliable)
          ++flagged;
        else
          worst_unflagged = std::max (worst_unflagged, r.error);
      }
  const bool hard_pass = worst_unflagged <= 0.25;
  pass = pass && hard_pass;
  std::printf ("hard    %2d images  %d flagged unreliable; largest corner error unflagged %.4f px"
               "   target <= 0.25: %s\n",
               total, flagged, worst_unflagged, hard_pass ? "pass" : "FAIL");

  // Calibration: the measured corner error against the predicted one (for
  // a JPEG, the error from the best setting along the truth).
  std::printf ("\ncalibration: measured corner error against the predicted (the uncertainty)\n");
  std::printf ("  predicted px       cases  reliable  median measured  median ratio  90%% ratio  within 2x\n");
  const double edges[] = { 0.0, 0.01, 0.02, 0.05, 0.1, 0.25, 1.0 };
  int rel_all = 0, rel_within = 0;
  for (std::size_t b = 0; b + 1 < std::size (edges); ++b)
    {
      std::vector<double> meas, ratio;
      int rel = 0, within = 0;
      for (const Row &r : rows)
        if (std::isfinite (r.predicted) && r.predicted >= edges[b] && r.predicted < edges[b + 1]
            && r.group != "clean" && r.group != "onedir" && r.group.rfind ("jpeg", 0) != 0)
          {
            meas.push_back (r.error);
            ratio.push_back (r.error / r.predicted);
            within += r.error <= 2.0 * r.predicted;
            if (r.reliable)
              {
                ++rel;
                ++rel_all;
                rel_within += r.error <= 2.0 * r.predicted;
              }
          }
      if (meas.empty ())
        continue;
      std::sort (ratio.begin (), ratio.end ());
      std::printf ("  %5.2f .. %-5.2f   %6zu  %8d  %15.4f  %12.2f  %9.2f  %8.0f%%\n", edges[b],
                   edges[b + 1], meas.size (), rel, median_of (meas), median_of (ratio),
                   ratio[std::min (ratio.size () - 1, static_cast<std::size_t> (0.9 * ratio.size ()))],
                   100.0 * within / meas.size ());
    }
  const bool cal = rel_all == 0 || rel_within >= 0.9 * rel_all;
  pass = pass && cal;
  std::printf ("reliable cases with the measured error within 2x the predicted: %d of %d (%.0f%%)"
               "   target >= 90%%: %s\n",
               rel_within, rel_all, rel_all ? 100.0 * rel_within / rel_all : 0.0,
               cal ? "pass" : "FAIL");
  if (std::getenv ("PRISEL_BENCH_DUMP"))
    for (const Row &r : rows)
      std::fprintf (stderr, "dump %s %s|%g %g %g %g %d %g %g\n", r.group.c_str (), r.name.c_str (),
                    r.error, r.predicted, r.sigma, r.nonlinearity, r.reliable, r.residual, r.best);
  return pass ? 0 : 1;
}

double
median (std::vector<double> v)
{
  std::sort (v.begin (), v.end ());
  return v[v.size () / 2];
}

int
speed (int runs)
{
  const int W = 6000, H = 4000;
  const int threads = std::max (1u, std::thread::hardware_concurrency ());
  const prisel::Correction t = kInjected[2];
  synth::ChartOptions o;
  o.quadrature = 1;
  o.noise = 1.0;
  o.cell = 60.0;
  std::printf ("building a %d x %d chart ...\n", W, H);
  const Image img = synth::render_chart (W, H, t, o);
  // The same chart as a camera JPEG keeps it: colour at half resolution both
  // ways (the estimator finds that and adds its edge check).
  const Image sub = synth::subsample_chroma (img, 2, 2);
  Image out = img;
  prisel::Correction linear = t;
  linear.interpolation = PRISEL_INTERP_LINEAR;
  std::vector<double> tc, te, ts;
  double err = 0.0;
  bool sub_found = true;
  for (int i = 0; i < runs; ++i)
    {
      auto t0 = std::chrono::steady_clock::now ();
      std::vector<std::thread> band;
      for (int k = 0; k < threads; ++k)
        {
          const int y0 = static_cast<int> (static_cast<long long> (H) * k / threads);
          const int y1 = static_cast<int> (static_cast<long long> (H) * (k + 1) / threads);
          band.emplace_back ([&, y0, y1] { prisel::correct_image (img, out, linear, 0, W, y0, y1); });
        }
      for (auto &b : band)
        b.join ();
      tc.push_back (ms_since (t0));
      t0 = std::chrono::steady_clock::now ();
      const EstimateResult e = prisel::estimate (img);
      te.push_back (ms_since (t0));
      err = prisel::corner_error (W, H, as_params (e), t);
      t0 = std::chrono::steady_clock::now ();
      const EstimateResult es = prisel::estimate (sub);
      ts.push_back (ms_since (t0));
      sub_found = sub_found && es.chroma == prisel::Chroma::half_xy;
    }
  const double c = median (tc), e = median (te);
  std::printf ("%d threads, %d runs (interleaved)       median      min\n", threads, runs);
  std::printf ("  linear correction, %2d bands     %8.1f ms %6.1f ms\n", threads, c,
               *std::min_element (tc.begin (), tc.end ()));
  std::printf ("  estimate                       %8.1f ms %6.1f ms   (corner error %.4f px)\n", e,
               *std::min_element (te.begin (), te.end ()), err);
  std::printf ("  ratio of the medians           %8.2f      target <= 2: %s\n", e / c,
               e / c <= 2.0 ? "pass" : "FAIL");
  const double es = median (ts);
  std::printf ("  estimate, colour at half resolution (4:2:0%s)\n"
               "                                 %8.1f ms %6.1f ms   ratio of the medians %.2f\n",
               sub_found ? "" : ", NOT FOUND", es, *std::min_element (ts.begin (), ts.end ()),
               es / c);
  return 0;
}

int
demo (const char *photo, const char *out_path)
{
  Image img;
  if (!load_rgb (photo, &img))
    {
      std::fprintf (stderr, "cannot read %s\n", photo);
      return 1;
    }
  const prisel::Correction t = correction (PRISEL_INTERP_LINEAR, 4.0, -3.0, 0.8, -0.6, -0.5, 0.7);
  const Image inj = synth::inject (img, t);
  const EstimateResult e = prisel::estimate (inj);
  prisel::Correction p = as_params (e);
  p.interpolation = PRISEL_INTERP_LINEAR;
  const Image fixed = prisel::corrected (inj, p);
  std::printf ("injected: blue %.2f red %.2f x_blue %.2f x_red %.2f y_blue %.2f y_red %.2f\n",
               t.blue.lateral, t.red.lateral, t.blue.x, t.red.x, t.blue.y, t.red.y);
  std::printf ("estimate: blue %.2f red %.2f x_blue %.2f x_red %.2f y_blue %.2f y_red %.2f"
               "  confidence %.2f %s\n",
               e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red, e.confidence,
               e.reliable ? "reliable" : "unreliable");
  const int cw = std::min (200, img.width / 2), ch = std::min (150, img.height / 2), z = 3, gap = 6;
  const int W = 2 * cw * z + gap, H = ch * z;
  int ox = 0, oy = 0;
  double best = -1.0;
  for (int cx : { 0, img.width - cw })
    for (int cy : { 0, img.height - ch })
      {
        double e = 0.0;
        for (int y = cy + 1; y < cy + ch - 1; ++y)
          for (int x = cx + 1; x < cx + cw - 1; ++x)
            {
              const double gx = img.at (x + 1, y)[1] - img.at (x - 1, y)[1];
              const double gy = img.at (x, y + 1)[1] - img.at (x, y - 1)[1];
              e += gx * gx + gy * gy;
            }
        if (e > best)
          {
            best = e;
            ox = cx;
            oy = cy;
          }
      }
  std::vector<std::uint8_t> pix (static_cast<std::size_t> (W) * H * 3, 255);
  for (int side = 0; side < 2; ++side)
    {
      const Image &src = side ? fixed : inj;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < cw * z; ++x)
          std::memcpy (&pix[(static_cast<std::size_t> (y) * W + side * (cw * z + gap) + x) * 3],
                       src.at (ox + x / z, oy + y / z), 3);
    }
  OIIO::ImageSpec layout (W, H, 3, OIIO::TypeDesc::UINT8);
  const std::string path (out_path);
  if (path.size () > 4 && path.compare (path.size () - 4, 4, ".jpg") == 0)
    layout.attribute ("Compression", "jpeg:85");
  auto out = OIIO::ImageOutput::create (out_path);
  if (!out || !out->open (out_path, layout)
      || !out->write_image (OIIO::TypeDesc::UINT8, pix.data ()))
    {
      std::fprintf (stderr, "cannot write %s\n", out_path);
      return 1;
    }
  out->close ();
  return 0;
}

// The estimate of each photograph as it is, RUNS times in a row: the median
// time per photograph and the amounts, to profile and compare versions.
int
time_photos (int runs, int threads, int n, char **paths)
{
  for (int i = 0; i < n; ++i)
    {
      Image img;
      if (!load_rgb (paths[i], &img))
        {
          std::fprintf (stderr, "%s: not found or not RGB\n", paths[i]);
          return 1;
        }
      std::vector<double> ms;
      EstimateResult e;
      for (int r = 0; r < runs; ++r)
        {
          double t;
          prisel::EstimateOptions o;
          o.chroma = prisel::Chroma::full;
          o.threads = threads;
          const auto t0 = std::chrono::steady_clock::now ();
          e = prisel::estimate (img, o);
          t = ms_since (t0);
          ms.push_back (t);
        }
      std::printf ("%-40s %8.1f ms  %+.4f %+.4f %+.4f %+.4f %+.4f %+.4f  unc %.4f %s\n",
                   std::filesystem::path (paths[i]).filename ().c_str (), median_of (ms), e.blue,
                   e.red, e.x_blue, e.x_red, e.y_blue, e.y_red, e.uncertainty,
                   e.reliable ? "reliable" : "unreliable");
    }
  return 0;
}

} // namespace

int
main (int argc, char **argv)
{
  const std::string mode = argc > 1 ? argv[1] : "accuracy";
  if (mode == "accuracy")
    {
      // An empty folder stands for one that is not there.
      const auto dir = [&] (int i) { return argc > i && argv[i][0] ? argv[i] : nullptr; };
      return accuracy (dir (2), dir (3));
    }
  if (mode == "demo" && argc == 4)
    return demo (argv[2], argv[3]);
  if (mode == "speed")
    return speed (argc > 2 ? std::max (1, std::atoi (argv[2])) : 9);
  if (mode == "time" && argc > 3)
    {
      // RUNS[:THREADS], every core by default.
      const char *colon = std::strchr (argv[2], ':');
      return time_photos (std::max (1, std::atoi (argv[2])), colon ? std::atoi (colon + 1) : 0,
                          argc - 3, argv + 3);
    }
  std::fprintf (stderr, "usage: %s accuracy [PHOTO_DIR [PHOTO_DIR2]] | demo PHOTO OUT.png | speed [RUNS] | time RUNS[:THREADS] PHOTO...\n",
                argv[0]);
  return 2;
}
