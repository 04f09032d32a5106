// SPDX-License-Identifier: GPL-3.0-or-later
// The model's one list of amounts, the sample types and the strided view.
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine_support.h"
#include "prisel/correction.h"
#include "prisel/sample.h"

using namespace prisel_test;

// The hosts name their properties, arguments and options after the list,
// and read and scale the amounts through it: each name is its own field.
TEST (Model, EveryAmountIsItsOwnFieldUnderItsHostName)
{
  prisel::Correction c{};
  std::vector<std::string> names;
  double next = 1.0;
  prisel::for_each_amount (c, [&] (const char *name, double &a) {
    names.push_back (name);
    a = next++;
  });
  EXPECT_EQ (names, (std::vector<std::string>{ "blue", "red", "x_blue", "x_red", "y_blue", "y_red",
                                                "r2_blue", "r2_red", "r3_blue", "r3_red" }));
  EXPECT_EQ (c.blue.lateral, 1.0);
  EXPECT_EQ (c.red.lateral, 2.0);
  EXPECT_EQ (c.blue.x, 3.0);
  EXPECT_EQ (c.red.x, 4.0);
  EXPECT_EQ (c.blue.y, 5.0);
  EXPECT_EQ (c.red.y, 6.0);
  EXPECT_EQ (c.blue.r2, 7.0);
  EXPECT_EQ (c.red.r2, 8.0);
  EXPECT_EQ (c.blue.r3, 9.0);
  EXPECT_EQ (c.red.r3, 10.0);
  EXPECT_EQ (c.interpolation, 0);

  // Any amount not finite makes the correction unusable.
  EXPECT_TRUE (prisel::finite_amounts (c));
  for (double bad : { HUGE_VAL, -HUGE_VAL, static_cast<double> (NAN) })
    for (std::size_t i = 0; i < names.size (); i++)
      {
        prisel::Correction d = c;
        std::size_t k = 0;
        prisel::for_each_amount (d, [&] (const char *, double &a) {
          if (k++ == i)
            a = bad;
        });
        EXPECT_FALSE (prisel::finite_amounts (d)) << names[i] << " " << bad;
      }
}

// The curve amounts: the last of the list and a list of their own, each its
// own field; a curve amount not finite makes the correction unusable too,
// and any non-zero one makes it a curve.
TEST (Model, CurveAmountsAreTheirOwnFieldsInTheirOwnList)
{
  prisel::Correction c{};
  EXPECT_FALSE (prisel::has_curve (c));
  std::vector<std::string> names;
  double next = 1.0;
  prisel::for_each_curve_amount (c, [&] (const char *name, double &a) {
    names.push_back (name);
    a = next++;
  });
  EXPECT_EQ (names, (std::vector<std::string>{ "r2_blue", "r2_red", "r3_blue", "r3_red" }));
  EXPECT_EQ (c.blue.r2, 1.0);
  EXPECT_EQ (c.red.r2, 2.0);
  EXPECT_EQ (c.blue.r3, 3.0);
  EXPECT_EQ (c.red.r3, 4.0);
  // The linear amounts stay as they were.
  std::vector<double> all;
  prisel::for_each_amount (c, [&] (const char *, double a) { all.push_back (a); });
  EXPECT_EQ (all, (std::vector<double>{ 0, 0, 0, 0, 0, 0, 1, 2, 3, 4 }));
  std::vector<std::string> linear;
#define PRISEL_LINEAR_NAME(name, channel, field) linear.push_back (#name);
  PRISEL_LINEAR_AMOUNTS (PRISEL_LINEAR_NAME)
#undef PRISEL_LINEAR_NAME
  EXPECT_EQ (linear, (std::vector<std::string>{ "blue", "red", "x_blue", "x_red", "y_blue", "y_red" }));

  for (std::size_t i = 0; i < names.size (); i++)
    {
      prisel::Correction one{};
      std::size_t k = 0;
      prisel::for_each_curve_amount (one, [&] (const char *, double &a) {
        if (k++ == i)
          a = -0.0;
      });
      EXPECT_FALSE (prisel::has_curve (one)) << names[i];
      k = 0;
      prisel::for_each_curve_amount (one, [&] (const char *, double &a) {
        if (k++ == i)
          a = 1e-300;
      });
      EXPECT_TRUE (prisel::has_curve (one)) << names[i];
      EXPECT_TRUE (prisel::finite_amounts (one)) << names[i];
      for (double bad : { HUGE_VAL, -HUGE_VAL, static_cast<double> (NAN) })
        {
          prisel::Correction d = one;
          k = 0;
          prisel::for_each_curve_amount (d, [&] (const char *, double &a) {
            if (k++ == i)
              a = bad;
          });
          EXPECT_FALSE (prisel::finite_amounts (d)) << names[i] << " " << bad;
          EXPECT_TRUE (prisel::has_curve (d)) << names[i] << " " << bad;
        }
    }
}

// visit () calls with the type each value names.
TEST (Model, VisitCallsWithTheSampleTypeOfEachValue)
{
  for (prisel::SampleType t : { prisel::SampleType::u8, prisel::SampleType::u16, prisel::SampleType::f32,
                                prisel::SampleType::f64 })
    {
      const prisel::SampleType back = prisel::visit (t, [] (auto v) { return prisel::sample_type_of<decltype (v)>; });
      EXPECT_EQ (back, t);
      EXPECT_EQ (prisel::visit (t, [] (auto v) { return sizeof v; }), prisel::sample_bytes (t));
    }
}

// A view into a larger image: rows a stride apart, columns from its own
// first pixel.  The correction through it is the correction of the same
// pixels held on their own, and nothing outside the view is touched.
TEST (Model, StridedViewsReadAndWriteOnlyTheirOwnPixels)
{
  const Image big = random_image (40, 30, 4, 21);
  const int x0 = 7, y0 = 5, w = 23, h = 17;
  Image alone (w, h, 4);
  for (int y = 0; y < h; y++)
    std::memcpy (alone.row (y), big.at (x0, y0 + y), static_cast<std::size_t> (w) * 4);
  const prisel::Correction c = correction (2, 1.5, -2.25, 0.5, -0.75, 1.25, -0.3);
  const Image want = prisel::corrected (alone, c);

  Image out = big;
  const prisel::ImageView<const std::uint8_t> in (big.at (x0, y0), w, h, 4, big.stride ());
  const prisel::ImageView<std::uint8_t> dst (out.at (x0, y0), w, h, 4, out.stride ());
  prisel::correct_image<std::uint8_t> (in, dst, c, 0, w, 0, h);
  for (int y = 0; y < big.height; y++)
    for (int x = 0; x < big.width; x++)
      {
        const bool inside = x >= x0 && x < x0 + w && y >= y0 && y < y0 + h;
        const std::uint8_t *got = out.at (x, y);
        const std::uint8_t *expect = inside ? want.at (x - x0, y - y0) : big.at (x, y);
        ASSERT_EQ (std::memcmp (got, expect, 4), 0) << "pixel " << x << ", " << y << (inside ? " inside" : " outside");
      }
}
