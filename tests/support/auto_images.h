// SPDX-License-Identifier: GPL-3.0-or-later
// The images of the prisel-auto tests (auto_chart, and testraw for GIMP 3).
#ifndef PRISEL_AUTO_IMAGES_H
#define PRISEL_AUTO_IMAGES_H

#include <cstdint>

#include "prisel/correction.h"
#include "prisel/image.h"
#include "prisel_synth.h"

namespace prisel::tools {

// 8-bit RGB: a sharp chart whose red and blue carry the fringes that the
// amounts in ab correct.
inline Image
auto_chart (int width, int height, const Correction &ab)
{
  synth::ChartOptions opt;
  opt.cell = 24;
  opt.blur = 0.7;
  return synth::render_chart (width, height, ab, opt);
}

// 8-bit RGB: the chart with lateral fringes (blue 0.8, red -0.6) and on
// top, fringes that grow with the radius squared (+-extra px at half the
// longer side): measured, not reliable, with a note.
inline Image
radial_chart (int width, int height, double extra)
{
  const double e[3] = { extra, 0.0, -extra };
  Correction ab = { {}, {}, PRISEL_INTERP_LINEAR };
  const Correction none = ab;
  ab.blue.lateral = 0.8;
  ab.red.lateral = -0.6;
  return synth::inject_radial (auto_chart (width, height, none), ab, e);
}

// 8-bit RGB, one flat colour: nothing to measure.
inline Image
flat (int width, int height)
{
  Image img (width, height, 3);
  for (std::size_t i = 0; i < img.pixels.size (); i++)
    img.pixels[i] = static_cast<std::uint8_t> (90 + 30 * (i % 3));
  return img;
}

} // namespace prisel::tools

#endif
