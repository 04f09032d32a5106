// SPDX-License-Identifier: GPL-3.0-or-later
// 16-bit, float and double samples: the reference at every depth, the
// identity at zero amounts bit for bit, values that are neither rounded nor
// clamped, and the same rows fetched as at 8 bits.
#include <cmath>
#include <cstring>
#include <limits>

#include "engine_support.h"
#include "internal/tuning.h"
#include "reference.h"

using namespace prisel_test;

namespace {

template <typename T>
ImageT<T>
random_samples (int w, int h, int bpp, std::uint32_t seed)
{
  ImageT<T> img (w, h, bpp);
  std::mt19937 rng (seed);
  for (auto &v : img.pixels)
    {
      if constexpr (std::is_integral_v<T>)
        v = static_cast<T> (rng ());
      else
        {
          // Mostly 0 .. 1, some below 0 and some far above 1.
          const double u = std::uniform_real_distribution<double> (0, 1) (rng);
          switch (rng () % 8)
            {
            case 0: v = static_cast<T> (-u); break;
            case 1: v = static_cast<T> (u * 1e4); break;
            default: v = static_cast<T> (u); break;
            }
        }
    }
  return img;
}

// Samples of every bit pattern: NaNs (quiet and signalling), infinities,
// negative zero and subnormals included.
template <typename T>
ImageT<T>
random_bits (int w, int h, int bpp, std::uint32_t seed)
{
  ImageT<T> img (w, h, bpp);
  std::mt19937_64 rng (seed);
  for (auto &v : img.pixels)
    {
      const std::uint64_t r = rng ();
      std::memcpy (&v, &r, sizeof v);
    }
  if constexpr (!std::is_integral_v<T>)
    {
      const T special[] = { std::numeric_limits<T>::quiet_NaN (), std::numeric_limits<T>::signaling_NaN (),
                            std::numeric_limits<T>::infinity (), -std::numeric_limits<T>::infinity (),
                            static_cast<T> (-0.0), std::numeric_limits<T>::denorm_min (), static_cast<T> (65504) };
      for (std::size_t i = 0; i < img.pixels.size (); i += 3)
        img.pixels[i] = special[(i / 3) % (sizeof special / sizeof *special)];
    }
  return img;
}

// Samples mostly in 0 .. 1, one in four infinite of either sign or
// not-a-number with a random sign and payload, quiet or signalling.
template <typename T>
ImageT<T>
with_specials (int w, int h, int bpp, std::uint32_t seed)
{
  ImageT<T> img (w, h, bpp);
  std::mt19937_64 rng (seed);
  using Bits = std::conditional_t<sizeof (T) == 4, std::uint32_t, std::uint64_t>;
  const int mantissa = std::numeric_limits<T>::digits - 1;
  const Bits exponent = ((Bits (1) << (8 * sizeof (T) - 1 - mantissa)) - 1) << mantissa;
  for (auto &v : img.pixels)
    {
      const std::uint64_t r = rng ();
      switch (r % 16)
        {
        case 0: v = std::numeric_limits<T>::infinity (); break;
        case 1: v = -std::numeric_limits<T>::infinity (); break;
        case 2:
        case 3:
          {
            // A payload that is not zero; the sign from the top bit.
            Bits payload = static_cast<Bits> (r >> 8) & ((Bits (1) << mantissa) - 1);
            payload = payload ? payload : 1;
            const Bits bits = exponent | payload | ((r >> 63) ? Bits (1) << (8 * sizeof (T) - 1) : 0);
            std::memcpy (&v, &bits, sizeof v);
            break;
          }
        default: v = static_cast<T> ((r >> 20) % 4096 / 4095.0); break;
        }
    }
  return img;
}

// The first sample whose bits differ, as text; empty when there is none.
template <typename T>
std::string
first_difference (const ImageT<T> &got, const ImageT<T> &want)
{
  for (int y = 0; y < want.height; y++)
    for (int x = 0; x < want.width; x++)
      for (int k = 0; k < want.bpp; k++)
        if (std::memcmp (got.at (x, y) + k, want.at (x, y) + k, sizeof (T)) != 0)
          return "sample " + std::to_string (k) + " of " + std::to_string (x) + "," + std::to_string (y) + " is "
                 + std::to_string (static_cast<double> (got.at (x, y)[k])) + ", want "
                 + std::to_string (static_cast<double> (want.at (x, y)[k]));
  return "";
}

const prisel::KernelChoice kernel_sets[] = { prisel::KernelChoice::portable, prisel::KernelChoice::avx2,
                                             prisel::KernelChoice::avx512 };

template <typename T>
class Depth : public ::testing::Test
{
protected:
  void TearDown () override { prisel::use_kernels (prisel::KernelChoice::best); }
};

using WideTypes = ::testing::Types<std::uint16_t, float, double>;
TYPED_TEST_SUITE (Depth, WideTypes);

} // namespace

