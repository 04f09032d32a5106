// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_replace.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>

#include <fcntl.h>
#include <stdio.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "cli_format.h"

namespace fs = std::filesystem;

namespace prisel::cli {

namespace {

// One slot per worker: the temporary file it is writing, for the signal
// handler.  The path is written before `live` is set and is not changed
// while it is set.
struct CleanupSlot
{
  std::atomic<bool> live{ false };
  char path[4096];
};

// Null until install_cleanup has run. The handler and take_slot test for that, so a TempFile also
// works without any slots.
std::atomic<CleanupSlot *> cleanup_slots{ nullptr };
std::atomic<int> cleanup_count{ 0 };

// Only atomic loads, unlink, signal and raise are used here: the signal may interrupt a thread
// that is allocating or holds a lock, so nothing in the handler may do either.
extern "C" void
remove_temporaries_and_die (int sig)
{
  CleanupSlot *slots = cleanup_slots.load ();
  const int n = cleanup_count.load ();
  for (int i = 0; slots && i < n; i++)
    if (slots[i].live.load ())
      unlink (slots[i].path);
  // With the default action back, the raised signal stays blocked until this handler returns and
  // then ends the process, so the parent sees a death by that signal.
  std::signal (sig, SIG_DFL);
  std::raise (sig);
}

// The names of a file's extended attributes (POSIX ACLs are among them).
std::vector<std::string>
xattr_names (const std::string &path, int fd)
{
  std::vector<char> buf (1024);
  for (;;)
    {
      const ssize_t n = fd >= 0 ? flistxattr (fd, buf.data (), buf.size ()) : listxattr (path.c_str (), buf.data (), buf.size ());
      if (n >= 0)
        {
          std::vector<std::string> names;
          // The list is names each ended by a NUL: for "user.a" and "user.b" n is 14, and `at`
          // goes 0, 7, 14.
          for (ssize_t at = 0; at < n; at += static_cast<ssize_t> (std::strlen (buf.data () + at)) + 1)
            names.emplace_back (buf.data () + at);
          return names;
        }
      // ERANGE means the buffer was too small. From 1024 bytes it grows fourfold to 2^24, which
      // still passes this test, so the last try has 2^26 bytes. Other errors give an empty list,
      // which the caller cannot tell from a file without attributes.
      if (errno != ERANGE || buf.size () > (std::size_t (1) << 24))
        return {};
      buf.resize (buf.size () * 4);
    }
}

// An extended attribute's value, or nothing when it cannot be read.
std::optional<std::vector<char>>
xattr_value (const std::string &path, int fd, const std::string &name)
{
  std::vector<char> buf (256);
  for (;;)
    {
      const ssize_t n = fd >= 0 ? fgetxattr (fd, name.c_str (), buf.data (), buf.size ())
                                : getxattr (path.c_str (), name.c_str (), buf.data (), buf.size ());
      if (n >= 0)
        {
          // An attribute with an empty value comes back as an empty vector, not as nullopt, so it
          // still counts as readable.
          buf.resize (static_cast<std::size_t> (n));
          return buf;
        }
      if (errno != ERANGE || buf.size () > (std::size_t (1) << 24))
        return std::nullopt;
      buf.resize (buf.size () * 4);
    }
}

} // namespace

// The slot is given up last, so that a signal arriving before the unlink still finds the path.
// After a commit the path is left alone, since the file has moved to its final name.
TempFile::~TempFile ()
{
  if (fd_ >= 0)
    close (fd_);
  if (!path_.empty () && !committed_)
    unlink (path_.c_str ());
  release_slot ();
}

bool
TempFile::close_file (std::string *why)
{
  const int fd = fd_;
  // Cleared before the close, even one that fails: the destructor would otherwise close the same
  // number again, and another thread may have been given it by then.
  fd_ = -1;
  if (close (fd) != 0)
    {
      *why = "cannot write: " + std::string (std::strerror (errno));
      return false;
    }
  return true;
}

bool
TempFile::create (const std::string &final, mode_t mode, std::string *why)
{
  const fs::path p (final);
  const fs::path dir = p.parent_path ();
  std::string stem = p.stem ().string ();
  const std::string ext = p.extension ().string ();
  constexpr std::size_t NAME_MAX_BYTES = 255, ADDED = 1 + 8 + 6; // ".", ".prisel-", XXXXXX
  // A stem of 250 bytes with ".tiff" would make 250 + 15 + 5 = 270, so it is cut to 255 - 15 - 5 =
  // 235.
  if (stem.size () + ADDED + ext.size () > NAME_MAX_BYTES)
    stem.resize (NAME_MAX_BYTES - ADDED - std::min<std::size_t> (ext.size (), 16));
  static const char alnum[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  thread_local std::mt19937 rng (std::random_device{}());
  for (int attempt = 0; attempt < 100; attempt++)
    {
      std::string name = "." + stem + ".prisel-";
      for (int i = 0; i < 6; i++)
        name += alnum[rng () % (sizeof alnum - 1)];
      name += ext.substr (0, 16);
      const std::string candidate = (dir / name).string ();
      // O_EXCL makes the check and the creation one step: a name already taken, even by a symbolic
      // link, gives EEXIST and another random name is tried, up to 100 times.
      const int fd = open (candidate.c_str (), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd < 0)
        {
          if (errno == EEXIST)
            continue;
          *why = "cannot create a file in its folder: " + std::string (std::strerror (errno));
          return false;
        }
      fd_ = fd;
      path_ = candidate;
      // Needs path_ set, since it copies the path into the slot.
      take_slot ();
      return true;
    }
  *why = "cannot find a free temporary name in its folder";
  return false;
}

bool
TempFile::commit (const std::string &final, std::string *why, std::vector<std::string> *warnings)
{
  // The data must reach the disk before the rename; in the other order a power cut could leave the
  // final name on an incomplete file. On failure committed_ stays false and the destructor removes
  // the temporary.
  if (!sync_path (path_, false))
    {
      *why = "cannot write: " + std::string (std::strerror (errno));
      return false;
    }
  if (!rename_into_place (final, why))
    return false;
  const fs::path dir = fs::path (final).parent_path ();
  // The file is in place by now, so a failure here cannot make the commit fail. EINVAL and ENOTSUP
  // are taken as a file system that cannot flush folders.
  if (!sync_path (dir.empty () ? "." : dir.string (), true) && errno != EINVAL && errno != ENOTSUP
      && warnings)
    warnings->push_back ("its folder cannot be flushed to the disk: " + std::string (std::strerror (errno)));
  return true;
}

bool
TempFile::sync_path (const std::string &p, bool folder)
{
  // A fresh descriptor will do, because fsync flushes the file and not just what was written
  // through one descriptor. This also works after close_file.
  const int fd = open (p.c_str (), O_RDONLY | O_CLOEXEC | (folder ? O_DIRECTORY : O_NOFOLLOW));
  if (fd < 0)
    return false;
  const bool ok = fsync (fd) == 0;
  // Kept because close may change errno, which commit reads for its message.
  const int err = errno;
  close (fd);
  errno = err;
  return ok;
}

bool
TempFile::rename_into_place (const std::string &final, std::string *why)
{
  // Over an existing file: swapped with it, and the old one removed under
  // the temporary name.  A plain rename over a file makes ext4 start
  // writing the new file out there and then, tens of milliseconds for a
  // large image.  Either way the name holds the old file or the new.
  struct stat st;
  // Only a regular file is swapped. A folder could be exchanged too, but the unlink after it could
  // not remove it; a symbolic link is left to the plain rename, which replaces the link itself.
  if (lstat (final.c_str (), &st) == 0 && S_ISREG (st.st_mode)
      && renameat2 (AT_FDCWD, path_.c_str (), AT_FDCWD, final.c_str (), RENAME_EXCHANGE) == 0)
    {
      // path_ names the old file now. The slot is still live, so a signal at this point removes
      // that old file, not the new one.
      unlink (path_.c_str ());
      committed_ = true;
      release_slot ();
      return true;
    }
  // Reached when `final` is new or not a regular file, or when the exchange fails, as on file
  // systems without it.
  if (rename (path_.c_str (), final.c_str ()) != 0)
    {
      *why = "cannot rename the finished file into place: " + std::string (std::strerror (errno));
      return false;
    }
  committed_ = true;
  release_slot ();
  return true;
}

void
TempFile::take_slot ()
{
  CleanupSlot *slots = cleanup_slots.load ();
  // Without a usable slot, or with a path too long for it, the file simply goes unregistered: a
  // signal then leaves it behind, while the destructor still removes it.
  if (!slots || slot_ < 0 || slot_ >= cleanup_count.load ()
      || path_.size () >= sizeof slots[slot_].path)
    return;
  std::memcpy (slots[slot_].path, path_.c_str (), path_.size () + 1);
  // Set after the copy, so that the handler never sees a live slot with half a path.
  slots[slot_].live.store (true);
  registered_ = true;
}

void
TempFile::release_slot ()
{
  if (registered_)
    cleanup_slots.load ()[slot_].live.store (false);
  registered_ = false;
}

bool
keep_attributes (const std::string &path, const std::string &old_path, const struct stat &old,
                 std::vector<std::string> *warnings, std::string *why)
{
  auto warn = [warnings] (std::string w) {
    if (warnings)
      warnings->push_back (std::move (w));
  };
  // All changes go through this one descriptor, so they reach the same file even if the name
  // changes meanwhile. Reading access is enough for them.
  const int fd = open (path.c_str (), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  struct stat now;
  if (fd < 0 || fstat (fd, &now) != 0)
    {
      *why = "cannot set the file's permissions: " + std::string (std::strerror (errno));
      if (fd >= 0)
        close (fd);
      return false;
    }
  if (now.st_uid != old.st_uid || now.st_gid != old.st_gid)
    {
      if (fchown (fd, old.st_uid, old.st_gid) != 0)
        {
          const int err = errno;
          // The group alone, if the owner cannot be kept; fstat tells.
          if (now.st_gid != old.st_gid && fchown (fd, static_cast<uid_t> (-1), old.st_gid) != 0)
            {
            }
          // Read again to see what took effect. If uid 1001 replaces a file of uid 1000, gid 50,
          // the first fchown may fail and the second still set the group; the warning then names
          // the owner, with the first call's error.
          fstat (fd, &now);
          if (now.st_uid != old.st_uid || now.st_gid != old.st_gid)
            warn (std::string (now.st_uid != old.st_uid ? "its owner" : "its group") + " (uid "
                  + std::to_string (old.st_uid) + ", gid " + std::to_string (old.st_gid)
                  + ") cannot be kept: " + std::strerror (err));
        }
    }
  const std::vector<std::string> old_names = xattr_names (old_path, -1);
  // Names in other namespaces, such as "security.", are left as the system set them.
  for (const std::string &name : xattr_names (path, fd))
    if (std::find (old_names.begin (), old_names.end (), name) == old_names.end ()
        && (name.rfind ("user.", 0) == 0 || name.rfind ("system.posix_acl_", 0) == 0))
      (void) fremovexattr (fd, name.c_str ()); // inherited from the folder, say
  for (const std::string &name : old_names)
    {
      const auto value = xattr_value (old_path, -1, name);
      // An equal value is not written again, which spares a warning where setting it would be
      // refused although nothing needs to change.
      if (!value || xattr_value (path, fd, name) == value)
        continue;
      if (fsetxattr (fd, name.c_str (), value->data (), value->size (), 0) != 0)
        warn ("its extended attribute '" + name + "' cannot be kept: " + std::strerror (errno));
    }
  const mode_t mode = old.st_mode & 07777;
  if (fchmod (fd, mode) != 0)
    {
      *why = "cannot set the file's permissions: " + std::string (std::strerror (errno));
      close (fd);
      return false;
    }
  // fchmod can succeed and yet drop a bit, as Linux does with set-group-ID when the caller is not
  // in the file's group: 2755 asked, 0755 found.
  if (fstat (fd, &now) == 0 && (now.st_mode & 07777) != mode)
    {
      char text[64];
      std::snprintf (text, sizeof text, "its mode %04o cannot be kept (it is %04o)", unsigned (mode),
                     unsigned (now.st_mode & 07777));
      warn (text);
    }
  close (fd);
  return true;
}

nlink_t
hard_links (const std::string &path)
{
  struct stat st;
  // lstat, so a symbolic link gives 0 and not the link count of its target.
  return lstat (path.c_str (), &st) == 0 && S_ISREG (st.st_mode) ? st.st_nlink : 0;
}

void
remove_stale_temporaries (const std::string &folder)
{
  const uid_t me = geteuid ();
  const std::time_t now = std::time (nullptr);
  std::error_code ec;
  // A folder that cannot be read ends the loop quietly; this is housekeeping and reports nothing.
  for (fs::directory_iterator it (folder.empty () ? "." : folder, ec), end; !ec && it != end; it.increment (ec))
    {
      const std::string name = it->path ().filename ().string ();
      // ".NAME.prisel-XXXXXX.EXT", as TempFile names them.
      const std::size_t mark = name.rfind (".prisel-");
      if (name.size () < 2 || name[0] != '.' || mark == std::string::npos || mark == 0
          || name.size () < mark + 8 + 6)
        continue;
      // In ".a.prisel-Ab3dE9.png" mark is 2, the id is the six characters from 10 and the
      // extension starts at 16. It must be one that format_for_path knows.
      const std::string id = name.substr (mark + 8, 6), ext = name.substr (mark + 14);
      if (!std::all_of (id.begin (), id.end (), [] (char c) { return std::isalnum (static_cast<unsigned char> (c)); })
          || ext.empty () || ext[0] != '.' || !format_for_path ("x" + ext))
        continue;
      struct stat st;
      const std::string p = it->path ().string ();
      // The age protects the temporaries of a run still going on: one written to 3599 seconds ago
      // stays.
      if (lstat (p.c_str (), &st) == 0 && S_ISREG (st.st_mode) && st.st_uid == me && st.st_nlink == 1
          && now - st.st_mtime >= STALE_AFTER_SECONDS)
        unlink (p.c_str ());
    }
}

void
install_cleanup (int slots)
{
  // A second call changes nothing, so the first number of slots holds.
  if (cleanup_slots.load ())
    return;
  // Stored before the pointer: whoever sees the slots also sees their count.
  cleanup_count.store (slots);
  cleanup_slots.store (new CleanupSlot[slots]); // lives as long as the process
  struct sigaction sa;
  std::memset (&sa, 0, sizeof sa);
  sa.sa_handler = remove_temporaries_and_die;
  sigemptyset (&sa.sa_mask);
  for (int sig : { SIGINT, SIGTERM, SIGHUP })
    sigaction (sig, &sa, nullptr);
}

} // namespace prisel::cli
