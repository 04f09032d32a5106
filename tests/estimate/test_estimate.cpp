// SPDX-License-Identifier: GPL-3.0-or-later
// The estimator on small synthetic images with known fringes: recovery,
// the correction's sign conventions (checked through the engine), images that
// do not allow an estimate, and robustness to channels that differ or lie.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "prisel_estimate.h"
#include "prisel/geometry.h"
#include "prisel/image.h"
#include "prisel_synth.h"
#include "corrections.h"

namespace {

using prisel::EstimateResult;
using prisel::Image;
namespace synth = prisel::synth;

// No amounts, linear.
const prisel::Correction identity = no_correction ();

prisel::Correction
as_params (const EstimateResult &e)
{
  prisel::Correction p = identity;
  prisel::apply_estimate (e, &p);
  return p;
}

std::string
describe (const EstimateResult &e)
{
  char buf[256];
  std::snprintf (buf, sizeof buf,
                 "blue %.4f red %.4f x_blue %.4f x_red %.4f y_blue %.4f y_red %.4f "
                 "confidence %.3f reliable %d tiles %d (%s)",
                 e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red, e.confidence,
                 e.reliable, e.tiles, e.reason.c_str ());
  return buf;
}

// ------------------------------------------------------------- recovery

struct RecoveryCase
{
  const char *name;
  int w, h;
  bool colourful;
  prisel::Correction truth;
};

void
PrintTo (const RecoveryCase &c, std::ostream *os)
{
  *os << c.name;
}

class Recovery : public ::testing::TestWithParam<RecoveryCase>
{
};

TEST_P (Recovery, FindsTheInjectedAmounts)
{
  const RecoveryCase &c = GetParam ();
  synth::ChartOptions o;
  o.colourful = c.colourful;
  o.noise = 1.0;
  o.seed = static_cast<unsigned> (c.w * 7 + c.h);
  const Image img = synth::render_chart (c.w, c.h, c.truth, o);
  const EstimateResult e = prisel::estimate (img);
  EXPECT_TRUE (e.reliable) << describe (e);
  EXPECT_GT (e.confidence, 0.5) << describe (e);
  EXPECT_LE (prisel::corner_error (c.w, c.h, as_params (e), c.truth), 0.03)
      << describe (e);
}

INSTANTIATE_TEST_SUITE_P (
    Charts, Recovery,
    ::testing::Values (
        RecoveryCase{ "none", 384, 256, false, correction (PRISEL_INTERP_LINEAR, 0, 0, 0, 0, 0, 0) },
        // One amount at a time: each lands in its own field with its sign.
        RecoveryCase{ "red_lateral_out", 384, 256, false, correction (PRISEL_INTERP_LINEAR, 0, 3, 0, 0, 0, 0) },
        RecoveryCase{ "blue_lateral_in", 384, 256, false, correction (PRISEL_INTERP_LINEAR, -2.5, 0, 0, 0, 0, 0) },
        RecoveryCase{ "red_right", 384, 256, false, correction (PRISEL_INTERP_LINEAR, 0, 0, 0, 2, 0, 0) },
        RecoveryCase{ "blue_down", 384, 256, false, correction (PRISEL_INTERP_LINEAR, 0, 0, 0, 0, 1.5, 0) },
        RecoveryCase{ "blue_left_red_up", 384, 256, true, correction (PRISEL_INTERP_LINEAR, 0, 0, -1.25, 0, 0, -0.75) },
        // Extremes of the range, mixed, colourful, odd and portrait sizes.
        RecoveryCase{ "extreme", 384, 256, false, correction (PRISEL_INTERP_LINEAR, 5, -5, 3, -3, -3, 3) },
        RecoveryCase{ "extreme_flipped", 384, 256, true, correction (PRISEL_INTERP_LINEAR, -5, 5, -3, 3, 3, -3) },
        RecoveryCase{ "mixed_odd_size", 397, 263, true, correction (PRISEL_INTERP_LINEAR, 1.7, -0.6, 0.35, -1.1, 0.8, 2.2) },
        RecoveryCase{ "portrait", 240, 352, false, correction (PRISEL_INTERP_LINEAR, -1.2, 2.4, -0.4, 0.9, -2.1, 0.15) }),
    [] (const ::testing::TestParamInfo<RecoveryCase> &i) { return std::string (i.param.name); });

// ------------------------------------------------------ sign conventions

// Misalignment of `channel` against green: the RMS deviation of the channel
// from its best affine fit on green, over the interior.
double
misalignment (const Image &img, int channel)
{
  double n = 0, sg = 0, sc = 0, sgg = 0, sgc = 0, scc = 0;
  for (int y = 12; y < img.height - 12; ++y)
    for (int x = 12; x < img.width - 12; ++x)
      {
        const double g = img.at (x, y)[1], c = img.at (x, y)[channel];
        n += 1;
        sg += g;
        sc += c;
        sgg += g * g;
        sgc += g * c;
        scc += c * c;
      }
  const double vg = sgg - sg * sg / n, vc = scc - sc * sc / n, cov = sgc - sg * sc / n;
  return std::sqrt (std::max (0.0, (vc - cov * cov / vg) / n));
}

TEST (SignConventions, CorrectingWithTheEstimateRemovesTheFringes)
{
  // Grey chart: each channel an affine function of one luminance, so an
  // aligned channel is an affine function of green up to noise.
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, 2.0, -1.5, 0.75, -1.25, -0.5, 1.0);
  synth::ChartOptions o;
  o.noise = 0.5;
  const Image img = synth::render_chart (320, 240, truth, o);
  const EstimateResult e = prisel::estimate (img);
  ASSERT_TRUE (e.reliable) << describe (e);

