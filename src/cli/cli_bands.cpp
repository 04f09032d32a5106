#include "cli_bands.h"

#include <algorithm>
#include <thread>
#include <vector>

namespace prisel::cli {

namespace {

// Fewer rows than this per band cost more in cache warm-up than they gain.
constexpr int MIN_BAND_ROWS = 16;

} // namespace

int
bands_for (int threads, int rows)
{
  return std::max (1, std::min (threads, rows / MIN_BAND_ROWS));
}

void
correct_in_bands (ConstView in, View out, const PriselParams &params,
                  int x1, int x2, int y1, int y2, bool final, int bands)
{
  const int rows = y2 - y1;
  bands = std::max (1, std::min (bands, rows));
  auto band = [&] (int b) {
    // Band b covers rows y1 + rows * b / bands up to the next band's start.
    const int by1 = y1 + static_cast<int> (static_cast<long long> (rows) * b / bands);
    const int by2 = y1 + static_cast<int> (static_cast<long long> (rows) * (b + 1) / bands);
    ViewSource src (in);
    ViewSink dst (out);
    prisel_region (src, dst, in.bpp, params, x1, x2, by1, by2, final, nullptr);
  };
  std::vector<std::thread> threads;
  threads.reserve (bands - 1);
  auto join_all = [&threads] {
    for (auto &t : threads)
      t.join ();
  };
  try
    {
      for (int b = 1; b < bands; b++)
        threads.emplace_back (band, b);
    }
  catch (...)
    {
      join_all ();
      throw;
    }
  band (0);
  join_all ();
}

} // namespace prisel::cli
