#include "cli_rows.h"

#include <algorithm>

namespace prisel::cli {

RowStream::RowStream (const OutputRows &rows, int chunk, int threads)
  : rows_ (rows), chunk_ (std::max (1, std::min (chunk, std::max (1, rows.height)))),
    chunks_ ((rows.height + chunk_ - 1) / chunk_), threads_ (threads)
{
  const std::size_t bytes = rows.stride () * chunk_;
  buf_[0].resize (bytes);
  if (threads_ > 1 && chunks_ > 1)
    {
      buf_[1].resize (bytes);
      maker_ = std::thread (&RowStream::produce, this);
    }
}

RowStream::~RowStream ()
{
  if (maker_.joinable ())
    {
      {
        std::lock_guard<std::mutex> lock (m_);
        stop_ = true;
      }
      cv_.notify_all ();
      maker_.join ();
    }
}

int
RowStream::rows_in (int k) const
{
  return std::min (chunk_, rows_.height - k * chunk_);
}

// Makes run k into buffer k % 2 once the caller is done with run k - 2.
void
RowStream::produce ()
{
  // The caller's thread encodes meanwhile: the maker has the others.
  const int threads = std::max (1, threads_ - 1);
  for (int k = 0; k < chunks_; k++)
    {
      {
        std::unique_lock<std::mutex> lock (m_);
        cv_.wait (lock, [&] { return stop_ || released_ >= k - 1; });
        if (stop_)
          return;
      }
      try
        {
          rows_.make (k * chunk_, rows_in (k), buf_[k % 2].data (), threads);
        }
      catch (...)
        {
          std::lock_guard<std::mutex> lock (m_);
          failure_ = std::current_exception ();
          stop_ = true;
          cv_.notify_all ();
          return;
        }
      std::lock_guard<std::mutex> lock (m_);
      made_ = k + 1;
      cv_.notify_all ();
    }
}

bool
RowStream::next (const std::uint8_t **data, int *y, int *n)
{
  const int k = handed_;
  if (k >= chunks_)
    return false;
  if (!maker_.joinable ())
    rows_.make (k * chunk_, rows_in (k), buf_[0].data (), threads_);
  else
    {
      std::unique_lock<std::mutex> lock (m_);
      // Run k - 1 is done with: its buffer may take run k + 1.
      released_ = k;
      cv_.notify_all ();
      cv_.wait (lock, [&] { return made_ > k || failure_; });
      if (made_ <= k)
        std::rethrow_exception (failure_);
    }
  handed_ = k + 1;
  *data = buf_[maker_.joinable () ? k % 2 : 0].data ();
  *y = k * chunk_;
  *n = rows_in (k);
  return true;
}

} // namespace prisel::cli
