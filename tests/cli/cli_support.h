// SPDX-License-Identifier: GPL-3.0-or-later
// Running the built prisel-cli on files in a temporary folder.
#ifndef PRISEL_CLI_SUPPORT_H
#define PRISEL_CLI_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <OpenImageIO/imageio.h>

#include "prisel/image.h"

#include "corrections.h"

namespace clitest {

struct RunResult
{
  int status = -1; // exit status, or -1 when ended by a signal
  int signal = 0;  // the signal that ended it, or 0
  std::string out, err;
};

struct RunOptions
{
  std::string cwd;
  // Variables set in the program's environment (the rest is the test's).
  std::vector<std::pair<std::string, std::string>> env;
  // Runs in the child before the program starts (limits, signal
  // dispositions).  The test may have threads: it runs after fork, so it
  // may only make system calls (no allocation, no setenv).
  std::function<void ()> in_child;
  // Called with the child's pid while it runs, until it returns false.
  std::function<bool (int pid)> while_running;
};

// The program may hold at most `bytes` of memory (the address space, or
// under AddressSanitizer any one allocation), so that a file that would make
// it take more fails fast instead.
void limit_memory (RunOptions &opts, std::size_t bytes);

// Runs prisel-cli with `args` (no program name).
RunResult run_cli (const std::vector<std::string> &args, const RunOptions &opts = {});

// Runs prisel-cli with stderr (and stdout) on a pseudo-terminal; returns all
// it printed there.
std::string run_cli_on_terminal (const std::vector<std::string> &args, const std::string &cwd);

// A fresh folder for each test, removed afterwards.
class TempDirTest : public ::testing::Test
{
protected:
  void SetUp () override;
  void TearDown () override;
  std::string path (const std::string &name) const { return dir_ + "/" + name; }
  // The names in the folder (or a sub-folder), sorted, hidden ones included.
  std::vector<std::string> listing (const std::string &sub = "") const;
  RunResult run (const std::vector<std::string> &args, RunOptions opts = {}) const;

  std::string dir_;
};

// Deterministic content with edges and noise in every channel.
prisel::Image pattern (int w, int h, int bpp, std::uint32_t seed = 1);

// OpenImageIO's type for the samples of an ImageT<T>.
template <typename T> OIIO::TypeDesc sample_type ();

// Writes 8-bit, 16-bit or float pixels with OpenImageIO, alpha as it is
// (unless the attributes say "oiio:UnassociatedAlpha" 0), with extra
// attributes, and the layout changed by `adjust` (tiles, say) when
// given.
template <typename T>
void write_image (const std::string &path, const prisel::ImageT<T> &img,
                  const OIIO::ImageSpec *attributes = nullptr,
                  const std::function<void (OIIO::ImageSpec &)> &adjust = {});

// Writes any kind of image (grey, 16-bit, float ...) of a flat value.
void write_kind (const std::string &path, int w, int h, int channels, OIIO::TypeDesc type);

// The format record OpenImageIO reads from a file (its size, channels and
// attributes).
OIIO::ImageSpec format_of (const std::string &path);

// Reads pixels with OpenImageIO as samples of type T, alpha as it is.
template <typename T>
prisel::ImageT<T> read_image_as (const std::string &path);
inline prisel::Image
read_image (const std::string &path)
{
  return read_image_as<std::uint8_t> (path);
}

// The engine's final (or preview) correction of a rectangle, the rest as is.
template <typename T>
prisel::ImageT<T> engine_result (const prisel::ImageT<T> &in, const prisel::Correction &p, int x1, int x2,
                                 int y1, int y2, prisel::Pass pass = prisel::Pass::final,
                                 const prisel::PreviewOptions &preview = {});

// Equal samples, bit for bit (NaN too), or where the first difference is.
template <typename T>
::testing::AssertionResult same_pixels (const prisel::ImageT<T> &got, const prisel::ImageT<T> &want);

std::vector<unsigned char> read_bytes (const std::string &path);
void write_bytes (const std::string &path, const std::string &bytes);

// PNG files built chunk by chunk.  A chunk with its CRC; `stated` is the
// length its header claims.
std::string png_chunk (const std::string &type, const std::string &data);
std::string png_chunk (const std::string &type, const std::string &data, std::uint32_t stated);
std::string zlib_deflated (const std::string &raw);
// An 8-bit RGB PNG of `img` (bpp 3): signature, IHDR, the chunks `before`,
// the image data, the chunks `after` and IEND (unless `end` is false).
std::string png_file (const prisel::Image &img, const std::string &before, const std::string &after,
                      bool end = true);
// The chunks of a PNG file: type and body, in order.
std::vector<std::pair<std::string, std::string>> png_chunks_of (const std::string &path);

} // namespace clitest

#endif
