// SPDX-License-Identifier: GPL-3.0-or-later
// Replacing files safely.  Every output is written to a hidden temporary
// file beside it, flushed to the disk and renamed into place when complete,
// the folder flushed after, so that the name holds the old file or the
// whole new one whatever happens; the new file takes the attributes of the
// one it replaces.  SIGINT, SIGTERM and SIGHUP remove the temporaries being
// written; a later run removes those that SIGKILL or a power cut left.
#ifndef PRISEL_CLI_REPLACE_H
#define PRISEL_CLI_REPLACE_H

#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/types.h>

namespace prisel::cli {

// A temporary file beside an output, removed unless committed.  slot: the
// calling worker's cleanup slot (install_cleanup), or -1.
class TempFile
{
public:
  explicit TempFile (int slot) : slot_ (slot) {}
  TempFile (const TempFile &) = delete;
  TempFile &operator= (const TempFile &) = delete;
  ~TempFile ();

  const std::string &path () const { return path_; }
  int fd () const { return fd_; } // open for reading and writing until closed
  // Closes the file; false with `why` when closing tells of a failed write.
  bool close_file (std::string *why);

  // Creates a new file ".NAME.prisel-XXXXXX.EXT" in the folder of `final`
  // (same extension, so the format follows it), never replacing one; NAME
  // is cut short when the whole would be longer than a name may be.
  // mode: as open's.
  bool create (const std::string &final, mode_t mode, std::string *why);

  // Puts the finished file in place of `final`: flushed to the disk first,
  // the folder after, so that the name holds the old file or the whole new
  // one whatever happens.
  // A folder that cannot be flushed (once the file is in place) is a
  // warning; a file system that cannot flush folders at all is not.
  bool commit (const std::string &final, std::string *why, std::vector<std::string> *warnings);

private:
  static bool sync_path (const std::string &p, bool folder);
  bool rename_into_place (const std::string &final, std::string *why);
  void take_slot ();
  void release_slot ();

  int slot_;
  int fd_ = -1;
  std::string path_;
  bool committed_ = false;
  bool registered_ = false;
};

// Gives the new file at `path` what the file `old_path` it replaces has
// (`old`: its lstat): owner and group where permitted, the extended
// attributes (ACLs included), and last the mode with its special bits (a
// change of owner clears them, an ACL sets the group bits).  What cannot be
// kept is told in `warnings`; false with `why` when the file cannot be
// changed at all.
bool keep_attributes (const std::string &path, const std::string &old_path, const struct stat &old,
                      std::vector<std::string> *warnings, std::string *why);

// The hard links of an existing regular file, else 0: a file of more than
// one is not replaced unless asked, since that would part it from its
// other names.
nlink_t hard_links (const std::string &path);

// Removes the temporary files that an earlier run, ended by SIGKILL or a
// power cut, left in `folder`: named as TempFile names them, regular
// files with one link, owned by this user, unchanged for an hour.
constexpr long STALE_AFTER_SECONDS = 3600;
void remove_stale_temporaries (const std::string &folder);

// Makes SIGINT, SIGTERM and SIGHUP remove the temporary files that `slots`
// workers are writing before the process ends.  Call once, before the
// workers start; worker i gives its TempFile slot i.
void install_cleanup (int slots);

} // namespace prisel::cli

#endif
