// Accuracy and speed of the estimator.
//
//   prisel-bench-estimate accuracy [PHOTO_DIR]
//     Builds the data set (synthetic charts with known fringes, a clean chart,
//     photographs from PHOTO_DIR with injected fringes, and images without
//     enough sharp structure), estimates each, and prints one table: per image
//     the largest corner error in pixels (the distance between the source
//     positions that the estimated and the true settings sample at the four
//     corners, both channels), the confidence and the verdict; then the
//     median and maximum per group and the targets.  For a photograph the
//     truth is its own estimate composed with the injected aberration, so
//     fringes it already had do not count.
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
//     core, interleaved; prints the medians and their ratio.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "prisel_estimate.h"
#include "prisel_image.h"
#include "prisel_synth.h"

using prisel::EstimateResult;
using prisel::Image;
namespace synth = prisel::synth;

namespace {

PriselParams
amounts (double b, double r, double xb, double xr, double yb, double yr)
{
  PriselParams p = prisel_params_default;
  p.blue = b;
  p.red = r;
  p.x_blue = xb;
  p.x_red = xr;
  p.y_blue = yb;
  p.y_red = yr;
  return p;
}

// Injected aberrations: lateral -5 .. 5, shifts -3 .. 3.
const PriselParams kInjected[] = {
  amounts (5.0, -5.0, 3.0, -3.0, -3.0, 3.0),
  amounts (-5.0, 5.0, -3.0, 3.0, 3.0, -3.0),
  amounts (2.5, -1.5, 0.25, -0.75, 1.2, -2.2),
  amounts (-3.3, 4.1, -1.7, 2.9, -0.4, 0.6),
  amounts (0.7, -0.3, 0.0, 0.0, 0.0, 0.0),
  amounts (0.0, 0.0, 0.5, -0.5, 0.5, -0.5),
  amounts (1.0, 1.0, 1.5, 1.5, -1.5, -1.5),
  amounts (-1.8, -4.6, 2.2, -2.6, -2.8, 1.4),
};
constexpr int kInjectedCount = sizeof kInjected / sizeof kInjected[0];

PriselParams
as_params (const EstimateResult &e)
{
  PriselParams p = prisel_params_default;
  prisel::prisel_estimate_apply (e, &p);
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
  double error = 0.0; // corner error, px
  double confidence = 0.0;
  bool reliable = false;
  double ms = 0.0;
  std::string note;
};

void
print_row (const Row &r)
{
  std::printf ("%-7s %-34s %5dx%-5d %9.4f %6.3f  %-10s %7.1f  %s\n", r.group.c_str (),
               r.name.c_str (), r.w, r.h, r.error, r.confidence,
               r.reliable ? "reliable" : "UNRELIABLE", r.ms, r.note.c_str ());
  std::fflush (stdout);
}

EstimateResult
timed_estimate (const Image &img, double *ms)
{
  const auto t0 = std::chrono::steady_clock::now ();
  EstimateResult e = prisel::prisel_estimate (img);
  *ms = ms_since (t0);
  return e;
}

Row
chart_row (const std::string &group, const std::string &name, const Image &img,
           const PriselParams &truth)
{
  Row r;
  r.group = group;
  r.name = name;
  r.w = img.width;
  r.h = img.height;
  const EstimateResult e = timed_estimate (img, &r.ms);
  r.error = prisel::prisel_corner_error (img.width, img.height, as_params (e), truth);
  r.confidence = e.confidence;
  r.reliable = e.reliable;
  r.note = e.reason;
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
  const OIIO::ImageSpec image_spec = in->spec_dimensions (0);
  if (image_spec.nchannels < 3)
    return false;
  std::vector<std::uint8_t> buf (static_cast<std::size_t> (image_spec.width) * image_spec.height * image_spec.nchannels);
  if (!in->read_image (0, 0, 0, image_spec.nchannels, OIIO::TypeDesc::UINT8, buf.data ()))
    return false;
  *out = Image (image_spec.width, image_spec.height, 3);
  for (std::size_t i = 0, n = static_cast<std::size_t> (image_spec.width) * image_spec.height; i < n; ++i)
    std::memcpy (&out->pixels[i * 3], &buf[i * image_spec.nchannels], 3);
  return true;
}

// Photographs from the Debian package lomiri-wallpapers-16.04 with texture
// in their outer parts (licences in its copyright file: CC-BY-4.0,
// CC-BY-SA-4.0, CC0-1.0).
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
  std::sort (e.begin (), e.end ());
  const double med = e.size () % 2 ? e[e.size () / 2]
                                   : 0.5 * (e[e.size () / 2 - 1] + e[e.size () / 2]);
  const double mx = e.back ();
  const bool pass = med <= median_target && mx <= max_target;
  *all_pass = *all_pass && pass;
  std::printf ("%-7s %2zu images  median %.4f px  max %.4f px   target median <= %.2f, max <= %.2f: %s\n",
               group.c_str (), e.size (), med, mx, median_target, max_target,
               pass ? "pass" : "FAIL");
}

