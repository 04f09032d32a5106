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

bool
correct_file (const Options &opts, const Job &job, SourceImage &src, int threads,
              int slot, Reporter &reporter)
{
  Pixels &in = src.image;
  int x1 = 0, x2 = in.width, y1 = 0, y2 = in.height;
  if (opts.region)
    {
      const Region &r = *opts.region;
      if (static_cast<long long> (r.x) + r.w > in.width
          || static_cast<long long> (r.y) + r.h > in.height)
        {
          reporter.error (shown_name (job.input), "region " + std::to_string (r.x) + "," + std::to_string (r.y)
                                         + "," + std::to_string (r.w) + "," + std::to_string (r.h)
                                         + " is outside the " + std::to_string (in.width) + "x"
                                         + std::to_string (in.height) + " image");
          return false;
        }
      x1 = r.x;
      x2 = r.x + r.w;
      y1 = r.y;
      y2 = r.y + r.h;
    }
  if (in.bpp == 4 && !output_keeps_alpha (job.output))
    {
      reporter.error (shown_name (job.input), "its output " + in_quotes (job.output)
                                     + " is JPEG, which cannot hold the alpha channel; "
                                       "name it .png or .tif");
      return false;
    }
  // The depth written: the input's unless --depth says; never lost without
  // being asked.
  const Depth out_depth = opts.depth.value_or (in.depth);
  const std::string format = output_format_for (job.output);
  if ((format == "jpeg" && out_depth != Depth::u8) || (format == "png" && out_depth == Depth::f32))
    {
      const bool jpeg = format == "jpeg";
      reporter.error (shown_name (job.input),
                      "its output " + in_quotes (job.output) + (jpeg ? " is JPEG, which holds 8-bit samples only"
                                                                      : " is PNG, which cannot hold floating-point samples")
                          + "; give " + (jpeg ? "--depth 8" : "--depth 16") + " to convert the " + depth_name (in.depth)
                          + " image, or name it " + (jpeg ? ".png or .tif" : ".tif"));
      return false;
    }

  // Corrected at the deeper of the two depths: widened before (once the
  // whole image is decoded), narrowed after.  The encoder takes the rows
  // run by run as it writes them, while a JPEG may still be decoding.
  const Depth working = std::max (in.depth, out_depth);
  if (in.depth != working)
    {
      if (!decoded (job, src, reporter))
        return false;
      in = converted_pixels (in, working);
    }
  CorrectedRows corrected (std::move (in), opts.params, x1, x2, y1, y2, !opts.preview_saturation, src.decoding);
  ConvertedRows narrowed (corrected, out_depth);
  OutputRows &rows = out_depth == working ? static_cast<OutputRows &> (corrected) : narrowed;

  WriteOptions wo;
  wo.threads = threads;
  wo.slot = slot;
  wo.jpeg_quality = opts.quality;
  std::vector<std::string> warnings;
  wo.warnings = &warnings;
  std::string why;
  bool ok = false;
  try
    {
      ok = write_result (job.output, rows, *src.carried, wo, &why);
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
      reporter.error (shown_name (job.input) + " -> " + shown_name (job.output), why);
      return false;
    }
  return true;
}

