// SPDX-License-Identifier: GPL-3.0-or-later
// The plan of a batch: a job for each input, with its output and the
// format written, and what the files in flight share: the threads and the
// memory.
#ifndef PRISEL_CLI_PLAN_H
#define PRISEL_CLI_PLAN_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cli_format.h"
#include "cli_options.h"

namespace prisel::cli {

// One input and where its result goes.
struct Job
{
  std::string input;
  std::string output;           // empty for actions that write no image
  std::string refused;          // set: the file is not processed, for this reason
  std::size_t order = 0;        // its place among the inputs
  std::optional<Format> format; // of the output: set on each job not refused that writes one
};

// The jobs for the options' inputs.  A problem with the output option as a
// whole (a missing output folder) returns nothing and sets *usage_error.
std::vector<Job> plan_jobs (const Options &opts, std::string *usage_error);

// Threads for the files in flight: each worker holds one, and a file takes
// a share of the spare ones for its decoding, bands and encoding.  Workers
// that run out of files give theirs back, so the last files get more.
class ThreadBudget
{
public:
  ThreadBudget (int total, int workers) : spare_ (total - workers), between_ (workers) {}

  int acquire ()
  {
    std::lock_guard<std::mutex> lock (m_);
    const int extra = between_ > 0 ? (spare_ + between_ - 1) / between_ : spare_;
    spare_ -= extra;
    between_--;
    return 1 + extra;
  }
  void release (int threads)
  {
    std::lock_guard<std::mutex> lock (m_);
    spare_ += threads - 1;
    between_++;
  }
  void retire ()
  {
    std::lock_guard<std::mutex> lock (m_);
    spare_++;
    between_--;
  }

private:
  std::mutex m_;
  int spare_;
  int between_; // workers alive and not holding a file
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

} // namespace prisel::cli

#endif
