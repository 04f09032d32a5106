// Engine throughput on a 6000 x 4000 RGB image, one thread, beside the floor:
// every row copied through the same seam with no resampling.
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "prisel_engine.h"
#include "prisel_image.h"

namespace {

const prisel::Image &
test_image (int bpp)
{
  static prisel::Image img[2];
  prisel::Image &i = img[bpp - 3];
  if (i.pixels.empty ())
    {
      i = prisel::Image (6000, 4000, bpp);
      std::mt19937 rng (42);
      // Smooth structure with noise, as in a photograph.
      for (int y = 0; y < i.height; y++)
        for (int x = 0; x < i.width; x++)
          for (int k = 0; k < bpp; k++)
            i.at (x, y)[k] = static_cast<std::uint8_t> (((x * (k + 1) + y * 3) >> 3) + (rng () & 15));
    }
  return i;
}

PriselParams
bench_params (int mode)
{
  PriselParams p = prisel_params_default;
  p.interpolation = mode;
  p.blue = 1.5;
  p.red = -1.0;
  p.x_blue = 0.3;
  p.x_red = -0.2;
  p.y_blue = -0.4;
  p.y_red = 0.25;
  return p;
}

void
report (benchmark::State &state, const prisel::Image &in)
{
  const double pixels = static_cast<double> (in.width) * in.height;
  state.counters["MP/s"] = benchmark::Counter (pixels / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void
BM_RowCopyFloor (benchmark::State &state)
{
  const prisel::Image &in = test_image (static_cast<int> (state.range (0)));
  prisel::Image out = in;
  prisel::ImageSource src (in);
  prisel::ImageSink dst (out);
  std::vector<std::uint8_t> row (in.stride ());
  for (auto _ : state)
    {
      for (int y = 0; y < in.height; y++)
        {
          src.get_row (row.data (), 0, y, in.width);
          dst.set_row (row.data (), 0, y, in.width);
        }
      benchmark::ClobberMemory ();
    }
  report (state, in);
}

void
BM_Correct (benchmark::State &state)
{
  const prisel::Image &in = test_image (static_cast<int> (state.range (1)));
  prisel::Image out = in;
  const PriselParams p = bench_params (static_cast<int> (state.range (0)));
  for (auto _ : state)
    {
      prisel::correct_image (in, out, p, 0, in.width, 0, in.height);
      benchmark::ClobberMemory ();
    }
  report (state, in);
}

} // namespace

BENCHMARK (BM_RowCopyFloor)->ArgName ("bpp")->Arg (3)->Unit (benchmark::kMillisecond)->UseRealTime ();
BENCHMARK (BM_Correct)
  ->ArgNames ({ "mode", "bpp" })
  ->Args ({ 0, 3 })
  ->Args ({ 1, 3 })
  ->Args ({ 2, 3 })
  ->Unit (benchmark::kMillisecond)
  ->UseRealTime ();

BENCHMARK_MAIN ();
