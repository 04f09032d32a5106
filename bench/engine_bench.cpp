// SPDX-License-Identifier: GPL-3.0-or-later
// Engine throughput on a 6000 x 4000 RGB image, one thread, at 8 and 16 bits
// and in float, each beside its floor: every row copied through the same seam
// with no resampling.  The image is corrected whole, and in 128 x 128 tiles
// through a source that copies its rows, as the GEGL operation does; the
// same with a curve (about 2 px at the corners) beside the linear model.
#include <algorithm>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "prisel/engine.h"
#include "prisel/image.h"

#include "corrections.h"

namespace {

// Smooth structure with noise, as in a photograph; the same picture at
// every depth.
template <typename T>
const prisel::ImageT<T> &
test_image (int bpp)
{
  // One pair of slots for each T, since a static in a template belongs to its instantiation. The
  // index bpp - 3 puts 3 channels in slot 0 and 4 in slot 1, so bpp must be 3 or 4.
  static prisel::ImageT<T> img[2];
  prisel::ImageT<T> &i = img[bpp - 3];
  // Google Benchmark may call a benchmark function several times while it settles the iteration
  // count. An empty pixel array marks a slot not yet filled, so the costly build runs once, before
  // the caller's timed loop.
  if (i.pixels.empty ())
    {
      i = prisel::ImageT<T> (6000, 4000, bpp);
      // A fixed seed gives the same pixels on every run, so timings of different runs compare.
      std::mt19937 rng (42);
      for (int y = 0; y < i.height; y++)
        for (int x = 0; x < i.width; x++)
          for (int k = 0; k < bpp; k++)
            {
              // A slow ramp per channel plus 0 to 15 levels of noise, wrapped to 8 bits. At x 100,
              // y 10, k 1 it is (200 + 30) >> 3 = 28, so v lies between 28 and 43. The factor k +
              // 1 makes the channels differ.
              const int v = (((x * (k + 1) + y * 3) >> 3) + (rng () & 15)) & 255;
              if constexpr (std::is_same_v<T, std::uint8_t>)
                i.at (x, y)[k] = static_cast<T> (v);
              else if constexpr (std::is_same_v<T, std::uint16_t>)
                i.at (x, y)[k] = static_cast<T> (v * 257 + (rng () & 255));
              else
                i.at (x, y)[k] = static_cast<T> (v / 255.0);
            }
    }
  return i;
}

// After the mode come blue and red lateral (1.5, -1.0), blue and red x shift (0.3, -0.2), then
// blue and red y shift (-0.4, 0.25).
prisel::Correction
bench_params (int mode)
{
  return correction (mode, 1.5, -1.0, 0.3, -0.2, -0.4, 0.25);
}

// The same with a curve: at the corners (rho 1.2) blue's r-squared term
// moves it 2.0 px outward, red's r-cubed term 2.0 px inward.
prisel::Correction
bench_curve_params (int mode)
{
  prisel::Correction p = bench_params (mode);
  // A corner lies hypot (3000, 2000) / 3000 = 1.2 half-widths out, so this term gives 1.4 * 1.2^2
  // = 2.0 px and red's 1.15 * 1.2^3 = 2.0 px.
  p.blue.r2 = 1.4;
  p.red.r3 = -1.15;
  return p;
}

template <typename T>
void
report (benchmark::State &state, const prisel::ImageT<T> &in)
{
  // Widened before multiplying, so the product cannot overflow int.
  const double pixels = static_cast<double> (in.width) * in.height;
  // The value is for one iteration (24 MP here); the library multiplies it by the iterations and
  // divides by the time. At 100 ms an iteration it shows 240 MP/s.
  state.counters["MP/s"] = benchmark::Counter (pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

// Takes bpp as its only argument, range (0); the correcting benchmarks have the mode there and bpp
// in range (1).
template <typename T>
void
BM_RowCopyFloor (benchmark::State &state)
{
  const prisel::ImageT<T> &in = test_image<T> (static_cast<int> (state.range (0)));
  // Copying the input sizes the output and writes its memory before timing starts, so the loop
  // doesn't pay for first use of the pages.
  prisel::ImageT<T> out = in;
  prisel::ImageSourceT<T> src (in);
  prisel::ImageSinkT<T> dst (out);
  std::vector<T> row (in.stride ());
  for (auto _ : state)
    {
      for (int y = 0; y < in.height; y++)
        {
          src.get_row (row.data (), 0, y, in.width);
          dst.set_row (row.data (), 0, y, in.width);
        }
      // Makes the compiler treat the written pixels as observed, so it cannot drop the stores as
      // unused.
      benchmark::ClobberMemory ();
    }
  report (state, in);
}

template <typename T, bool curve = false>
void
BM_Correct (benchmark::State &state)
{
  const prisel::ImageT<T> &in = test_image<T> (static_cast<int> (state.range (1)));
  prisel::ImageT<T> out = in;
  const int mode = static_cast<int> (state.range (0));
  // Settled outside the loop, so only the correction itself is timed.
  const prisel::Correction p = curve ? bench_curve_params (mode) : bench_params (mode);
  for (auto _ : state)
    {
      prisel::correct_image (in, out, p, 0, in.width, 0, in.height);
      benchmark::ClobberMemory ();
    }
  report (state, in);
}

// A source that copies its rows, never lends them.
template <typename T>
class CopyingSource : public prisel::ImageSourceT<T>
{
public:
  using prisel::ImageSourceT<T>::ImageSourceT;
  // The constructors and the row access stay the base's; this answer is the only difference.
  bool lends_rows () const override { return false; }
};

template <typename T, bool curve = false>
void
BM_CorrectTiles (benchmark::State &state)
{
  const prisel::ImageT<T> &in = test_image<T> (static_cast<int> (state.range (1)));
  prisel::ImageT<T> out = in;
  const int mode = static_cast<int> (state.range (0));
  const prisel::Correction p = curve ? bench_curve_params (mode) : bench_params (mode);
  constexpr int TILE = 128;
  for (auto _ : state)
    {
      // Source and sink are built anew each iteration, so their setup counts in the time, once per
      // image and not per tile.
      CopyingSource<T> src (in);
      prisel::ImageSinkT<T> dst (out);
      // Ends are exclusive and clipped to the image: 47 columns by 32 rows, 1504 calls. The last
      // column starts at 5888 and is 112 px wide; the last row starts at 3968 and is 32 px high.
      for (int y = 0; y < in.height; y += TILE)
        for (int x = 0; x < in.width; x += TILE)
          prisel_region (src, dst, in.bpp, p, x, std::min (x + TILE, in.width), y, std::min (y + TILE, in.height),
                         prisel::Pass::final);
      benchmark::ClobberMemory ();
    }
  report (state, in);
}

} // namespace

// The order in Args must match the range () indices read by the functions. The curve variants are
// named through #T, which keeps them apart from the linear ones in the report. The last
// registration has no semicolon, so each use supplies it.
#define PRISEL_DEPTH_BENCH(T)                                                                                        \
  BENCHMARK_TEMPLATE (BM_RowCopyFloor, T)->ArgName ("bpp")->Arg (3)->Unit (benchmark::kMillisecond)->UseRealTime (); \
  BENCHMARK_TEMPLATE (BM_Correct, T)                                                                                 \
    ->ArgNames ({ "mode", "bpp" })                                                                                   \
    ->Args ({ 0, 3 })                                                                                                \
    ->Args ({ 1, 3 })                                                                                                \
    ->Args ({ 2, 3 })                                                                                                \
    ->Unit (benchmark::kMillisecond)                                                                                 \
    ->UseRealTime ();                                                                                                \
  BENCHMARK_TEMPLATE (BM_CorrectTiles, T)                                                                            \
    ->ArgNames ({ "mode", "bpp" })                                                                                   \
    ->Args ({ 0, 3 })                                                                                                \
    ->Args ({ 2, 3 })                                                                                                \
    ->Unit (benchmark::kMillisecond)                                                                                 \
    ->UseRealTime ();                                                                                                \
  BENCHMARK_TEMPLATE (BM_Correct, T, true)                                                                           \
    ->Name ("BM_CorrectCurve<" #T ">")                                                                               \
    ->ArgNames ({ "mode", "bpp" })                                                                                   \
    ->Args ({ 0, 3 })                                                                                                \
    ->Args ({ 1, 3 })                                                                                                \
    ->Args ({ 2, 3 })                                                                                                \
    ->Unit (benchmark::kMillisecond)                                                                                 \
    ->UseRealTime ();                                                                                                \
  BENCHMARK_TEMPLATE (BM_CorrectTiles, T, true)                                                                      \
    ->Name ("BM_CorrectCurveTiles<" #T ">")                                                                          \
    ->ArgNames ({ "mode", "bpp" })                                                                                   \
    ->Args ({ 1, 3 })                                                                                                \
    ->Args ({ 2, 3 })                                                                                                \
    ->Unit (benchmark::kMillisecond)                                                                                 \
    ->UseRealTime ()

// Each use registers 11 runs: the floor, three whole-image and two tiled linear ones, then three
// and two with the curve.
PRISEL_DEPTH_BENCH (std::uint8_t);
PRISEL_DEPTH_BENCH (std::uint16_t);
PRISEL_DEPTH_BENCH (float);

// The registrations above run during static initialisation, before this main parses the benchmark
// flags. Images are built on demand, so a filtered run makes only those it needs.
BENCHMARK_MAIN ();
