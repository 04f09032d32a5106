// SPDX-License-Identifier: GPL-3.0-or-later
// Each error: one line on stderr naming the file or option, its exit status,
// and nothing written.
#include "cli_support.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>

#include <cstring>

#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

using namespace clitest;

// A macro, because adjacent string literals are joined at compile time and the table can then
// write "..." ONLY "\n"; a constant could not be placed between literals like that.
#define ONLY "only RGB and RGBA images of 8 or 16 bits or 32-bit floating point can be corrected"

namespace {

// The files every error case starts from.
void
make_inputs (const std::function<std::string (const std::string &)> &at)
{
  // `at` turns a bare name into a path in the test's folder. The size 97 x 61 is part of the
  // expected text of the region cases, so it cannot change alone.
  write_image (at ("good.png"), pattern (97, 61, 3, 1));
  write_image (at ("alpha.png"), pattern (20, 10, 4, 2));
  write_kind (at ("grey.png"), 16, 8, 1, OIIO::TypeDesc::UINT8);
  write_kind (at ("greya.png"), 16, 8, 2, OIIO::TypeDesc::UINT8);
  write_kind (at ("deep.png"), 16, 8, 3, OIIO::TypeDesc::UINT16);
  write_kind (at ("grey16.tif"), 16, 8, 1, OIIO::TypeDesc::UINT16);
  write_kind (at ("float.tif"), 16, 8, 3, OIIO::TypeDesc::FLOAT);
  write_kind (at ("five.tif"), 16, 8, 5, OIIO::TypeDesc::UINT8);
  write_kind (at ("u32.tif"), 16, 8, 3, OIIO::TypeDesc::UINT32);
  // An image's name on plain text: the extension alone must not make it pass. The temporary stream
  // is closed at the end of the statement, so the text is on disk before the program runs.
  std::ofstream (at ("text.png")) << "not a picture\n";
  // Nothing ever opens this FIFO for writing, so a plain blocking open for reading would wait for
  // good; the time limit in the test below ends such a run.
  mkfifo (at ("pipe.png").c_str (), 0644);
  {
    const int sock = socket (AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string where = at ("sock.png");
    // sun_path is a short fixed array. The strict comparison leaves room for the terminating zero,
    // which the copy includes through its + 1.
    if (sock >= 0 && where.size () < sizeof addr.sun_path)
      {
        std::memcpy (addr.sun_path, where.c_str (), where.size () + 1);
        // Binding is what creates sock.png in the folder. Closing the descriptor afterwards does
        // not remove the name, so the program still finds a socket there.
        bind (sock, reinterpret_cast<sockaddr *> (&addr), sizeof addr);
      }
    if (sock >= 0)
      close (sock);
  }
  std::filesystem::create_directory (at ("folder.png"));
  // Both a and b get an x.png, so with one output folder the two inputs lead to the same output
  // name.
  std::filesystem::create_directories (at ("a"));
  std::filesystem::create_directories (at ("b"));
  std::filesystem::create_directories (at ("out"));
  write_image (at ("a/x.png"), pattern (12, 9, 3, 3));
  write_image (at ("b/x.png"), pattern (12, 9, 3, 4));
}

// One run of the program: its arguments, relative to the test's folder, and the exit status and
// error text it must end with.
struct ErrorCase
{
  const char *name;
  std::vector<std::string> args;
  int status;
  std::string err; // the whole of stderr; a trailing '*' matches any rest of the line
};

void
PrintTo (const ErrorCase &c, std::ostream *os)
{
  *os << c.name;
}

class Errors : public TempDirTest, public ::testing::WithParamInterface<ErrorCase>
{
};

TEST_P (Errors, OneLineItsStatusAndNoOutput)
{
  const ErrorCase &c = GetParam ();
  make_inputs ([this] (const std::string &n) { return path (n); });
  // The names in both folders and the bytes of good.png are taken after the inputs are made and
  // before the run, so any difference afterwards comes from the program.
  const auto before = listing ();
  const auto before_out = listing ("out");
  const auto good = read_bytes (path ("good.png"));

  // A run that blocks (on a FIFO, say) is ended, and fails.
  const auto start = std::chrono::steady_clock::now ();
  RunOptions opts;
  // Returns true to let the run go on. After 60 seconds it kills the process and returns false;
  // the signal then shows in r.signal and fails the test, where a blocked run would otherwise hang
  // the whole suite.
  opts.while_running = [start] (int pid) {
    if (std::chrono::steady_clock::now () - start < std::chrono::seconds (60))
      return true;
    kill (pid, SIGKILL);
    return false;
  };
  const RunResult r = run (c.args, opts);
  EXPECT_EQ (r.signal, 0);
  EXPECT_EQ (r.status, c.status);
  if (!c.err.empty () && c.err.back () == '*')
    {
      // Only the text before the '*' is compared, because the rest of the line can carry a
      // decoding library's own words. The line must still be the only one and end in a newline.
      const std::string head = c.err.substr (0, c.err.size () - 1);
      EXPECT_EQ (r.err.substr (0, head.size ()), head);
      EXPECT_EQ (std::count (r.err.begin (), r.err.end (), '\n'), 1) << r.err;
      EXPECT_EQ (r.err.back (), '\n');
    }
  else
    EXPECT_EQ (r.err, c.err);
  EXPECT_EQ (r.out, "");
  EXPECT_EQ (listing (), before);
  EXPECT_EQ (listing ("out"), before_out);
  // The listings hold names only, so they would not show an input rewritten in place. The cases
  // that name good.png as its own output need this comparison of bytes.
  EXPECT_EQ (read_bytes (path ("good.png")), good);
}

// Status 2 marks an error in the command line, status 1 one tied to a particular file. The regions
// fail by little: 90 + 10 = 100 is past the width of 97, and 60 + 2 = 62 is past the height of 61.
// Names with control characters or bytes that are not UTF-8 are expected in the shell's $'...'
// form, which keeps the message on one line; valid UTF-8 is expected as it is.
INSTANTIATE_TEST_SUITE_P (
    Table, Errors,
    ::testing::Values (
        ErrorCase{ "UnknownOption", { "--frobnicate", "-o", "o.png", "good.png" }, 2,
                   "prisel-cli: unknown option '--frobnicate'\n" },
        ErrorCase{ "NotFinite", { "--blue", "nan", "-o", "o.png", "good.png" }, 2,
                   "prisel-cli: --blue: 'nan' is not a finite number\n" },
        ErrorCase{ "AbsurdThreadCount", { "-j", "10000000", "-o", "o.png", "good.png" }, 2,
                   "prisel-cli: -j: '10000000' is more than 1024 threads\n" },
        ErrorCase{ "NoOutput", { "good.png" }, 2, "prisel-cli: no output: give -o PATH or --in-place\n" },
        ErrorCase{ "MissingInput", { "-o", "o.png", "missing.png" }, 1,
                   "prisel-cli: missing.png: cannot read: No such file or directory\n" },
        ErrorCase{ "NotAnImage", { "-o", "o.png", "text.png" }, 1,
                   "prisel-cli: text.png: not an image file that can be read (*" },
        ErrorCase{ "FolderAsInput", { "-o", "o.png", "folder.png" }, 1,
                   "prisel-cli: folder.png: is a folder, not an image file\n" },
        ErrorCase{ "Grey", { "-o", "o.png", "grey.png" }, 1,
                   "prisel-cli: grey.png: grey image; " ONLY "\n" },
        ErrorCase{ "GreyAlpha", { "-o", "o.png", "greya.png" }, 1,
                   "prisel-cli: greya.png: grey image with alpha; " ONLY "\n" },
        ErrorCase{ "SixteenBitGrey", { "-o", "o.png", "grey16.tif" }, 1,
                   "prisel-cli: grey16.tif: 16-bit grey image; " ONLY "\n" },
        ErrorCase{ "SixteenBitToJpeg", { "-o", "o.jpg", "deep.png" }, 1,
                   "prisel-cli: deep.png: its output 'o.jpg' is JPEG, which holds 8-bit samples only; give --depth 8 "
                   "to convert the 16-bit image, or name it .png or .tif\n" },
        ErrorCase{ "FloatToJpeg", { "-o", "o.jpg", "float.tif" }, 1,
                   "prisel-cli: float.tif: its output 'o.jpg' is JPEG, which holds 8-bit samples only; give --depth 8 "
                   "to convert the floating-point image, or name it .png or .tif\n" },
        ErrorCase{ "FloatToPng", { "-o", "o.png", "float.tif" }, 1,
                   "prisel-cli: float.tif: its output 'o.png' is PNG, which cannot hold floating-point samples; give "
                   "--depth 16 to convert the floating-point image, or name it .tif\n" },
        ErrorCase{ "FloatDepthToPng", { "--depth", "float", "-o", "o.png", "good.png" }, 1,
                   "prisel-cli: good.png: its output 'o.png' is PNG, which cannot hold floating-point samples; give "
                   "--depth 16 to convert the 8-bit image, or name it .tif\n" },
        ErrorCase{ "Unsigned32", { "-o", "o.tif", "u32.tif" }, 1, "prisel-cli: u32.tif: 32-bit RGB image; " ONLY "\n" },
        ErrorCase{ "FiveChannels", { "-o", "o.png", "five.tif" }, 1,
                   "prisel-cli: five.tif: image with 5 channels; " ONLY "\n" },
        ErrorCase{ "UnknownDepth", { "--depth", "12", "-o", "o.png", "good.png" }, 2,
                   "prisel-cli: --depth: '12' is not 8, 16 or float\n" },
        ErrorCase{ "RegionOutside", { "--region", "90,0,10,10", "-o", "o.png", "good.png" }, 1,
                   "prisel-cli: good.png: region 90,0,10,10 is outside the 97x61 image\n" },
        ErrorCase{ "RegionBelow", { "--region", "0,60,97,2", "-o", "o.png", "good.png" }, 1,
                   "prisel-cli: good.png: region 0,60,97,2 is outside the 97x61 image\n" },
        ErrorCase{ "OutputFolderMissing", { "-o", "nowhere", "good.png", "alpha.png" }, 2,
                   "prisel-cli: -o: output folder 'nowhere' does not exist\n" },
        ErrorCase{ "OutputParentMissing", { "-o", "nowhere/o.png", "good.png" }, 2,
                   "prisel-cli: -o: output folder 'nowhere' does not exist\n" },
        ErrorCase{ "OutputIsAFile", { "-o", "good.png", "alpha.png", "a/x.png" }, 2,
                   "prisel-cli: -o: output 'good.png' is not a folder (several inputs need one)\n" },
        ErrorCase{ "OverItsInput", { "--blue", "3", "-o", "good.png", "good.png" }, 1,
                   "prisel-cli: good.png: its output 'good.png' is an input file; use --in-place to "
                   "replace inputs\n" },
        ErrorCase{ "OverItsInputThroughAFolder", { "--blue", "3", "-o", ".", "good.png" }, 1,
                   "prisel-cli: good.png: its output './good.png' is an input file; use --in-place to "
                   "replace inputs\n" },
        ErrorCase{ "AlphaToJpeg", { "-o", "o.jpg", "alpha.png" }, 1,
                   "prisel-cli: alpha.png: its output 'o.jpg' is JPEG, which cannot hold the alpha "
                   "channel; name it .png or .tif\n" },
        ErrorCase{ "UnwrittenFormat", { "-o", "o.bmp", "good.png" }, 2,
                   "prisel-cli: -o: 'o.bmp' is not a format prisel-cli writes; name it .png, .jpg or .tif\n" },
        ErrorCase{ "NoFormatName", { "-o", "out.xyz", "good.png" }, 2,
                   "prisel-cli: -o: 'out.xyz' is not a format prisel-cli writes; name it .png, .jpg or .tif\n" },
        ErrorCase{ "FifoInput", { "-o", "o.png", "pipe.png" }, 1, "prisel-cli: pipe.png: is a FIFO, not an image file\n" },
        ErrorCase{ "SocketInput", { "-o", "o.png", "sock.png" }, 1, "prisel-cli: sock.png: is a socket, not an image file\n" },
        ErrorCase{ "DeviceInput", { "-o", "o.png", "/dev/null" }, 1,
                   "prisel-cli: /dev/null: is a device, not an image file\n" },
        ErrorCase{ "NewlineInName", { "-o", "o.png", "bad\nname.png" }, 1,
                   "prisel-cli: $'bad\\nname.png': cannot read: No such file or directory\n" },
        ErrorCase{ "NotUtf8Name", { "-o", "o.png", "caf\xe9.png" }, 1,
                   "prisel-cli: $'caf\\xe9.png': cannot read: No such file or directory\n" },
        ErrorCase{ "QuoteAndTabInName", { "-o", "o.png", "it's\t.png" }, 1,
                   "prisel-cli: $'it\\'s\\t.png': cannot read: No such file or directory\n" },
        ErrorCase{ "Utf8NameAsItIs", { "-o", "o.png", "caf\xc3\xa9.png" }, 1,
                   "prisel-cli: caf\xc3\xa9.png: cannot read: No such file or directory\n" },
        ErrorCase{ "NewlineInOutputName", { "-o", "a\nb.png", "good.png", "alpha.png" }, 2,
                   "prisel-cli: -o: output folder $'a\\nb.png' does not exist\n" },
        ErrorCase{ "NewlineInAValue", { "--blue", "1\n2", "-o", "o.png", "good.png" }, 2,
                   "prisel-cli: --blue: $'1\\n2' is not a finite number\n" }),
    [] (const ::testing::TestParamInfo<ErrorCase> &info) { return std::string (info.param.name); });

// Two inputs of one name into one folder: the first is written, the second
// refused rather than written over it.
TEST_F (TempDirTest, SameNameTwiceIntoAFolder)
{
  make_inputs ([this] (const std::string &n) { return path (n); });
  const RunResult r = run ({ "-o", "out", "a/x.png", "b/x.png" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "prisel-cli: b/x.png: its output 'out/x.png' is also the output of 'a/x.png'\n");
  // No amounts are given, so out/x.png must hold the samples of a/x.png. Had the second input been
  // written over it, the samples would be those of b/x.png.
  EXPECT_TRUE (same_pixels (read_image (path ("out/x.png")), read_image (path ("a/x.png"))));
}

TEST_F (TempDirTest, BatchWithOneBadFileDoesTheOthers)
{
  make_inputs ([this] (const std::string &n) { return path (n); });
  const prisel::Image good = read_image (path ("good.png"));
  const prisel::Image alpha = read_image (path ("alpha.png"));
  // The grey image stands between two good ones, so the run has to go on after a failure, here
  // with two threads. The one failure still makes the exit status of the whole batch 1.
  const RunResult r = run ({ "--red", "2", "--interpolation", "cubic", "-j", "2", "-o", "out", "good.png",
                             "grey.png", "alpha.png" });
  EXPECT_EQ (r.status, 1);
  EXPECT_EQ (r.err, "prisel-cli: grey.png: grey image; " ONLY "\n");
  // The expected names are in alphabetical order, not in the order of the arguments.
  EXPECT_EQ (listing ("out"), (std::vector<std::string>{ "alpha.png", "good.png" }));
  prisel::Correction p = no_correction ();
  p.red.lateral = 2;
  p.interpolation = PRISEL_INTERP_CUBIC;
  EXPECT_TRUE (same_pixels (read_image (path ("out/good.png")), engine_result (good, p, 0, 97, 0, 61)));
  EXPECT_TRUE (same_pixels (read_image (path ("out/alpha.png")), engine_result (alpha, p, 0, 20, 0, 10)));
}

// Damaged files: the libraries' errors end in one line naming the file,
// never in a crash or in the libraries' own messages, and nothing is
// written for a file that failed.
struct Damage
{
  // One kind of file to damage, shared by the cutting and the scrambling tests. The extension in
  // `file` goes with the format, and the same name is used for the intact file and for its damaged
  // copy.
  const char *name;
  const char *file;
  const char *compression; // of the intact file, for a TIFF
  // The sign picks the unit: 20 keeps twenty bytes, -60 keeps 60 percent of the file. The
  // scrambling rows hold 0, since that test never reads this field.
  int keep_bytes;          // > 0: cut after this many bytes; < 0: -(percent) kept
  int status;              // -1: either, as long as it is clean
};

void
PrintTo (const Damage &c, std::ostream *os)
{
  *os << c.name;
}

class Damaged : public TempDirTest, public ::testing::WithParamInterface<Damage>
{
protected:
  // Writes the undamaged file and returns its bytes. The file stays under c.file until check()
  // replaces it, so call this first and damage the returned copy.
  std::vector<unsigned char> intact (const Damage &c)
  {
    OIIO::ImageSpec a;
    if (c.compression)
      a.attribute ("compression", c.compression);
    write_image (path (c.file), pattern (160, 120, 3, 12), &a);
    return read_bytes (path (c.file));
  }

  // Runs on `bytes` as the input and checks the outcome is clean.
  void check (const Damage &c, const std::vector<unsigned char> &bytes, const std::string &what)
  {
    // Opening the stream truncates the old file, so a shorter version leaves no tail of the longer
    // one. The temporary is destroyed at the end of the statement, which flushes and closes it
    // before the program starts.
    std::ofstream (path (c.file), std::ios::binary)
        .write (reinterpret_cast<const char *> (bytes.data ()), static_cast<std::streamsize> (bytes.size ()));
    std::error_code ec;
    // The scrambling test calls this many times in one folder. An out.png left by an earlier
    // success would make a later failure look as if it had written something. The error code keeps
    // remove() from throwing.
    std::filesystem::remove (path ("out.png"), ec);
    const RunResult r = run ({ "-o", "out.png", c.file });
    // A crash ends the process by a signal. As an ASSERT returns from this function only, a caller
    // that loops has to ask HasFatalFailure().
    ASSERT_EQ (r.signal, 0) << what;
    ASSERT_TRUE (r.status == 0 || r.status == 1) << what;
    if (c.status >= 0)
      {
        EXPECT_EQ (r.status, c.status) << what;
      }
    if (r.status == 1)
      {
        // rfind with position 0 can match only at the very start, so this asks whether the message
        // begins with the program's name and the input's name.
        EXPECT_EQ (r.err.rfind (std::string ("prisel-cli: ") + c.file + ": ", 0), 0u) << what << ": " << r.err;
        EXPECT_EQ (std::count (r.err.begin (), r.err.end (), '\n'), 1) << what << ": " << r.err;
        EXPECT_FALSE (std::filesystem::exists (path ("out.png"))) << what;
      }
    else
      {
        // Nothing, or a warning about the damage.
        if (!r.err.empty ())
          {
            EXPECT_EQ (r.err.rfind (std::string ("prisel-cli: ") + c.file + ": warning: ", 0), 0u) << what << ": " << r.err;
            EXPECT_EQ (std::count (r.err.begin (), r.err.end (), '\n'), 1) << what << ": " << r.err;
          }
        EXPECT_TRUE (std::filesystem::exists (path ("out.png"))) << what;
      }
    // Checked after success and failure alike: nothing whose name contains ".prisel-" may be left
    // in the folder once the program has ended.
    const auto names = listing ();
    EXPECT_EQ (std::count_if (names.begin (), names.end (),
                              [] (const std::string &n) { return n.find (".prisel-") != std::string::npos; }),
               0)
        << what;
  }
};

TEST_P (Damaged, FailsCleanly)
{
  const Damage &c = GetParam ();
  const std::vector<unsigned char> whole = intact (c);
  // For a percentage the size is multiplied before it is divided, so little is lost to rounding:
  // 10000 bytes at -60 keep 10000 * 60 / 100 = 6000.
  const std::size_t keep = c.keep_bytes > 0 ? std::size_t (c.keep_bytes) : whole.size () * -c.keep_bytes / 100;
  // min() keeps the end iterator inside the vector when the whole file is shorter than the number
  // of bytes to keep.
  check (c, std::vector<unsigned char> (whole.begin (), whole.begin () + std::min (keep, whole.size ())), "cut");
}

// Twenty bytes of a PNG end inside its first chunk, right after the width, so not even the image's
// size is complete. The cut TIFF with JPEG data has status -1: either outcome passes as long as it
// is clean.
INSTANTIATE_TEST_SUITE_P (
    Table, Damaged,
    ::testing::Values (Damage{ "PngHeaderOnly", "d.png", nullptr, 20, 1 },
                       Damage{ "PngCut", "d.png", nullptr, -60, 1 },
                       Damage{ "JpegHeaderOnly", "d.jpg", nullptr, 20, 1 },
                       // libjpeg decodes what there is of a cut JPEG (with a warning).
                       Damage{ "JpegCut", "d.jpg", nullptr, -60, 0 },
                       Damage{ "TiffHeaderOnly", "d.tif", "zip", 20, 1 },
                       Damage{ "TiffCut", "d.tif", "zip", -60, 1 },
                       Damage{ "TiffUncompressedCut", "d.tif", "none", -60, 1 },
                       Damage{ "TiffJpegCut", "d.tif", "jpeg", -60, -1 }),
    [] (const ::testing::TestParamInfo<Damage> &info) { return std::string (info.param.name); });

// A JPEG whose data fails after most of its rows: they are corrected and
// encoded while it is decoded, yet the file is reported as the input's
// failure and no output is left, whatever the output's format.
TEST_F (TempDirTest, JpegFailingLateLeavesNothing)
{
  write_image (path ("good.jpg"), pattern (200, 1500, 3, 13));
  std::vector<unsigned char> bytes = read_bytes (path ("good.jpg"));
  const unsigned char bogus[] = { 0xFF, 0xC4, 0x00, 0x05, 0x99, 0x99, 0x99 }; // a broken table
  // The bytes are inserted, not written over others, and the data after them is kept. They go in
  // at four fifths of the file, at 80000 of 100000 bytes say, so the decoder has delivered many
  // rows of this 1500-row image before it meets them.
  bytes.insert (bytes.begin () + static_cast<long> (bytes.size () * 4 / 5), bogus, bogus + sizeof bogus);
  std::ofstream (path ("d.jpg"), std::ios::binary)
      .write (reinterpret_cast<const char *> (bytes.data ()), static_cast<std::streamsize> (bytes.size ()));
  for (const char *out : { "out.jpg", "out.tif", "out.png" })
    {
      const RunResult r = run ({ "--blue", "1", "-o", out, "d.jpg" });
      EXPECT_EQ (r.status, 1) << out;
      // The message must name d.jpg, the input, and call it a decoding failure, although the
      // output was already being made when the error came.
      EXPECT_EQ (r.err.rfind ("prisel-cli: d.jpg: cannot decode: ", 0), 0u) << out << ": " << r.err;
      EXPECT_EQ (std::count (r.err.begin (), r.err.end (), '\n'), 1) << out << ": " << r.err;
      EXPECT_FALSE (std::filesystem::exists (path (out))) << out;
    }
  // The exact listing after all three runs also catches leftovers under names that the loop does
  // not look for.
  EXPECT_EQ (listing (), (std::vector<std::string>{ "d.jpg", "good.jpg" }));
}

// Derives from Damaged to use intact() and check(), yet is a class of its own so that it can have
// a separate table of cases.
class Scrambled : public Damaged
{
};

// Bytes overwritten at pseudo-random places past the signature, many
// times over; the outcome may be either status, as long as it is clean.
TEST_P (Scrambled, FailCleanly)
{
  const Damage &c = GetParam ();
  const std::vector<unsigned char> whole = intact (c);
  // The start value is fixed, so every run of the suite makes the same damage and a failing trial
  // can be repeated. It is not reset between trials, so each goes on with new places and values.
  std::uint32_t s = 12345;
  for (int trial = 0; trial < 25; trial++)
    {
      std::vector<unsigned char> bytes = whole;
      // The first trials hit the headers, the later ones anywhere.
      const std::size_t span = trial < 12 ? std::min<std::size_t> (bytes.size (), 600) : bytes.size ();
      // One to six overwrites: trial 0 makes one, trial 5 six, and trial 6 starts again at one.
      for (int k = 0; k < 1 + trial % 6; k++)
        {
          s = s * 1664525u + 1013904223u;
          // The first eight bytes, the length of the PNG signature, are never touched. With a span
          // of 600 the place is 8 plus a remainder of 0 to 591, so 8 to 599. The span must be
          // greater than 8, or the remainder has no valid divisor.
          const std::size_t at = 8 + (s >> 8) % (span - 8);
          bytes[at] = static_cast<unsigned char> (s >> 3);
        }
      check (c, bytes, "trial " + std::to_string (trial));
      // Stops at the first trial whose ASSERT failed; without this the loop would go on to the
      // remaining trials.
      if (HasFatalFailure ())
        return;
    }
}

// Status -1 in every row, because an overwritten byte may hit something vital or something the
// decoder never notices.
INSTANTIATE_TEST_SUITE_P (
    Formats, Scrambled,
    ::testing::Values (Damage{ "Png", "d.png", nullptr, 0, -1 }, Damage{ "Jpeg", "d.jpg", nullptr, 0, -1 },
                       Damage{ "TiffDeflate", "d.tif", "zip", 0, -1 },
                       Damage{ "TiffUncompressed", "d.tif", "none", 0, -1 },
                       Damage{ "TiffJpeg", "d.tif", "jpeg", 0, -1 }),
    [] (const ::testing::TestParamInfo<Damage> &info) { return std::string (info.param.name); });

} // namespace
