// SPDX-License-Identifier: GPL-3.0-or-later
// Writing: nothing half-written is ever left under an output's name, inputs
// are replaced only with --in-place, and the progress line.
#include "cli_support.h"

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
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
  prisel::Correction p = no_correction ();
  p.blue.lateral = -2;
  p.red.x = 1;
  EXPECT_TRUE (same_pixels (read_image (path ("a.png")), engine_result (a, p, 0, 70, 0, 50)));
  EXPECT_TRUE (same_pixels (read_image (path ("b.tif")), engine_result (b, p, 0, 41, 0, 77)));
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
  prisel::Correction p = no_correction ();
  p.red.lateral = 1.5;
  EXPECT_TRUE (same_pixels (read_image (path ("real.png")), engine_result (a, p, 0, 30, 0, 20)));
}

// One file named twice is corrected once, not twice.
TEST_F (TempDirTest, InPlaceSameFileTwice)
{
  const prisel::Image a = pattern (30, 20, 3, 4);
  write_image (path ("a.png"), a);
  const RunResult r = run ({ "--in-place", "--y-blue", "2", "a.png", "./a.png" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "prisel-cli: ./a.png: is the same file as 'a.png'\n");
  prisel::Correction p = no_correction ();
  p.blue.y = 2;
  EXPECT_TRUE (same_pixels (read_image (path ("a.png")), engine_result (a, p, 0, 30, 0, 20)));
}

// ------------------------------------------------ replacing a file

struct Attributes
{
  mode_t mode;
  uid_t uid;
  gid_t gid;
  std::map<std::string, std::string> xattrs;
};

Attributes
attributes_of (const std::string &p)
{
  struct stat st;
  EXPECT_EQ (stat (p.c_str (), &st), 0) << p;
  Attributes a{ st.st_mode & 07777, st.st_uid, st.st_gid, {} };
  char names[4096];
  const ssize_t n = listxattr (p.c_str (), names, sizeof names);
  for (ssize_t at = 0; at < n; at += static_cast<ssize_t> (std::strlen (names + at)) + 1)
    {
      char value[4096];
      const ssize_t v = getxattr (p.c_str (), names + at, value, sizeof value);
      if (v >= 0)
        a.xattrs[names + at] = std::string (value, static_cast<std::size_t> (v));
    }
  return a;
}

// A POSIX access ACL as the kernel stores it: the owner, user 4321 and the
// group may read and write, others nothing.
std::string
acl_with_a_named_user ()
{
  std::string a;
  auto put = [&a] (std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; i++)
      a += static_cast<char> (v >> (8 * i));
  };
  put (2, 4); // version
  const struct
  {
    std::uint16_t tag, perm;
    std::uint32_t id;
  } entries[] = { { 0x01, 6, 0xFFFFFFFF }, { 0x02, 6, 4321 }, { 0x04, 6, 0xFFFFFFFF },
                  { 0x10, 6, 0xFFFFFFFF }, { 0x20, 0, 0xFFFFFFFF } };
  for (const auto &e : entries)
    {
      put (e.tag, 2);
      put (e.perm, 2);
      put (e.id, 4);
    }
  return a;
}

struct ReplaceCase
{
  const char *name;
  bool in_place;
  const char *ext;
};

void
PrintTo (const ReplaceCase &c, std::ostream *os)
{
  *os << c.name;
}

class Replacing : public TempDirTest, public ::testing::WithParamInterface<ReplaceCase>
{
};

