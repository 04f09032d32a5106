// SPDX-License-Identifier: GPL-3.0-or-later
// Command line of prisel-cli, parsed into one record.
#ifndef PRISEL_CLI_OPTIONS_H
#define PRISEL_CLI_OPTIONS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_depth.h"
#include "prisel/correction.h"

namespace prisel::cli {

// What is done with each decoded image.  A new mode (for instance one that
// measures the amounts first) is a new value here, its options in the table
// of cli_options.cpp and its case in process_file (cli_process.cpp).
enum class Action
{
  correct,  // correct with the given amounts and write the result
  estimate, // measure the amounts and print them
  auto_correct, // measure the amounts, then correct with them
};

// True when the action writes image files (and so needs -o or --in-place).
bool action_writes_images (Action action);

// A rectangle like a selection: columns x .. x + w - 1, rows y .. y + h - 1.
struct Region
{
  int x = 0, y = 0, w = 0, h = 0;
};

// The decoded-pixel limit: above the largest camera files (pixel-shift
// composites of about 400 megapixels), far below what a forged header can
// claim (JPEG 65535 x 65535, TIFF and PNG much more).
constexpr std::uint64_t DEFAULT_MAX_PIXELS = 500000000;
// -j above this is refused: nothing is gained by more threads, and each
// costs a stack.
constexpr int MAX_JOBS = 1024;

struct Options
{
  Action action = Action::correct;
  // The amounts and the interpolation, as the plug-in's arguments.
  Correction correction = { {}, {}, PRISEL_INTERP_LINEAR };
  std::optional<Region> region;
  // Set: the preview pass (final cleared) with this boost.
  std::optional<double> preview_saturation;
  std::string output; // -o; empty when not given
  bool in_place = false;
  bool break_links = false; // replace a file with other hard links, parting it from them
  int jobs = 0; // 0 until parsed: the number of cores
  // Images of more pixels than this are refused before they are decoded.
  std::uint64_t max_pixels = DEFAULT_MAX_PIXELS;
  int quality = 0; // --quality of JPEG output, 1 to 100; 0: not given
  std::optional<Depth> depth; // --depth of the output; unset: the input's
  bool quiet = false;
  bool json = false;          // --estimate: one JSON object a line
  bool auto_anyway = false;   // --auto-anyway: also correct with unreliable estimates
  bool amounts_given = false; // any of the six amount options
  // --as-displayed: the amounts, the region and the estimates in the
  // orientation the image is displayed in; else in its stored order.
  bool as_displayed = false;
  std::vector<std::string> inputs;
};

enum class ParseStatus
{
  run,
  help,
  version,
  usage_error,
};

struct ParseResult
{
  ParseStatus status = ParseStatus::run;
  std::string error; // one line, without the program name, for usage_error
  Options options;
};

ParseResult parse_options (int argc, const char *const argv[]);


std::string usage_text ();
std::string version_text ();

// Exit statuses.
constexpr int EXIT_ALL_DONE = 0;
constexpr int EXIT_SOME_FAILED = 1;
constexpr int EXIT_USAGE = 2;

} // namespace prisel::cli

#endif
