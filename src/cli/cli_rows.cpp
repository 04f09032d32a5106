// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_rows.h"

#include <algorithm>

namespace prisel::cli {

namespace {

// Rows a worker makes in one go: enough that the engine's start on a new
// band costs little, few enough that the threads share every run.
constexpr int UNIT_ROWS = 64;

} // namespace

RowStream::RowStream (const OutputRows &rows, int run, int threads)
  : rows_ (rows), run_ (std::max (1, std::min (run, rows.height))),
    runs_ ((rows.height + run_ - 1) / run_), unit_ (std::min (UNIT_ROWS, run_)),
    units_per_run_ ((run_ + unit_ - 1) / unit_)
{
  const bool ahead = threads > 1 && rows.height > 0;
  ring_.resize (rows.stride () * run_ * (ahead ? SLOTS : 1));
  if (!ahead)
    return;
  done_.assign (static_cast<std::size_t> (runs_), 0);
  // The caller's thread encodes meanwhile: the workers have the others.
  const int n = std::max (1, std::min (threads - 1, units_per_run_ * std::min (runs_, SLOTS)));
  try
    {
      for (int i = 0; i < n; i++)
        workers_.run ([this] { work (); });
    }
  catch (...)
    {
      stop ();
      throw;
    }
}

RowStream::~RowStream ()
{
  stop ();
}

void
RowStream::stop ()
{
  {
    std::lock_guard<std::mutex> lock (m_);
    stop_ = true;
  }
  cv_.notify_all ();
  workers_.wait ();
}

int
RowStream::rows_in (int k) const
{
  return std::min (run_, rows_.height - k * run_);
}

// Takes units in order; a unit of run k waits until its slot is free, that
// is until the caller is done with run k - SLOTS.
void
RowStream::work ()
{
  for (;;)
    {
      int k, y, n;
      {
        std::unique_lock<std::mutex> lock (m_);
        for (;;)
          {
            if (stop_)
              return;
            k = static_cast<int> (next_unit_ / units_per_run_);
            if (k >= runs_)
              return;
            const int j = static_cast<int> (next_unit_ % units_per_run_);
            y = j * unit_;
            if (y >= rows_in (k))
              {
                next_unit_ = static_cast<long> (k + 1) * units_per_run_; // a short last run
                continue;
              }
            if (k < released_ + SLOTS)
              break;
            cv_.wait (lock);
          }
        next_unit_++;
        n = std::min (unit_, rows_in (k) - y);
      }
      try
        {
          rows_.make (k * run_ + y, n, slot (k) + rows_.stride () * y, 1);
        }
      catch (...)
        {
          std::lock_guard<std::mutex> lock (m_);
          if (!failure_)
            failure_ = std::current_exception ();
          stop_ = true;
          cv_.notify_all ();
          return;
        }
      std::lock_guard<std::mutex> lock (m_);
      if (++done_[static_cast<std::size_t> (k)] == (rows_in (k) + unit_ - 1) / unit_)
        cv_.notify_all ();
    }
}

bool
RowStream::next (const std::uint8_t **data, int *y, int *n)
{
  const int k = handed_;
  if (k >= runs_)
    return false;
  if (workers_.size () == 0)
    {
      rows_.make (k * run_, rows_in (k), ring_.data (), 1);
      *data = ring_.data ();
    }
  else
    {
      std::unique_lock<std::mutex> lock (m_);
      released_ = k; // run k - 1 is done with: its slot may take run k - 1 + SLOTS
      cv_.notify_all ();
      const int units = (rows_in (k) + unit_ - 1) / unit_;
      cv_.wait (lock, [&] { return done_[static_cast<std::size_t> (k)] == units || failure_; });
      if (done_[static_cast<std::size_t> (k)] != units)
        std::rethrow_exception (failure_);
      *data = slot (k);
    }
  handed_ = k + 1;
  *y = k * run_;
  *n = rows_in (k);
  return true;
}

} // namespace prisel::cli
