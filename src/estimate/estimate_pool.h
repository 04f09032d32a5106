// SPDX-License-Identifier: GPL-3.0-or-later
// The estimator's worker threads.
#ifndef PRISEL_ESTIMATE_POOL_H
#define PRISEL_ESTIMATE_POOL_H

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace prisel {
namespace est {

// A fixed set of workers for one estimate.  run() splits [0, n) into chunks
// handed out through one atomic ticket (run number and next chunk), so a
// worker that wakes late never takes a chunk of a later run; a run ends when
// its chunks are done, whether or not every worker took part, so a worker
// that the machine has descheduled does not hold up the others.  The caller
// works too.  Between runs a worker yields for a short while before it
// sleeps; it never spins on a pause instruction, which a hypervisor may
// punish.
class Pool
{
public:
  explicit Pool (int threads);
  ~Pool ();
  Pool (const Pool &) = delete;
  Pool &operator= (const Pool &) = delete;

  // fn (begin, end) over [0, n) in chunks of `chunk`.
  void run (int n, int chunk, const std::function<void (int, int)> &fn);

private:
  struct Job
  {
    const std::function<void (int, int)> *fn;
    int n, chunk, chunks;
    std::uint32_t run;
  };

  void take (const Job &job);
  void work ();
  std::uint32_t generation_seen () const { return generation_atomic_.load (); }

  std::vector<std::thread> workers_;
  std::mutex mu_;
  std::condition_variable wake_;
  Job job_{ nullptr, 0, 1, 0, 0 };
  std::uint32_t generation_ = 0;
  std::atomic<std::uint32_t> generation_atomic_{ 0 };
  std::atomic<std::uint64_t> ticket_{ 0 };
  std::atomic<int> done_{ 0 };
  bool stop_ = false;
};

// The workers for a call with `threads` threads (0: every core).  With every
// core, one set of workers for the process, so that a batch does not start
// threads for each image; a second caller at the same time, or another
// thread count, gets workers of its own.
class PoolLease
{
public:
  explicit PoolLease (int threads);
  Pool &pool () { return *pool_; }

private:
  std::unique_lock<std::mutex> shared_;
  std::unique_ptr<Pool> own_;
  Pool *pool_ = nullptr;
};

} // namespace est
} // namespace prisel

#endif
