// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_report.h"

#include "cli_output.h"

namespace prisel::cli {

// The progress line is drawn only for more than one file, and first with none done. Functions
// ending in _locked expect m_ to be held by the caller.
Reporter::Reporter (std::FILE *err, std::FILE *out, bool progress, int total)
  : err_ (err), out_ (out), progress_ (progress && total > 1), total_ (total)
{
  std::lock_guard<std::mutex> lock (m_);
  draw_locked ();
}

void
Reporter::clear_locked ()
{
  // Back to the first column and erase to the end of the line, so that a message does not run into
  // the progress text.
  if (progress_)
    std::fputs ("\r\033[K", err_);
}

void
Reporter::draw_locked ()
{
  if (progress_)
    {
      std::fprintf (err_, "\rprisel-cli: %d of %d files done", done_, total_);
      std::fflush (err_);
    }
}

void
Reporter::error (const std::string &subject, const std::string &why)
{
  std::lock_guard<std::mutex> lock (m_);
  clear_locked ();
  std::fprintf (err_, "prisel-cli: %s: %s\n", subject.c_str (), printable (why).c_str ());
  draw_locked ();
}

void
Reporter::warning (const std::string &subject, const std::string &what)
{
  // Takes no lock itself: error does, and m_ cannot be locked twice by one thread.
  error (subject, "warning: " + what);
}

void
Reporter::print (const std::string &line)
{
  std::lock_guard<std::mutex> lock (m_);
  std::fprintf (out_, "%s\n", line.c_str ());
  std::fflush (out_);
}

void
Reporter::result (std::size_t order, const std::string &line)
{
  std::lock_guard<std::mutex> lock (m_);
  pending_[order] = line;
}

void
Reporter::settle (std::size_t order)
{
  std::lock_guard<std::mutex> lock (m_);
  settled_.insert (order);
  while (settled_.count (next_))
    {
      auto it = pending_.find (next_);
      if (it != pending_.end ())
        {
          if (it->second)
            std::fprintf (out_, "%s\n", it->second->c_str ());
          pending_.erase (it);
        }
      settled_.erase (next_);
      next_++;
    }
  std::fflush (out_);
}

void
Reporter::file_done ()
{
  std::lock_guard<std::mutex> lock (m_);
  done_++;
  draw_locked ();
}

void
Reporter::finish ()
{
  std::lock_guard<std::mutex> lock (m_);
  if (progress_)
    {
      std::fputc ('\n', err_);
      std::fflush (err_);
    }
  // Messages after this no longer draw the progress line again.
  progress_ = false;
}

} // namespace prisel::cli
