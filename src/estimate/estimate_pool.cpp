// SPDX-License-Identifier: GPL-3.0-or-later
// The estimator's worker threads.
#include "estimate_pool.h"

#include <algorithm>
#include <chrono>
#include <memory>

namespace prisel {
namespace est {

// Runs a function over an index range on several threads. run publishes a job under the mutex and
// takes chunks beside the workers, which loop in work; done_ tells the caller when every chunk has
// finished. The job, ticket and counter are shared, so a pool serves one run at a time, and
// PoolLease locks the common pool for that reason. The caller is one of the threads, so one fewer
// is started.
Pool::Pool (int threads)
{
  for (int i = 1; i < threads; ++i)
    workers_.emplace_back ([this] { work (); });
}

Pool::~Pool ()
{
  {
    std::lock_guard<std::mutex> lk (mu_);
    stop_ = true;
    // Sleeping workers wait for a new generation, not for stop_; without this step join would
    // hang.
    generation_atomic_.store (++generation_);
  }
  wake_.notify_all ();
  for (auto &t : workers_)
    t.join ();
}

void
Pool::run (int n, int chunk, const std::function<void (int, int)> &fn)
{
  if (n <= 0)
    return;
  // Rounds up: n = 10 in chunks of 4 gives 3, the last covering 8 to 10.
  const int chunks = (n + chunk - 1) / chunk;
  if (workers_.empty () || chunks <= 1)
    {
      fn (0, n);
      return;
    }
  Job job{ &fn, n, chunk, chunks, 0 };
  {
    std::lock_guard<std::mutex> lk (mu_);
    job.run = ++generation_;
    generation_atomic_.store (generation_);
    job_ = job;
    done_.store (0);
    // Stored after done_ is cleared, since this opens the run and chunks may finish at once.
    ticket_.store (static_cast<std::uint64_t> (job.run) << 32);
  }
  wake_.notify_all ();
  take (job);
  while (done_.load () < chunks)
    std::this_thread::yield ();
}

// Takes chunks of `job` until none is left.
void
Pool::take (const Job &job)
{
  std::uint64_t t = ticket_.load ();
  for (;;)
    {
      if ((t >> 32) != job.run || static_cast<int> (t & 0xffffffffu) >= job.chunks)
        return;
      if (!ticket_.compare_exchange_weak (t, t + 1))
        continue;
      const int i = static_cast<int> (t & 0xffffffffu);
      (*job.fn) (i * job.chunk, std::min (job.n, (i + 1) * job.chunk));
      // Counted after fn returns, so the caller cannot leave while a chunk still uses its data.
      done_.fetch_add (1);
      t = ticket_.load ();
    }
}

void
Pool::work ()
{
  std::uint32_t seen = 0;
  for (;;)
    {
      const auto until = std::chrono::steady_clock::now () + std::chrono::microseconds (500);
      while (generation_seen () == seen && std::chrono::steady_clock::now () < until)
        std::this_thread::yield ();
      Job job;
      {
        std::unique_lock<std::mutex> lk (mu_);
        // The predicate catches a run published before the worker slept.
        wake_.wait (lk, [&] { return generation_ != seen; });
        if (stop_)
          return;
        seen = generation_;
        job = job_;
      }
      take (job);
    }
}

PoolLease::PoolLease (int threads)
{
  const int cores = std::max (1, static_cast<int> (std::thread::hardware_concurrency ()));
  threads = std::clamp (threads > 0 ? threads : cores, 1, 256);
  if (threads == cores)
    {
      static std::mutex shared_mu;
      // Does not block: if another lease holds the pool, this one builds its own below.
      shared_ = std::unique_lock<std::mutex> (shared_mu, std::try_to_lock);
      if (shared_.owns_lock ())
        {
          static Pool shared_pool (cores);
          pool_ = &shared_pool;
        }
    }
  if (!pool_)
    {
      own_ = std::make_unique<Pool> (threads);
      pool_ = own_.get ();
    }
}

} // namespace est
} // namespace prisel
