// SPDX-License-Identifier: GPL-3.0-or-later
// The correction in horizontal bands on threads gives the bytes of one pass.
#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>

#include "cli_bands.h"

using namespace prisel;

namespace {

// Structured content with edges everywhere, so every mode and every tap
// matters; a fixed generator keeps it the same on every run.
Image
pattern (int w, int h, int bpp)
{
  Image img (w, h, bpp);
  std::uint32_t s = 12345;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int k = 0; k < bpp; k++)
        {
          s = s * 1664525u + 1013904223u;
          const int edge = ((x / 5 + y / 3 + k) % 2) ? 230 : 20;
          img.at (x, y)[k] = static_cast<std::uint8_t> ((edge + (s >> 27)) & 255);
        }
  return img;
}

struct Rect
{
  int x1, x2, y1, y2;
};

using BandCase = std::tuple<int /*interpolation*/, int /*bpp*/, int /*rect*/, bool /*final*/, int /*bands*/>;

class Bands : public ::testing::TestWithParam<BandCase>
{
};

TEST_P (Bands, SameBytesAsOnePass)
{
  const auto [mode, bpp, rect_index, final, bands] = GetParam ();
  const int W = 53, H = 41;
  const Rect rects[] = { { 0, W, 0, H }, { 7, 40, 5, 33 }, { 30, 53, 0, 9 } };
  const Rect r = rects[rect_index];

  prisel::Correction p{};
  p.interpolation = mode;
  p.blue.lateral = 3.25;
  p.red.lateral = -2.5;
  p.blue.x = 0.75;
  p.red.x = -1.25;
  p.blue.y = -0.5;
  p.red.y = 1.75;
  const prisel::Pass pass = final ? prisel::Pass::final : prisel::Pass::preview;
  const prisel::PreviewOptions preview{ final ? 0.0 : 60.0 };

  const Image in = pattern (W, H, bpp);
  Image expected = in;
  {
    ImageSource src (in);
    ImageSink dst (expected);
    prisel_region (src, dst, bpp, p, r.x1, r.x2, r.y1, r.y2, pass, nullptr, preview);
  }
  Image got = in;
  cli::correct_in_bands (in, got, p, r.x1, r.x2, r.y1, r.y2, pass, preview, bands);
  ASSERT_EQ (got.pixels.size (), expected.pixels.size ());
  for (std::size_t i = 0; i < got.pixels.size (); i++)
    ASSERT_EQ (got.pixels[i], expected.pixels[i])
        << "byte " << i << " (x " << (i % in.stride ()) / bpp << ", y " << i / in.stride () << ")";
}

// Band counts: two, an odd split, one row each, more bands than rows.
INSTANTIATE_TEST_SUITE_P (Modes, Bands,
                          ::testing::Combine (::testing::Values (0, 1, 2), ::testing::Values (3, 4),
                                              ::testing::Values (0, 1, 2), ::testing::Bool (),
                                              ::testing::Values (2, 5, 41, 100)));

// A decoder that fails after the top half: the bands that wait for the rows
// below it fail the call on the calling thread, where the file's error is
// reported, instead of ending the process.
TEST (Bands, RowsThatNeverComeFailTheCall)
{
  const int W = 53, H = 41;
  const Image in = pattern (W, H, 3);
  Image out = in;
  cli::RowsReady ready;
  ready.begin ();
  ready.publish (20);
  ready.done (false, 0);
  cli::ConstView view (in);
  view.ready = &ready;
  prisel::Correction p{};
  p.interpolation = 1;
  p.blue.lateral = 2;
  // Band 0, the caller's, reads only rows that are there.
  EXPECT_THROW (cli::correct_in_bands (view, out, p, 0, W, 0, H, prisel::Pass::final, {}, 4), cli::RowsFailed);
}

} // namespace