  prisel::Correction with_estimate = as_params (e);
  with_estimate.interpolation = PRISEL_INTERP_CUBIC;
  prisel::Correction with_truth = truth;
  with_truth.interpolation = PRISEL_INTERP_CUBIC;
  // The same amounts with every sign flipped: what a convention error gives.
  prisel::Correction flipped = with_estimate;
  prisel::for_each_amount (flipped, [] (const char *, double &a) { a = -a; });

  const Image fixed = prisel::corrected (img, with_estimate);
  const Image reference = prisel::corrected (img, with_truth);
  const Image worse = prisel::corrected (img, flipped);
  for (int ch : { 0, 2 })
    {
      SCOPED_TRACE (ch == 0 ? "red" : "blue");
      // What is left after the true amounts is noise and resampling.
      const double before = misalignment (img, ch);
      const double after = misalignment (fixed, ch);
      const double floor = misalignment (reference, ch);
      EXPECT_LT (floor, 0.25 * before);
      EXPECT_LE (after, floor * 1.02 + 0.01);
      EXPECT_GT (misalignment (worse, ch), before);
    }
  // Nothing left to find in the corrected image.
  const EstimateResult again = prisel::estimate (fixed);
  EXPECT_LE (prisel::corner_error (320, 240, as_params (again), identity), 0.05)
      << describe (again);
}

// -------------------------------------------------- what cannot be estimated

Image
flat (int w, int h, double noise)
{
  Image img (w, h, 3);
  for (std::size_t i = 0; i < img.pixels.size (); i += 3)
    {
      img.pixels[i] = 90;
      img.pixels[i + 1] = 130;
      img.pixels[i + 2] = 170;
    }
  if (noise > 0)
    synth::add_noise (img, noise, 3);
  return img;
}

Image
channel_noise (int w, int h)
{
  Image img (w, h, 3);
  std::mt19937 rng (11);
  for (auto &b : img.pixels)
    b = static_cast<std::uint8_t> (40 + rng () % 176);
  return img;
}

Image
blurred_chart (int w, int h)
{
  synth::ChartOptions o;
  o.blur = 6.0;
  o.cell = 64.0;
  o.noise = 1.0;
  return synth::render_chart (w, h, correction (PRISEL_INTERP_LINEAR, 1, -1, 0.5, -0.5, 0.5, -0.5), o);
}

struct UnusableCase
{
  const char *name;
  Image (*make) ();
};

void
PrintTo (const UnusableCase &c, std::ostream *os)
{
  *os << c.name;
}

class Unusable : public ::testing::TestWithParam<UnusableCase>
{
};

TEST_P (Unusable, IsFlaggedUnreliable)
{
  const Image img = GetParam ().make ();
  const EstimateResult e = prisel::estimate (img);
  EXPECT_FALSE (e.reliable) << describe (e);
  EXPECT_FALSE (e.reason.empty ());
  EXPECT_LT (e.confidence, 0.5) << describe (e);
  for (double a : { e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red })
    EXPECT_TRUE (std::isfinite (a));
  EXPECT_FALSE (std::max (e.sigma_blue, e.sigma_red) <= 0.05) << describe (e);
}

INSTANTIATE_TEST_SUITE_P (
    Images, Unusable,
    ::testing::Values (UnusableCase{ "flat", [] { return flat (320, 240, 0.0); } },
                       UnusableCase{ "flat_noisy", [] { return flat (320, 240, 2.0); } },
                       UnusableCase{ "independent_noise", [] { return channel_noise (320, 240); } },
                       UnusableCase{ "heavy_blur", [] { return blurred_chart (384, 256); } },
                       UnusableCase{ "too_small", [] { return flat (40, 30, 0.0); } },
                       UnusableCase{ "empty", [] { return Image (); } }),
    [] (const ::testing::TestParamInfo<UnusableCase> &i) { return std::string (i.param.name); });

TEST (Unusable, FlatImageGivesZeroAmounts)
{
  const EstimateResult e = prisel::estimate (flat (320, 240, 0.0));
  EXPECT_EQ (e.confidence, 0.0);
  for (double a : { e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red })
    EXPECT_EQ (a, 0.0);
}

// ------------------------------------------------------------ robustness

TEST (Robustness, ChannelsOfDifferentBrightnessContrastAndSign)
{
  // Red dim and flat-ish, blue inverted against green.
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, -1.5, 2.0, 0.6, -0.4, -1.0, 0.3);
  synth::ChartOptions o;
  o.noise = 1.0;
  o.gain[0] = 60.0;
  o.offset[0] = 20.0;
  o.gain[2] = -150.0;
  o.offset[2] = 200.0;
  const Image img = synth::render_chart (384, 256, truth, o);
  const EstimateResult e = prisel::estimate (img);
  EXPECT_TRUE (e.reliable) << describe (e);
  EXPECT_LE (prisel::corner_error (384, 256, as_params (e), truth), 0.03) << describe (e);
}

