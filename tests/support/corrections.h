// SPDX-License-Identifier: GPL-3.0-or-later
// Corrections for the tests and the benchmarks, built one way everywhere.
#pragma once

#include "prisel/correction.h"

// No amounts, linear: the plug-in's defaults.
inline prisel::Correction
no_correction ()
{
  return { {}, {}, PRISEL_INTERP_LINEAR };
}

// The amounts in the plug-in's order (blue, red, x blue, x red, y blue,
// y red), no curve, with this interpolation.
inline prisel::Correction
correction (int interpolation, double blue = 0, double red = 0, double x_blue = 0, double x_red = 0,
            double y_blue = 0, double y_red = 0)
{
  prisel::Correction c{};
  c.interpolation = interpolation;
  c.blue = { blue, x_blue, y_blue, 0, 0 };
  c.red = { red, x_red, y_red, 0, 0 };
  return c;
}
