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
//                     its red and blue (a quintic B-spline, not the
//                     correction itself)
//   auto_chart radial W H EXTRA OUT.png
//                     a chart whose fringes grow with the radius squared
//                     (+-EXTRA px at half the longer side): measured, not
//                     reliable; prints the estimator's six amounts
#include <cstdio>
#include <string>

#include "auto_images.h"
#include "image_io.h"
#include "image_tools.h"
#include "prisel_estimate.h"
#include "prisel_synth.h"

namespace {

using prisel::tools::Args;

int
run (const Args &a)
{
  if (a.size () == 10 && a[0] == "chart")
    {
      const prisel::Correction ab = prisel::tools::amounts_from (a, 3);
      prisel::write_png (a[9], prisel::tools::auto_chart (std::stoi (a[1]), std::stoi (a[2]), ab));
      return 0;
    }
  if (a.size () == 4 && a[0] == "flat")
    {
      prisel::write_png (a[3], prisel::tools::flat (std::stoi (a[1]), std::stoi (a[2])));
      return 0;
    }
  if (a.size () == 9 && a[0] == "inject")
    {
      const prisel::Correction ab = prisel::tools::amounts_from (a, 2);
      prisel::write_png (a[8], prisel::synth::inject (prisel::read_png (a[1]), ab));
      return 0;
    }
  if (a.size () == 5 && a[0] == "radial")
    {
      const prisel::Image img
          = prisel::tools::radial_chart (std::stoi (a[1]), std::stoi (a[2]), std::stod (a[3]));
      prisel::write_png (a[4], img);
      const prisel::EstimateResult est = prisel::estimate (img);
      std::printf ("%.6f %.6f %.6f %.6f %.6f %.6f %d %d\n", est.blue, est.red, est.x_blue, est.x_red,
                   est.y_blue, est.y_red, est.measured, est.reliable);
      return 0;
    }
  std::fprintf (stderr, "usage: auto_chart chart W H BLUE RED X_BLUE X_RED Y_BLUE Y_RED OUT.png | flat W H OUT.png"
                        " | inject IN.png BLUE RED X_BLUE X_RED Y_BLUE Y_RED OUT.png"
                        " | radial W H EXTRA OUT.png\n");
  return 2;
}

} // namespace

int
main (int argc, char **argv)
{
  return prisel::tools::tool_main ("auto_chart", argc, argv, run, 1);
}
