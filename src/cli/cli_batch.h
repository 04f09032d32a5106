// SPDX-License-Identifier: GPL-3.0-or-later
// The batch: which file goes where, the per-file process, the threads.
#ifndef PRISEL_CLI_BATCH_H
#define PRISEL_CLI_BATCH_H

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "cli_options.h"

namespace prisel::cli {

// Messages on stderr, one line each, and the progress line ("3 of 12 files
// done") when it is wanted.  Safe to call from the workers.
class Reporter
{
public:
  Reporter (std::FILE *err, std::FILE *out, bool progress, int total);
  // "prisel-cli: SUBJECT: WHY", the subject's names as shown_name gives
  // them; WHY is made printable.
  void error (const std::string &subject, const std::string &why);
  // "prisel-cli: SUBJECT: warning: WHAT"
  void warning (const std::string &subject, const std::string &what);
  // A result line on stdout (for modes that print per image).
  void print (const std::string &line);
  // The result line of the job at `order`, printed once every job before it
  // is settled, so that lines come in the order of the inputs.
  void result (std::size_t order, const std::string &line);
  void settle (std::size_t order);
  void file_done ();
  void finish ();

private:
  void draw_locked ();
  void clear_locked ();

  std::mutex m_;
  std::map<std::size_t, std::optional<std::string>> pending_; // settled or with a line
  std::set<std::size_t> settled_;
  std::size_t next_ = 0; // first order not yet printed
  std::FILE *err_, *out_;
  bool progress_;
  int total_, done_ = 0;
};

// The memory of the images in flight: a file takes its share before it
// decodes, when that fits beside the others' (or when no other holds
// any), and waits otherwise.  A file never waits while it holds a share,
// so the files that hold one always finish.
class MemoryBudget
{
public:
  explicit MemoryBudget (std::uint64_t total) : total_ (total) {}
  // Half the memory the process may have: the machine's, or less where a
  // limit of the process (its address space, its cgroup) says so.
  static std::uint64_t for_this_process ();

  // One file's share.  need() gives back what it holds when more is
  // needed, then waits for the whole.
  class Ticket
  {
  public:
    explicit Ticket (MemoryBudget &budget) : budget_ (budget) {}
    ~Ticket () { budget_.give (held_); }
    Ticket (const Ticket &) = delete;
    Ticket &operator= (const Ticket &) = delete;
    void need (std::uint64_t bytes);

  private:
    MemoryBudget &budget_;
    std::uint64_t held_ = 0;
  };

  std::uint64_t total () const { return total_; }
  std::uint64_t held () const;

private:
  void take (std::uint64_t bytes);
  void give (std::uint64_t bytes);

  mutable std::mutex m_;
  std::condition_variable cv_;
  const std::uint64_t total_;
  std::uint64_t held_ = 0;
};

// One input and where its result goes.
struct Job
{
  std::string input;
  std::string output;         // empty for actions that write no image
  std::string refused;        // set: the file is not processed, for this reason
  std::size_t order = 0;      // its place among the inputs
};

// The jobs for the options' inputs.  A problem with the output option as a
// whole (a missing output folder) returns nothing and sets *usage_error.
std::vector<Job> plan_jobs (const Options &opts, std::string *usage_error);

// Decodes, processes and writes one file with `threads` threads and its
// share of `memory`; slot is the worker's cleanup slot.  Reports its own errors; true when it succeeded.
bool process_file (const Options &opts, const Job &job, int threads, int slot,
                   Reporter &reporter, MemoryBudget &memory);

// Runs every job, files in parallel and bands within a file sharing
// opts.jobs threads.  Returns the exit status.
int run_batch (const Options &opts, Reporter &reporter);

// The whole tool, as main() runs it.
int cli_main (int argc, const char *const argv[]);

} // namespace prisel::cli

#endif
