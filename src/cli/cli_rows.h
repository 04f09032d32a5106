// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of an image being written, made run by run as the encoder asks
// for them, so that the whole result never has to be held at once.
#ifndef PRISEL_CLI_ROWS_H
#define PRISEL_CLI_ROWS_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <vector>

#include "cli_depth.h"
#include "prisel/tasks.h"

namespace prisel::cli {

class OutputRows
{
public:
  OutputRows (int w, int h, int b, Depth d = Depth::u8) : width (w), height (h), bpp (b), depth (d) {}
  virtual ~OutputRows () = default;

  const int width, height, bpp; // bpp: samples a pixel
  const Depth depth;
  std::size_t stride () const { return static_cast<std::size_t> (width) * bpp * sample_bytes (depth); }

  // Makes rows y .. y + n - 1 into `dst` (n rows of stride() bytes) with
  // up to `threads` threads.  Calls for different rows may run at once.
  virtual void make (int y, int n, std::uint8_t *dst, int threads) const = 0;
  // Every row has been encoded: what the rows are made from may go.
  virtual void release () {}
};

// The rows of an OutputRows from top to bottom, in runs of `run` rows.
// With more than one thread, workers make the rows ahead in units of a few
// dozen rows, into two runs that take turns, while the caller encodes.
class RowStream
{
public:
  RowStream (const OutputRows &rows, int run, int threads);
  ~RowStream ();
  RowStream (const RowStream &) = delete;
  RowStream &operator= (const RowStream &) = delete;

  // The next run: rows *y .. *y + *n - 1 at *data, valid until the next
  // call.  False after the last.  Rethrows what making the rows threw.
  bool next (const std::uint8_t **data, int *y, int *n);

private:
  void work ();
  void stop ();
  int rows_in (int k) const;
  std::uint8_t *slot (int k) { return ring_.data () + rows_.stride () * run_ * (k % SLOTS); }

  static constexpr int SLOTS = 2;
  const OutputRows &rows_;
  const int run_, runs_, unit_, units_per_run_;
  std::vector<std::uint8_t> ring_;
  int handed_ = 0; // runs handed to the caller
  // Shared with the workers.
  std::mutex m_;
  std::condition_variable cv_;
  long next_unit_ = 0;      // the next unit to make, counted over all runs
  int released_ = 0;        // runs the caller is done with
  std::vector<int> done_;   // units made, per run
  bool stop_ = false;
  std::exception_ptr failure_;
  TaskGroup workers_;
};

} // namespace prisel::cli

#endif
