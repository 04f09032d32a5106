// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_plan.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "cli_output.h"
#include "cli_replace.h"

namespace fs = std::filesystem;

namespace prisel::cli {

namespace {

// Device and inode together name a file whatever path leads to it; the ordering lets std::set hold
// them.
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
  // stat follows symbolic links, so a link and its target get the same id. Any failure, not just a
  // missing file, gives no id.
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
  // A bare name has an empty parent, which stat could not look up; it stands for the current
  // folder.
  const fs::path parent = p.parent_path ().empty () ? fs::path (".") : p.parent_path ();
  // A file not there yet is known by its folder's id and its name, so out/a.png and ./out/a.png
  // give one key.
  if (auto id = file_id (parent.string ()))
    return "new " + std::to_string (id->dev) + ":" + std::to_string (id->ino) + "/"
           + p.filename ().string ();
  // With no folder to ask either, only the spelling can be compared.
  return "path " + fs::path (path).lexically_normal ().string ();
}

bool
is_folder (const std::string &path)
{
  // With an error code nothing is thrown, and a path that cannot be examined counts as no folder.
  std::error_code ec;
  return fs::is_directory (path, ec);
}

} // namespace

// Trouble with one file only sets that job's `refused`, so the rest of the batch can go on.
std::vector<Job>
plan_jobs (const Options &opts, std::string *usage_error)
{
  std::vector<Job> jobs;
  // jobs.size () is read before the job is added, so the orders run 0, 1, 2.
  for (const auto &in : opts.inputs)
    jobs.push_back (Job{ in, "", "", jobs.size (), std::nullopt });
  if (!action_writes_images (opts.action))
    return jobs;

  if (opts.in_place)
    for (auto &j : jobs)
      {
        // Through a symbolic link to the file itself, so the link stays.
        std::error_code ec;
        const fs::path real = fs::canonical (j.input, ec);
        // An input that cannot be resolved keeps its name as given.
        j.output = ec ? j.input : real.string ();
      }
  else
    {
      const std::string &o = opts.output;
      // back () needs a non-empty string, so the output option must be set by now.
      const bool folder_named = o.back () == '/';
      bool into_folder = is_folder (o);
      // A trailing slash asks for a folder even with a single input, and the folder must already
      // exist.
      if (opts.inputs.size () > 1 || folder_named)
        {
          if (!into_folder)
            {
              std::error_code ec;
              *usage_error = fs::exists (o, ec)
                                 ? "output " + quoted_name (o) + " is not a folder (several inputs need one)"
                                 : "output folder " + quoted_name (o) + " does not exist";
              return {};
            }
        }
      else if (!into_folder)
        {
          const fs::path parent = fs::path (o).parent_path ();
          if (!parent.empty () && !is_folder (parent.string ()))
            {
              *usage_error = "output folder " + quoted_name (parent.string ()) + " does not exist";
              return {};
            }
          if (!format_for_path (o))
            {
              *usage_error = quoted_name (o) + " is not a format prisel-cli writes; name it .png, .jpg or .tif";
              return {};
            }
        }
      // In a folder each result keeps its input's file name, so a/x.png and b/x.png both become
      // x.png there; the loop below refuses the second.
      for (auto &j : jobs)
        j.output = into_folder ? (fs::path (o) / fs::path (j.input).filename ()).string () : o;
    }

  // Nothing is written over an input unless asked, nor twice to one file.
  std::set<FileId> inputs;
  // Inputs that cannot be examined have no id and are left out.
  for (const auto &in : opts.inputs)
    if (auto id = file_id (in))
      inputs.insert (*id);
  std::map<std::string, std::string> claimed; // output key -> input
  // The first test that applies gives the reason. The symbolic link test uses lstat because
  // file_id has already looked through the link.
  for (auto &j : jobs)
    {
      const auto out_id = file_id (j.output);
      const std::optional<Format> format = format_for_path (j.output);
      const std::string key = output_key (j.output);
      if (!opts.in_place && out_id && inputs.count (*out_id))
        j.refused = "its output " + quoted_name (j.output)
                    + " is an input file; use --in-place to replace inputs";
      else if (auto it = claimed.find (key); it != claimed.end ())
        j.refused = opts.in_place ? "is the same file as " + quoted_name (it->second)
                                  : "its output " + quoted_name (j.output) + " is also the output of "
                                        + quoted_name (it->second);
      else if (struct stat st; !opts.in_place && lstat (j.output.c_str (), &st) == 0 && S_ISLNK (st.st_mode))
        j.refused = "its output " + quoted_name (j.output)
                    + " is a symbolic link, which is not written through; name the file it points to";
      else if (!format)
        j.refused = "its output " + quoted_name (j.output)
                    + " is not a format prisel-cli writes; name it .png, .jpg or .tif";
      else if (const auto links = hard_links (j.output); links > 1 && !opts.break_links)
        j.refused = (opts.in_place ? std::string ("has ") : "its output " + quoted_name (j.output) + " has ")
                    + std::to_string (links)
                    + " hard links, which replacing it would part (--break-links goes ahead)";
      else
        {
          // Only an accepted job claims its output, so a refused one does not block a later job.
          claimed.emplace (key, j.input);
          j.format = format;
        }
    }
  return jobs;
}

// ---------------------------------------------------------- MemoryBudget

std::uint64_t
MemoryBudget::for_this_process ()
{
  const long pages = sysconf (_SC_PHYS_PAGES), page = sysconf (_SC_PAGE_SIZE);
  // 8 GiB is assumed when the system does not tell its memory.
  std::uint64_t most = pages > 0 && page > 0 ? std::uint64_t (pages) * std::uint64_t (page) : std::uint64_t (8) << 30;
  rlimit lim;
  // Limits only ever lower the figure.
  for (int which : { RLIMIT_AS, RLIMIT_DATA })
    if (getrlimit (which, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY)
      most = std::min<std::uint64_t> (most, lim.rlim_cur);
  if (std::FILE *f = std::fopen ("/sys/fs/cgroup/memory.max", "re"))
    {
      unsigned long long v = 0;
      // Without a limit the file holds the word "max", which does not scan as a number and changes
      // nothing.
      if (std::fscanf (f, "%llu", &v) == 1 && v > 0)
        most = std::min<std::uint64_t> (most, v);
      std::fclose (f);
    }
  // 16 GiB of memory under a 4 GiB cgroup limit gives a budget of 2 GiB.
  return most / 2;
}

void
MemoryBudget::take (std::uint64_t bytes)
{
  std::unique_lock<std::mutex> lock (m_);
  // With a total of 100 and 60 held, a request for 50 waits until at most 50 is held. A request
  // above the total would never fit, so it is let in once nothing is held.
  cv_.wait (lock, [&] { return held_ == 0 || held_ + bytes <= total_; });
  held_ += bytes;
}

void
MemoryBudget::give (std::uint64_t bytes)
{
  // A ticket that never took a share gives 0 back when destroyed.
  if (!bytes)
    return;
  {
    std::lock_guard<std::mutex> lock (m_);
    held_ -= bytes;
  }
  // Waiters ask for different amounts, so all are woken: a single one might not fit while another
  // would.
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
  // A share never shrinks; asking for less keeps what is held.
  if (bytes <= held_)
    return;
  // Given back before waiting, as two files that each kept a share while waiting for more could
  // block each other for good. Going from 30 to 50 thus waits for the whole 50, and others may
  // take the 30 meanwhile.
  budget_.give (held_);
  // Zeroed before take (), so that the destructor would not give the old share back twice if take
  // () threw.
  held_ = 0;
  budget_.take (bytes);
  held_ = bytes;
}

} // namespace prisel::cli
