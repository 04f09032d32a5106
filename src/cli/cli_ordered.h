// SPDX-License-Identifier: GPL-3.0-or-later
// Bands of an image made and encoded on worker threads, and written in
// order on the calling thread: JPEG's restart intervals, TIFF's strips.
#ifndef PRISEL_CLI_ORDERED_H
#define PRISEL_CLI_ORDERED_H

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "cli_rows.h"
#include "prisel/tasks.h"

namespace prisel::cli {

// Bands of `band` rows, each made and encoded into a Coded of its own by
// one of `threads` workers, no more than threads + 2 ahead of the one being
// written, and handed to `write` in order on the calling thread.
// encode (y, n, rows, coded, error) encodes rows y .. y + n - 1 into
// `coded`; write (index, coded) puts band `index` into the file.  Either
// returns false (encode with *error set) to stop; what making or encoding
// the rows throws stops it too, with its text as the error.
template <typename Coded, typename Encode, typename Write>
bool
encode_bands (const OutputRows &px, int band, int threads, const Encode &encode, const Write &write,
              std::string *error)
{
  const int bands = (px.height + band - 1) / band;
  const int window = threads + 2;
  std::vector<Coded> coded (static_cast<std::size_t> (bands));
  std::vector<char> ready (static_cast<std::size_t> (bands), 0);
  std::mutex m;
  std::condition_variable cv;
  int next = 0, written = 0;
  bool stop = false;
  std::string failure;

  auto worker = [&] {
    std::vector<std::uint8_t> rows;
    for (;;)
      {
        int s;
        {
          std::unique_lock<std::mutex> lock (m);
          cv.wait (lock, [&] { return stop || next >= bands || next < written + window; });
          if (stop || next >= bands)
            return;
          s = next++;
        }
        Coded bytes;
        std::string why;
        bool ok = false;
        try
          {
            const int y = s * band, n = std::min (band, px.height - y);
            rows.resize (px.stride () * n);
            px.make (y, n, rows.data (), 1);
            ok = encode (y, n, rows.data (), bytes, &why);
          }
        catch (const std::bad_alloc &)
          {
            why = "not enough memory";
          }
        catch (const std::exception &e)
          {
            why = e.what ();
          }
        std::lock_guard<std::mutex> lock (m);
        if (!ok)
          {
            if (failure.empty ())
              failure = why;
            stop = true;
          }
        else
          {
            coded[static_cast<std::size_t> (s)] = std::move (bytes);
            ready[static_cast<std::size_t> (s)] = 1;
          }
        cv.notify_all ();
      }
  };
  TaskGroup pool;
  auto stop_all = [&] {
    {
      std::lock_guard<std::mutex> lock (m);
      stop = true;
    }
    cv.notify_all ();
    pool.wait ();
  };
  try
    {
      for (int i = 0; i < std::min (threads, bands); i++)
        pool.run (worker);
    }
  catch (...)
    {
      stop_all ();
      throw;
    }

  bool ok = true;
  for (int s = 0; s < bands && ok; s++)
    {
      Coded bytes;
      {
        std::unique_lock<std::mutex> lock (m);
        cv.wait (lock, [&] { return stop || ready[static_cast<std::size_t> (s)]; });
        if (!ready[static_cast<std::size_t> (s)])
          {
            ok = false;
            break;
          }
        bytes = std::move (coded[static_cast<std::size_t> (s)]);
      }
      try
        {
          ok = write (s, bytes);
        }
      catch (...)
        {
          stop_all ();
          throw;
        }
      std::lock_guard<std::mutex> lock (m);
      written = s + 1;
      if (!ok)
        stop = true;
      cv.notify_all ();
    }
  stop_all ();
  if (!failure.empty ())
    *error = failure;
  return ok && failure.empty ();
}

} // namespace prisel::cli

#endif