TEST (Robustness, StraightEdgesAloneDetermineTheAmounts)
{
  // Gratings only: every tile holds structure in one direction, which
  // constrains the fit along its normal only.
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, 2.0, -1.0, -0.7, 1.3, 0.9, -0.4);
  synth::ChartOptions o;
  o.stripes = true;
  o.cell = 64.0;
  o.noise = 1.0;
  const Image img = synth::render_chart (384, 256, truth, o);
  const EstimateResult e = prisel::estimate (img);
  EXPECT_TRUE (e.reliable) << describe (e);
  EXPECT_LE (prisel::corner_error (384, 256, as_params (e), truth), 0.05) << describe (e);
}

// Structure in one direction only: stripes across (nothing tells the
// vertical shifts) or down (nothing tells the horizontal ones), with and
// without noise, with fringes.  The amounts the image cannot tell are
// reported as not measured and 0, never as 0 with a small uncertainty; the
// others are measured.
struct OneDirectionCase
{
  const char *name;
  bool down;    // the stripes run down: the x shifts are hidden
  double noise; // levels
};

class OneDirection : public ::testing::TestWithParam<OneDirectionCase>
{
};

TEST_P (OneDirection, TheAmountsItCannotTellAreNotMeasured)
{
  const OneDirectionCase &c = GetParam ();
  const int W = 320, H = 240;
  // A profile of random steps every 3 to 14 pixels, softened: no period
  // for a match to slip by.
  std::vector<double> level (std::max (W, H));
  std::mt19937 rng (11);
  for (std::size_t i = 0; i < level.size ();)
    {
      const double v = 40.0 + static_cast<double> (rng () % 180);
      for (unsigned n = 3 + rng () % 12; n-- && i < level.size (); ++i)
        level[i] = v;
    }
  Image flat (W, H, 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      {
        const int t = c.down ? y : x;
        const double v = 0.25 * level[std::max (t - 1, 0)] + 0.5 * level[t]
                         + 0.25 * level[std::min<std::size_t> (t + 1, level.size () - 1)];
        flat.at (x, y)[0] = static_cast<std::uint8_t> (std::lround (20 + 0.8 * v));
        flat.at (x, y)[1] = static_cast<std::uint8_t> (std::lround (v));
        flat.at (x, y)[2] = static_cast<std::uint8_t> (std::lround (50 + 0.7 * v));
      }
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, 0.8, -0.6, 0.5, -0.4, -0.7, 0.6);
  Image img = synth::inject (flat, truth);
  if (c.noise > 0.0)
    synth::add_noise (img, c.noise, 5);
  const EstimateResult e = prisel::estimate (img);
  ASSERT_TRUE (e.measured) << describe (e);
  const int hidden[2] = { c.down ? prisel::AMOUNT_X_BLUE : prisel::AMOUNT_Y_BLUE,
                          c.down ? prisel::AMOUNT_X_RED : prisel::AMOUNT_Y_RED };
  const double reported[6] = { e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red };
  for (int a = 0; a < prisel::AMOUNT_COUNT; ++a)
    {
      const bool is_hidden = a == hidden[0] || a == hidden[1];
      EXPECT_EQ (e.amount_measured[a], !is_hidden) << prisel::amount_name (a) << ": " << describe (e);
      if (is_hidden)
        {
          EXPECT_EQ (reported[a], 0.0) << prisel::amount_name (a);
        }
    }
  // Along the direction it tells, the fringe is measured.
  const prisel::Correction est = as_params (e);
  const prisel::Geometry ge = prisel::geometry (W, H, est), gt = prisel::geometry (W, H, truth);
  for (prisel::Channel ch : { prisel::Channel::red, prisel::Channel::blue })
    for (double x : { 0.0, W - 1.0 })
      for (double y : { 0.0, H - 1.0 })
        {
          const prisel::Point a = prisel::source_position (ge, est, ch, x, y);
          const prisel::Point b = prisel::source_position (gt, truth, ch, x, y);
          EXPECT_NEAR (c.down ? a.y : a.x, c.down ? b.y : b.x, 0.1)
              << (ch == prisel::Channel::red ? 'r' : 'b') << " " << describe (e);
        }
}

INSTANTIATE_TEST_SUITE_P (
    Stripes, OneDirection,
    ::testing::Values (OneDirectionCase{ "across", false, 0.0 },
                       OneDirectionCase{ "across_noisy", false, 1.0 },
                       OneDirectionCase{ "down", true, 0.0 },
                       OneDirectionCase{ "down_noisy", true, 1.0 }),
    [] (const ::testing::TestParamInfo<OneDirectionCase> &i) { return std::string (i.param.name); });