// The file written in place of another keeps its mode (special bits too),
// owner and group, ACL and other extended attributes.
TEST_P (Replacing, KeepsTheReplacedFilesAttributes)
{
  const ReplaceCase &c = GetParam ();
  const std::string target = std::string ("target.") + c.ext;
  write_image (path (target), pattern (40, 30, 3, 1));
  if (!c.in_place)
    write_image (path ("in.png"), pattern (40, 30, 3, 2));
  const std::string p = path (target);
  const bool root = geteuid () == 0;
  if (root)
    {
      ASSERT_EQ (chown (p.c_str (), 1234, 5678), 0);
    }
  ASSERT_EQ (chmod (p.c_str (), root ? 06640 : 0640), 0);
  if (setxattr (p.c_str (), "user.note", "keep me", 7, 0) != 0)
    GTEST_SKIP () << "no user extended attributes here: " << std::strerror (errno);
  const std::string acl = acl_with_a_named_user ();
  if (setxattr (p.c_str (), "system.posix_acl_access", acl.data (), acl.size (), 0) != 0)
    GTEST_SKIP () << "no ACLs here: " << std::strerror (errno);
  const Attributes before = attributes_of (p);
  ASSERT_EQ (before.xattrs.count ("system.posix_acl_access"), 1u);

  const RunResult r = c.in_place ? run ({ "--red", "1", "--in-place", target })
                                 : run ({ "--red", "1", "-o", target, "in.png" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (r.err, "");
  const Attributes after = attributes_of (p);
  EXPECT_EQ (after.mode, before.mode);
  EXPECT_EQ (after.uid, before.uid);
  EXPECT_EQ (after.gid, before.gid);
  EXPECT_EQ (after.xattrs, before.xattrs);
  EXPECT_EQ (listing (), c.in_place ? std::vector<std::string>{ target }
                                    : (std::vector<std::string>{ "in.png", target }));
}

INSTANTIATE_TEST_SUITE_P (
    Table, Replacing,
    ::testing::Values (ReplaceCase{ "InPlacePng", true, "png" }, ReplaceCase{ "InPlaceJpeg", true, "jpg" },
                       ReplaceCase{ "InPlaceTiff", true, "tif" }, ReplaceCase{ "OverPng", false, "png" },
                       ReplaceCase{ "OverJpeg", false, "jpg" }, ReplaceCase{ "OverTiff", false, "tif" }),
    [] (const ::testing::TestParamInfo<ReplaceCase> &info) { return std::string (info.param.name); });

TEST_F (TempDirTest, OverAnExisting0600FileStays0600AndNewFilesFollowTheUmask)
{
  write_image (path ("in.png"), pattern (40, 30, 3, 1));
  write_image (path ("private.png"), pattern (40, 30, 3, 2));
  ASSERT_EQ (chmod (path ("private.png").c_str (), 0600), 0);
  RunOptions opts;
  opts.in_child = [] { umask (027); };
  ASSERT_EQ (run ({ "-o", "private.png", "in.png" }, opts).status, 0);
  EXPECT_EQ (mode_of (path ("private.png")), 0600u);
  ASSERT_EQ (run ({ "-o", "new.png", "in.png" }, opts).status, 0);
  EXPECT_EQ (mode_of (path ("new.png")), 0640u);
}

// A file with other names is not parted from them unless asked.
TEST_F (TempDirTest, HardLinkedFilesAreRefusedUnlessBreakLinks)
{
  write_image (path ("a.png"), pattern (40, 30, 3, 1));
  write_image (path ("in.png"), pattern (40, 30, 3, 2));
  ASSERT_EQ (link (path ("a.png").c_str (), path ("b.png").c_str ()), 0);
  const auto old = read_bytes (path ("a.png"));

  RunResult r = run ({ "--red", "1", "--in-place", "a.png" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "prisel-cli: a.png: has 2 hard links, which replacing it would part (--break-links goes ahead)\n");
  r = run ({ "--red", "1", "-o", "b.png", "in.png" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "prisel-cli: in.png: its output 'b.png' has 2 hard links, which replacing it would part "
                    "(--break-links goes ahead)\n");
  EXPECT_EQ (read_bytes (path ("a.png")), old);

  r = run ({ "--red", "1", "--in-place", "--break-links", "a.png" });
  EXPECT_EQ (r.status, 0) << r.err;
  EXPECT_NE (read_bytes (path ("a.png")), old);
  EXPECT_EQ (read_bytes (path ("b.png")), old);
}

// A name as long as a name may be (255 bytes) is written, in place, into a
// folder and as -o.
TEST_F (TempDirTest, LongestNamesAreWritten)
{
  const std::string name = std::string (251, 'n') + ".png", other = std::string (250, 'o') + ".tif";
  const prisel::Image img = pattern (40, 30, 3, 1);
  write_image (path (name), img);
  fs::create_directory (path ("out"));
  prisel::Correction p = no_correction ();
  p.red.lateral = 1;
  const prisel::Image want = engine_result (img, p, 0, 40, 0, 30);

  RunResult r = run ({ "--red", "1", "-o", "out", name });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (same_pixels (read_image (path ("out/" + name)), want));
  r = run ({ "--red", "1", "-o", other, name });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (same_pixels (read_image (path (other)), want));
  r = run ({ "--red", "1", "--in-place", name });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_TRUE (same_pixels (read_image (path (name)), want));
  EXPECT_EQ (listing (), (std::vector<std::string>{ name, other, "out" }));
}

// ------------------------------------------------------- durability

struct SyncCase
{
  const char *name;
  std::vector<std::string> args;
  const char *output;
  bool existing; // the output is there before
};

void
PrintTo (const SyncCase &c, std::ostream *os)
{
  *os << c.name;
}

class Durable : public TempDirTest, public ::testing::WithParamInterface<SyncCase>
{
};

// The new file reaches the disk before it takes the output's name, and the
// folder after: fsync of the temporary file, then the rename, then fsync
// of the folder (the calls logged as prisel-cli makes them).
TEST_P (Durable, FileFlushedBeforeTheRenameAndTheFolderAfter)
{
  const SyncCase &c = GetParam ();
  write_image (path ("in.png"), pattern (60, 40, 3, 1));
  write_image (path ("in.tif"), pattern (60, 40, 3, 1));
  if (c.existing)
    write_image (path (c.output), pattern (60, 40, 3, 3));
  const std::string dir = std::filesystem::canonical (dir_).string ();
  const std::string log = dir + "/sync.log";
  RunOptions opts;
  opts.env = { { "LD_PRELOAD", PRISEL_SYNC_LOG_PATH }, { "PRISEL_SYNC_LOG", log } };
#ifdef PRISEL_TEST_SANITIZED
  opts.env.emplace_back ("ASAN_OPTIONS", "verify_asan_link_order=0");
#endif
  const RunResult r = run (c.args, opts);
  ASSERT_EQ (r.status, 0) << r.err;
  std::vector<std::string> lines;
  {
    std::ifstream f (log);
    for (std::string line; std::getline (f, line);)
      lines.push_back (line);
  }
  const std::string final = dir + "/" + c.output;
  std::size_t renamed = lines.size ();
  std::string temporary;
  for (std::size_t i = 0; i < lines.size (); i++)
    {
      std::istringstream words (lines[i]);
      std::string what, from, to;
      words >> what >> from >> to;
      if ((what == "rename" || what == "exchange") && to == final)
        {
          renamed = i;
          temporary = from;
        }
    }
  ASSERT_LT (renamed, lines.size ()) << "no rename into " << final;
  EXPECT_EQ (temporary.rfind (dir + "/.", 0), 0u) << temporary;
  const auto at = [&lines] (const std::string &line) {
    return std::find (lines.begin (), lines.end (), line) - lines.begin ();
  };
  EXPECT_LT (static_cast<std::size_t> (at ("fsync " + temporary)), renamed);
  const auto folder_sync = std::find (lines.begin () + static_cast<long> (renamed), lines.end (), "fsync " + dir);
  EXPECT_NE (folder_sync, lines.end ()) << "the folder is not flushed after the rename";
}

INSTANTIATE_TEST_SUITE_P (
    Table, Durable,
    ::testing::Values (SyncCase{ "NewPng", { "--blue", "1", "-o", "out.png", "in.tif" }, "out.png", false },
                       SyncCase{ "NewJpeg", { "--blue", "1", "-o", "out.jpg", "in.png" }, "out.jpg", false },
                       SyncCase{ "NewTiff", { "--blue", "1", "-o", "out.tif", "in.png" }, "out.tif", false },
                       SyncCase{ "OverAFile", { "--blue", "1", "-o", "old.png", "in.tif" }, "old.png", true },
                       SyncCase{ "InPlace", { "--blue", "1", "--in-place", "in.tif" }, "in.tif", false }),
    [] (const ::testing::TestParamInfo<SyncCase> &info) { return std::string (info.param.name); });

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

// What a SIGKILL left behind goes on the next run into that folder, and
// only that: a file of this program's name pattern, owned by the user, of
// one link, unchanged for an hour.
TEST_F (TempDirTest, NextRunRemovesOnlyOurOwnOldTemporaries)
{
  write_image (path ("in.png"), pattern (20, 10, 3, 1));
  fs::create_directory (path ("out"));
  fs::create_directory (path ("elsewhere"));
  auto make = [this] (const std::string &name, long age) {
    std::ofstream (path (name)) << "partial";
    const timespec when[2] = { { time (nullptr) - age, 0 }, { time (nullptr) - age, 0 } };
    utimensat (AT_FDCWD, path (name).c_str (), when, AT_SYMLINK_NOFOLLOW);
  };
  const long old = 2 * 3600;
  make ("out/.a.prisel-Ab12Cd.png", old);        // removed
  make ("out/.b c.prisel-zz99ZZ.TIFF", old);     // removed
  make ("out/.a.prisel-Ab12Cd.jpg.bak", old);    // not our pattern
  make ("out/a.prisel-Ab12Cd.png", old);         // not hidden
  make ("out/.a.prisel-Ab12C.png", old);         // five characters
  make ("out/.a.prisel-Ab12Cd.gif", old);        // not an extension we write
  make ("out/.new.prisel-Ab12Cd.png", 60);       // a run that may still be writing it
  make ("out/.theirs.prisel-Ab12Cd.png", old);   // another user's
  ASSERT_EQ (chown (path ("out/.theirs.prisel-Ab12Cd.png").c_str (), 4321, 4321), 0);
  make ("out/.linked.prisel-Ab12Cd.png", old);   // with another name too
  ASSERT_EQ (link (path ("out/.linked.prisel-Ab12Cd.png").c_str (), path ("out/other").c_str ()), 0);
  make ("elsewhere/.a.prisel-Ab12Cd.png", old);  // a folder not written to
  const RunResult r = run ({ "-o", "out", "in.png" });
  ASSERT_EQ (r.status, 0) << r.err;
  EXPECT_EQ (listing ("out"), (std::vector<std::string>{ ".a.prisel-Ab12C.png", ".a.prisel-Ab12Cd.gif",
                                                         ".a.prisel-Ab12Cd.jpg.bak", ".linked.prisel-Ab12Cd.png",
                                                         ".new.prisel-Ab12Cd.png", ".theirs.prisel-Ab12Cd.png",
                                                         "a.prisel-Ab12Cd.png", "in.png", "other" }));
  EXPECT_EQ (listing ("elsewhere"), std::vector<std::string>{ ".a.prisel-Ab12Cd.png" });
}

// An output that is a symbolic link is refused, not replaced by a file
// (the link's target is the file to name); --in-place writes through a
// link to its input.
TEST_F (TempDirTest, OutputOntoASymbolicLinkIsRefused)
{
  write_image (path ("in.png"), pattern (20, 10, 3, 1));
  write_image (path ("target.png"), pattern (20, 10, 3, 2));
  const auto target = read_bytes (path ("target.png"));
  fs::create_directory (path ("out"));
  fs::create_symlink ("target.png", path ("link.png"));
  fs::create_symlink ("../target.png", path ("out/in.png"));
  fs::create_symlink ("nowhere.png", path ("dangling.png"));
  for (const auto &[output, shown] : { std::pair<const char *, const char *>{ "link.png", "link.png" },
                                       { "out", "out/in.png" },
                                       { "dangling.png", "dangling.png" } })
    {
      const RunResult r = run ({ "--blue", "1", "-o", output, "in.png" });
      EXPECT_EQ (r.status, 1) << output;
      EXPECT_EQ (r.err, std::string ("prisel-cli: in.png: its output '") + shown
                            + "' is a symbolic link, which is not written through; name the file it points to\n");
    }
  EXPECT_TRUE (fs::is_symlink (path ("link.png")));
  EXPECT_TRUE (fs::is_symlink (path ("out/in.png")));
  EXPECT_TRUE (fs::is_symlink (path ("dangling.png")));
  EXPECT_FALSE (fs::exists (path ("nowhere.png")));
  EXPECT_EQ (read_bytes (path ("target.png")), target);
}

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
