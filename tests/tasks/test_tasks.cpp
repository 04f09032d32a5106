// SPDX-License-Identifier: GPL-3.0-or-later
// Tasks on threads: each runs once, at the same time as the others and the
// caller, and what one throws reaches the caller instead of ending the
// process.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "prisel/tasks.h"

namespace {

// Waits until `count` threads have arrived; false when they do not all
// come within a long time (the tasks were run one after the other).
class Meeting
{
public:
  explicit Meeting (int count) : count_ (count) {}
  bool arrive ()
  {
    std::unique_lock<std::mutex> lock (m_);
    if (++arrived_ == count_)
      cv_.notify_all ();
    return cv_.wait_for (lock, std::chrono::seconds (20), [this] { return arrived_ >= count_; });
  }

private:
  std::mutex m_;
  std::condition_variable cv_;
  int count_, arrived_ = 0;
};

TEST (ParallelFor, EachIndexOnceAllAtOnceTheFirstOnTheCaller)
{
  for (const int count : { 0, 1, 2, 5, 32 })
    {
      SCOPED_TRACE ("count " + std::to_string (count));
      std::vector<std::atomic<int>> runs (static_cast<std::size_t> (count));
      std::vector<std::thread::id> ids (static_cast<std::size_t> (count));
      std::atomic<int> met{ 0 };
      Meeting meeting (count);
      prisel::parallel_for (count, [&] (int i) {
        runs[static_cast<std::size_t> (i)]++;
        ids[static_cast<std::size_t> (i)] = std::this_thread::get_id ();
        met += meeting.arrive ();
      });
      EXPECT_EQ (met, count) << "the tasks did not all run at once";
      for (int i = 0; i < count; i++)
        EXPECT_EQ (runs[static_cast<std::size_t> (i)], 1) << "index " << i;
      for (int i = 1; i < count; i++)
        EXPECT_NE (ids[static_cast<std::size_t> (i)], std::this_thread::get_id ()) << "index " << i;
      if (count > 0)
        {
          EXPECT_EQ (ids[0], std::this_thread::get_id ());
        }
    }
}

TEST (ParallelFor, WhatATaskThrowsReachesTheCallerOnceAllHaveEnded)
{
  // The thrower: the caller's own task, another, or several at once.
  const std::vector<std::vector<int>> throwers = { { 0 }, { 3 }, { 1, 2, 5 } };
  for (const auto &bad : throwers)
    {
      std::vector<std::atomic<int>> ended (6);
      std::string caught;
      try
        {
          prisel::parallel_for (6, [&] (int i) {
            ended[static_cast<std::size_t> (i)]++;
            for (int b : bad)
              if (b == i)
                throw std::runtime_error ("task " + std::to_string (i));
          });
        }
      catch (const std::runtime_error &e)
        {
          caught = e.what ();
        }
      SCOPED_TRACE ("first thrower " + std::to_string (bad.front ()));
      if (bad.size () == 1)
        EXPECT_EQ (caught, "task " + std::to_string (bad.front ()));
      else
        EXPECT_TRUE (caught == "task 1" || caught == "task 2" || caught == "task 5") << caught;
      for (std::size_t i = 0; i < ended.size (); i++)
        EXPECT_EQ (ended[i], 1) << "index " << i;
    }
}

TEST (TaskGroup, RunsBesideTheCallerUntilItWaits)
{
  prisel::TaskGroup group;
  Meeting meeting (3);
  std::atomic<int> met{ 0 };
  for (int i = 0; i < 2; i++)
    group.run ([&] { met += meeting.arrive (); });
  EXPECT_EQ (group.size (), 2u);
  met += meeting.arrive (); // the caller meets both while they run
  group.wait ();
  EXPECT_EQ (met, 3);
  EXPECT_EQ (group.size (), 0u);
}

TEST (TaskGroup, WaitRethrowsTheFailureOnceAndTheGroupRunsOn)
{
  prisel::TaskGroup group;
  std::atomic<int> ran{ 0 };
  group.run ([&] {
    ran++;
    throw std::logic_error ("broken");
  });
  group.run ([&] { ran++; });
  EXPECT_THROW (
      {
        try
          {
            group.wait ();
          }
        catch (const std::logic_error &e)
          {
            EXPECT_STREQ (e.what (), "broken");
            throw;
          }
      },
      std::logic_error);
  EXPECT_EQ (ran, 2);
  // The failure was told: the next tasks start afresh.
  group.run ([&] { ran++; });
  EXPECT_NO_THROW (group.wait ());
  EXPECT_EQ (ran, 3);
}

TEST (TaskGroup, EndingWithoutWaitJoinsItsTasks)
{
  std::atomic<bool> ended{ false };
  {
    prisel::TaskGroup group;
    group.run ([&] {
      std::this_thread::sleep_for (std::chrono::milliseconds (20));
      ended = true;
      throw std::runtime_error ("not waited for");
    });
  }
  EXPECT_TRUE (ended);
}

} // namespace
