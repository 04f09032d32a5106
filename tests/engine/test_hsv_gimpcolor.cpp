// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's integer HSV conversions give libgimpcolor's results for every
// colour, and for every hue, saturation and value the boost can produce.
#include <gtest/gtest.h>

#include "internal/saturation.h"

#define GIMP_DISABLE_DEPRECATION_WARNINGS
#include <gegl.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-object.h>
#include <libgimpcolor/gimpcolor.h>

TEST (HsvInt, RgbToHsvMatchesLibgimpcolorOverTheCube)
{
  long mismatches = 0;
  for (int r = 0; r < 256; r++)
    for (int g = 0; g < 256; g++)
      for (int b = 0; b < 256; b++)
        {
          gint a[3] = { r, g, b };
          int e[3] = { r, g, b };
          gimp_rgb_to_hsv_int (&a[0], &a[1], &a[2]);
          prisel::rgb_to_hsv_int (&e[0], &e[1], &e[2]);
          if (a[0] != e[0] || a[1] != e[1] || a[2] != e[2])
            if (mismatches++ < 5)
              ADD_FAILURE () << r << " " << g << " " << b;
        }
  EXPECT_EQ (mismatches, 0);
}

TEST (HsvInt, HsvToRgbMatchesLibgimpcolor)
{
  long mismatches = 0;
  // Saturations below 0 and above 255 are what a boost factor outside 0 .. 1
  // hands over before its cut.
  for (int h = 0; h <= 360; h++)
    for (int s = -300; s <= 600; s++)
      for (int v = 0; v < 256; v++)
        {
          gint a[3] = { h, s, v };
          int e[3] = { h, s, v };
          gimp_hsv_to_rgb_int (&a[0], &a[1], &a[2]);
          prisel::hsv_to_rgb_int (&e[0], &e[1], &e[2]);
          if (a[0] != e[0] || a[1] != e[1] || a[2] != e[2])
            if (mismatches++ < 5)
              ADD_FAILURE () << h << " " << s << " " << v;
        }
  EXPECT_EQ (mismatches, 0);
}