// A JSON string literal of s (UTF-8 passed through).
std::string
json_string (const std::string &s)
{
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
estimate_of (const SourceImage &src, int threads)
{
  // The estimator measures 8-bit samples.
  Pixels narrowed;
  if (src.image.depth != Depth::u8)
    narrowed = converted_pixels (src.image, Depth::u8);
  const Pixels &img = src.image.depth != Depth::u8 ? narrowed : src.image;
  EstimateOptions eo;
  eo.threads = threads;
  // A JPEG's header tells how its colour was stored (chroma at one sample
  // per luma block); other files are tested on their pixels.
  if (src.jpeg_h == 1 && src.jpeg_v == 1)
    eo.chroma = Chroma::full;
  else if (src.jpeg_h == 2 && src.jpeg_v == 2)
    eo.chroma = Chroma::half_xy;
  else if (src.jpeg_h == 2 && src.jpeg_v == 1)
    eo.chroma = Chroma::half_x;
  else if (src.jpeg_h == 1 && src.jpeg_v == 2)
    eo.chroma = Chroma::half_y;
  return prisel_estimate (ImageView (img.data (), img.width, img.height, img.bpp), eo);
}

// The estimate as a line: JSON, or the options that correct with it.  An
// amount the image does not constrain is null in JSON (and named in
// "not_measured") and left out of the options.
std::string
estimate_line (const std::string &file, const EstimateResult &e, bool json)
{
  const double values[AMOUNT_COUNT] = { e.blue, e.red, e.x_blue, e.x_red, e.y_blue, e.y_red };
  std::string unmeasured;
  if (e.measured)
    for (int a = 0; a < AMOUNT_COUNT; ++a)
      if (!e.amount_measured[a])
        unmeasured += std::string (unmeasured.empty () ? "" : json ? ", " : ", ")
                      + (json ? std::string ("\"") + amount_name (a) + "\"" : amount_name (a));
  char buf[512];
  if (json)
    {
      std::string amounts;
      for (int a = 0; a < AMOUNT_COUNT; ++a)
        {
          if (e.measured && !e.amount_measured[a])
            std::snprintf (buf, sizeof buf, "\"%s\": null, ", amount_name (a));
          else
            std::snprintf (buf, sizeof buf, "\"%s\": %.6f, ", amount_name (a), values[a]);
          amounts += buf;
        }
      char unc[32] = "null";
      if (std::isfinite (e.uncertainty))
        std::snprintf (unc, sizeof unc, "%.4f", e.uncertainty);
      std::snprintf (buf, sizeof buf,
                     "\"confidence\": %.4f, \"reliable\": %s, "
                     "\"uncertainty\": %s, \"measured\": %s, \"chroma\": \"%s\", \"nonlinear\": %s, ",
                     e.confidence, e.reliable ? "true" : "false", unc, e.measured ? "true" : "false",
                     chroma_name (e.chroma), e.nonlinear ? "true" : "false");
      return "{\"file\": " + json_string (file) + ", " + amounts + buf + "\"not_measured\": ["
             + unmeasured + "], \"reason\": " + json_string (e.reason)
             + ", \"note\": " + json_string (e.note) + "}";
    }
  std::string options;
  for (int a = 0; a < AMOUNT_COUNT; ++a)
    if (!e.measured || e.amount_measured[a])
      {
        std::string name = amount_name (a);
        std::replace (name.begin (), name.end (), '_', '-');
        std::snprintf (buf, sizeof buf, "%s--%s %.4f", options.empty () ? "" : " ", name.c_str (),
                       values[a]);
        options += buf;
      }
  std::snprintf (buf, sizeof buf, " (confidence %.2f, ", e.confidence);
  std::string line = shown_name (file) + ": " + options + buf;
  if (!unmeasured.empty ())
    line += "not measured: " + unmeasured + ", ";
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
process_file (const Options &opts, const Job &job, int threads, int slot, Reporter &reporter)
{
  try
    {
      SourceImage src;
      std::string why;
      if (!read_source (job.input, threads, opts.max_pixels, src, &why))
        {
          reporter.error (shown_name (job.input), why);
          return false;
        }
      for (const auto &w : src.warnings)
        reporter.warning (shown_name (job.input), w);
      // Measuring takes the whole image.
      if (opts.action != Action::correct && !decoded (job, src, reporter))
        return false;
      switch (opts.action)
        {
        case Action::correct:
          return correct_file (opts, job, src, threads, slot, reporter);
        case Action::estimate:
          reporter.result (job.order, estimate_line (job.input, estimate_of (src, threads), opts.json));
          return true;
        case Action::auto_correct:
          {
            const EstimateResult e = estimate_of (src, threads);
            if (!e.measured || (!e.reliable && !opts.auto_anyway))
              {
                reporter.error (shown_name (job.input), "skipped: its fringes cannot be measured reliably ("
                                               + e.reason + ")");
                return false;
              }
            if (!e.reliable)
              reporter.warning (shown_name (job.input), "corrected with an uncertain estimate (" + e.reason + ")");
            // What the image does not constrain is left uncorrected (0).
            std::string unmeasured;
            for (int a = 0; a < AMOUNT_COUNT; ++a)
              if (!e.amount_measured[a])
                unmeasured += std::string (unmeasured.empty () ? "" : ", ") + amount_name (a);
            if (!unmeasured.empty ())
              reporter.warning (shown_name (job.input),
                                "not measured, left at 0: " + unmeasured
                                    + " (the image has no structure that shows them)");
            Options measured = opts;
            prisel_estimate_apply (e, &measured.params);
            return correct_file (measured, job, src, threads, slot, reporter);
          }
        }
      return false;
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
  // One cleanup slot per worker that runs, whatever -j asked for.
  if (action_writes_images (opts.action))
    install_cleanup (workers);
  std::atomic<std::size_t> next{ 0 };
  auto worker = [&] (int slot) {
    for (;;)
      {
        const std::size_t i = next++;
        if (i >= todo.size ())
          break;
        const int threads = budget.acquire ();
        if (!process_file (opts, *todo[i], threads, slot, reporter))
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