// Stripes 3 degrees off horizontal, with large x shifts: the image tells
// the lateral amounts, and the y shifts only together with the x shifts.
// The x shifts are not measured (and 0); the lateral amounts keep what the
// image says of them, and what holding the x shifts at 0 leaves open of
// the y shifts counts in the uncertainty: never a reliable estimate with a
// measured amount off.
TEST (Robustness, WhatIsNotMeasuredDoesNotMoveWhatIs)
{
  const int W = 320, H = 240;
  const double slant = 3.0 * 3.14159265358979 / 180.0;
  std::vector<double> level (800);
  std::mt19937 rng (11);
  for (std::size_t i = 0; i < level.size ();)
    {
      const double v = 40.0 + static_cast<double> (rng () % 180);
      for (unsigned n = 3 + rng () % 12; n-- && i < level.size (); ++i)
        level[i] = v;
    }
  std::vector<double> soft (level.size ());
  for (std::size_t i = 0; i < level.size (); ++i)
    soft[i] = 0.25 * level[i ? i - 1 : 0] + 0.5 * level[i]
              + 0.25 * level[std::min (i + 1, level.size () - 1)];
  Image flat (W, H, 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      {
        const double t = 200.0 + y * std::cos (slant) + x * std::sin (slant);
        const int i = static_cast<int> (t);
        const double v = (i + 1 - t) * soft[i] + (t - i) * soft[i + 1];
        flat.at (x, y)[0] = static_cast<std::uint8_t> (std::lround (20 + 0.8 * v));
        flat.at (x, y)[1] = static_cast<std::uint8_t> (std::lround (v));
        flat.at (x, y)[2] = static_cast<std::uint8_t> (std::lround (50 + 0.7 * v));
      }
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, 0.8, -0.6, 2.5, -2.5, -0.7, 0.6);
  Image img = synth::inject (flat, truth);
  synth::add_noise (img, 0.5, 5);
  const EstimateResult e = prisel::estimate (img);
  ASSERT_TRUE (e.measured) << describe (e);
  EXPECT_FALSE (e.amount_measured[prisel::AMOUNT_X_BLUE] || e.amount_measured[prisel::AMOUNT_X_RED])
      << describe (e);
  EXPECT_TRUE (e.amount_measured[prisel::AMOUNT_BLUE] && e.amount_measured[prisel::AMOUNT_RED])
      << describe (e);
  EXPECT_NEAR (e.blue, truth.blue.lateral, 0.05) << describe (e);
  EXPECT_NEAR (e.red, truth.red.lateral, 0.05) << describe (e);
  EXPECT_EQ (e.x_blue, 0.0);
  EXPECT_EQ (e.x_red, 0.0);
  // The measured amounts against the truth, at the corners.
  prisel::Correction measured = as_params (e);
  measured.blue.x = truth.blue.x;
  measured.red.x = truth.red.x;
  const double error = prisel::corner_error (W, H, measured, truth);
  EXPECT_LE (error, 2.0 * e.uncertainty) << describe (e);
  if (e.reliable)
    {
      EXPECT_LE (error, 0.05) << describe (e);
    }
}

// Red and blue as tone curves of green, without any fringe, on a chart
// that darkens toward the corners (so that its edges face the centre with
// their light side more often than not): a tone curve moves soft edges
// toward their dark or light side, which a gain and offset per tile take
// for a lateral fringe.  Never a reliable estimate that moves the corners.
TEST (Robustness, ToneCurvesBetweenTheChannelsAreNoFringe)
{
  synth::ChartOptions o;
  o.blur = 2.5;
  o.noise = 0.5;
  o.cell = 30.0;
  const int W = 480, H = 320;
  Image grey = synth::render_chart (W, H, identity, o);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      {
        const double r2 = (std::pow (x - W / 2.0, 2) + std::pow (y - H / 2.0, 2)) / (W * W / 4.0);
        std::uint8_t *p = grey.at (x, y);
        p[1] = static_cast<std::uint8_t> (std::lround (p[1] * (1.0 - 0.85 * r2)));
      }
  for (const double g : { 2.2, 1.667 })
    {
      Image img = grey;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          {
            std::uint8_t *p = img.at (x, y);
            const double v = p[1] / 255.0;
            p[0] = static_cast<std::uint8_t> (std::lround (255.0 * std::pow (v, g)));
            p[2] = static_cast<std::uint8_t> (std::lround (255.0 * std::pow (v, 1.0 / g)));
          }
      const EstimateResult e = prisel::estimate (img);
      const double moved = prisel::corner_error (W, H, as_params (e), identity);
      if (e.reliable)
        {
          EXPECT_LE (moved, 0.05) << "gamma " << g << ": " << describe (e);
        }
    }
}

// Bright soft discs on a dark ground, red and blue powers of green
// (1.667 and 0.556): a tone curve moves every disc's edge toward its dark
// or light side, so that each disc looks larger or smaller in red and
// blue.  Its inner side moves inward and its outer side outward by the
// same amount, but the lateral amount weighs each side by its distance
// from the centre, and so takes the tone curve for a fringe; edges of the
// other polarity (dark things on a light ground) are not there to tell.
// Measured right, or not called reliable: with no fringe and with one
// injected after the tone curve.
struct ToneDiscCase
{
  const char *name;
  prisel::Correction fringe;
};

class ToneDiscs : public ::testing::TestWithParam<ToneDiscCase>
{
};

