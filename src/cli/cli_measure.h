// SPDX-License-Identifier: GPL-3.0-or-later
// What --estimate and --auto measure: the estimate of an image, and the
// correction --auto makes with it.
#ifndef PRISEL_CLI_MEASURE_H
#define PRISEL_CLI_MEASURE_H

#include <string>

#include "cli_options.h"
#include "cli_pixels.h"
#include "prisel_estimate.h"

namespace prisel::cli {

// The estimate of an image of any depth (the estimator measures an 8-bit
// rendering); jpeg_h and jpeg_v: a JPEG's luma sampling factors over the
// chroma's, 0 for other files.
EstimateResult estimate_of (const Pixels &image, int jpeg_h, int jpeg_v, int threads);

// The correction of `in` that --auto measures, or the options' own; false
// with *why when the image is skipped.
bool settings_for (const Options &opts, const Pixels &in, int jpeg_h, int jpeg_v, int threads, Correction *params,
                   std::string *why, std::string *warning);

} // namespace prisel::cli

#endif
