// Writing: nothing half-written is ever left under an output's name, inputs
// are replaced only with --in-place, and the progress line.
#include "cli_support.h"

#include <csignal>
#include <filesystem>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace clitest;
namespace fs = std::filesystem;

namespace {

bool
starts_with (const std::string &s, const std::string &prefix)
{
  return s.compare (0, prefix.size (), prefix) == 0;
}

mode_t
mode_of (const std::string &p)
{
  struct stat st;
  EXPECT_EQ (stat (p.c_str (), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST_F (TempDirTest, InPlaceReplacesEachInputAndKeepsItsMode)
{
  const prisel::Image a = pattern (70, 50, 3, 1), b = pattern (41, 77, 4, 2);
  write_image (path ("a.png"), a);
  write_image (path ("b.tif"), b);
  ASSERT_EQ (chmod (path ("a.png").c_str (), 0640), 0);
  ASSERT_EQ (chmod (path ("b.tif").c_str (), 0604), 0);

  const RunResult r = run ({ "--in-place", "--blue", "-2", "--x-red", "1", "a.png", "b.tif" });
  ASSERT_EQ (r.status, 0) << r.err;
  PriselParams p = prisel_params_default;
  p.blue = -2;
  p.x_red = 1;
  EXPECT_TRUE (same_pixels (read_image (path ("a.png")), engine_result (a, p, 0, 70, 0, 50, true)));
  EXPECT_TRUE (same_pixels (read_image (path ("b.tif")), engine_result (b, p, 0, 41, 0, 77, true)));
  EXPECT_EQ (mode_of (path ("a.png")), 0640u);
  EXPECT_EQ (mode_of (path ("b.tif")), 0604u);
  EXPECT_EQ (listing (), (std::vector<std::string>{ "a.png", "b.tif" }));
}

TEST_F (TempDirTest, InPlaceThroughALinkKeepsTheLink)
{
  const prisel::Image a = pattern (30, 20, 3, 3);
  write_image (path ("real.png"), a);
  ASSERT_EQ (symlink ("real.png", path ("link.png").c_str ()), 0);
  const RunResult r = run ({ "--in-place", "--red", "1.5", "link.png" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (fs::is_symlink (path ("link.png")));
  PriselParams p = prisel_params_default;
  p.red = 1.5;
  EXPECT_TRUE (same_pixels (read_image (path ("real.png")), engine_result (a, p, 0, 30, 0, 20, true)));
}

// One file named twice is corrected once, not twice.
TEST_F (TempDirTest, InPlaceSameFileTwice)
{
  const prisel::Image a = pattern (30, 20, 3, 4);
  write_image (path ("a.png"), a);
  const RunResult r = run ({ "--in-place", "--y-blue", "2", "a.png", "./a.png" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "prisel-cli: ./a.png: is the same file as 'a.png'\n");
  PriselParams p = prisel_params_default;
  p.y_blue = 2;
  EXPECT_TRUE (same_pixels (read_image (path ("a.png")), engine_result (a, p, 0, 30, 0, 20, true)));
}

// A write that fails part way (here the file size limit, as a full disk
// would) leaves neither the output nor the temporary file.
class FailedWrite : public TempDirTest, public ::testing::WithParamInterface<const char *>
{
};

TEST_P (FailedWrite, LeavesNothing)
{
  const std::string out = std::string ("out.") + GetParam ();
  write_image (path ("in.tif"), pattern (400, 300, 3, 5));
  RunOptions opts;
  opts.in_child = [] {
    rlimit lim{ 64 * 1024, 64 * 1024 };
    setrlimit (RLIMIT_FSIZE, &lim);
    std::signal (SIGXFSZ, SIG_IGN); // the write fails with EFBIG instead
  };
  const RunResult r = run ({ "--blue", "1", "-o", out, "in.tif" }, opts);
  EXPECT_EQ (r.status, 1);
  EXPECT_TRUE (starts_with (r.err, "prisel-cli: in.tif -> " + out + ": cannot write")) << r.err;
  EXPECT_EQ (std::count (r.err.begin (), r.err.end (), '\n'), 1) << r.err;
  EXPECT_EQ (listing (), std::vector<std::string>{ "in.tif" });
}

INSTANTIATE_TEST_SUITE_P (Formats, FailedWrite, ::testing::Values ("png", "jpg", "tif"));

// Interrupted while it writes: the temporary file is removed and the
// output never appears.
class Interrupted : public TempDirTest, public ::testing::WithParamInterface<int>
{
};

TEST_P (Interrupted, LeavesNoPartialOutput)
{
  const int sig = GetParam ();
  // Noise compresses slowly: the PNG write takes long enough to catch.
  write_image (path ("in.tif"), pattern (2400, 1800, 3, 6));
  bool sent = false;
  RunOptions opts;
  opts.while_running = [&] (int pid) {
    for (const auto &name : listing ())
      if (std::error_code ec; starts_with (name, ".out.prisel-") && fs::file_size (path (name), ec) > 0 && !ec)
        {
          kill (pid, sig);
          sent = true;
          return false;
        }
    return true;
  };
  const RunResult r = run ({ "--blue", "1", "-j", "2", "-o", "out.png", "in.tif" }, opts);
  ASSERT_TRUE (sent) << "the write ended before it could be interrupted: " << r.err;
  EXPECT_EQ (r.signal, sig);
  if (sig == SIGKILL)
    {
      // Nothing can clean up after SIGKILL, but the output's own name was
      // never written: only the hidden temporary file is left.
      const auto names = listing ();
      ASSERT_EQ (names.size (), 2u);
      EXPECT_TRUE (starts_with (names[0], ".out.prisel-")) << names[0];
      EXPECT_EQ (names[1], "in.tif");
    }
  else
    EXPECT_EQ (listing (), std::vector<std::string>{ "in.tif" });
}

INSTANTIATE_TEST_SUITE_P (Signals, Interrupted, ::testing::Values (SIGTERM, SIGINT, SIGHUP, SIGKILL));

TEST_F (TempDirTest, ProgressLineOnlyOnATerminalAndNotQuiet)
{
  fs::create_directory (path ("out"));
  write_image (path ("a.png"), pattern (30, 20, 3, 1));
  write_image (path ("b.png"), pattern (30, 20, 3, 2));
  const std::string shown = run_cli_on_terminal ({ "-o", "out", "a.png", "b.png" }, dir_);
  EXPECT_NE (shown.find ("prisel-cli: 2 of 2 files done"), std::string::npos) << shown;
  const std::string quiet = run_cli_on_terminal ({ "-q", "-o", "out", "a.png", "b.png" }, dir_);
  EXPECT_EQ (quiet, "");
  // Not a terminal: nothing on stderr.
  const RunResult piped = run ({ "-o", "out", "a.png", "b.png" });
  EXPECT_EQ (piped.status, 0);
  EXPECT_EQ (piped.err, "");
}

// An error on a terminal clears the progress line first, so it is a line of
// its own.
TEST_F (TempDirTest, ErrorsOnATerminalAreLinesOfTheirOwn)
{
  fs::create_directory (path ("out"));
  write_image (path ("a.png"), pattern (30, 20, 3, 1));
  const std::string shown = run_cli_on_terminal ({ "-j", "1", "-o", "out", "a.png", "missing.png" }, dir_);
  EXPECT_NE (shown.find ("\r\033[Kprisel-cli: missing.png: cannot read: No such file or directory\r\n"),
             std::string::npos)
      << shown;
  EXPECT_NE (shown.find ("prisel-cli: 2 of 2 files done"), std::string::npos) << shown;
}

} // namespace