TEST_P (ToneDiscs, AreMeasuredRightOrNotReliable)
{
  const int W = 384, H = 256;
  constexpr double SPACING = 48.0, RADIUS = 12.0;
  struct Disc
  {
    double x, y, r;
  };
  std::vector<Disc> discs;
  std::mt19937 rng (1);
  const auto jitter = [&] (double span) { return span * ((rng () % 1001) / 1000.0 - 0.5); };
  for (double y = SPACING / 2; y < H; y += SPACING)
    for (double x = SPACING / 2; x < W; x += SPACING)
      {
        const double dx = jitter (0.6 * SPACING), dy = jitter (0.6 * SPACING);
        discs.push_back ({ x + dx, y + dy, RADIUS * (1.0 + jitter (0.8)) });
      }
  // 4 x 4 samples a pixel, each inside a disc or not.
  std::vector<char> inside (static_cast<std::size_t> (W) * H * 16, 0);
  for (const Disc &d : discs)
    for (int y = std::max (0, static_cast<int> (d.y - d.r) - 1);
         y <= std::min (H - 1, static_cast<int> (d.y + d.r) + 1); ++y)
      for (int x = std::max (0, static_cast<int> (d.x - d.r) - 1);
           x <= std::min (W - 1, static_cast<int> (d.x + d.r) + 1); ++x)
        for (int k = 0; k < 16; ++k)
          if (std::hypot (x + (k % 4 + 0.5) / 4 - 0.5 - d.x, y + (k / 4 + 0.5) / 4 - 0.5 - d.y) < d.r)
            inside[(static_cast<std::size_t> (y) * W + x) * 16 + k] = 1;
  Image grey (W, H, 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      {
        int n = 0;
        for (int k = 0; k < 16; ++k)
          n += inside[(static_cast<std::size_t> (y) * W + x) * 16 + k];
        std::uint8_t *p = grey.at (x, y);
        p[0] = p[1] = p[2] = static_cast<std::uint8_t> (std::lround (16.0 + 214.0 * n / 16.0));
      }
  grey = synth::blur (grey, 3.0);
  synth::add_noise (grey, 0.5, 3);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      {
        std::uint8_t *p = grey.at (x, y);
        const double v = p[1] / 255.0;
        p[0] = static_cast<std::uint8_t> (std::lround (255.0 * std::pow (v, 1.667)));
        p[2] = static_cast<std::uint8_t> (std::lround (255.0 * std::pow (v, 0.556)));
      }
  const prisel::Correction &truth = GetParam ().fringe;
  const Image img = synth::inject (grey, truth);
  const EstimateResult e = prisel::estimate (img);
  const double error = prisel::corner_error (W, H, as_params (e), truth);
  if (e.reliable)
    {
      EXPECT_LE (error, 0.05) << describe (e);
    }
  // A clean chart with edges all over: the tone difference costs no more
  // than it must.
  EXPECT_TRUE (e.reliable) << describe (e);
}

INSTANTIATE_TEST_SUITE_P (
    Charts, ToneDiscs,
    ::testing::Values (ToneDiscCase{ "no_fringe", identity },
                       ToneDiscCase{ "fringe", correction (PRISEL_INTERP_LINEAR, 1.2, -0.8, 0.3, -0.4, -0.5, 0.6) }),
    [] (const ::testing::TestParamInfo<ToneDiscCase> &i) { return std::string (i.param.name); });

TEST (Robustness, AnUnrelatedRegionDoesNotDragTheFit)
{
  // A quarter of the image where red and blue show other content than green
  // (as in colourful texture): downweighted, not averaged in.
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, 1.2, -2.0, -0.5, 0.8, 0.4, -1.1);
  synth::ChartOptions o;
  o.noise = 1.0;
  Image img = synth::render_chart (384, 256, truth, o);
  synth::ChartOptions other = o;
  other.seed = 99;
  other.colourful = true;
  const Image stranger = synth::render_chart (384, 256, truth, other);
  for (int y = 0; y < 128; ++y)
    for (int x = 192; x < 384; ++x)
      {
        img.at (x, y)[0] = stranger.at (x, y)[0];
        img.at (x, y)[2] = stranger.at (x, y)[2];
      }
  const EstimateResult e = prisel::estimate (img);
  EXPECT_TRUE (e.reliable) << describe (e);
  EXPECT_LE (prisel::corner_error (384, 256, as_params (e), truth), 0.05) << describe (e);
}

// ------------------------------------------------------- input and threads

TEST (Input, AlphaIsIgnoredAndThreadsDoNotChangeTheResult)
{
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, 0.8, -1.6, 1.1, -0.3, -0.6, 0.9);
  synth::ChartOptions o;
  o.noise = 1.0;
  o.colourful = true;
  const Image rgb = synth::render_chart (320, 240, truth, o);
  Image rgba (320, 240, 4);
  std::mt19937 rng (2);
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x)
      {
        std::copy (rgb.at (x, y), rgb.at (x, y) + 3, rgba.at (x, y));
        rgba.at (x, y)[3] = static_cast<std::uint8_t> (rng ());
      }
  prisel::EstimateOptions one, many;
  one.threads = 1;
  many.threads = 7;
  const EstimateResult a = prisel::estimate (rgb, one);
  const EstimateResult b = prisel::estimate (rgb, many);
  const EstimateResult c = prisel::estimate (rgba, many);
  for (const EstimateResult *e : { &b, &c })
    {
      EXPECT_EQ (a.blue, e->blue);
      EXPECT_EQ (a.red, e->red);
      EXPECT_EQ (a.x_blue, e->x_blue);
      EXPECT_EQ (a.x_red, e->x_red);
      EXPECT_EQ (a.y_blue, e->y_blue);
      EXPECT_EQ (a.y_red, e->y_red);
      EXPECT_EQ (a.confidence, e->confidence);
      EXPECT_EQ (a.reliable, e->reliable);
    }
  EXPECT_LE (prisel::corner_error (320, 240, as_params (a), truth), 0.03) << describe (a);
}

