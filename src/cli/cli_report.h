// SPDX-License-Identifier: GPL-3.0-or-later
// The report of a batch: messages on stderr, one line each, the progress
// line, and the result lines on stdout in the order of the inputs.
#ifndef PRISEL_CLI_REPORT_H
#define PRISEL_CLI_REPORT_H

#include <cstddef>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace prisel::cli {

// Messages on stderr, one line each, and the progress line ("3 of 12 files
// done") when it is wanted.  Safe to call from the workers.
class Reporter
{
public:
  Reporter (std::FILE *err, std::FILE *out, bool progress, int total);
  // "prisel-cli: SUBJECT: WHY", the subject's names as shown_name gives
  // them; WHY is made printable.
  void error (const std::string &subject, const std::string &why);
  // "prisel-cli: SUBJECT: warning: WHAT"
  void warning (const std::string &subject, const std::string &what);
  // A result line on stdout (for modes that print per image).
  void print (const std::string &line);
  // The result line of the job at `order`, printed once every job before it
  // is settled, so that lines come in the order of the inputs.
  void result (std::size_t order, const std::string &line);
  void settle (std::size_t order);
  void file_done ();
  void finish ();

private:
  void draw_locked ();
  void clear_locked ();

  std::mutex m_;
  std::map<std::size_t, std::optional<std::string>> pending_; // settled or with a line
  std::set<std::size_t> settled_;
  std::size_t next_ = 0; // first order not yet printed
  std::FILE *err_, *out_;
  bool progress_;
  int total_, done_ = 0;
};

} // namespace prisel::cli

#endif
