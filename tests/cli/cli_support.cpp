// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_support.h"

#include <OpenImageIO/imagebuf.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

namespace fs = std::filesystem;

namespace clitest {

// Runs the command-line program for the tests, and makes, reads and compares the files they use.
// run_cli and run_cli_on_terminal start the program in a child process, collect its output until
// the other end closes, then reap it; TempDirTest gives each test its own folder and makes it the
// working directory. Images go through OpenImageIO, while the PNG helpers assemble or split the
// raw chunks, so that a test can place malformed ones. format_of returns the spec as the file
// states it, not that of the buffer in memory.
OIIO::ImageSpec
format_of (const std::string &path)
{
  OIIO::ImageBuf buf (path);
  return buf.nativespec ();
}


namespace {

// The pointers lead into `store`, so it must outlive the result and stay unchanged. All strings
// are added before the first pointer is taken, as growth would move them; the closing null is what
// exec requires.
std::vector<char *>
argv_for (const std::vector<std::string> &args, std::vector<std::string> &store)
{
  store.clear ();
  store.push_back (PRISEL_CLI_PATH);
  store.insert (store.end (), args.begin (), args.end ());
  std::vector<char *> argv;
  for (auto &s : store)
    argv.push_back (s.data ());
  argv.push_back (nullptr);
  return argv;
}

// Sets one field and leaves the other at its default: exit code 3 gives status 3 and signal 0, a
// kill by signal 9 gives status -1 and signal 9.
void
fill_result (int wstatus, RunResult &r)
{
  if (WIFEXITED (wstatus))
    r.status = WEXITSTATUS (wstatus);
  else if (WIFSIGNALED (wstatus))
    r.signal = WTERMSIG (wstatus);
}

} // namespace

void
limit_memory (RunOptions &opts, std::size_t bytes)
{
#ifdef PRISEL_TEST_SANITIZED
  // The sanitizer reserves terabytes of address space for itself.
  opts.env.emplace_back ("ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=" + std::to_string (bytes >> 20));
#else
  // Replaces any in_child set earlier. `bytes` is captured by value because the call comes later,
  // in the child, and the limit stays in force across exec.
  opts.in_child = [bytes] {
    rlimit lim{ bytes, bytes };
    setrlimit (RLIMIT_AS, &lim);
  };
#endif
}

RunResult
run_cli (const std::vector<std::string> &args, const RunOptions &opts)
{
  std::vector<std::string> store;
  std::vector<char *> argv = argv_for (args, store);
  // The environment is made here: after fork only system calls are safe.
  std::vector<std::string> env_store;
  // Variables named in opts.env are left out of the copy, so that each is present only with its
  // new value.
  for (char **e = environ; *e; e++)
    {
      const std::string entry = *e;
      const std::string name = entry.substr (0, entry.find ('='));
      bool replaced = false;
      for (const auto &kv : opts.env)
        replaced = replaced || kv.first == name;
      if (!replaced)
        env_store.push_back (entry);
    }
  for (const auto &kv : opts.env)
    env_store.push_back (kv.first + "=" + kv.second);
  std::vector<char *> envp;
  for (auto &e : env_store)
    envp.push_back (e.data ());
  envp.push_back (nullptr);
  int out_pipe[2], err_pipe[2];
  if (pipe (out_pipe) != 0 || pipe (err_pipe) != 0)
    throw std::runtime_error ("pipe failed");
  const pid_t pid = fork ();
  if (pid == 0)
    {
      dup2 (out_pipe[1], STDOUT_FILENO);
      dup2 (err_pipe[1], STDERR_FILENO);
      close (out_pipe[0]);
      close (err_pipe[0]);
      close (out_pipe[1]);
      close (err_pipe[1]);
      // _exit skips the exit handlers and stdio buffers copied from the test process. The test
      // sees 126 for a folder that cannot be entered and 127 for a program that cannot be started.
      if (!opts.cwd.empty () && chdir (opts.cwd.c_str ()) != 0)
        _exit (126);
      if (opts.in_child)
        opts.in_child ();
      execve (argv[0], argv.data (), envp.data ());
      _exit (127);
    }
  // While the parent held a write end, read would never report the end of the pipe and the loop
  // below would not finish.
  close (out_pipe[1]);
  close (err_pipe[1]);
  RunResult r;
  pollfd fds[2] = { { out_pipe[0], POLLIN, 0 }, { err_pipe[0], POLLIN, 0 } };
  std::string *sinks[2] = { &r.out, &r.err };
  int open_fds = 2;
  bool watching = static_cast<bool> (opts.while_running);
  // Both pipes are drained together: reading one to its end first could block for ever once the
  // child had filled the other.
  while (open_fds > 0)
    {
      // With a watcher, poll wakes after at most 1 ms, so while_running gets called even when the
      // child prints nothing.
      const int n = poll (fds, 2, watching ? 1 : -1);
      if (n < 0 && errno == EINTR)
        continue;
      if (watching && !opts.while_running (pid))
        watching = false;
      for (int i = 0; i < 2; i++)
        if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)))
          {
            char buf[4096];
            const ssize_t got = read (fds[i].fd, buf, sizeof buf);
            if (got > 0)
              sinks[i]->append (buf, static_cast<std::size_t> (got));
            else
              {
                close (fds[i].fd);
                // poll ignores entries with a negative descriptor, so the other pipe can go on
                // alone.
                fds[i].fd = -1;
                open_fds--;
              }
          }
    }
  // The child is reaped only here, so the pid given to while_running cannot have passed to another
  // process.
  int wstatus = 0;
  waitpid (pid, &wstatus, 0);
  fill_result (wstatus, r);
  return r;
}

