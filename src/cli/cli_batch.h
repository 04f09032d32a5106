// SPDX-License-Identifier: GPL-3.0-or-later
// The batch: every job run, files in parallel, and the tool as main() runs
// it.
#ifndef PRISEL_CLI_BATCH_H
#define PRISEL_CLI_BATCH_H

#include "cli_options.h"
#include "cli_report.h"

namespace prisel::cli {

// Runs every job, files in parallel and bands within a file sharing
// opts.jobs threads.  Returns the exit status.
int run_batch (const Options &opts, Reporter &reporter);

// The whole tool, as main() runs it.
int cli_main (int argc, const char *const argv[]);

} // namespace prisel::cli

#endif