int
accuracy (const char *photo_dir)
{
  std::vector<Row> rows;
  std::printf ("%-7s %-34s %11s %9s %6s  %-10s %7s  %s\n", "group", "image", "size",
               "corner px", "conf", "verdict", "ms", "note");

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
      const PriselParams &t = kInjected[i];
      const Image img = synth::render_chart (c.w, c.h, t, o);
      char name[96];
      std::snprintf (name, sizeof name, "%s b%+.1f r%+.1f x%+.1f/%+.1f y%+.1f/%+.1f",
                     c.colourful ? "colour" : "grey", t.blue, t.red, t.x_blue, t.x_red,
                     t.y_blue, t.y_red);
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
      const Image img = synth::render_chart (1200, 800, prisel_params_default, o);
      rows.push_back (chart_row ("clean", colourful ? "colour, no fringes" : "grey, no fringes",
                                 img, prisel_params_default));
      print_row (rows.back ());
    }

  // Photographs with injected fringes: the change of the estimate.
  std::vector<Image> photos;
  if (photo_dir)
    {
      int k = 0;
      for (const char *name : kPhotos)
        {
          Image img;
          const std::string path = std::string (photo_dir) + "/" + name;
          if (!load_rgb (path, &img))
            {
              std::printf ("photo   %-34s not found or not RGB, skipped\n", name);
              continue;
            }
          double ms0;
          const EstimateResult own = timed_estimate (img, &ms0);
          for (int j = 0; j < 2; ++j, ++k)
            {
              const PriselParams &t = kInjected[k % kInjectedCount];
              const Image inj = synth::inject (img, t);
              Row r;
              r.group = "photo";
              r.name = std::string (name).substr (0, 24) + (j ? " #2" : " #1");
              r.w = img.width;
              r.h = img.height;
              const EstimateResult e = timed_estimate (inj, &r.ms);
              const PriselParams truth
                  = synth::compose (img.width, img.height, t, as_params (own));
              r.error = prisel::prisel_corner_error (img.width, img.height, as_params (e), truth);
              r.confidence = e.confidence;
              r.reliable = e.reliable;
              char note[128];
              std::snprintf (note, sizeof note, "own: %s conf %.3f%s%s",
                             own.reliable ? "reliable" : "UNRELIABLE", own.confidence,
                             e.reason.empty () ? "" : "; ", e.reason.c_str ());
              r.note = note;
              rows.push_back (r);
              print_row (rows.back ());
            }
          if (photos.size () < 1)
            photos.push_back (std::move (img));
        }
    }

  // Without enough sharp structure: must be flagged, or be right anyway.
  {
    const PriselParams &t = kInjected[2];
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
                         synth::inject (synth::blur (photos[0], 8.0), t));
    Image smooth;
    if (photo_dir && load_rgb (std::string (photo_dir) + "/umang_by_Abhishek_Mudgal.jpg", &smooth))
      hard.emplace_back ("picture of smooth gradients", synth::inject (smooth, t));
    for (auto &h : hard)
      {
        const bool injected = h.first.rfind ("flat", 0) != 0 && h.first.rfind ("noise", 0) != 0;
        Row r = chart_row ("hard", h.first, h.second, injected ? t : prisel_params_default);
        rows.push_back (r);
        print_row (rows.back ());
      }
  }

  std::printf ("\n");
  bool pass = true;
  summarise (rows, "chart", 0.02, 0.02, &pass);
  summarise (rows, "clean", 0.02, 0.02, &pass);
  summarise (rows, "photo", 0.05, 0.15, &pass);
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
  const PriselParams t = kInjected[2];
  synth::ChartOptions o;
  o.quadrature = 1;
  o.noise = 1.0;
  o.cell = 60.0;
  std::printf ("building a %d x %d chart ...\n", W, H);
  const Image img = synth::render_chart (W, H, t, o);
  Image out = img;
  PriselParams linear = t;
  linear.interpolation = PRISEL_INTERP_LINEAR;
  std::vector<double> tc, te;
  double err = 0.0;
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
      const EstimateResult e = prisel::prisel_estimate (img);
      te.push_back (ms_since (t0));
      err = prisel::prisel_corner_error (W, H, as_params (e), t);
    }
  const double c = median (tc), e = median (te);
  std::printf ("%d threads, %d runs (interleaved)       median      min\n", threads, runs);
  std::printf ("  linear correction, %2d bands     %8.1f ms %6.1f ms\n", threads, c,
               *std::min_element (tc.begin (), tc.end ()));
  std::printf ("  estimate                       %8.1f ms %6.1f ms   (corner error %.4f px)\n", e,
               *std::min_element (te.begin (), te.end ()), err);
  std::printf ("  ratio of the medians           %8.2f      target <= 2: %s\n", e / c,
               e / c <= 2.0 ? "pass" : "FAIL");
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
  const PriselParams t = amounts (4.0, -3.0, 0.8, -0.6, -0.5, 0.7);
  const Image inj = synth::inject (img, t);
  const EstimateResult e = prisel::prisel_estimate (inj);
  PriselParams p = as_params (e);
  p.interpolation = PRISEL_INTERP_LINEAR;
  const Image fixed = prisel::corrected (inj, p);
  std::printf ("injected: blue %.2f red %.2f x_blue %.2f x_red %.2f y_blue %.2f y_red %.2f\n",
               t.blue, t.red, t.x_blue, t.x_red, t.y_blue, t.y_red);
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
  OIIO::ImageSpec image_spec (W, H, 3, OIIO::TypeDesc::UINT8);
  const std::string path (out_path);
  if (path.size () > 4 && path.compare (path.size () - 4, 4, ".jpg") == 0)
    image_spec.attribute ("Compression", "jpeg:85");
  auto out = OIIO::ImageOutput::create (out_path);
  if (!out || !out->open (out_path, image_spec)
      || !out->write_image (OIIO::TypeDesc::UINT8, pix.data ()))
    {
      std::fprintf (stderr, "cannot write %s\n", out_path);
      return 1;
    }
  out->close ();
  return 0;
}

} // namespace

int
main (int argc, char **argv)
{
  const std::string mode = argc > 1 ? argv[1] : "accuracy";
  if (mode == "accuracy")
    return accuracy (argc > 2 ? argv[2] : nullptr);
  if (mode == "demo" && argc == 4)
    return demo (argv[2], argv[3]);
  if (mode == "speed")
    return speed (argc > 2 ? std::max (1, std::atoi (argv[2])) : 9);
  std::fprintf (stderr, "usage: %s accuracy [PHOTO_DIR] | demo PHOTO OUT.png | speed [RUNS]\n",
                argv[0]);
  return 2;
}
