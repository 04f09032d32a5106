// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_params.h"

#include <cmath>

// Defines the default settings and tests whether a record is usable; the defaults pass that test.
extern "C" const PriselParams prisel_params_default = {
  0.0, 0.0, 1, PRISEL_INTERP_LINEAR, 0.0, 0.0, 0.0, 0.0, 0.0,
};

extern "C" int
prisel_params_valid (const PriselParams *p)
{
  // Amounts of any finite size pass, and update_preview is not checked.
  return std::isfinite (p->blue) && std::isfinite (p->red)
         && std::isfinite (p->saturation) && std::isfinite (p->x_blue)
         && std::isfinite (p->x_red) && std::isfinite (p->y_blue)
         && std::isfinite (p->y_red) && p->interpolation >= 0
         && p->interpolation <= 2;
}