TYPED_TEST (Depth, RandomSizesSettingsAndRectanglesMatchTheReference)
{
  using T = TypeParam;
  for (auto set : kernel_sets)
    {
      if (!prisel::use_kernels (set))
        continue;
      std::mt19937 rng (2027);
      auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
      for (int iter = 0; iter < 600; iter++)
        {
          const int W = pick (1, 80), H = pick (1, 40), bpp = pick (3, 4);
          const ImageT<T> in = random_samples<T> (W, H, bpp, rng ());
          const prisel::Correction p = random_params (rng, 30);
          const auto [x1, x2, y1, y2] = random_rect (rng, W, H);
          const std::string diff
            = first_difference (run_pass (in, p, x1, x2, y1, y2).out, reference_pass (in, p, x1, x2, y1, y2));
          ASSERT_EQ (diff, "") << "kernels " << static_cast<int> (set) << ", case " << iter << ": " << W << "x" << H
                               << " bpp " << bpp << " mode " << p.interpolation;
        }
    }
}

TYPED_TEST (Depth, SpecialValuesGiveThePortableBitsInEveryKernelSet)
{
  // Infinities and not-a-numbers of every sign and payload, with and without
  // curves, every mode, rectangles, lent and copied sources: each vector set
  // writes the portable set's bits, not-a-numbers' signs and payloads
  // included.
  using T = TypeParam;
  std::mt19937 rng (2029);
  auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
  for (int iter = 0; iter < 300; iter++)
    {
      const int W = pick (1, 90), H = pick (1, 30), bpp = pick (3, 4);
      const ImageT<T> in = with_specials<T> (W, H, bpp, rng ());
      prisel::Correction p = iter % 3 == 0 ? random_params (rng, 20) : random_curved (rng, 20);
      p.interpolation = iter % 3;
      auto [x1, x2, y1, y2] = random_rect (rng, W, H);
      if (pick (0, 2) == 0)
        x1 = 0, x2 = W, y1 = 0, y2 = H;
      const bool lend = pick (0, 1);
      prisel::use_kernels (prisel::KernelChoice::portable);
      const ImageT<T> want = run_pass (in, p, x1, x2, y1, y2, prisel::Pass::final, nullptr, lend).out;
      for (auto set : { prisel::KernelChoice::avx2, prisel::KernelChoice::avx512 })
        {
          if (!prisel::use_kernels (set))
            continue;
          const std::string diff
            = first_difference (run_pass (in, p, x1, x2, y1, y2, prisel::Pass::final, nullptr, lend).out, want);
          EXPECT_EQ (diff, "") << "kernels " << static_cast<int> (set) << ", case " << iter << ": " << W << "x" << H
                               << " bpp " << bpp << " rect " << x1 << ".." << x2 << " x " << y1 << ".." << y2
                               << " mode " << p.interpolation << (prisel::has_curve (p) ? " curved" : " plain");
        }
    }
}