// The child's stdin is the terminal too, and both output streams arrive in one string in the order
// written. The environment is the test's own, and the exit status is not returned.
std::string
run_cli_on_terminal (const std::vector<std::string> &args, const std::string &cwd)
{
  std::vector<std::string> store;
  std::vector<char *> argv = argv_for (args, store);
  int master = -1;
  const pid_t pid = forkpty (&master, nullptr, nullptr, nullptr);
  if (pid == 0)
    {
      if (chdir (cwd.c_str ()) != 0)
        _exit (126);
      execv (argv[0], argv.data ());
      _exit (127);
    }
  std::string all;
  char buf[4096];
  for (;;)
    {
      const ssize_t got = read (master, buf, sizeof buf);
      if (got > 0)
        all.append (buf, static_cast<std::size_t> (got));
      else if (got < 0 && errno == EINTR)
        continue;
      else
        break; // EIO once the child has closed the terminal
    }
  close (master);
  int wstatus = 0;
  waitpid (pid, &wstatus, 0);
  return all;
}

void
TempDirTest::SetUp ()
{
  const char *base = std::getenv ("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp replaces the X characters in place, so dir_ is taken
  // from `tmpl` afterwards.
  std::string tmpl = std::string (base && *base ? base : "/tmp") + "/prisel-cli-test-XXXXXX";
  ASSERT_NE (mkdtemp (tmpl.data ()), nullptr) << std::strerror (errno);
  dir_ = tmpl;
}

void
TempDirTest::TearDown ()
{
  std::error_code ec;
  // The error_code form does not throw, so a folder that cannot be removed does not fail the test.
  fs::remove_all (dir_, ec);
}

std::vector<std::string>
TempDirTest::listing (const std::string &sub) const
{
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator (sub.empty () ? dir_ : path (sub)))
    names.push_back (e.path ().filename ().string ());
  std::sort (names.begin (), names.end ());
  return names;
}

RunResult
TempDirTest::run (const std::vector<std::string> &args, RunOptions opts) const
{
  opts.cwd = dir_;
  return run_cli (args, opts);
}

prisel::Image
pattern (int w, int h, int bpp, std::uint32_t seed)
{
  prisel::Image img (w, h, bpp);
  std::uint32_t s = seed * 2654435761u + 1;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int k = 0; k < bpp; k++)
        {
          s = s * 1664525u + 1013904223u;
          // Blocks 4 wide and 3 high take 10, 110 or 210, shifted by channel: x 4, y 3, k 0 gives
          // (1 + 1 + 0) % 3 = 2, so 210. The noise adds 0 to 15, which stays below 255; only the
          // fourth channel, with up to 120 more, needs the clamp.
          const int base = ((x / 4 + y / 3 + k) % 3) * 100 + 10;
          int v = base + static_cast<int> (s >> 28) + (k == 3 ? x % 7 * 20 : 0);
          img.at (x, y)[k] = static_cast<std::uint8_t> (std::min (v, 255));
        }
  return img;
}

template <> OIIO::TypeDesc sample_type<std::uint8_t> () { return OIIO::TypeDesc::UINT8; }
template <> OIIO::TypeDesc sample_type<std::uint16_t> () { return OIIO::TypeDesc::UINT16; }
template <> OIIO::TypeDesc sample_type<float> () { return OIIO::TypeDesc::FLOAT; }