TEST (Input, CallsAtTheSameTimeGiveTheSameResults)
{
  // Concurrent callers share or start worker sets; each gets what a lone
  // call gives.
  std::vector<Image> imgs;
  for (int i = 0; i < 3; ++i)
    {
      synth::ChartOptions o;
      o.seed = 40 + i;
      o.quadrature = 1;
      imgs.push_back (synth::render_chart (256, 192, correction (PRISEL_INTERP_LINEAR, i - 1.0, 1.0 - i, 0.5 * i, -0.3, 0.2, 0.4 * i), o));
    }
  std::vector<EstimateResult> alone, together (imgs.size ());
  for (const Image &img : imgs)
    alone.push_back (prisel::estimate (img));
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < imgs.size (); ++i)
    callers.emplace_back ([&, i] { together[i] = prisel::estimate (imgs[i]); });
  for (auto &t : callers)
    t.join ();
  for (std::size_t i = 0; i < imgs.size (); ++i)
    {
      EXPECT_EQ (alone[i].blue, together[i].blue);
      EXPECT_EQ (alone[i].red, together[i].red);
      EXPECT_EQ (alone[i].x_blue, together[i].x_blue);
      EXPECT_EQ (alone[i].y_red, together[i].y_red);
      EXPECT_EQ (alone[i].confidence, together[i].confidence);
    }
}

TEST (Input, ExtremeShapesAreReadSafely)
{
  // Tiny, thin and odd images: every read stays inside (checked by the
  // sanitizer build) and the result is finite, reliable or not.
  const int sizes[][2] = { { 64, 64 }, { 65, 301 }, { 301, 65 }, { 1500, 70 },
                           { 70, 1500 }, { 129, 97 } };
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, 4.0, -4.0, 2.5, -2.5, 2.5, -2.5);
  for (const auto &wh : sizes)
    {
      SCOPED_TRACE (std::to_string (wh[0]) + " x " + std::to_string (wh[1]));
      synth::ChartOptions o;
      o.quadrature = 1;
      o.cell = 24.0;
      const EstimateResult e = prisel::estimate (synth::render_chart (wh[0], wh[1], truth, o));
      for (double a : { e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red, e.confidence })
        EXPECT_TRUE (std::isfinite (a)) << describe (e);
      if (e.reliable)
        {
          EXPECT_LE (prisel::corner_error (wh[0], wh[1], as_params (e), truth), 0.25)
              << describe (e);
        }
    }
}

TEST (Input, FringesAddToThoseAnImageAlreadyHas)
{
  // Injecting on top of an aberrated image: the estimate is the two
  // corrections composed, as the benchmark assumes for photographs.
  const prisel::Correction own = correction (PRISEL_INTERP_LINEAR, 1.0, -0.5, 0.4, -0.2, 0.3, 0.6);
  const prisel::Correction added = correction (PRISEL_INTERP_LINEAR, -2.0, 1.5, -0.8, 1.0, 0.5, -1.2);
  synth::ChartOptions o;
  o.noise = 1.0;
  o.blur = 1.2;
  const Image base = synth::render_chart (384, 256, own, o);
  const Image both = synth::inject (base, added);
  const EstimateResult e = prisel::estimate (both);
  EXPECT_TRUE (e.reliable) << describe (e);
  EXPECT_LE (prisel::corner_error (384, 256, as_params (e), synth::compose (384, 256, added, own)),
             0.05)
      << describe (e);
}

} // namespace

// ------------------------------------------- verdict, colour and misfit

namespace {

// RMS difference of red and blue from `ref` over the pixels where ref's
// green changes sharply, after correcting `img` with p (cubic); with
// `outer`, only those beyond 0.6 of the way to the corners.
double
fringe_left (const Image &img, const Image &ref, prisel::Correction p, bool outer = false)
{
  p.interpolation = PRISEL_INTERP_CUBIC;
  const Image c = prisel::corrected (img, p);
  const double cx = img.width / 2, cy = img.height / 2;
  const double rc = std::hypot (std::max (cx, img.width - 1 - cx), std::max (cy, img.height - 1 - cy));
  double s = 0.0;
  int n = 0;
  for (int y = 8; y < img.height - 8; ++y)
    for (int x = 8; x < img.width - 8; ++x)
      {
        const int g = std::abs (ref.at (x + 1, y)[1] - ref.at (x - 1, y)[1])
                      + std::abs (ref.at (x, y + 1)[1] - ref.at (x, y - 1)[1]);
        if (g < 40 || (outer && std::hypot (x - cx, y - cy) < 0.6 * rc))
          continue;
        for (int ch : { 0, 2 })
          {
            const double d = double (c.at (x, y)[ch]) - ref.at (x, y)[ch];
            s += d * d;
          }
        n += 2;
      }
  return std::sqrt (s / std::max (n, 1));
}

prisel::Correction
times (const prisel::Correction &t, double l)
{
  return correction (PRISEL_INTERP_LINEAR, l * t.blue.lateral, l * t.red.lateral, l * t.blue.x, l * t.red.x, l * t.blue.y, l * t.red.y);
}

} // namespace