TYPED_TEST (Depth, ZeroAmountsCopyEveryBit)
{
  using T = TypeParam;
  struct Rect
  {
    int x1, x2, y1, y2;
  } rects[] = { { 0, 37, 0, 11 }, { 5, 30, 2, 9 }, { 36, 37, 10, 11 } };
  for (auto set : kernel_sets)
    {
      if (!prisel::use_kernels (set))
        continue;
      for (int bpp : { 3, 4 })
        for (int mode : { 0, 1, 2 })
          for (const Rect &r : rects)
            {
              const ImageT<T> in = random_bits<T> (37, 11, bpp, 100 * bpp + mode);
              const prisel::Correction p = correction (mode);
              ASSERT_EQ (first_difference (run_pass (in, p, r.x1, r.x2, r.y1, r.y2).out, in), "")
                << "kernels " << static_cast<int> (set) << " bpp " << bpp << " mode " << mode;
            }
    }
}

TEST (DepthValues, FloatSamplesAreNeitherRoundedNorClamped)
{
  // Red 0 in columns 0 to 3 and 1 from column 4 on, shifted half a column:
  // cubic overshoots below 0 and above 1 (integers clamp there), linear
  // halves a step of 4 and -2 to 1.
  prisel::ImageF step (8, 1, 3);
  prisel::Image16 step16 (8, 1, 3);
  for (int x = 0; x < 8; x++)
    {
      step.at (x, 0)[0] = x < 4 ? 0.0f : 1.0f;
      step16.at (x, 0)[0] = x < 4 ? 0 : 65535;
    }
  const prisel::Correction cubic = correction (2, 0, 0, 0, 0.5);
  const prisel::ImageF c = run_pass (step, cubic).out;
  EXPECT_EQ (c.at (3, 0)[0], -0.0625f);
  EXPECT_EQ (c.at (4, 0)[0], 0.5f);
  EXPECT_EQ (c.at (5, 0)[0], 1.0625f);
  const prisel::Image16 c16 = run_pass (step16, cubic).out;
  EXPECT_EQ (c16.at (3, 0)[0], 0);
  EXPECT_EQ (c16.at (4, 0)[0], 32767); // 32767.5 truncated before the vertical pass, then + 0.5
  EXPECT_EQ (c16.at (5, 0)[0], 65535);

  prisel::ImageF pair (2, 1, 3);
  pair.at (0, 0)[0] = 4.0f;
  pair.at (1, 0)[0] = -2.0f;
  EXPECT_EQ (run_pass (pair, correction (1, 0, 0, 0, 0.5)).out.at (1, 0)[0], 1.0f);
}

TEST (DepthValues, AnInfiniteSampleReachesOnlyTheColumnsThatTakeIt)
{
  // A whole-pixel shift gives every column a zero weight: the infinite
  // sample moves one column and no neighbour becomes not-a-number.
  prisel::ImageF in (9, 5, 4);
  for (auto &v : in.pixels)
    v = 0.25f;
  in.at (4, 2)[0] = std::numeric_limits<float>::infinity ();
  in.at (4, 2)[2] = std::numeric_limits<float>::quiet_NaN ();
  for (int mode : { 1, 2 })
    {
      const prisel::ImageF out = run_pass (in, correction (mode, 0, 0, 1.0, 1.0, -1.0, -1.0)).out;
      for (int y = 0; y < 5; y++)
        for (int x = 0; x < 9; x++)
          {
            const bool moved_here = x == 5 && y == 1;
            EXPECT_EQ (std::isinf (out.at (x, y)[0]), moved_here) << "mode " << mode << " at " << x << "," << y;
            EXPECT_EQ (std::isnan (out.at (x, y)[2]), moved_here) << "mode " << mode << " at " << x << "," << y;
          }
    }
}

