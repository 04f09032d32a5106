// SPDX-License-Identifier: GPL-3.0-or-later
#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "prisel_params.h"

// Checks the parameter record by itself: its starting values, the layout of its bytes, the
// validity test and the conversion to prisel::Correction and back. The tests share no state; those
// that change a record work on their own copy of prisel_params_default.
TEST (Params, DefaultsAreTheIdentityWithLinearAndPreviewOn)
{
  const PriselParams &d = prisel_params_default;
  EXPECT_EQ (d.blue, 0.0);
  EXPECT_EQ (d.red, 0.0);
  EXPECT_EQ (d.update_preview, 1);
  EXPECT_EQ (d.interpolation, 1);
  EXPECT_EQ (d.saturation, 0.0);
  EXPECT_EQ (d.x_blue, 0.0);
  EXPECT_EQ (d.x_red, 0.0);
  EXPECT_EQ (d.y_blue, 0.0);
  EXPECT_EQ (d.y_red, 0.0);
}

// Pins the layout as well as the copy: bytes stored by one build are only readable by another if
// the fields stay at the same offsets.
TEST (Params, StoredBytesRoundTripBitForBit)
{
  PriselParams p = prisel_params_default;
  p.blue = -1.25;
  p.red = 3.5;
  p.update_preview = 0;
  p.interpolation = 2;
  p.saturation = 40;
  p.x_blue = 0.1;
  p.x_red = -0.2;
  p.y_blue = 7;
  p.y_red = -8;
  unsigned char blob[64];
  std::memcpy (blob, &p, sizeof blob);
  double at8;
  std::int32_t at20;
  // red is expected 8 bytes in, behind blue, and interpolation 20 bytes in; moving or resizing a
  // field ahead of them breaks these checks.
  std::memcpy (&at8, blob + 8, 8);
  std::memcpy (&at20, blob + 20, 4);
  EXPECT_EQ (at8, 3.5);
  EXPECT_EQ (at20, 2);
  PriselParams q;
  std::memcpy (&q, blob, sizeof q);
  EXPECT_EQ (std::memcmp (&p, &q, sizeof p), 0);
}

TEST (Params, ValidityRejectsNonFiniteValuesAndUnknownInterpolation)
{
  const double nan = std::numeric_limits<double>::quiet_NaN ();
  const double inf = std::numeric_limits<double>::infinity ();
  struct Case
  {
    const char *what;
    // Lambdas without captures convert to this plain function pointer, so each case can name the
    // one field it changes and leave the rest at valid defaults.
    void (*edit) (PriselParams &, double);
    double value;
    bool valid;
  } cases[] = {
    { "defaults", [] (PriselParams &, double) {}, 0, true },
    { "large amount", [] (PriselParams &p, double v) { p.blue = v; }, 1e9, true },
    { "blue NaN", [] (PriselParams &p, double v) { p.blue = v; }, nan, false },
    { "red inf", [] (PriselParams &p, double v) { p.red = v; }, inf, false },
    { "x_blue -inf", [] (PriselParams &p, double v) { p.x_blue = v; }, -inf, false },
    { "x_red NaN", [] (PriselParams &p, double v) { p.x_red = v; }, nan, false },
    { "y_blue inf", [] (PriselParams &p, double v) { p.y_blue = v; }, inf, false },
    { "y_red NaN", [] (PriselParams &p, double v) { p.y_red = v; }, nan, false },
    { "saturation NaN", [] (PriselParams &p, double v) { p.saturation = v; }, nan, false },
    { "interpolation 2", [] (PriselParams &p, double v) { p.interpolation = static_cast<int> (v); }, 2, true },
    { "interpolation 3", [] (PriselParams &p, double v) { p.interpolation = static_cast<int> (v); }, 3, false },
    { "interpolation -1", [] (PriselParams &p, double v) { p.interpolation = static_cast<int> (v); }, -1, false },
  };
  for (const auto &c : cases)
    {
      PriselParams p = prisel_params_default;
      c.edit (p, c.value);
      EXPECT_EQ (prisel_params_valid (&p) != 0, c.valid) << c.what;
    }
}

// Each field of the record is its own amount of the correction, and back.
TEST (Params, ConvertsToTheCorrectionFieldByField)
{
  // The six amounts are 1 to 6, all different, so swapping two fields in either direction shows.
  PriselParams p = prisel_params_default;
  p.blue = 1.0;
  p.red = 2.0;
  p.interpolation = 2;
  p.saturation = 55.0;
  p.x_blue = 3.0;
  p.x_red = 4.0;
  p.y_blue = 5.0;
  p.y_red = 6.0;
  const prisel::Correction c = prisel_correction_of (p);
  EXPECT_EQ (c.blue.lateral, 1.0);
  EXPECT_EQ (c.red.lateral, 2.0);
  EXPECT_EQ (c.blue.x, 3.0);
  EXPECT_EQ (c.red.x, 4.0);
  EXPECT_EQ (c.blue.y, 5.0);
  EXPECT_EQ (c.red.y, 6.0);
  EXPECT_EQ (c.interpolation, 2);

  // The way back starts from preview fields unlike those in p (0 and -20 against 1 and 55), which
  // shows that prisel_set_correction leaves them alone.
  PriselParams q = prisel_params_default;
  q.update_preview = 0;
  q.saturation = -20.0;
  prisel_set_correction (&q, c);
  PriselParams want = p;
  want.update_preview = 0;
  want.saturation = -20.0;
  EXPECT_EQ (std::memcmp (&q, &want, sizeof q), 0) << "the preview's fields are kept, the rest set";
}