template <typename T>
void
write_image (const std::string &path, const prisel::ImageT<T> &img, const OIIO::ImageSpec *attributes,
             const std::function<void (OIIO::ImageSpec &)> &adjust)
{
  OIIO::ImageSpec layout (img.width, img.height, img.bpp, sample_type<T> ());
  if (attributes)
    for (const auto &p : attributes->extra_attribs)
      layout.extra_attribs.add_or_replace (p);
  // Without this OpenImageIO takes the colours as already multiplied by alpha and may convert them
  // on writing. `adjust` runs last and can override it.
  if (!layout.find_attribute ("oiio:UnassociatedAlpha"))
    layout.attribute ("oiio:UnassociatedAlpha", 1);
  if (adjust)
    adjust (layout);
  auto out = OIIO::ImageOutput::create (path);
  // A failed ASSERT leaves only this helper; the calling test goes on.
  ASSERT_TRUE (out) << OIIO::geterror ();
  ASSERT_TRUE (out->open (path, layout)) << out->geterror ();
  ASSERT_TRUE (out->write_image (sample_type<T> (), img.pixels.data ())) << out->geterror ();
  ASSERT_TRUE (out->close ()) << out->geterror ();
}

// The template's body is in a .cpp file, so tests can link only the sample types instantiated
// here.
template void write_image (const std::string &, const prisel::ImageT<std::uint8_t> &, const OIIO::ImageSpec *,
                           const std::function<void (OIIO::ImageSpec &)> &);
template void write_image (const std::string &, const prisel::ImageT<std::uint16_t> &, const OIIO::ImageSpec *,
                           const std::function<void (OIIO::ImageSpec &)> &);
template void write_image (const std::string &, const prisel::ImageT<float> &, const OIIO::ImageSpec *,
                           const std::function<void (OIIO::ImageSpec &)> &);

void
write_kind (const std::string &path, int w, int h, int channels, OIIO::TypeDesc type)
{
  OIIO::ImageSpec layout (w, h, channels, type);
  // The cast comes first so that the whole product is computed in size_t rather than int.
  std::vector<float> px (static_cast<std::size_t> (w) * h * channels, 0.5f);
  auto out = OIIO::ImageOutput::create (path);
  ASSERT_TRUE (out) << OIIO::geterror ();
  ASSERT_TRUE (out->open (path, layout)) << out->geterror ();
  ASSERT_TRUE (out->write_image (OIIO::TypeDesc::FLOAT, px.data ())) << out->geterror ();
  ASSERT_TRUE (out->close ()) << out->geterror ();
}

template <typename T>
prisel::ImageT<T>
read_image_as (const std::string &path)
{
  OIIO::ImageSpec config;
  config.attribute ("oiio:UnassociatedAlpha", 1);
  auto in = OIIO::ImageInput::open (path, &config);
  if (!in)
    {
      // ASSERT needs a void function, so the failure is recorded and the caller gets an empty
      // image.
      ADD_FAILURE () << "cannot open " << path << ": " << OIIO::geterror ();
      return {};
    }
  const OIIO::ImageSpec size = in->spec_dimensions (0);
  prisel::ImageT<T> img (size.width, size.height, size.nchannels);
  if (!in->read_image (0, 0, 0, size.nchannels, sample_type<T> (), img.pixels.data ()))
    ADD_FAILURE () << "cannot read " << path << ": " << in->geterror ();
  return img;
}

template <typename T>
prisel::ImageT<T>
engine_result (const prisel::ImageT<T> &in, const prisel::Correction &p, int x1, int x2, int y1, int y2,
               prisel::Pass pass, const prisel::PreviewOptions &preview)
{
  // Starting from a copy keeps the pixels outside the rectangle; reading from `in` keeps corrected
  // pixels out of later samples.
  prisel::ImageT<T> out = in;
  prisel::ImageSourceT<T> src (in);
  prisel::ImageSinkT<T> dst (out);
  prisel_region (src, dst, in.bpp, p, x1, x2, y1, y2, pass, nullptr, preview);
  return out;
}

template <typename T>
::testing::AssertionResult
same_pixels (const prisel::ImageT<T> &got, const prisel::ImageT<T> &want)
{
  if (got.width != want.width || got.height != want.height || got.bpp != want.bpp)
    return ::testing::AssertionFailure ()
           << "got " << got.width << "x" << got.height << "x" << got.bpp << ", want "
           << want.width << "x" << want.height << "x" << want.bpp;
  // Comparing bytes tells 0.0 from -0.0 and accepts equal NaNs, which == would not.
  for (std::size_t i = 0; i < got.pixels.size (); i++)
    if (std::memcmp (&got.pixels[i], &want.pixels[i], sizeof (T)) != 0)
      {
        // With a stride of 30 and 3 samples per pixel, index 47 is y 1, x 17 / 3 = 5, sample 2.
        // The unary plus below prints 8-bit samples as numbers, not characters.
        const std::size_t x = (i % got.stride ()) / got.bpp, y = i / got.stride ();
        return ::testing::AssertionFailure ()
               << "first difference at x " << x << ", y " << y << ", sample " << i % got.bpp
               << ": got " << +got.pixels[i] << ", want " << +want.pixels[i];
      }
  return ::testing::AssertionSuccess ();
}

