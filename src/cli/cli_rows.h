// The rows of an image being written, made run by run as the encoder asks
// for them, so that the whole result never has to be held at once.
#ifndef PRISEL_CLI_ROWS_H
#define PRISEL_CLI_ROWS_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace prisel::cli {

class OutputRows
{
public:
  OutputRows (int w, int h, int b) : width (w), height (h), bpp (b) {}
  virtual ~OutputRows () = default;

  const int width, height, bpp;
  std::size_t stride () const { return static_cast<std::size_t> (width) * bpp; }

  // Makes rows y .. y + n - 1 into `dst` (n rows of stride() bytes) with
  // up to `threads` threads.  Calls for different rows may run at once.
  virtual void make (int y, int n, std::uint8_t *dst, int threads) const = 0;
  // Every row has been encoded: what the rows are made from may go.
  virtual void release () {}
};

// The rows of an OutputRows from top to bottom, `chunk` rows at a time.
// With more than one thread the next run is made on the others while the
// caller encodes the current one.
class RowStream
{
public:
  RowStream (const OutputRows &rows, int chunk, int threads);
  ~RowStream ();
  RowStream (const RowStream &) = delete;
  RowStream &operator= (const RowStream &) = delete;

  // The next run: rows *y .. *y + *n - 1 at *data, valid until the next
  // call.  False after the last.  Rethrows what making the rows threw.
  bool next (const std::uint8_t **data, int *y, int *n);

private:
  void produce ();
  int rows_in (int k) const;

  const OutputRows &rows_;
  const int chunk_, chunks_, threads_;
  std::vector<std::uint8_t> buf_[2];
  int handed_ = 0; // runs handed to the caller
  // Shared with the maker thread.
  std::mutex m_;
  std::condition_variable cv_;
  int released_ = 0; // runs the caller is done with
  int made_ = 0;
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread maker_;
};

} // namespace prisel::cli

#endif
