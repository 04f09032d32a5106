// SPDX-License-Identifier: GPL-3.0-or-later
// One job: its input read, measured or corrected, and written; every page
// of a TIFF in its place.
#ifndef PRISEL_CLI_PROCESS_H
#define PRISEL_CLI_PROCESS_H

#include "cli_options.h"
#include "cli_plan.h"
#include "cli_report.h"

namespace prisel::cli {

// Decodes, processes and writes one file with `threads` threads and its
// share of `memory`; slot is the worker's cleanup slot.  Reports its own errors; true when it succeeded.
bool process_file (const Options &opts, const Job &job, int threads, int slot,
                   Reporter &reporter, MemoryBudget &memory);

} // namespace prisel::cli

#endif
