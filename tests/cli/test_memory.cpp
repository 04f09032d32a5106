// SPDX-License-Identifier: GPL-3.0-or-later
// The batch's memory budget: files in flight hold no more than it has,
// a file larger than all of it still runs (alone), and files that grow
// their share never wait on each other for ever.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "cli_plan.h"

using prisel::cli::MemoryBudget;

namespace {

// Files, each needing the shares in `steps` one after the other (as the
// pages of a TIFF do), run at once on threads; returns the most held at
// any time while they ran: as a watcher thread sees it, and as each file
// sees it once its share is granted (which a busy machine cannot make the
// watcher miss).
std::uint64_t
run_files (MemoryBudget &budget, const std::vector<std::vector<std::uint64_t>> &files)
{
  std::atomic<bool> running{ true };
  std::atomic<std::uint64_t> most{ 0 };
  std::thread watch ([&] {
    while (running)
      {
        std::uint64_t seen = most;
        const std::uint64_t now = budget.held ();
        while (now > seen && !most.compare_exchange_weak (seen, now))
          ;
        std::this_thread::yield ();
      }
  });
  std::vector<std::thread> threads;
  for (const auto &steps : files)
    threads.emplace_back ([&budget, &steps, &most] {
      MemoryBudget::Ticket ticket (budget);
      for (const std::uint64_t s : steps)
        {
          ticket.need (s);
          std::uint64_t seen = most;
          const std::uint64_t now = budget.held ();
          while (now > seen && !most.compare_exchange_weak (seen, now))
            ;
          std::this_thread::sleep_for (std::chrono::milliseconds (5));
        }
    });
  for (auto &t : threads)
    t.join ();
  running = false;
  watch.join ();
  EXPECT_EQ (budget.held (), 0u);
  return most;
}

TEST (MemoryBudget, FilesInFlightStayWithinIt)
{
  MemoryBudget budget (100);
  EXPECT_LE (run_files (budget, { { 60 }, { 60 }, { 30 }, { 45 }, { 60 } }), 100u);
}

TEST (MemoryBudget, AFileLargerThanAllOfItRunsAlone)
{
  MemoryBudget budget (100);
  EXPECT_EQ (run_files (budget, { { 250 } }), 250u);
  EXPECT_LE (run_files (budget, { { 250 }, { 250 }, { 40 } }), 250u);
}

TEST (MemoryBudget, GrowingSharesNeverWaitOnEachOther)
{
  MemoryBudget budget (100);
  std::vector<std::vector<std::uint64_t>> files;
  for (int i = 0; i < 6; i++)
    files.push_back ({ 30, 50, 70, 20, 90 });
  EXPECT_LE (run_files (budget, files), 100u);
}

} // namespace
