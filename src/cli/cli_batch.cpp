// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_batch.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <new>
#include <set>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_bands.h"
#include "cli_files.h"
#include "prisel_estimate.h"

namespace fs = std::filesystem;

namespace prisel::cli {

// --------------------------------------------------------------- Reporter

Reporter::Reporter (std::FILE *err, std::FILE *out, bool progress, int total)
  : err_ (err), out_ (out), progress_ (progress && total > 1), total_ (total)
{
  std::lock_guard<std::mutex> lock (m_);
  draw_locked ();
}

void
Reporter::clear_locked ()
{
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
  progress_ = false;
}

// ---------------------------------------------------------- MemoryBudget

std::uint64_t
MemoryBudget::for_this_process ()
{
  const long pages = sysconf (_SC_PHYS_PAGES), page = sysconf (_SC_PAGE_SIZE);
  std::uint64_t most = pages > 0 && page > 0 ? std::uint64_t (pages) * std::uint64_t (page) : std::uint64_t (8) << 30;
  rlimit lim;
  for (int which : { RLIMIT_AS, RLIMIT_DATA })
    if (getrlimit (which, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
      most = std::min<std::uint64_t> (most, lim.rlim_cur);
  if (std::FILE *f = std::fopen ("/sys/fs/cgroup/memory.max", "re"))
    {
      unsigned long long v = 0;
      if (std::fscanf (f, "%llu", &v) == 1 && v > 0)
        most = std::min<std::uint64_t> (most, v);
      std::fclose (f);
    }
  return most / 2;
}

void
MemoryBudget::take (std::uint64_t bytes)
{
  std::unique_lock<std::mutex> lock (m_);
  cv_.wait (lock, [&] { return held_ == 0 || held_ + bytes <= total_; });
  held_ += bytes;
}

void
MemoryBudget::give (std::uint64_t bytes)
{
  if (!bytes)
    return;
  {
    std::lock_guard<std::mutex> lock (m_);
    held_ -= bytes;
  }
  cv_.notify_all ();
}

std::uint64_t
MemoryBudget::held () const
{
  std::lock_guard<std::mutex> lock (m_);
  return held_;
}

void
MemoryBudget::Ticket::need (std::uint64_t bytes)
{
  if (bytes <= held_)
    return;
  budget_.give (held_);
  held_ = 0;
  budget_.take (bytes);
  held_ = bytes;
}

// -------------------------------------------------------------- planning

namespace {

std::string
in_quotes (const std::string &s)
{
  return quoted_name (s);
}

struct FileId
{
  dev_t dev;
  ino_t ino;
  bool operator< (const FileId &o) const
  {
    return dev != o.dev ? dev < o.dev : ino < o.ino;
  }
};

std::optional<FileId>
file_id (const std::string &path)
{
  struct stat st;
  if (stat (path.c_str (), &st) != 0)
    return std::nullopt;
  return FileId{ st.st_dev, st.st_ino };
}

// The same key for every spelling of one output file, existing or not.
std::string
output_key (const std::string &path)
{
  if (auto id = file_id (path))
    return "file " + std::to_string (id->dev) + ":" + std::to_string (id->ino);
  const fs::path p (path);
  const fs::path parent = p.parent_path ().empty () ? fs::path (".") : p.parent_path ();
  if (auto id = file_id (parent.string ()))
    return "new " + std::to_string (id->dev) + ":" + std::to_string (id->ino) + "/"
           + p.filename ().string ();
  return "path " + fs::path (path).lexically_normal ().string ();
}

// The hard links of an existing regular file, else 0.
nlink_t
hard_links (const std::string &path)
{
  struct stat st;
  return lstat (path.c_str (), &st) == 0 && S_ISREG (st.st_mode) ? st.st_nlink : 0;
}

bool
is_folder (const std::string &path)
{
  std::error_code ec;
  return fs::is_directory (path, ec);
}

} // namespace

std::vector<Job>
plan_jobs (const Options &opts, std::string *usage_error)
{
  std::vector<Job> jobs;
  for (const auto &in : opts.inputs)
    jobs.push_back (Job{ in, "", "", jobs.size () });
  if (!action_writes_images (opts.action))
    return jobs;

  if (opts.in_place)
    for (auto &j : jobs)
      {
        // Through a symbolic link to the file itself, so the link stays.
        std::error_code ec;
        const fs::path real = fs::canonical (j.input, ec);
        j.output = ec ? j.input : real.string ();
      }
  else
    {
      const std::string &o = opts.output;
      const bool folder_named = o.back () == '/';
      bool into_folder = is_folder (o);
      if (opts.inputs.size () > 1 || folder_named)
        {
          if (!into_folder)
            {
              std::error_code ec;
              *usage_error = fs::exists (o, ec)
                                 ? "output " + in_quotes (o) + " is not a folder (several inputs need one)"
                                 : "output folder " + in_quotes (o) + " does not exist";
              return {};
            }
        }
      else if (!into_folder)
        {
          const fs::path parent = fs::path (o).parent_path ();
          if (!parent.empty () && !is_folder (parent.string ()))
            {
              *usage_error = "output folder " + in_quotes (parent.string ()) + " does not exist";
              return {};
            }
          if (output_format_for (o).empty ())
            {
              *usage_error = in_quotes (o) + " is not a format prisel-cli writes; name it .png, .jpg or .tif";
              return {};
            }
        }
      for (auto &j : jobs)
        j.output = into_folder ? (fs::path (o) / fs::path (j.input).filename ()).string () : o;
    }

  // Nothing is written over an input unless asked, nor twice to one file.
  std::set<FileId> inputs;
  for (const auto &in : opts.inputs)
    if (auto id = file_id (in))
      inputs.insert (*id);
  std::map<std::string, std::string> claimed; // output key -> input
  for (auto &j : jobs)
    {
      const auto out_id = file_id (j.output);
      const std::string key = output_key (j.output);
      if (!opts.in_place && out_id && inputs.count (*out_id))
        j.refused = "its output " + in_quotes (j.output)
                    + " is an input file; use --in-place to replace inputs";
      else if (auto it = claimed.find (key); it != claimed.end ())
        j.refused = opts.in_place ? "is the same file as " + in_quotes (it->second)
                                  : "its output " + in_quotes (j.output) + " is also the output of "
                                        + in_quotes (it->second);
      else if (struct stat st; !opts.in_place && lstat (j.output.c_str (), &st) == 0 && S_ISLNK (st.st_mode))
        j.refused = "its output " + in_quotes (j.output)
                    + " is a symbolic link, which is not written through; name the file it points to";
      else if (output_format_for (j.output).empty ())
        j.refused = "its output " + in_quotes (j.output)
                    + " is not a format prisel-cli writes; name it .png, .jpg or .tif";
      else if (const auto links = hard_links (j.output); links > 1 && !opts.break_links)
        j.refused = (opts.in_place ? std::string ("has ") : "its output " + in_quotes (j.output) + " has ")
                    + std::to_string (links)
                    + " hard links, which replacing it would part (--break-links goes ahead)";
      else
        claimed.emplace (key, j.input);
    }
  return jobs;
}

// ------------------------------------------------------------ processing

namespace {

// Waits for a decoder that may still run: its warnings are told, its
// failure reported as the input's.
bool
decoded (const Job &job, SourceImage &src, Reporter &reporter)
{
  std::vector<std::string> warnings;
  std::string why;
  if (!finish_decoding (src, &warnings, &why))
    {
      reporter.error (shown_name (job.input), why);
      return false;
    }
  for (const auto &w : warnings)
    reporter.warning (shown_name (job.input), w);
  return true;
}

// Why `in` cannot be corrected into `output` with these options, or "";
// the rectangle corrected in *x1 .. *y2.
std::string
refusal (const Options &opts, const std::string &output, const Pixels &in, int *x1, int *x2, int *y1, int *y2)
{
  *x1 = 0, *x2 = in.width, *y1 = 0, *y2 = in.height;
  if (opts.region)
    {
      const Region &r = *opts.region;
      if (static_cast<long long> (r.x) + r.w > in.width || static_cast<long long> (r.y) + r.h > in.height)
        return "region " + std::to_string (r.x) + "," + std::to_string (r.y) + "," + std::to_string (r.w) + ","
               + std::to_string (r.h) + " is outside the " + std::to_string (in.width) + "x"
               + std::to_string (in.height) + " image";
      *x1 = r.x;
      *x2 = r.x + r.w;
      *y1 = r.y;
      *y2 = r.y + r.h;
    }
  if (in.bpp == 4 && !output_keeps_alpha (output))
    return "its output " + in_quotes (output) + " is JPEG, which cannot hold the alpha channel; name it .png or .tif";
  // The depth written: the input's unless --depth says; never lost without
  // being asked.
  const Depth out_depth = opts.depth.value_or (in.depth);
  const std::string format = output_format_for (output);
  if ((format == "jpeg" && out_depth != Depth::u8) || (format == "png" && out_depth == Depth::f32))
    {
      const bool jpeg = format == "jpeg";
      return "its output " + in_quotes (output)
             + (jpeg ? " is JPEG, which holds 8-bit samples only" : " is PNG, which cannot hold floating-point samples")
             + "; give " + (jpeg ? "--depth 8" : "--depth 16") + " to convert the " + depth_name (in.depth)
             + " image, or name it " + (jpeg ? ".png or .tif" : ".tif");
    }
  return "";
}

// One image corrected at the deeper of its depth and the depth written
// (widened before, once the whole image is decoded; narrowed after), as
// rows the encoder takes run by run, while a JPEG may still be decoding.
class ImageRows : public OutputRows
{
public:
  ImageRows (Pixels &&in, const Correction &correction, int x1, int x2, int y1, int y2, const Options &opts,
             Depth out, std::shared_ptr<Decoding> decoding)
    : OutputRows (in.width, in.height, in.bpp, out),
      corrected_ (std::move (in), correction, x1, x2, y1, y2,
                  opts.preview_saturation ? Pass::preview : Pass::final,
                  PreviewOptions{ opts.preview_saturation.value_or (0.0) }, decoding),
      narrowed_ (corrected_, out)
  {
  }
  void make (int y, int n, std::uint8_t *dst, int threads) const override
  {
    (depth == corrected_.depth ? static_cast<const OutputRows &> (corrected_) : narrowed_).make (y, n, dst, threads);
  }
  void release () override { corrected_.release (); }

private:
  CorrectedRows corrected_;
  ConvertedRows narrowed_;
};

// Rows held whole, as they are to be written.
class PixelRows : public OutputRows
{
public:
  explicit PixelRows (Pixels &&px) : OutputRows (px.width, px.height, px.bpp, px.depth), px_ (std::move (px)) {}
  void make (int y, int n, std::uint8_t *dst, int) const override
  {
    std::memcpy (dst, px_.row (y), px_.stride () * static_cast<std::size_t> (n));
  }
  void release () override { px_.reset (); }

private:
  Pixels px_;
};

// True when --as-displayed turns an image of this orientation.
bool
turned (const Options &opts, int orientation)
{
  return opts.as_displayed && orientation >= 2 && orientation <= 8;
}

// The rows of an image corrected as displayed, put back in the order it
// is stored in (and which its orientation tag describes).
std::unique_ptr<OutputRows>
back_to_stored (OutputRows &displayed, int orientation, int threads)
{
  Pixels d (displayed.width, displayed.height, displayed.bpp, displayed.depth);
  displayed.make (0, displayed.height, d.data (), threads);
  displayed.release ();
  return std::make_unique<PixelRows> (stored_pixels (d, orientation));
}

// The working depth of an image of depth `in` written at `out`.
Depth
working_depth (Depth in, Depth out)
{
  return std::max (in, out);
}

EstimateResult estimate_of (const Pixels &image, int jpeg_h, int jpeg_v, int threads);

// The correction of `in` that --auto measures, or the options' own; false
// with *why when the image is skipped.
bool
settings_for (const Options &opts, const Pixels &in, int jpeg_h, int jpeg_v, int threads, Correction *params,
              std::string *why, std::string *warning)
{
  *params = opts.correction;
  if (opts.action != Action::auto_correct)
    return true;
  const EstimateResult e = estimate_of (in, jpeg_h, jpeg_v, threads);
  if (!e.measured || (!e.reliable && !opts.auto_anyway))
    {
      *why = "skipped: its fringes cannot be measured reliably (" + e.reason + ")";
      return false;
    }
  if (!e.reliable)
    *warning = "corrected with an uncertain estimate (" + e.reason + ")";
  apply_estimate (e, params);
  return true;
}

// The pages after the first of a TIFF, each read and corrected on its own
// (its own centre, depth and, with --auto, its own estimate) when the
// encoder reaches it.
class LaterPages : public MorePages
{
public:
  LaterPages (const Options &opts, const Job &job, const SourceImage &src, int threads,
              std::vector<std::string> *warnings, OutputRows *first, const Reserve &reserve)
    : opts_ (opts), job_ (job), src_ (src), threads_ (threads), warnings_ (warnings), first_ (first),
      reserve_ (reserve)
  {
  }
  int count () const override { return src_.pages - 1; }
  std::uint64_t bytes () const override
  {
    const auto &sizes = src_.page_bytes;
    std::uint64_t all = 0;
    for (std::size_t i = 1; i < sizes.size (); i++)
      all += sizes[i] * (opts_.depth ? sample_bytes (*opts_.depth) : 1);
    return all;
  }
  // True when a page failed for what it is rather than in the writing.
  bool refused () const { return refused_; }

  std::unique_ptr<OutputRows> page (int i, EncodeMeta *meta, std::string *why) override
  {
    refused_ = true;
    // The first page is written by now: its pixels go before the next
    // page's come.
    first_->release ();
    const std::string name = "page " + std::to_string (i + 1) + ": ";
    Pixels px;
    PageMeta pm;
    if (!read_page (job_.input, src_, i, threads_, opts_.max_pixels, px, pm, why, reserve_))
      {
        *why = name + *why;
        return nullptr;
      }
    for (const auto &w : pm.warnings)
      warnings_->push_back (name + w);
    if (turned (opts_, pm.plain.orientation))
      px = oriented_pixels (px, pm.plain.orientation);
    int x1, x2, y1, y2;
    if (const std::string no = refusal (opts_, job_.output, px, &x1, &x2, &y1, &y2); !no.empty ())
      {
        *why = name + no;
        return nullptr;
      }
    Correction params;
    std::string warning;
    if (!settings_for (opts_, px, 0, 0, threads_, &params, why, &warning))
      {
        *why = name + *why;
        return nullptr;
      }
    if (!warning.empty ())
      warnings_->push_back (name + warning);
    page_metadata (pm, *meta);
    const Depth out = opts_.depth.value_or (px.depth), working = working_depth (px.depth, out);
    if (px.depth != working)
      px = converted_pixels (px, working);
    refused_ = false;
    auto rows = std::make_unique<ImageRows> (std::move (px), params, x1, x2, y1, y2, opts_, out,
                                             nullptr);
    if (turned (opts_, pm.plain.orientation))
      return back_to_stored (*rows, pm.plain.orientation, threads_);
    return rows;
  }

private:
  const Options &opts_;
  const Job &job_;
  const SourceImage &src_;
  int threads_;
  std::vector<std::string> *warnings_;
  OutputRows *first_;
  const Reserve &reserve_;
  bool refused_ = false;
};

bool
correct_file (const Options &opts, const Job &job, SourceImage &src, const Correction &params, int threads,
              int slot, Reporter &reporter, const Reserve &reserve)
{
  Pixels &in = src.image;
  int x1, x2, y1, y2;
  if (const std::string no = refusal (opts, job.output, in, &x1, &x2, &y1, &y2); !no.empty ())
    {
      reporter.error (shown_name (job.input), no);
      return false;
    }
  // Every page is corrected, or none: a file of several pages goes only
  // where they can all go.
  if (src.pages > 1 && output_format_for (job.output) != "tiff")
    {
      reporter.error (shown_name (job.input), "holds " + std::to_string (src.pages) + " pages, and its output "
                                                  + in_quotes (job.output)
                                                  + " can hold only one; name it .tif to correct them all");
      return false;
    }
  const Depth out_depth = opts.depth.value_or (in.depth), working = working_depth (in.depth, out_depth);
  if (in.depth != working)
    {
      if (!decoded (job, src, reporter))
        return false;
      in = converted_pixels (in, working);
    }
  ImageRows rows (std::move (in), params, x1, x2, y1, y2, opts, out_depth, src.decoding);
  std::unique_ptr<OutputRows> stored;
  if (turned (opts, src.orientation))
    stored = back_to_stored (rows, src.orientation, threads);
  OutputRows &written = stored ? *stored : rows;

  WriteOptions wo;
  wo.threads = threads;
  wo.slot = slot;
  wo.jpeg_quality = opts.quality;
  std::vector<std::string> warnings;
  wo.warnings = &warnings;
  LaterPages pages (opts, job, src, threads, &warnings, &written, reserve);
  if (src.pages > 1)
    wo.more_pages = &pages;
  std::string why;
  bool ok = false;
  try
    {
      ok = write_result (job.output, written, *src.carried, wo, &why);
    }
  catch (const RowsFailed &)
    {
      // The decoder's reason follows.
    }
  if (!decoded (job, src, reporter))
    return false;
  for (const auto &w : warnings)
    reporter.warning (shown_name (job.input) + " -> " + shown_name (job.output), w);
  if (!ok)
    {
      reporter.error (pages.refused () ? shown_name (job.input) : shown_name (job.input) + " -> " + shown_name (job.output),
                      why);
      return false;
    }
  return true;
}

// True when s is UTF-8 throughout (no overlong forms, surrogates or
// code points past U+10FFFF).
bool
valid_utf8 (const std::string &s)
{
  for (std::size_t i = 0; i < s.size ();)
    {
      const unsigned char c = static_cast<unsigned char> (s[i]);
      const std::size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 0;
      if (n == 0 || c > 0xF4 || i + n > s.size ())
        return false;
      unsigned cp = n == 1 ? c : c & (0x3F >> (n - 1));
      for (std::size_t k = 1; k < n; k++)
        {
          const unsigned char b = static_cast<unsigned char> (s[i + k]);
          if ((b & 0xC0) != 0x80)
            return false;
          cp = (cp << 6) | (b & 0x3F);
        }
      static const unsigned lowest[5] = { 0, 0, 0x80, 0x800, 0x10000 };
      if (cp < lowest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return false;
      i += n;
    }
  return true;
}

// A JSON string literal of s, UTF-8 passed through.  Bytes that are not
// UTF-8 have no place in JSON: such a string (a file name, say) is given
// as the messages show it, $'...' with C escapes.
std::string
json_string (const std::string &text)
{
  const std::string s = valid_utf8 (text) ? text : shown_name (text);
  std::string out = "\"";
  for (const unsigned char c : s)
    {
      if (c == '"' || c == '\\')
        {
          out += '\\';
          out += static_cast<char> (c);
        }
      else if (c < 0x20)
        {
          char esc[8];
          std::snprintf (esc, sizeof esc, "\\u%04x", c);
          out += esc;
        }
      else
        out += static_cast<char> (c);
    }
  return out + "\"";
}

EstimateResult
estimate_of (const Pixels &image, int jpeg_h, int jpeg_v, int threads)
{
  // The estimator measures 8-bit samples.
  Pixels narrowed;
  if (image.depth != Depth::u8)
    narrowed = converted_pixels (image, Depth::u8);
  const Pixels &img = image.depth != Depth::u8 ? narrowed : image;
  EstimateOptions eo;
  eo.threads = threads;
  // A JPEG's header tells how its colour was stored (chroma at one sample
  // per luma block); other files are tested on their pixels.
  if (jpeg_h == 1 && jpeg_v == 1)
    eo.chroma = Chroma::full;
  else if (jpeg_h == 2 && jpeg_v == 2)
    eo.chroma = Chroma::half_xy;
  else if (jpeg_h == 2 && jpeg_v == 1)
    eo.chroma = Chroma::half_x;
  else if (jpeg_h == 1 && jpeg_v == 2)
    eo.chroma = Chroma::half_y;
  return prisel::estimate (ImageView<const std::uint8_t> (img.data (), img.width, img.height, img.bpp), eo);
}

// The estimate as a line: JSON, or the options that correct with it.
std::string
estimate_line (const std::string &file, const EstimateResult &e, bool json)
{
  char buf[512];
  if (json)
    {
      char unc[32] = "null";
      if (std::isfinite (e.uncertainty))
        std::snprintf (unc, sizeof unc, "%.4f", e.uncertainty);
      std::snprintf (buf, sizeof buf,
                     "\"blue\": %.6f, \"red\": %.6f, \"x_blue\": %.6f, \"x_red\": %.6f, "
                     "\"y_blue\": %.6f, \"y_red\": %.6f, \"confidence\": %.4f, \"reliable\": %s, "
                     "\"uncertainty\": %s, \"measured\": %s, \"chroma\": \"%s\", \"nonlinear\": %s, ",
                     e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red, e.confidence,
                     e.reliable ? "true" : "false", unc, e.measured ? "true" : "false",
                     chroma_name (e.chroma), e.nonlinear ? "true" : "false");
      return "{\"file\": " + json_string (file) + ", " + buf + "\"reason\": " + json_string (e.reason)
             + ", \"note\": " + json_string (e.note) + "}";
    }
  std::snprintf (buf, sizeof buf,
                 "--blue %.4f --red %.4f --x-blue %.4f --x-red %.4f --y-blue %.4f --y-red %.4f "
                 "(confidence %.2f, ",
                 e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red, e.confidence);
  std::string line = shown_name (file) + ": " + buf;
  if (std::isfinite (e.uncertainty))
    {
      std::snprintf (buf, sizeof buf, "uncertainty %.2f px, ", e.uncertainty);
      line += buf;
    }
  line += e.reliable ? std::string ("reliable)") : "unreliable: " + e.reason + ")";
  if (!e.note.empty ())
    line += "; note: " + e.note;
  return line;
}

// Threads for the files in flight: each worker holds one, and a file takes
// a share of the spare ones for its decoding, bands and encoding.  Workers
// that run out of files give theirs back, so the last files get more.
class ThreadBudget
{
public:
  ThreadBudget (int total, int workers) : spare_ (total - workers), between_ (workers) {}

  int acquire ()
  {
    std::lock_guard<std::mutex> lock (m_);
    const int extra = between_ > 0 ? (spare_ + between_ - 1) / between_ : spare_;
    spare_ -= extra;
    between_--;
    return 1 + extra;
  }
  void release (int threads)
  {
    std::lock_guard<std::mutex> lock (m_);
    spare_ += threads - 1;
    between_++;
  }
  void retire ()
  {
    std::lock_guard<std::mutex> lock (m_);
    spare_++;
    between_--;
  }

private:
  std::mutex m_;
  int spare_;
  int between_; // workers alive and not holding a file
};

} // namespace

bool
process_file (const Options &opts, const Job &job, int threads, int slot, Reporter &reporter, MemoryBudget &memory)
{
  try
    {
      // The file's share of the memory, taken as each image is about to be
      // decoded: the image, the decoder's own buffers, and a copy at the
      // depth it is corrected at when that is deeper.
      MemoryBudget::Ticket ticket (memory);
      const Reserve reserve = [&opts, &ticket] (std::uint64_t pixels, std::uint64_t other, Depth depth) {
        std::uint64_t bytes = pixels + other;
        if (opts.depth && sample_bytes (*opts.depth) > sample_bytes (depth))
          bytes += pixels / sample_bytes (depth) * sample_bytes (*opts.depth);
        if (opts.as_displayed)
          bytes += pixels; // turned, and back
        ticket.need (bytes);
      };
      SourceImage src;
      std::string why;
      if (!read_source (job.input, threads, opts.max_pixels, src, &why, reserve))
        {
          reporter.error (shown_name (job.input), why);
          return false;
        }
      for (const auto &w : src.warnings)
        reporter.warning (shown_name (job.input), w);
      // Measuring and turning take the whole image.
      if ((opts.action != Action::correct || turned (opts, src.orientation)) && !decoded (job, src, reporter))
        return false;
      if (turned (opts, src.orientation))
        src.image = oriented_pixels (src.image, src.orientation);
      if (opts.action == Action::estimate)
        {
          reporter.result (job.order, estimate_line (job.input, estimate_of (src.image, src.jpeg_h, src.jpeg_v, threads),
                                                     opts.json));
          return true;
        }
      Correction params;
      std::string skipped, warning;
      if (!settings_for (opts, src.image, src.jpeg_h, src.jpeg_v, threads, &params, &skipped, &warning))
        {
          reporter.error (shown_name (job.input), skipped);
          return false;
        }
      if (!warning.empty ())
        reporter.warning (shown_name (job.input), warning);
      return correct_file (opts, job, src, params, threads, slot, reporter, reserve);
    }
  catch (const std::bad_alloc &)
    {
      reporter.error (shown_name (job.input), "not enough memory");
    }
  catch (const std::exception &e)
    {
      reporter.error (shown_name (job.input), e.what ());
    }
  return false;
}

int
run_batch (const Options &opts, Reporter &reporter)
{
  std::string usage;
  const std::vector<Job> jobs = plan_jobs (opts, &usage);
  if (!usage.empty ())
    {
      reporter.finish ();
      reporter.error ("-o", usage);
      return EXIT_USAGE;
    }

  std::vector<const Job *> todo;
  std::atomic<int> failed{ 0 };
  for (const auto &j : jobs)
    if (!j.refused.empty ())
      {
        reporter.error (shown_name (j.input), j.refused);
        reporter.settle (j.order);
        reporter.file_done ();
        failed++;
      }
    else
      todo.push_back (&j);

  const int total = std::max (1, opts.jobs);
  const int workers = std::max (1, std::min<int> (total, static_cast<int> (todo.size ())));
  ThreadBudget budget (total, workers);
  MemoryBudget memory (MemoryBudget::for_this_process ());
  // One cleanup slot per worker that runs, whatever -j asked for; what an
  // earlier run could not clean up goes first.
  if (action_writes_images (opts.action))
    {
      install_cleanup (workers);
      std::set<std::string> folders;
      for (const Job *j : todo)
        folders.insert (fs::path (j->output).parent_path ().string ());
      for (const auto &f : folders)
        remove_stale_temporaries (f);
    }
  std::atomic<std::size_t> next{ 0 };
  auto worker = [&] (int slot) {
    for (;;)
      {
        const std::size_t i = next++;
        if (i >= todo.size ())
          break;
        const int threads = budget.acquire ();
        if (!process_file (opts, *todo[i], threads, slot, reporter, memory))
          failed++;
        reporter.settle (todo[i]->order);
        budget.release (threads);
        reporter.file_done ();
      }
    budget.retire ();
  };
  std::vector<std::thread> pool;
  for (int w = 1; w < workers; w++)
    pool.emplace_back (worker, w);
  worker (0);
  for (auto &t : pool)
    t.join ();

  reporter.finish ();
  return failed ? EXIT_SOME_FAILED : EXIT_ALL_DONE;
}

int
cli_main (int argc, const char *const argv[])
{
  ParseResult r = parse_options (argc, argv);
  switch (r.status)
    {
    case ParseStatus::help:
      std::fputs (usage_text ().c_str (), stdout);
      return EXIT_ALL_DONE;
    case ParseStatus::version:
      std::fputs (version_text ().c_str (), stdout);
      return EXIT_ALL_DONE;
    case ParseStatus::usage_error:
      std::fprintf (stderr, "prisel-cli: %s\n", printable (r.error).c_str ());
      return EXIT_USAGE;
    case ParseStatus::run:
      break;
    }
  const Options &opts = r.options;
  Reporter reporter (stderr, stdout, !opts.quiet && isatty (STDERR_FILENO),
                     static_cast<int> (opts.inputs.size ()));
  return run_batch (opts, reporter);
}

} // namespace prisel::cli
