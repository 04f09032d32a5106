// SPDX-License-Identifier: GPL-3.0-or-later
// Tasks on threads of their own: TaskGroup starts them and joins them all,
// parallel_for runs a count of them with the calling thread taking part.
// What a task throws reaches the thread that waits for it.
#ifndef PRISEL_TASKS_H
#define PRISEL_TASKS_H

#include <exception>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace prisel {

// Tasks, each on a thread of its own, that run beside the caller until it
// waits for them.  The first exception a task throws is kept and rethrown
// by wait(); the other tasks run on.  run() throws when no thread can be
// started (std::system_error), the tasks started before it running on.
// The destructor joins every task still running and drops what it threw.
class TaskGroup
{
public:
  TaskGroup () = default;
  TaskGroup (const TaskGroup &) = delete;
  TaskGroup &operator= (const TaskGroup &) = delete;
  ~TaskGroup () { join (); }

  template <typename F>
  void run (F &&task)
  {
    threads_.emplace_back ([this, task = std::forward<F> (task)] () mutable {
      try
        {
          task ();
        }
      catch (...)
        {
          keep (std::current_exception ());
        }
    });
  }

  // Tasks started and not yet waited for.
  std::size_t size () const { return threads_.size (); }

  // Returns once every task has ended, then rethrows the first exception
  // one of them threw.  The group may run new tasks afterwards.
  void wait ()
  {
    join ();
    std::exception_ptr failure;
    {
      std::lock_guard<std::mutex> lock (m_);
      failure = std::exchange (failure_, nullptr);
    }
    if (failure)
      std::rethrow_exception (failure);
  }

private:
  void join ()
  {
    for (auto &t : threads_)
      t.join ();
    threads_.clear ();
  }

  void keep (std::exception_ptr e)
  {
    std::lock_guard<std::mutex> lock (m_);
    if (!failure_)
      failure_ = std::move (e);
  }

  std::vector<std::thread> threads_;
  std::mutex m_;
  std::exception_ptr failure_;
};

// task (i) for each i in [0, count): i = 0 on the calling thread, every
// other on a thread of its own, all at once.  Returns once every task has
// ended, then rethrows what a task threw: the calling thread's, else the
// first of the others'.  When a thread cannot be started, the tasks
// started run to their end and the error is thrown; the rest, the caller's
// included, do not run.
template <typename F>
void
parallel_for (int count, const F &task)
{
  if (count <= 0)
    return;
  TaskGroup group;
  for (int i = 1; i < count; i++)
    group.run ([&task, i] { task (i); });
  std::exception_ptr failure;
  try
    {
      task (0);
    }
  catch (...)
    {
      failure = std::current_exception ();
    }
  try
    {
      group.wait ();
    }
  catch (...)
    {
      if (!failure)
        failure = std::current_exception ();
    }
  if (failure)
    std::rethrow_exception (failure);
}

} // namespace prisel

#endif