TEST (DepthValues, WidenedEightBitImagesGiveTheWidenedResult)
{
  // Nearest is the same at 8 and 16 bits and linear within one 8-bit step
  // (only the final rounding differs).  Cubic truncates its horizontal
  // results to whole levels: at 8 bits that costs up to 1.125 levels before
  // the final rounding, at 16 bits next to nothing, so the two differ by less
  // than 1.625 8-bit steps.
  const Image in8 = random_image (53, 31, 4, 77);
  prisel::Image16 in16 (53, 31, 4);
  for (std::size_t i = 0; i < in8.pixels.size (); i++)
    in16.pixels[i] = static_cast<std::uint16_t> (in8.pixels[i] * 257);
  for (int mode : { 0, 1, 2 })
    {
      const prisel::Correction p = correction (mode, 2.3, -1.7, 0.4, -0.6, 0.25, -0.35);
      const Image out8 = run_pass (in8, p).out;
      const prisel::Image16 out16 = run_pass (in16, p).out;
      int worst = 0;
      for (std::size_t i = 0; i < out8.pixels.size (); i++)
        worst = std::max (worst, std::abs (out16.pixels[i] - out8.pixels[i] * 257));
      const int bound[] = { 0, 257, 417 };
      EXPECT_LE (worst, bound[mode]) << "mode " << mode;
    }
}

TEST (DepthValues, EveryDepthFetchesTheSameRows)
{
  const Image in8 = random_image (41, 23, 3, 5);
  const ImageT<float> inf = random_samples<float> (41, 23, 3, 5);
  const ImageT<std::uint16_t> in16 = random_samples<std::uint16_t> (41, 23, 3, 5);
  for (int mode : { 0, 1, 2 })
    {
      const prisel::Correction p = correction (mode, 4.5, -3.0, 1.25, -0.5, 2.5, -1.75);
      const auto reads8 = run_pass (in8, p, 3, 30, 2, 20).reads;
      for (const auto &reads : { run_pass (in16, p, 3, 30, 2, 20).reads, run_pass (inf, p, 3, 30, 2, 20).reads })
        {
          ASSERT_EQ (reads.size (), reads8.size ()) << "mode " << mode;
          for (std::size_t i = 0; i < reads.size (); i++)
            EXPECT_TRUE (reads[i].x == reads8[i].x && reads[i].y == reads8[i].y && reads[i].w == reads8[i].w)
              << "mode " << mode << " read " << i;
        }
    }
}

TEST (DepthValues, PreviewSaturationAtWideDepths)
{
  // -100 turns the preview grey at its value; the final pass is never boosted.
  prisel::Image16 in16 (3, 1, 3);
  prisel::ImageF inf (3, 1, 3);
  const double px[3][3] = { { 0.8, 0.2, 0.4 }, { 0.1, 0.9, 0.3 }, { 0.5, 0.5, 0.5 } };
  for (int x = 0; x < 3; x++)
    for (int k = 0; k < 3; k++)
      {
        in16.at (x, 0)[k] = static_cast<std::uint16_t> (px[x][k] * 65535);
        inf.at (x, 0)[k] = static_cast<float> (px[x][k] * 3); // HDR
      }
  const prisel::Correction grey = correction (1);
  const prisel::Image16 g16 = run_preview (in16, grey, -100, 0, 3, 0, 1).out;
  const prisel::ImageF gf = run_preview (inf, grey, -100, 0, 3, 0, 1).out;
  for (int x = 0; x < 3; x++)
    for (int k = 0; k < 3; k++)
      {
        EXPECT_EQ (g16.at (x, 0)[k], *std::max_element (in16.at (x, 0), in16.at (x, 0) + 3));
        EXPECT_EQ (gf.at (x, 0)[k], *std::max_element (inf.at (x, 0), inf.at (x, 0) + 3));
      }
  EXPECT_EQ (run_pass (in16, grey, 0, 3, 0, 1, prisel::Pass::final, nullptr, false, { -100 }).out.pixels,
             in16.pixels);
  const prisel::ImageF sf = run_preview (inf, grey, 100, 0, 3, 0, 1).out;
  EXPECT_EQ (sf.at (0, 0)[1], 0.0f); // saturation 0.75 doubled is cut at 1: the smallest channel goes to 0
  EXPECT_EQ (sf.at (0, 0)[0], inf.at (0, 0)[0]);
}
