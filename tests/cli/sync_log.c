// SPDX-License-Identifier: GPL-3.0-or-later
/* Loaded into prisel-cli by the tests (LD_PRELOAD): logs every fsync,
   fdatasync and rename, in order, one line each, to the file named by
   PRISEL_SYNC_LOG: "fsync PATH" (the file the descriptor is open on) and
   "rename FROM TO" (or "exchange FROM TO"). */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static void
log_line (const char *what, const char *a, const char *b)
{
  const char *log = getenv ("PRISEL_SYNC_LOG");
  if (!log)
    return;
  char line[3 * PATH_MAX];
  const int n = snprintf (line, sizeof line, "%s %s%s%s\n", what, a, b ? " " : "", b ? b : "");
  const int fd = open (log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0)
    return;
  if (n > 0)
    (void) !write (fd, line, (size_t) n < sizeof line ? (size_t) n : sizeof line - 1);
  close (fd);
}

static void
log_fd (const char *what, int fd)
{
  char link[64], target[PATH_MAX];
  snprintf (link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = readlink (link, target, sizeof target - 1);
  target[n > 0 ? n : 0] = '\0';
  log_line (what, target, NULL);
}

/* A path made absolute against the current folder. */
static const char *
absolute (const char *p, char *buf)
{
  if (p[0] == '/')
    return p;
  char cwd[PATH_MAX];
  if (!getcwd (cwd, sizeof cwd))
    return p;
  snprintf (buf, 2 * PATH_MAX, "%s/%s", cwd, p);
  return buf;
}

int
fsync (int fd)
{
  static int (*real) (int);
  if (!real)
    real = (int (*) (int)) dlsym (RTLD_NEXT, "fsync");
  log_fd ("fsync", fd);
  return real (fd);
}

int
fdatasync (int fd)
{
  static int (*real) (int);
  if (!real)
    real = (int (*) (int)) dlsym (RTLD_NEXT, "fdatasync");
  log_fd ("fsync", fd);
  return real (fd);
}

int
rename (const char *from, const char *to)
{
  static int (*real) (const char *, const char *);
  if (!real)
    real = (int (*) (const char *, const char *)) dlsym (RTLD_NEXT, "rename");
  char a[2 * PATH_MAX], b[2 * PATH_MAX];
  log_line ("rename", absolute (from, a), absolute (to, b));
  return real (from, to);
}

int
renameat2 (int from_dir, const char *from, int to_dir, const char *to, unsigned int flags)
{
  static int (*real) (int, const char *, int, const char *, unsigned int);
  if (!real)
    real = (int (*) (int, const char *, int, const char *, unsigned int)) dlsym (RTLD_NEXT, "renameat2");
  char a[2 * PATH_MAX], b[2 * PATH_MAX];
  const int r = real (from_dir, from, to_dir, to, flags);
  if (r == 0)
    log_line ((flags & RENAME_EXCHANGE) ? "exchange" : "rename", absolute (from, a), absolute (to, b));
  return r;
}
