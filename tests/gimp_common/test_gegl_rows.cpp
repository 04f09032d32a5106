// SPDX-License-Identifier: GPL-3.0-or-later
// The GEGL-buffer adapters on buffers in memory: rows read as the engine's
// samples and written back keep every bit of every stored format, wherever
// the layer lies and in whatever order the rows come; the selection's rows
// blend only where the mask is partial and only the samples the correction
// moved.
#include <gtest/gtest.h>

#include <gegl.h>

#include <array>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "prisel_blend.h"
#include "prisel_gegl_rows.h"

namespace {

class Gegl : public ::testing::Environment
{
public:
  void SetUp () override { gegl_init (nullptr, nullptr); }
  void TearDown () override { gegl_exit (); }
};

const ::testing::Environment *const gegl_env = ::testing::AddGlobalTestEnvironment (new Gegl);

std::vector<unsigned char>
random_bytes (std::size_t n, unsigned seed)
{
  std::mt19937 rng (seed);
  std::vector<unsigned char> v (n);
  for (auto &b : v)
    b = static_cast<unsigned char> (rng ());
  return v;
}

GeglBuffer *
buffer_with (const GeglRectangle &extent, const Babl *format, const void *pixels)
{
  GeglBuffer *b = gegl_buffer_new (&extent, format);
  if (pixels)
    gegl_buffer_set (b, &extent, 0, format, pixels, GEGL_AUTO_ROWSTRIDE);
  return b;
}

std::vector<unsigned char>
bytes_of (GeglBuffer *b, const GeglRectangle &extent, const Babl *format)
{
  std::vector<unsigned char> v (static_cast<std::size_t> (extent.width) * extent.height
                                * babl_format_get_bytes_per_pixel (format));
  gegl_buffer_get (b, &extent, 1.0, format, v.data (), GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  return v;
}

// The order rows are written in: (x, y, w) spans of a W x H layer.
using Order = std::function<std::vector<std::array<int, 3>> (int W, int H)>;

const Order in_order = [] (int W, int H) {
  std::vector<std::array<int, 3>> spans;
  for (int y = 0; y < H; y++)
    spans.push_back ({ 0, y, W });
  return spans;
};
const Order bottom_up = [] (int W, int H) {
  std::vector<std::array<int, 3>> spans;
  for (int y = H - 1; y >= 0; y--)
    spans.push_back ({ 0, y, W });
  return spans;
};
// The left part of every row, then the right part: the band breaks where
// the span changes.
const Order left_then_right = [] (int W, int H) {
  std::vector<std::array<int, 3>> spans;
  for (int y = 0; y < H; y++)
    spans.push_back ({ 0, y, W / 3 });
  for (int y = 0; y < H; y++)
    spans.push_back ({ W / 3, y, W - W / 3 });
  return spans;
};

struct RoundTrip
{
  const char *format;
  prisel::SampleType engine;  // the engine's type for the format
  std::size_t stored;         // the bytes of one stored sample
};

void
PrintTo (const RoundTrip &c, std::ostream *os)
{
  *os << c.format;
}

class StoredFormat : public ::testing::TestWithParam<RoundTrip>
{
};

// Every half (all 65536 patterns, not-a-numbers with their payloads
// included) and random bits of every other type go to the engine's type and
// back unchanged, through a layer whose origin is not the buffer's, band
// after band and row by row.
TEST_P (StoredFormat, RowsReadAndWrittenBackKeepEveryBit)
{
  const RoundTrip c = GetParam ();
  const Babl *format = babl_format (c.format);
  const int W = 128, H = 128, x0 = 5, y0 = -3;
  const GeglRectangle extent = { x0, y0, W, H };
  const int bpp = babl_format_get_n_components (format);

  std::vector<unsigned char> pixels =
    random_bytes (static_cast<std::size_t> (W) * H * babl_format_get_bytes_per_pixel (format), 7);
  if (c.stored == 2 && c.engine == prisel::SampleType::f32)
    for (std::size_t i = 0; i < pixels.size () / 2; i++)
      {
        const std::uint16_t h = static_cast<std::uint16_t> (i);
        std::memcpy (&pixels[i * 2], &h, 2);
      }
  GeglBuffer *src = buffer_with (extent, format, pixels.data ());

  for (const Order &order : { in_order, bottom_up, left_then_right })
    {
      GeglBuffer *dst = buffer_with (extent, format, nullptr);
      prisel::visit_stored (format, [&] (auto t, auto s) {
        using T = decltype (t);
        using S = decltype (s);
        EXPECT_EQ (prisel::sample_type_of<T>, c.engine);
        EXPECT_EQ (sizeof (S), c.stored);

        prisel::BufferSource<T, S> source (src, format, x0, y0, W, H);
        EXPECT_EQ (source.width (), W);
        EXPECT_EQ (source.height (), H);
        prisel::BufferSink<T, S> sink (dst, format, bpp, x0, y0);
        std::vector<T> row (static_cast<std::size_t> (W) * bpp);
        for (const auto &span : order (W, H))
          {
            source.get_row (row.data (), span[0], span[1], span[2]);
            sink.set_row (row.data (), span[0], span[1], span[2]);
          }
      });
      EXPECT_EQ (bytes_of (dst, extent, format), pixels) << c.format;
      g_object_unref (dst);
    }
  g_object_unref (src);
}

INSTANTIATE_TEST_SUITE_P (
  Formats, StoredFormat,
  ::testing::Values (RoundTrip { "R'G'B'A u8", prisel::SampleType::u8, 1 },
                     RoundTrip { "RGB u16", prisel::SampleType::u16, 2 },
                     RoundTrip { "R'G'B'A half", prisel::SampleType::f32, 2 },
                     RoundTrip { "RGB float", prisel::SampleType::f32, 4 },
                     RoundTrip { "R'G'B'A u32", prisel::SampleType::f64, 4 },
                     RoundTrip { "RGBA double", prisel::SampleType::f64, 8 }),
  [] (const ::testing::TestParamInfo<RoundTrip> &info) {
    std::string name;
    for (const char *p = info.param.format; *p; p++)
      if (std::isalnum (static_cast<unsigned char> (*p)))
        name += *p;
    return name;
  });

// The engine sees stored u32 and half samples at their exact values.
TEST (StoredSamples, TheEngineSeesTheirExactValues)
{
  const GeglRectangle one = { 0, 0, 1, 1 };
  const std::uint32_t u32[3] = { 0, 1, 4294967295u };
  const std::uint16_t half[3] = { 0x3c00, 0x0001, 0xfbff };  // 1, 2^-24, -65504

  GeglBuffer *b = buffer_with (one, babl_format ("RGB u32"), u32);
  double d[3];
  prisel::get_samples<std::uint32_t> (b, &one, 1.0, babl_format ("RGB u32"), d);
  EXPECT_EQ (d[0], 0.0);
  EXPECT_EQ (d[1], 1.0 / 4294967295.0);
  EXPECT_EQ (d[2], 1.0);
  g_object_unref (b);

  b = buffer_with (one, babl_format ("RGB half"), half);
  float f[3];
  prisel::get_samples<std::uint16_t> (b, &one, 1.0, babl_format ("RGB half"), f);
  EXPECT_EQ (f[0], 1.0f);
  EXPECT_EQ (f[1], std::ldexp (1.0f, -24));
  EXPECT_EQ (f[2], -65504.0f);
  g_object_unref (b);
}

// A row of five pixels through a selection given as the image's mask, with
// the drawable offset by (2, 1) in the image: mask 0, 1, 0.5, 0.25, and
// the last pixel outside the image, where nothing is selected.
TEST (SelectionRows, BlendOnlyWhereTheMaskIsPartialAndTheCorrectionMoved)
{
  const Babl *format = babl_format ("RGBA double");  // linear: the blend is plain
  const double inf = INFINITY, nan = std::nan ("");
  const double original[5][4] = {
    { 0.1, nan, 0.3, 1.0 }, { 0.1, 0.2, 0.3, 1.0 }, { 0.2, inf, 0.4, 0.5 },
    { 0.8, 0.5, 0.5, 1.0 }, { 0.1, 0.2, 0.3, 0.4 },
  };
  // Red and blue moved, except blue in the third and fourth pixels.
  const double corrected[5][4] = {
    { 0.9, nan, 0.7, 1.0 }, { 0.9, 0.2, 0.7, 1.0 }, { 0.6, inf, 0.4, 0.5 },
    { 0.0, 0.5, 0.5, 1.0 }, { 0.9, 0.2, 0.9, 0.4 },
  };
  const double expected[5][4] = {
    { 0.1, nan, 0.3, 1.0 },                              // mask 0: the drawable
    { 0.9, 0.2, 0.7, 1.0 },                              // mask 1: the correction
    { (0.6 - 0.2) * 0.5 + 0.2, inf, 0.4, 0.5 },          // red blended, the rest kept
    { (0.0 - 0.8) * 0.25 + 0.8, 0.5, 0.5, 1.0 },
    { 0.1, 0.2, 0.3, 0.4 },                              // outside the image
  };

  const GeglRectangle layer = { 0, 0, 5, 1 };
  GeglBuffer *drawable = buffer_with (layer, format, original);
  const GeglRectangle image = { 0, 0, 6, 3 };
  std::vector<float> selected (6 * 3, 0.0f);
  const float row1[4] = { 0.0f, 1.0f, 0.5f, 0.25f };
  std::memcpy (&selected[1 * 6 + 2], row1, sizeof row1);
  GeglBuffer *selection = buffer_with (image, babl_format ("Y float"), selected.data ());

  prisel::MaskRows mask (selection, 2, 1);
  prisel::AreaSink<double> out (prisel::Area { 0, 0, 5, 1 }, 4);
  prisel::BlendSink<double> blend (out, drawable, format, format, 4, mask);
  blend.set_row (&corrected[0][0], 0, 0, 5);

  // Bit for bit: a kept sample is the very sample, not-a-number included.
  for (int i = 0; i < 5; i++)
    for (int k = 0; k < 4; k++)
      EXPECT_EQ (std::memcmp (&out.data ()[i * 4 + k], &expected[i][k], sizeof (double)), 0)
        << "pixel " << i << " sample " << k << ": " << out.data ()[i * 4 + k] << ", not "
        << expected[i][k];

  double m[5];
  mask.get (m, 0, 0, 5);
  EXPECT_EQ (std::vector<double> (m, m + 5), (std::vector<double> { 0.0, 1.0, 0.5, 0.25, 0.0 }));
  g_object_unref (drawable);
}

// The mask in each type a selection is stored in comes back at its exact
// value, in double and in float, whatever conversion path babl would pick.
TEST (SelectionMask, EveryStoredTypeReadsExactly)
{
  const GeglRectangle row = { 0, 0, 4, 1 };
  const std::uint8_t u8[4] = { 0, 255, 128, 64 };
  const std::uint16_t u16[4] = { 0, 65535, 32768, 16384 };
  const std::uint32_t u32[4] = { 0, 4294967295u, 2147483648u, 1073741824u };
  const std::uint16_t half[4] = { 0x0000, 0x3c00, 0x3800, 0x3400 };  // 0, 1, 0.5, 0.25
  const float f32[4] = { 0.0f, 1.0f, 0.5f, 0.25f };
  const double f64[4] = { 0.0, 1.0, 0.5, 0.25 };
  const struct
  {
    const char *format;
    const void *pixels;
    std::array<double, 4> expected;
  } cases[] = {
    { "Y u8", u8, { 0.0, 1.0, 128 / 255.0, 64 / 255.0 } },
    { "Y u16", u16, { 0.0, 1.0, 32768 / 65535.0, 16384 / 65535.0 } },
    { "Y u32", u32, { 0.0, 1.0, 2147483648.0 / 4294967295.0, 1073741824.0 / 4294967295.0 } },
    { "Y half", half, { 0.0, 1.0, 0.5, 0.25 } },
    { "Y float", f32, { 0.0, 1.0, 0.5, 0.25 } },
    { "Y double", f64, { 0.0, 1.0, 0.5, 0.25 } },
  };
  for (const auto &c : cases)
    {
      prisel::MaskRows mask (buffer_with (row, babl_format (c.format), c.pixels), 0, 0);
      double d[4];
      float f[4];
      mask.get (d, 0, 0, 4);
      mask.get (f, 0, 0, 4);
      for (int i = 0; i < 4; i++)
        {
          EXPECT_EQ (d[i], c.expected[i]) << c.format << " pixel " << i;
          EXPECT_EQ (f[i], static_cast<float> (c.expected[i])) << c.format << " pixel " << i;
        }
    }
}

} // namespace
