// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_bands.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "prisel/tasks.h"

namespace prisel::cli {

namespace {

// Fewer rows than this per band cost more in cache warm-up than they gain.
constexpr int MIN_BAND_ROWS = 16;

} // namespace

// Dividing rounds down, so bands have at least 16 rows unless there is just one: 8 threads and 100
// rows give 100 / 16 = 6 bands. With 10 rows the quotient is 0, which is raised to 1.
int
bands_for (int threads, int rows)
{
  return std::max (1, std::min (threads, rows / MIN_BAND_ROWS));
}

void
correct_in_bands (ConstView in, View out, const Correction &correction,
                  int x1, int x2, int y1, int y2, Pass pass,
                  const PreviewOptions &preview, int bands)
{
  const int rows = y2 - y1;
  // More bands than rows would leave some empty, and zero bands would make the split below divide
  // by zero.
  bands = std::max (1, std::min (bands, rows));
  auto band = [&] (int b) {
    // Band b covers rows y1 + rows * b / bands up to the next band's start.
    const int by1 = y1 + static_cast<int> (static_cast<long long> (rows) * b / bands);
    // The same expression as the next band's start, so bands meet without gap or overlap: 10 rows
    // in 3 bands split as 0-3, 3-6 and 6-10. The product is widened because rows times bands can
    // exceed an int.
    const int by2 = y1 + static_cast<int> (static_cast<long long> (rows) * (b + 1) / bands);
    // Both views are opened with the sample type picked from in.depth, so `out` must have the same
    // depth.
    visit (in.depth, [&] (auto sample) {
      using T = decltype (sample);
      ViewSourceT<T> src (in);
      ViewSinkT<T> dst (out);
      prisel_region (src, dst, in.bpp, correction, x1, x2, by1, by2, pass, nullptr, preview);
    });
  };
  parallel_for (bands, band);
}

// The base class is initialised first, so it reads the size and depth from `in` before the pixels
// are moved into in_.
CorrectedRows::CorrectedRows (Pixels &&in, const Correction &correction, int x1, int x2, int y1, int y2,
                              Pass pass, const PreviewOptions &preview, std::shared_ptr<Decoding> decoding)
  : OutputRows (in.width, in.height, in.bpp, in.depth), decoding_ (std::move (decoding)), in_ (std::move (in)),
    correction_ (correction), x1_ (x1), x2_ (x2), y1_ (y1), y2_ (y2), pass_ (pass), preview_ (preview)
{
}

void
CorrectedRows::make (int y, int n, std::uint8_t *dst, int threads) const
{
  ConstView in (in_);
  if (decoding_)
    {
      // The rows copied; the engine waits for the rows it reads beyond.
      in.ready = &decoding_->ready;
      // The copies below read in_ directly, so the last row of this run must have been decoded
      // before they start.
      in.ready->wait_row (y + n - 1);
    }
  const std::size_t s = stride ();
  const std::size_t pixel = static_cast<std::size_t> (bpp) * sample_bytes (depth);
  const std::size_t left = static_cast<std::size_t> (x1_) * pixel;
  const std::size_t right = static_cast<std::size_t> (x2_) * pixel;
  for (int r = 0; r < n; r++)
    {
      const std::uint8_t *src = in_.row (y + r);
      std::uint8_t *d = dst + s * r;
      if (y + r < y1_ || y + r >= y2_)
        std::memcpy (d, src, s);
      else if (x1_ > 0 || x2_ < width)
        {
          // Only the margins beside the rectangle are copied here; the columns between them are
          // left for correct_in_bands to fill.
          std::memcpy (d, src, left);
          std::memcpy (d + right, src + right, s - right);
        }
    }
  // The part of this run inside the rectangle, in image rows; it is empty when the run lies wholly
  // above or below. The view over dst is given y as well, because dst holds only n rows while the
  // correction counts rows from the top of the image.
  const int from = std::max (y, y1_), to = std::min (y + n, y2_);
  if (from < to)
    correct_in_bands (in, View (dst, width, n, bpp, y, depth), correction_, x1_, x2_, from, to, pass_,
                      preview_, bands_for (threads, to - from));
}

void
ConvertedRows::make (int y, int n, std::uint8_t *dst, int threads) const
{
  // Made in the source's depth, then converted.
  std::vector<std::uint8_t> run (from_.stride () * static_cast<std::size_t> (n));
  // The source writes with its own stride, which differs from this object's when the sample sizes
  // differ, so each row is stepped separately on the two sides.
  from_.make (y, n, run.data (), threads);
  const std::size_t samples = static_cast<std::size_t> (width) * bpp;
  for (int i = 0; i < n; i++)
    convert_samples (run.data () + from_.stride () * i, from_.depth, dst + stride () * i, depth, samples);
}

} // namespace prisel::cli