TEST (Verdict, UncertaintyCoversTheErrorAndConfidenceFollowsIt)
{
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, 2.0, -1.5, 0.75, -1.25, -0.5, 1.0);
  synth::ChartOptions o;
  o.noise = 1.0;
  const Image img = synth::render_chart (384, 256, truth, o);
  const EstimateResult e = prisel::estimate (img);
  ASSERT_TRUE (e.reliable) << describe (e);
  EXPECT_TRUE (e.measured);
  EXPECT_FALSE (e.nonlinear) << e.nonlinearity;
  EXPECT_EQ (e.chroma, prisel::Chroma::full);
  EXPECT_LE (e.uncertainty, 0.1);
  EXPECT_LE (prisel::corner_error (384, 256, as_params (e), truth), 2.0 * e.uncertainty);
  EXPECT_DOUBLE_EQ (e.confidence, std::exp (-e.uncertainty / 0.1));
  // A threshold below the uncertainty makes the same estimate unreliable,
  // with the reason in words and the amounts kept.
  prisel::EstimateOptions strict;
  strict.max_uncertainty = e.uncertainty / 2;
  const EstimateResult s = prisel::estimate (img, strict);
  EXPECT_FALSE (s.reliable);
  EXPECT_TRUE (s.measured);
  EXPECT_NE (s.reason.find ("px at the corners"), std::string::npos) << s.reason;
  EXPECT_EQ (s.blue, e.blue);
}

TEST (Verdict, AFlatImageIsNothingMeasured)
{
  for (const Image &img : { flat (320, 240, 0.0), flat (320, 240, 2.0) })
    {
      const EstimateResult e = prisel::estimate (img);
      EXPECT_FALSE (e.measured) << describe (e);
      EXPECT_FALSE (e.reliable);
      EXPECT_TRUE (std::isinf (e.uncertainty));
      EXPECT_FALSE (e.reason.empty ());
      for (double a : { e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red })
        EXPECT_EQ (a, 0.0);
    }
}

struct ChromaCase
{
  const char *name;
  int fx, fy, crop; // subsampling, and columns and rows cropped after it
  prisel::Chroma want;
  int w = 400;      // wider than 2048: the test reads a window of each strip
};

void
PrintTo (const ChromaCase &c, std::ostream *os)
{
  *os << c.name;
}

class ChromaTest : public ::testing::TestWithParam<ChromaCase>
{
};

TEST_P (ChromaTest, TheStoredColourIsRecognised)
{
  const ChromaCase &c = GetParam ();
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, 2.0, -1.5, 0.6, -0.8, -0.4, 0.7);
  synth::ChartOptions o;
  o.noise = 1.0;
  o.colourful = true;
  Image img = synth::render_chart (c.w + c.crop, 300 + c.crop, truth, o);
  if (c.fx > 1 || c.fy > 1)
    img = synth::subsample_chroma (img, c.fx, c.fy);
  Image cropped (c.w, 300, 3);
  for (int y = 0; y < 300; ++y)
    std::copy (img.at (c.crop, y + c.crop), img.at (c.crop, y + c.crop) + 3 * c.w, cropped.at (0, y));
  const EstimateResult e = prisel::estimate (cropped);
  EXPECT_EQ (e.chroma, c.want) << prisel::chroma_name (e.chroma);
  if (c.want != prisel::Chroma::full)
    {
      EXPECT_NE (e.note.find (prisel::chroma_name (c.want)), std::string::npos) << e.note;
    }
}

INSTANTIATE_TEST_SUITE_P (
    Stored, ChromaTest,
    ::testing::Values (ChromaCase{ "full", 1, 1, 0, prisel::Chroma::full },
                       ChromaCase{ "half_both", 2, 2, 0, prisel::Chroma::half_xy },
                       ChromaCase{ "half_across", 2, 1, 0, prisel::Chroma::half_x },
                       ChromaCase{ "half_both_cropped_by_one", 2, 2, 1, prisel::Chroma::half_xy },
                       ChromaCase{ "wide_full", 1, 1, 0, prisel::Chroma::full, 2601 },
                       ChromaCase{ "wide_half_both_cropped_by_one", 2, 2, 1, prisel::Chroma::half_xy,
                                   2601 }),
    [] (const ::testing::TestParamInfo<ChromaCase> &i) { return std::string (i.param.name); });

