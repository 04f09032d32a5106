// SPDX-License-Identifier: GPL-3.0-or-later
// What prisel-cli writes as text: names and values as its messages show
// them (always one line), JSON strings, and the line --estimate prints for
// an image.
#ifndef PRISEL_CLI_OUTPUT_H
#define PRISEL_CLI_OUTPUT_H

#include <string>
#include <string_view>

namespace prisel {
struct EstimateResult;
}

namespace prisel::cli {

// A file name (or option value) as messages show it: as it is when it is
// printable UTF-8, else as $'...' with C escapes, the form a shell reads
// back, so that a message is always one line.
std::string shown_name (std::string_view s);
// The same, always in quotes: 'name' or $'...'.
std::string quoted_name (std::string_view s);
// Text with its control characters and bytes that are not UTF-8 written
// as \n, \t or \xHH.
std::string printable (std::string_view s);

// A JSON string literal of s, UTF-8 passed through.  Bytes that are not
// UTF-8 have no place in JSON: such a string (a file name, say) is given
// as the messages show it, $'...' with C escapes.
std::string json_string (const std::string &text);

// The estimate of `file` as a line: JSON, or the options that correct with
// it.
std::string estimate_line (const std::string &file, const EstimateResult &e, bool json);

} // namespace prisel::cli

#endif
