// SPDX-License-Identifier: GPL-3.0-or-later
// The preview pass's saturation boost, and libgimpcolor's integer HSV
// conversions that it uses at 8 bits.
#ifndef PRISEL_INTERNAL_SATURATION_H
#define PRISEL_INTERNAL_SATURATION_H

#include <cstdint>

namespace prisel {

// libgimpcolor's integer HSV conversions, in place: red, green, blue (0 to
// 255) to hue (0 to 359), saturation and value (0 to 255), and back.
void rgb_to_hsv_int (int *red, int *green, int *blue);
void hsv_to_rgb_int (int *hue, int *saturation, int *value);

// The preview saturation boost, in place on n pixels of bpp samples.
// 8-bit: through the integer HSV above.  Other depths: saturation scaled in
// double with hue and value kept, cut at full saturation.
void saturate_row (std::uint8_t *row, int n, int bpp, double saturation);
void saturate_row (std::uint16_t *row, int n, int bpp, double saturation);
void saturate_row (float *row, int n, int bpp, double saturation);
void saturate_row (double *row, int n, int bpp, double saturation);

} // namespace prisel

#endif