#define PRISEL_TEST_DEPTH(T)                                                                             \
  template prisel::ImageT<T> read_image_as<T> (const std::string &);                                     \
  template prisel::ImageT<T> engine_result (const prisel::ImageT<T> &, const prisel::Correction &, int, int, int, \
                                            int, prisel::Pass, const prisel::PreviewOptions &);         \
  template ::testing::AssertionResult same_pixels (const prisel::ImageT<T> &, const prisel::ImageT<T> &);
PRISEL_TEST_DEPTH (std::uint8_t)
PRISEL_TEST_DEPTH (std::uint16_t)
PRISEL_TEST_DEPTH (float)
#undef PRISEL_TEST_DEPTH

std::vector<unsigned char>
read_bytes (const std::string &path)
{
  std::ifstream f (path, std::ios::binary);
  return std::vector<unsigned char> (std::istreambuf_iterator<char> (f), {});
}

void
write_bytes (const std::string &path, const std::string &bytes)
{
  // The temporary stream closes at the end of the statement, so the file is complete on return.
  std::ofstream (path, std::ios::binary).write (bytes.data (), static_cast<std::streamsize> (bytes.size ()));
}

namespace {

void
put_be32 (std::string &s, std::uint32_t v)
{
  for (int i = 3; i >= 0; i--)
    s += static_cast<char> (v >> (8 * i));
}

} // namespace

// `stated` is written unchecked, so the length can disagree with the data while the CRC, which
// covers type and data but not length, stays correct.
std::string
png_chunk (const std::string &type, const std::string &data, std::uint32_t stated)
{
  std::string c;
  put_be32 (c, stated);
  c += type;
  c += data;
  const std::string typed = type + data;
  put_be32 (c, static_cast<std::uint32_t> (crc32 (0, reinterpret_cast<const Bytef *> (typed.data ()),
                                                  static_cast<uInt> (typed.size ()))));
  return c;
}

std::string
png_chunk (const std::string &type, const std::string &data)
{
  return png_chunk (type, data, static_cast<std::uint32_t> (data.size ()));
}

std::string
zlib_deflated (const std::string &raw)
{
  // `n` goes in as the capacity, the worst case for this input, and comes back as the size used,
  // hence the resize.
  uLongf n = compressBound (static_cast<uLong> (raw.size ()));
  std::string out (n, '\0');
  compress2 (reinterpret_cast<Bytef *> (out.data ()), &n, reinterpret_cast<const Bytef *> (raw.data ()),
             static_cast<uLong> (raw.size ()), 9);
  out.resize (n);
  return out;
}

std::string
png_file (const prisel::Image &img, const std::string &before, const std::string &after, bool end)
{
  std::string ihdr;
  put_be32 (ihdr, static_cast<std::uint32_t> (img.width));
  put_be32 (ihdr, static_cast<std::uint32_t> (img.height));
  // The explicit 5 is needed because a plain literal would end at its first zero byte.
  ihdr += std::string ("\x08\x02\x00\x00\x00", 5);
  std::string raw;
  for (int y = 0; y < img.height; y++)
    {
      // Each PNG row starts with a filter byte, here 0 for none: a 4 x 2 image makes 2 * (1 + 12)
      // = 26 raw bytes.
      raw += '\0';
      raw.append (reinterpret_cast<const char *> (img.row (y)), static_cast<std::size_t> (img.width) * 3);
    }
  return "\x89PNG\r\n\x1a\n" + png_chunk ("IHDR", ihdr) + before + png_chunk ("IDAT", zlib_deflated (raw)) + after
         + (end ? png_chunk ("IEND", "") : "");
}

std::vector<std::pair<std::string, std::string>>
png_chunks_of (const std::string &path)
{
  const std::vector<unsigned char> f = read_bytes (path);
  std::vector<std::pair<std::string, std::string>> chunks;
  // Starts after the 8-byte signature; 12 is length, type and CRC at 4 bytes each. An IHDR with 13
  // bytes of data at 8 puts the next chunk at 8 + 12 + 13 = 33.
  for (std::size_t at = 8; at + 12 <= f.size ();)
    {
      const std::size_t n = (std::size_t (f[at]) << 24) | (f[at + 1] << 16) | (f[at + 2] << 8) | f[at + 3];
      // A length that runs past the end of the file stops the walk, and the chunks found so far
      // are returned. CRCs are not compared.
      if (at + 12 + n > f.size ())
        break;
      chunks.emplace_back (std::string (f.begin () + at + 4, f.begin () + at + 8),
                           std::string (f.begin () + at + 8, f.begin () + at + 8 + n));
      at += 12 + n;
    }
  return chunks;
}

} // namespace clitest
