// SPDX-License-Identifier: GPL-3.0-or-later
// Command-line parsing: what each option sets, and the usage errors.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "cli_options.h"

using namespace prisel::cli;

namespace {

// Feeds in-memory command lines to parse_options and checks the ParseResult that comes back. The
// parse helper puts a program name in front, so a test lists just what a user would type after it.
// Tests of accepted lines assert ParseStatus::run before they look at the options, with the
// parser's error as the failure message. Refused lines are rows of one table, run by a
// parameterized test that compares the whole error text.
ParseResult
parse (std::vector<std::string> args)
{
  args.insert (args.begin (), "prisel-cli");
  std::vector<const char *> argv;
  // The pointers are taken after the insert, which shifts the strings and may reallocate them. The
  // loop variable must stay a reference, as c_str () of a copy would dangle. The strings end with
  // this function, so a result may not keep pointers into argv.
  for (const auto &a : args)
    argv.push_back (a.c_str ());
  return parse_options (static_cast<int> (argv.size ()), argv.data ());
}

TEST (Options, AmountsAndModesMeanThePluginArguments)
{
  // Values come both as the next argument and after an equals sign. "-3e-1" and "-0" start with a
  // dash and still count as the value of the option before them.
  const ParseResult r = parse ({ "--blue", "1.5", "--red=-2", "--x-blue", "+0.25", "--x-red",
                                 "-3e-1", "--y-blue", "4", "--y-red", "-0", "--interpolation",
                                 "cubic", "-o", "out.tif", "a.tif" });
  ASSERT_EQ (r.status, ParseStatus::run) << r.error;
  const prisel::Correction &p = r.options.correction;
  EXPECT_EQ (p.blue.lateral, 1.5);
  EXPECT_EQ (p.red.lateral, -2.0);
  EXPECT_EQ (p.blue.x, 0.25);
  // The comparison is exact. Unlike 1.5 or 0.25, -0.3 has no exact binary form, so this holds only
  // if "-3e-1" is rounded to the same double as the literal.
  EXPECT_EQ (p.red.x, -0.3);
  EXPECT_EQ (p.blue.y, 4.0);
  // Negative zero equals 0.0, so this passes whichever sign of zero the parser yields.
  EXPECT_EQ (p.red.y, 0.0);
  EXPECT_EQ (p.interpolation, PRISEL_INTERP_CUBIC);
  EXPECT_FALSE (r.options.preview_saturation.has_value ());
  EXPECT_FALSE (r.options.region.has_value ());
  EXPECT_EQ (r.options.output, "out.tif");
  EXPECT_EQ (r.options.inputs, std::vector<std::string>{ "a.tif" });
  // No -j was given, and the test leaves the default open apart from its lower bound.
  EXPECT_GE (r.options.jobs, 1);
}

TEST (Options, DefaultsAreThePluginDefaults)
{
  // --in-place is there because an input with no output is itself a usage error, as the table
  // below shows.
  const ParseResult r = parse ({ "--in-place", "a.png" });
  ASSERT_EQ (r.status, ParseStatus::run) << r.error;
  const prisel::Correction &p = r.options.correction;
  EXPECT_EQ (p.interpolation, PRISEL_INTERP_LINEAR);
  for (double v : { p.blue.lateral, p.red.lateral, p.blue.x, p.red.x, p.blue.y, p.red.y })
    EXPECT_EQ (v, 0.0);
  EXPECT_TRUE (r.options.in_place);
}

TEST (Options, InterpolationByNameOrNumber)
{
  // The modes are plain numbers, not the PRISEL_INTERP_ constants, so this also pins the value
  // behind each name.
  const struct
  {
    const char *arg;
    int mode;
  } cases[] = { { "none", 0 }, { "0", 0 }, { "linear", 1 }, { "1", 1 }, { "cubic", 2 }, { "2", 2 } };
  for (const auto &c : cases)
    {
      const ParseResult r = parse ({ "--interpolation", c.arg, "--in-place", "a.png" });
      ASSERT_EQ (r.status, ParseStatus::run) << c.arg << ": " << r.error;
      EXPECT_EQ (r.options.correction.interpolation, c.mode) << c.arg;
    }
}

TEST (Options, RegionPreviewJobsQuietAndShortForms)
{
  // "-qj3" bundles two short options: q takes no value, so j follows it and takes the 3. "-oout"
  // has its value attached. -100 is the lowest saturation accepted.
  const ParseResult r = parse ({ "--region", "10,20,30,40", "--preview-saturation", "-100", "-qj3",
                                 "-oout", "a.png", "b.png" });
  ASSERT_EQ (r.status, ParseStatus::run) << r.error;
  // Asserted, not expected, because the lines below dereference the optional.
  ASSERT_TRUE (r.options.region.has_value ());
  EXPECT_EQ (r.options.region->x, 10);
  EXPECT_EQ (r.options.region->y, 20);
  EXPECT_EQ (r.options.region->w, 30);
  EXPECT_EQ (r.options.region->h, 40);
  ASSERT_TRUE (r.options.preview_saturation.has_value ());
  EXPECT_EQ (*r.options.preview_saturation, -100.0);
  EXPECT_EQ (r.options.jobs, 3);
  EXPECT_EQ (r.options.max_pixels, DEFAULT_MAX_PIXELS);
  // 0 is refused as a --quality argument, so here it can only stand for an option not given.
  EXPECT_EQ (r.options.quality, 0);
  EXPECT_TRUE (r.options.quiet);
  EXPECT_EQ (r.options.output, "out");
  EXPECT_EQ (r.options.inputs.size (), 2u);
}

TEST (Options, LimitsAndQuality)
{
  // 1024 is the largest job count accepted; the table of errors has 1025 refused.
  const ParseResult r = parse ({ "--max-pixels", "1000000000", "--quality", "85", "-j", "1024", "--in-place", "a.png" });
  ASSERT_EQ (r.status, ParseStatus::run) << r.error;
  EXPECT_EQ (r.options.max_pixels, 1000000000u);
  EXPECT_EQ (r.options.quality, 85);
  EXPECT_EQ (r.options.jobs, 1024);
}

TEST (Options, DoubleDashEndsOptionsAndNegativeValuesAreValues)
{
  // Before "--" the "-1" is the value of --blue; after it, even "--x.png" is an input name.
  const ParseResult r = parse ({ "--blue", "-1", "-j", "2", "-o", "o", "--", "-odd.png", "--x.png" });
  ASSERT_EQ (r.status, ParseStatus::run) << r.error;
  EXPECT_EQ (r.options.correction.blue.lateral, -1.0);
  // The outer parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ (r.options.inputs, (std::vector<std::string>{ "-odd.png", "--x.png" }));
}

TEST (Options, HelpAndVersionWinOverMissingInputs)
{
  EXPECT_EQ (parse ({ "--help" }).status, ParseStatus::help);
  EXPECT_EQ (parse ({ "-h" }).status, ParseStatus::help);
  EXPECT_EQ (parse ({ "--version" }).status, ParseStatus::version);
  EXPECT_NE (version_text ().find ("prisel-cli "), std::string::npos);
}

struct UsageCase
{
  std::vector<std::string> args;
  // Compared in full, so a change of wording in the parser has to be repeated in the table.
  const char *error;
};

// The command line of the case, as the test's name shows it.
void
PrintTo (const UsageCase &c, std::ostream *os)
{
  // Empty before the first argument, a space after it. An empty argument prints as '', so one row
  // reads: --y-red '' --in-place a.png.
  const char *sep = "";
  for (const auto &a : c.args)
    {
      *os << sep << (a.empty () ? "''" : a);
      sep = " ";
    }
}

class UsageErrors : public ::testing::TestWithParam<UsageCase>
{
};

TEST_P (UsageErrors, OneLineNamingTheOption)
{
  const UsageCase &c = GetParam ();
  std::vector<std::string> args = c.args;
  const ParseResult r = parse (args);
  EXPECT_EQ (r.status, ParseStatus::usage_error);
  EXPECT_EQ (r.error, c.error);
}

// Rows about a bad value also give --in-place and an input, so that the value is the only thing
// wrong. The message repeats the option as it was typed: "-j" in one row, "--jobs" in another. A
// job count of twenty digits gets the message for a malformed number, not the one for more than
// 1024 threads.
INSTANTIATE_TEST_SUITE_P (
    Table, UsageErrors,
    ::testing::Values (
        UsageCase{ { "--frobnicate", "a.png" }, "unknown option '--frobnicate'" },
        UsageCase{ { "-x", "a.png" }, "unknown option '-x'" },
        UsageCase{ { "--blue", "abc", "--in-place", "a.png" }, "--blue: 'abc' is not a finite number" },
        UsageCase{ { "--red", "nan", "--in-place", "a.png" }, "--red: 'nan' is not a finite number" },
        UsageCase{ { "--x-blue=inf", "--in-place", "a.png" }, "--x-blue: 'inf' is not a finite number" },
        UsageCase{ { "--x-red", "1e999", "--in-place", "a.png" }, "--x-red: '1e999' is not a finite number" },
        UsageCase{ { "--y-blue", "1.5px", "--in-place", "a.png" }, "--y-blue: '1.5px' is not a finite number" },
        UsageCase{ { "--y-red", "", "--in-place", "a.png" }, "--y-red: '' is not a finite number" },
        UsageCase{ { "--y-red", "1,5", "--in-place", "a.png" }, "--y-red: '1,5' is not a finite number" },
        UsageCase{ { "--in-place", "a.png", "--blue" }, "option '--blue' needs a value" },
        UsageCase{ { "--quiet=1", "--in-place", "a.png" }, "option '--quiet' takes no value" },
        UsageCase{ { "--interpolation", "3", "--in-place", "a.png" },
                   "--interpolation: '3' is not none, linear, cubic, 0, 1 or 2" },
        UsageCase{ { "--region", "1,2,3", "--in-place", "a.png" }, "--region: '1,2,3' is not X,Y,W,H in whole pixels" },
        UsageCase{ { "--region", "1,2,3,4,5", "--in-place", "a.png" },
                   "--region: '1,2,3,4,5' is not X,Y,W,H in whole pixels" },
        UsageCase{ { "--region", "0,0,0,5", "--in-place", "a.png" },
                   "--region: '0,0,0,5' needs X and Y of at least 0 and W and H of at least 1" },
        UsageCase{ { "--region", "-1,0,5,5", "--in-place", "a.png" },
                   "--region: '-1,0,5,5' needs X and Y of at least 0 and W and H of at least 1" },
        UsageCase{ { "--preview-saturation", "150", "--in-place", "a.png" },
                   "--preview-saturation: '150' is outside -100 to 100" },
        UsageCase{ { "-j", "0", "--in-place", "a.png" }, "-j: '0' is not a whole number of at least 1" },
        UsageCase{ { "--jobs=two", "--in-place", "a.png" }, "--jobs: 'two' is not a whole number of at least 1" },
        UsageCase{ { "-j", "1025", "--in-place", "a.png" }, "-j: '1025' is more than 1024 threads" },
        UsageCase{ { "-j", "99999999999999999999", "--in-place", "a.png" },
                   "-j: '99999999999999999999' is not a whole number of at least 1" },
        UsageCase{ { "--max-pixels", "0", "--in-place", "a.png" },
                   "--max-pixels: '0' is not a whole number of at least 1" },
        UsageCase{ { "--max-pixels", "5e8", "--in-place", "a.png" },
                   "--max-pixels: '5e8' is not a whole number of at least 1" },
        UsageCase{ { "--quality", "0", "--in-place", "a.png" }, "--quality: '0' is not a whole number from 1 to 100" },
        UsageCase{ { "--quality", "101", "--in-place", "a.png" },
                   "--quality: '101' is not a whole number from 1 to 100" },
        UsageCase{ { "-o", "out.png" }, "no input files" },
        UsageCase{ { "a.png" }, "no output: give -o PATH or --in-place" },
        UsageCase{ { "--in-place", "-o", "x.png", "a.png" }, "--in-place and --output exclude each other" }));

} // namespace