TEST (Chroma, ASubsampledChartGetsTheCorrectionThatLeavesTheLeastFringe)
{
  // Fringes put in first, then the colour halved both ways, as a camera's
  // JPEG does; scored against the clean chart through the same round trip,
  // beside the best correction along the true setting.
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, 2.5, -2.0, 0.8, -0.6, -0.5, 0.9);
  synth::ChartOptions o;
  o.noise = 1.0;
  o.blur = 1.0;
  const Image clean = synth::subsample_chroma (synth::render_chart (480, 320, identity, o), 2, 2);
  const Image img = synth::subsample_chroma (synth::render_chart (480, 320, truth, o), 2, 2);
  prisel::EstimateOptions told;
  told.chroma = prisel::Chroma::half_xy;
  for (const EstimateResult &e : { prisel::estimate (img), prisel::estimate (img, told) })
    {
      EXPECT_EQ (e.chroma, prisel::Chroma::half_xy);
      ASSERT_TRUE (e.measured) << describe (e);
      double best = fringe_left (img, clean, truth);
      for (double l = 0.0; l <= 1.3; l += 0.05)
        best = std::min (best, fringe_left (img, clean, times (truth, l)));
      EXPECT_LE (fringe_left (img, clean, as_params (e)), 1.05 * best) << describe (e);
      EXPECT_LT (best, 0.5 * fringe_left (img, clean, identity));
    }
}

struct TextureCase
{
  const char *name;
  unsigned seed;
  bool edges_precise; // the strongest edges give a precise setting of their own
};

void
PrintTo (const TextureCase &c, std::ostream *os)
{
  *os << c.name;
}

class SubsampledTexture : public ::testing::TestWithParam<TextureCase>
{
};

TEST_P (SubsampledTexture, TheStrongestEdgesAreNotLeftWithTheirFringe)
{
  // A few grey shapes on fine colour texture, its colour halved both ways:
  // the decoded red and blue of the texture follow the luma, so the tiles,
  // mostly texture, see a small part of the fringe, while the shapes'
  // strong edges keep their colour and want all of it (aitzgorri's
  // meadow and branches against the sky).  The estimate must correct those
  // edges, or not be called reliable.
  const TextureCase &c = GetParam ();
  const prisel::Correction truth = correction (PRISEL_INTERP_LINEAR, 2.5, -2.0, 0.8, -0.6, -0.5, 0.9);
  synth::ChartOptions o;
  o.seed = c.seed;
  o.noise = 1.0;
  o.fill = 0.2;
  o.texture = 60.0;
  const Image clean = synth::subsample_chroma (synth::render_chart (480, 320, identity, o), 2, 2);
  const Image full = synth::render_chart (480, 320, truth, o);
  const Image img = synth::subsample_chroma (full, 2, 2);
  const EstimateResult e = prisel::estimate (img);
  ASSERT_EQ (e.chroma, prisel::Chroma::half_xy);
  ASSERT_TRUE (e.measured) << describe (e);
  double best = fringe_left (img, clean, truth, true);
  for (double l = 0.0; l <= 1.3; l += 0.05)
    best = std::min (best, fringe_left (img, clean, times (truth, l), true));
  const double left = fringe_left (img, clean, as_params (e), true);
  // The tiles' setting leaves clearly more fringe on those edges than
  // theirs.
  EXPECT_GT (e.edge_ratio, 1.2) << describe (e);
  EXPECT_EQ (e.edge_fit, c.edges_precise) << describe (e);
  if (c.edges_precise)
    {
      EXPECT_LE (left, 1.05 * best) << describe (e);
    }
  else
    {
      EXPECT_FALSE (e.reliable) << describe (e);
      EXPECT_NE (e.reason.find ("strongest edges"), std::string::npos) << e.reason;
    }
  if (e.reliable)
    {
      EXPECT_LE (left, 1.1 * best) << describe (e);
    }
  // Full colour is not tested that way.
  const EstimateResult f = prisel::estimate (full);
  EXPECT_EQ (f.chroma, prisel::Chroma::full);
  EXPECT_EQ (f.edge_ratio, 1.0);
  EXPECT_FALSE (f.edge_fit);
}

INSTANTIATE_TEST_SUITE_P (
    Charts, SubsampledTexture,
    ::testing::Values (TextureCase{ "edges_take_over", 1, true },
                       TextureCase{ "edges_too_few_to_decide", 5, false }),
    [] (const ::testing::TestParamInfo<TextureCase> &i) { return std::string (i.param.name); });

TEST (Misfit, AFringeThatGrowsWithTheRadiusSquaredIsFlagged)
{
  // +-3 px at half the longer side on top of a linear fringe: flagged, the
  // estimate still the best linear setting (between the linear part and
  // the linear part plus the extra at the corners).
  const prisel::Correction linear = correction (PRISEL_INTERP_LINEAR, 1.0, -1.0, 0.3, -0.2, 0.2, -0.3);
  const double extra[3] = { 3.0, 0.0, -3.0 };
  synth::ChartOptions o;
  o.noise = 1.0;
  const Image chart = synth::render_chart (480, 320, identity, o);
  const EstimateResult e = prisel::estimate (synth::inject_radial (chart, linear, extra));
  ASSERT_TRUE (e.measured) << describe (e);
  EXPECT_TRUE (e.nonlinear) << e.nonlinearity;
  EXPECT_GT (e.nonlinearity, 0.3);
  EXPECT_NE (e.note.find ("distance from the centre"), std::string::npos) << e.note;
  EXPECT_GT (e.uncertainty, 0.05);
  // The same linear fringe alone is not flagged.
  const EstimateResult plain = prisel::estimate (synth::inject (chart, linear));
  EXPECT_FALSE (plain.nonlinear) << plain.nonlinearity;
  EXPECT_TRUE (plain.reliable) << describe (plain);
}
