// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_batch.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

#include "cli_output.h"
#include "cli_plan.h"
#include "cli_process.h"
#include "cli_replace.h"
#include "prisel/tasks.h"

namespace fs = std::filesystem;

namespace prisel::cli {

// A usage problem found while planning ends the run before a file is processed. A refused or
// failed job only adds to the count, and the remaining jobs still run.
int
run_batch (const Options &opts, Reporter &reporter)
{
  std::string usage;
  const std::vector<Job> jobs = plan_jobs (opts, &usage);
  if (!usage.empty ())
    {
      reporter.finish ();
      reporter.error ("-o", usage);
      return EXIT_USAGE;
    }

  // Points into `jobs`, which stays unchanged until the workers have ended.
  std::vector<const Job *> todo;
  std::atomic<int> failed{ 0 };
  for (const auto &j : jobs)
    if (!j.refused.empty ())
      {
        reporter.error (shown_name (j.input), j.refused);
        reporter.settle (j.order);
        reporter.file_done ();
        failed++;
      }
    else
      todo.push_back (&j);

  const int total = std::max (1, opts.jobs);
  // No more workers than files, and at least one even when nothing is left to do: -j 8 with 3
  // files gives 3 workers, which share the 8 threads through the budget.
  const int workers = std::max (1, std::min<int> (total, static_cast<int> (todo.size ())));
  ThreadBudget budget (total, workers);
  MemoryBudget memory (MemoryBudget::for_this_process ());
  // One cleanup slot per worker that runs, whatever -j asked for; what an
  // earlier run could not clean up goes first.
  if (action_writes_images (opts.action))
    {
      install_cleanup (workers);
      // A set, so that a folder shared by many outputs is gone through once. This is done before
      // the workers start.
      std::set<std::string> folders;
      for (const Job *j : todo)
        folders.insert (fs::path (j->output).parent_path ().string ());
      for (const auto &f : folders)
        remove_stale_temporaries (f);
    }
  std::atomic<std::size_t> next{ 0 };
  auto worker = [&] (int slot) {
    for (;;)
      {
        // The atomic increment hands each index to one worker only. The counter runs past the end,
        // once per worker, which is how each learns that the list is exhausted.
        const std::size_t i = next++;
        if (i >= todo.size ())
          break;
        // Threads are taken per file and given back after it, so the share can differ from one
        // file to the next.
        const int threads = budget.acquire ();
        if (!process_file (opts, *todo[i], threads, slot, reporter, memory))
          failed++;
        reporter.settle (todo[i]->order);
        budget.release (threads);
        reporter.file_done ();
      }
    budget.retire ();
  };
  parallel_for (workers, worker);

  reporter.finish ();
  // Refused jobs count here too, so a batch with one refusal exits with EXIT_SOME_FAILED even if
  // the rest succeeded.
  return failed ? EXIT_SOME_FAILED : EXIT_ALL_DONE;
}

int
cli_main (int argc, const char *const argv[])
{
  ParseResult r = parse_options (argc, argv);
  switch (r.status)
    {
    case ParseStatus::help:
      std::fputs (usage_text ().c_str (), stdout);
      return EXIT_ALL_DONE;
    case ParseStatus::version:
      std::fputs (version_text ().c_str (), stdout);
      return EXIT_ALL_DONE;
    case ParseStatus::usage_error:
      std::fprintf (stderr, "prisel-cli: %s\n", printable (r.error).c_str ());
      return EXIT_USAGE;
    case ParseStatus::run:
      break;
    }
  const Options &opts = r.options;
  // The flag is true only when standard error is a terminal and quiet was not asked for.
  Reporter reporter (stderr, stdout, !opts.quiet && isatty (STDERR_FILENO),
                     static_cast<int> (opts.inputs.size ()));
  return run_batch (opts, reporter);
}

} // namespace prisel::cli
