// SPDX-License-Identifier: GPL-3.0-or-later
// Images for the prisel-auto tests.
//
//   auto_chart chart W H BLUE RED X_BLUE X_RED Y_BLUE Y_RED OUT.png
//                     a sharp chart whose red and blue carry the fringes
//                     that these amounts correct
//   auto_chart flat W H OUT.png
//                     one flat colour: nothing to measure
//   auto_chart inject IN.png BLUE RED X_BLUE X_RED Y_BLUE Y_RED OUT.png
//                     IN with the fringes that these amounts correct put into
//                     its red and blue (Lanczos-3, not the correction itself)
//   auto_chart radial W H EXTRA OUT.png
//                     a chart whose fringes grow with the radius squared
//                     (+-EXTRA px at half the longer side): measured, not
//                     reliable; prints the estimator's six amounts
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include "image_io.h"
#include "prisel_estimate.h"
#include "prisel_synth.h"

namespace {

// The six amounts from six arguments, in the order blue, red, x_blue, x_red,
// y_blue, y_red.
PriselParams
amounts (char **arg)
{
  PriselParams p = prisel_params_default;
  p.blue = std::atof (arg[0]);
  p.red = std::atof (arg[1]);
  p.x_blue = std::atof (arg[2]);
  p.x_red = std::atof (arg[3]);
  p.y_blue = std::atof (arg[4]);
  p.y_red = std::atof (arg[5]);
  return p;
}

} // namespace

int
main (int argc, char **argv)
try
  {
    if (argc == 11 && std::strcmp (argv[1], "chart") == 0)
      {
        const PriselParams ab = amounts (argv + 4);
        prisel::synth::ChartOptions opt;
        opt.cell = 24;
        opt.blur = 0.7;
        write_png (argv[10], prisel::synth::render_chart (std::atoi (argv[2]), std::atoi (argv[3]), ab, opt));
        return 0;
      }
    if (argc == 5 && std::strcmp (argv[1], "flat") == 0)
      {
        prisel::Image img (std::atoi (argv[2]), std::atoi (argv[3]), 3);
        for (std::size_t i = 0; i < img.pixels.size (); i++)
          img.pixels[i] = static_cast<std::uint8_t> (90 + 30 * (i % 3));
        write_png (argv[4], img);
        return 0;
      }
    if (argc == 10 && std::strcmp (argv[1], "inject") == 0)
      {
        const PriselParams ab = amounts (argv + 3);
        prisel::write_png (argv[9], prisel::synth::inject (prisel::read_png (argv[2]), ab));
        return 0;
      }
    if (argc == 6 && std::strcmp (argv[1], "radial") == 0)
      {
        prisel::synth::ChartOptions opt;
        opt.cell = 24;
        opt.blur = 0.7;
        const double e = std::atof (argv[4]), extra[3] = { e, 0.0, -e };
        PriselParams ab = prisel_params_default;
        ab.blue = 0.8;
        ab.red = -0.6;
        const prisel::Image img = prisel::synth::inject_radial (
            prisel::synth::render_chart (std::atoi (argv[2]), std::atoi (argv[3]), prisel_params_default, opt), ab,
            extra);
        write_png (argv[5], img);
        const prisel::EstimateResult est = prisel::prisel_estimate (img);
        std::printf ("%.6f %.6f %.6f %.6f %.6f %.6f %d %d\n", est.blue, est.red, est.x_blue, est.x_red,
                     est.y_blue, est.y_red, est.measured, est.reliable);
        return 0;
      }
    std::fprintf (stderr, "usage: auto_chart chart W H BLUE RED X_BLUE X_RED Y_BLUE Y_RED OUT.png | flat W H OUT.png"
                          " | inject IN.png BLUE RED X_BLUE X_RED Y_BLUE Y_RED OUT.png"
                          " | radial W H EXTRA OUT.png\n");
    return 2;
  }
catch (const std::exception &e)
  {
    std::fprintf (stderr, "auto_chart: %s\n", e.what ());
    return 1;
  }
