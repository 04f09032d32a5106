// SPDX-License-Identifier: GPL-3.0-or-later
#include "cli_options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <deque>
#include <functional>
#include <string_view>
#include <thread>

#include "cli_lens.h"
#include "cli_output.h"

namespace prisel::cli {

// Turns argv into one Options record and supplies the help and version texts. The parser looks an
// option up in a static table, and the entry's setter checks the text, writes into Options and
// returns an error text or "". The scan ends at the first error. Rules that join several options
// are checked after the scan, when the whole command line is known, so the order typed does not
// matter to them; the clash of --estimate with the two --auto forms is caught earlier, by their
// setters. Help and version come before those joint rules but after any error of the scan.
bool
action_writes_images (Action action)
{
  // There is no default case, so a compiler that checks enum switches can point out a new Action
  // left out here. A value outside the list falls through to true, which makes parse_options
  // demand an output for it.
  switch (action)
    {
    case Action::correct:
    case Action::auto_correct:
      return true;
    case Action::estimate:
      return false;
    }
  return true;
}

namespace {


// User text goes into the error texts through here, so control characters in an argument are
// escaped instead of reaching the terminal.
std::string
in_quotes (std::string_view s)
{
  return quoted_name (s);
}

// A whole string as a finite double, in the C locale's form ("1.5", "-2",
// "+3e-1").
bool
parse_finite (std::string_view s, double *out)
{
  // std::from_chars takes a leading '-' but no '+', so one '+' is removed first. The next test
  // refuses what is then empty ("+") or starts with another ("++1").
  if (!s.empty () && s.front () == '+')
    s.remove_prefix (1);
  if (s.empty () || s.front () == '+')
    return false;
  double v = 0;
  // The number has to reach the end of the text, so "1.5px" fails. "1e999" fails through ec as out
  // of range, and "inf" and "nan", which from_chars does parse, fail at isfinite. On failure *out
  // is left as it was.
  const auto [end, ec] = std::from_chars (s.data (), s.data () + s.size (), v);
  if (ec != std::errc () || end != s.data () + s.size () || !std::isfinite (v))
    return false;
  *out = v;
  return true;
}

bool
parse_int (std::string_view s, int *out)
{
  if (!s.empty () && s.front () == '+')
    s.remove_prefix (1);
  if (s.empty () || s.front () == '+')
    return false;
  int v = 0;
  // "1.5" stops at the point and fails the end test; "3000000000" does not fit a 32-bit int and
  // fails through ec instead of wrapping.
  const auto [end, ec] = std::from_chars (s.data (), s.data () + s.size (), v);
  if (ec != std::errc () || end != s.data () + s.size ())
    return false;
  *out = v;
  return true;
}

// A whole number of at least 0, digits only (a leading '+' allowed).
bool
parse_count (std::string_view s, std::uint64_t *out)
{
  if (!s.empty () && s.front () == '+')
    s.remove_prefix (1);
  // The sign is tested after the '+' is gone, so "-1" and "+-1" both fail.
  if (s.empty () || s.front () == '+' || s.front () == '-')
    return false;
  std::uint64_t v = 0;
  // A value past 64 bits is reported through ec, so it is refused and not cut down. Callers set
  // their own lower and upper limits.
  const auto [end, ec] = std::from_chars (s.data (), s.data () + s.size (), v);
  if (ec != std::errc () || end != s.data () + s.size ())
    return false;
  *out = v;
  return true;
}

// One option: its names, whether it takes a value, and what it sets.  The
// setter returns an error text (without the option name) or "".
struct OptionEntry
{
  const char *long_name;
  char short_name; // 0: none
  bool takes_value;
  std::function<std::string (Options &, std::string_view)> set;
};

// Builds the setter of one amount option from two member pointers: `channel` picks the
// ChannelAmounts inside Correction, `field` the double inside that. Both are captured by value, so
// the setter can outlive this call and live in the static table.
std::function<std::string (Options &, std::string_view)>
amount (ChannelAmounts Correction::*channel, double ChannelAmounts::*field)
{
  return [channel, field] (Options &o, std::string_view v) -> std::string {
    double d;
    if (!parse_finite (v, &d))
      return in_quotes (v) + " is not a finite number";
    (o.correction.*channel).*field = d;
    // Records that the option was typed, whatever its value: "--blue 0 --auto" is refused just as
    // "--blue 1 --auto" is, which a test of the amounts against 0 could not do.
    o.amounts_given = true;
    return "";
  };
}

std::string
set_interpolation (Options &o, std::string_view v)
{
  // The words and the digits are two spellings of the same modes. The match is exact, so "Linear"
  // or "01" is refused.
  static const struct
  {
    const char *name;
    int mode;
  } names[] = {
    { "none", PRISEL_INTERP_NONE },     { "0", PRISEL_INTERP_NONE },
    { "linear", PRISEL_INTERP_LINEAR }, { "1", PRISEL_INTERP_LINEAR },
    { "cubic", PRISEL_INTERP_CUBIC },   { "2", PRISEL_INTERP_CUBIC },
  };
  for (const auto &n : names)
    if (v == n.name)
      {
        o.correction.interpolation = n.mode;
        return "";
      }
  return in_quotes (v) + " is not none, linear, cubic, 0, 1 or 2";
}

std::string
set_region (Options &o, std::string_view v)
{
  int f[4];
  std::string_view rest = v;
  for (int i = 0; i < 4; i++)
    {
      const auto comma = rest.find (',');
      const bool last = i == 3;
      // Fields 0 to 2 must be followed by a comma and field 3 must not. "10,20,300,200" passes;
      // "1,2,3" fails at i = 2, where no comma is left, and "1,2,3,4,5" fails at i = 3, where one
      // still is. For the last field comma is npos, and substr (0, npos) takes all that remains.
      // An empty field, as in "1,,3,4", fails in parse_int.
      if (last != (comma == std::string_view::npos)
          || !parse_int (rest.substr (0, comma), &f[i]))
        return in_quotes (v) + " is not X,Y,W,H in whole pixels";
      rest = last ? std::string_view () : rest.substr (comma + 1);
    }
  // Only the lower bounds can be tested here, since no image has been opened yet.
  if (f[0] < 0 || f[1] < 0 || f[2] < 1 || f[3] < 1)
    return in_quotes (v) + " needs X and Y of at least 0 and W and H of at least 1";
  o.region = Region{ f[0], f[1], f[2], f[3] };
  return "";
}

std::string
set_saturation (Options &o, std::string_view v)
{
  double d;
  if (!parse_finite (v, &d))
    return in_quotes (v) + " is not a finite number";
  // Both ends are allowed. NaN would slip through these two comparisons, but parse_finite has
  // already refused it.
  if (d < -100 || d > 100)
    return in_quotes (v) + " is outside -100 to 100";
  // Storing a value makes the optional set, so a given 0 still counts as a request for the preview
  // and still clashes with --estimate.
  o.preview_saturation = d;
  return "";
}

std::string
set_jobs (Options &o, std::string_view v)
{
  std::uint64_t n;
  // 0 is refused because Options uses jobs == 0 for "not given"; parse_options would replace it
  // with the number of cores.
  if (!parse_count (v, &n) || n < 1)
    return in_quotes (v) + " is not a whole number of at least 1";
  // The limit is tested on the 64-bit value, before the cast to int: 1024 passes, while 1025 and
  // 5000000000 are refused and the cast cannot change the number.
  if (n > MAX_JOBS)
    return in_quotes (v) + " is more than " + std::to_string (MAX_JOBS) + " threads";
  o.jobs = static_cast<int> (n);
  return "";
}

std::string
set_quality (Options &o, std::string_view v)
{
  std::uint64_t n;
  // 0 must stay out of the range because quality == 0 in Options means that the option was not
  // given.
  if (!parse_count (v, &n) || n < 1 || n > 100)
    return in_quotes (v) + " is not a whole number from 1 to 100";
  o.quality = static_cast<int> (n);
  return "";
}

std::string
set_depth (Options &o, std::string_view v)
{
  // "32" is another spelling of "float", not a 32-bit integer depth. Without the option `depth`
  // stays unset, which means the input's own depth.
  if (v == "8")
    o.depth = Depth::u8;
  else if (v == "16")
    o.depth = Depth::u16;
  else if (v == "float" || v == "32")
    o.depth = Depth::f32;
  else
    return in_quotes (v) + " is not 8, 16 or float";
  return "";
}

std::string
set_max_pixels (Options &o, std::string_view v)
{
  std::uint64_t n;
  // There is no upper limit but that of 64 bits, so the option can raise the default as well as
  // lower it.
  if (!parse_count (v, &n) || n < 1)
    return in_quotes (v) + " is not a whole number of at least 1";
  o.max_pixels = n;
  return "";
}

// An amount's option: its name with '-' for '_', kept for the process.
const char *
option_name (const char *id)
{
  // The table keeps bare pointers into these strings, so they must not move. A deque leaves its
  // elements in place when it grows at the end; a vector would move them, and a short string that
  // stores its text inside itself would leave its pointer dangling. An id x_blue becomes "x-blue".
  static std::deque<std::string> names;
  std::string n = id;
  std::replace (n.begin (), n.end (), '_', '-');
  return names.emplace_back (std::move (n)).c_str ();
}

// The one list of options, for long and short names alike. A new option needs an entry here and
// its lines in usage_text, which is written by hand. An entry whose setter is null is handled by
// parse_options itself.
const std::vector<OptionEntry> &
option_table ()
{
  // Built on the first call and kept until the process ends, as the pointers from option_name are.
  static const std::vector<OptionEntry> table = {
    { "output", 'o', true,
      [] (Options &o, std::string_view v) -> std::string {
        // An empty `output` stands for "not given" in Options, so "--output=" has to be refused
        // here; it would otherwise look as if the option had not been typed.
        if (v.empty ())
          return "needs a path";
        o.output = v;
        return "";
      } },
#define PRISEL_AMOUNT_OPTION(name, channel, field) \
  { option_name (#name), 0, true, amount (&Correction::channel, &ChannelAmounts::field) },
    PRISEL_AMOUNTS (PRISEL_AMOUNT_OPTION)
#undef PRISEL_AMOUNT_OPTION
    { "interpolation", 0, true, set_interpolation },
    { "region", 0, true, set_region },
    { "preview-saturation", 0, true, set_saturation },
    { "in-place", 0, false,
      [] (Options &o, std::string_view) -> std::string {
        o.in_place = true;
        return "";
      } },
    { "break-links", 0, false,
      [] (Options &o, std::string_view) -> std::string {
        o.break_links = true;
        return "";
      } },
    { "as-displayed", 0, false,
      [] (Options &o, std::string_view) -> std::string {
        o.as_displayed = true;
        return "";
      } },
    { "jobs", 'j', true, set_jobs },
    { "max-pixels", 0, true, set_max_pixels },
    { "quality", 0, true, set_quality },
    { "depth", 0, true, set_depth },
    { "quiet", 'q', false,
      [] (Options &o, std::string_view) -> std::string {
        o.quiet = true;
        return "";
      } },
    { "estimate", 0, false,
      [] (Options &o, std::string_view) -> std::string {
        // Action starts as correct, so whichever of --estimate and --auto comes first is accepted
        // and the second is refused. The setters of --auto and --auto-anyway hold the other half
        // of this test.
        if (o.action == Action::auto_correct)
          return "excludes --auto";
        o.action = Action::estimate;
        return "";
      } },
    { "json", 0, false,
      [] (Options &o, std::string_view) -> std::string {
        o.json = true;
        return "";
      } },
    { "auto", 0, false,
      [] (Options &o, std::string_view) -> std::string {
        if (o.action == Action::estimate)
          return "excludes --estimate";
        // auto_anyway is left alone, so "--auto-anyway --auto" and "--auto --auto-anyway" end in
        // the same state.
        o.action = Action::auto_correct;
        return "";
      } },
    { "auto-anyway", 0, false,
      [] (Options &o, std::string_view) -> std::string {
        if (o.action == Action::estimate)
          return "excludes --estimate";
        o.action = Action::auto_correct;
        o.auto_anyway = true;
        return "";
      } },
    { "lens-profile", 0, false,
      [] (Options &o, std::string_view) -> std::string {
        // The entry exists in builds without lensfun too, so there the user gets this reason and
        // not "unknown option".
        if (!lens_profiles_built ())
          return "this prisel-cli was built without lensfun";
        o.lens_profile = true;
        return "";
      } },
    { "help", 'h', false, nullptr },
    { "version", 0, false, nullptr },
  };
  return table;
}

} // namespace

// Scans the arguments from argv[1], then settles help and version, then checks the options against
// one another, and last fills in the thread count. Paths are copied into strings, so the result
// does not depend on argv afterwards. The caller must look at `status` first: after an error
// `options` holds just what was read up to then.
ParseResult
parse_options (int argc, const char *const argv[])
{
  ParseResult r;
  Options &o = r.options;
  const auto &table = option_table ();
  // Returns a copy of r, so "return fail (...)" ends the parse with the status and the text both
  // set.
  auto fail = [&r] (std::string msg) {
    r.status = ParseStatus::usage_error;
    r.error = std::move (msg);
    return r;
  };

  bool help = false, version = false, options_end = false;
  // Applies one option; returns an error line or "".
  auto apply = [&] (const OptionEntry &entry, const std::string &shown,
                    std::optional<std::string_view> value,
                    int *i) -> std::string {
    // A value that was not attached is the next argument, whatever it looks like: "--blue -2"
    // works, and "-o --quiet" writes to a path named "--quiet". Moving *i on keeps the scan from
    // reading the value again as an input. An attached empty value, as in "--output=", counts as
    // given and takes nothing from argv.
    if (entry.takes_value && !value)
      {
        if (*i + 1 >= argc)
          return "option " + in_quotes (shown) + " needs a value";
        value = argv[++*i];
      }
    // The null setters are told apart by the short name 'h' alone, so a further entry with a null
    // setter would act as --version. Only a flag is set and the scan goes on: "--help --bogus" is
    // still a usage error.
    if (!entry.set)
      {
        (entry.short_name == 'h' ? help : version) = true;
        return "";
      }
    // An option without a value passes an empty view, which its setter ignores. An error gets the
    // option's name in front, as in "--quality: '0' is not a whole number from 1 to 100".
    const std::string err = entry.set (o, value.value_or (std::string_view ()));
    return err.empty () ? err : shown + ": " + err;
  };

  for (int i = 1; i < argc; i++)
    {
      const std::string_view arg = argv[i];
      // A lone "-" and an empty argument are shorter than two characters and count as inputs, as
      // does everything after "--". Inputs and options may be mixed in any order.
      if (options_end || arg.size () < 2 || arg[0] != '-')
        {
          o.inputs.emplace_back (arg);
          continue;
        }
      // Ends the options once; a second "--" meets the test above and becomes an input.
      if (arg == "--")
        {
          options_end = true;
          continue;
        }

      if (arg[1] == '-')
        {
          // --name or --name=value
          std::string_view name = arg.substr (2);
          std::optional<std::string_view> value;
          // The first '=' splits, so a value may hold more of them: "--output=a=b.png" gives the
          // path "a=b.png".
          const auto eq = name.find ('=');
          if (eq != std::string_view::npos)
            {
              value = name.substr (eq + 1);
              name = name.substr (0, eq);
            }
          const std::string shown = "--" + std::string (name);
          const OptionEntry *entry = nullptr;
          // Names must match in full; "--outp" is not taken as short for "--output".
          for (const auto &s : table)
            if (name == s.long_name)
              entry = &s;
          if (!entry)
            return fail ("unknown option " + in_quotes (shown));
          // "--quiet=1" is refused here, since the setter would drop the value without a word.
          if (value && !entry->takes_value)
            return fail ("option " + in_quotes (shown) + " takes no value");
          const std::string err = apply (*entry, shown, value, &i);
          if (!err.empty ())
            return fail (err);
          continue;
        }

      // Short options, alone or bundled: -q, -j 4, -j4, -qj4, -oout.
      for (std::size_t k = 1; k < arg.size (); k++)
        {
          const std::string shown = std::string ("-") + arg[k];
          const OptionEntry *entry = nullptr;
          // The test for 0 passes over the entries that have no short name.
          for (const auto &s : table)
            if (s.short_name && s.short_name == arg[k])
              entry = &s;
          if (!entry)
            return fail ("unknown option " + in_quotes (shown));
          // What follows the letter in the same word is its value: in "-qj4", q is applied at k =
          // 1, then j at k = 2 with "4". With nothing behind it, as in "-qj 4", the value stays
          // unset and `apply` takes the next argument. An '=' is not removed here, so "-j=4" hands
          // "=4" to set_jobs, which refuses it.
          std::optional<std::string_view> value;
          if (entry->takes_value && k + 1 < arg.size ())
            value = arg.substr (k + 1);
          const std::string err = apply (*entry, shown, value, &i);
          if (!err.empty ())
            return fail (err);
          // The rest of the word was the value. Without this break the '4' of "-j4" would be
          // looked up as an option.
          if (entry->takes_value)
            break;
        }
    }

  // Settled before the checks below, so --help works without an input file. It wins over --version
  // when both are given.
  if (help)
    {
      r.status = ParseStatus::help;
      return r;
    }
  if (version)
    {
      r.status = ParseStatus::version;
      return r;
    }
  if (o.inputs.empty ())
    return fail ("no input files");
  if (o.json && o.action != Action::estimate)
    return fail ("--json goes with --estimate");
  // `region` and `preview_saturation` are optionals, so this asks whether they were given, not
  // what they hold.
  if (o.action == Action::estimate
      && (o.in_place || !o.output.empty () || o.region || o.preview_saturation))
    return fail ("--estimate writes no image; -o, --in-place, --region and "
                 "--preview-saturation do not apply");
  // Only the two forms of --auto are refused; --lens-profile with --estimate is allowed.
  if (o.lens_profile && o.action == Action::auto_correct)
    return fail (std::string ("--lens-profile excludes ") + (o.auto_anyway ? "--auto-anyway" : "--auto"));
  if (o.lens_profile && o.amounts_given)
    return fail ("--lens-profile takes the amounts from the lens profile; --blue, --red, --x-..., --y-..., "
                 "--r2-... and --r3-... do not apply");
  if (o.lens_profile && o.as_displayed)
    return fail ("--lens-profile corrects in the orientation the lens saw; --as-displayed does not apply");
  // Asks for any Action but correct, so a new Action is covered by this rule too, though the text
  // would name it as a form of --auto.
  if (o.action != Action::correct && o.amounts_given)
    return fail (std::string (o.action == Action::estimate ? "--estimate"
                              : o.auto_anyway              ? "--auto-anyway"
                                                           : "--auto")
                 + " measures the amounts; --blue, --red, --x-..., --y-..., --r2-... and --r3-... do not apply");
  // Past these two tests exactly one of --in-place and --output is set for an action that writes.
  // --estimate skips them, having been refused both above.
  if (action_writes_images (o.action))
    {
      if (o.in_place && !o.output.empty ())
        return fail ("--in-place and --output exclude each other");
      if (!o.in_place && o.output.empty ())
        return fail ("no output: give -o PATH or --in-place");
    }
  // hardware_concurrency may return 0 when the number is not known; max turns that into one
  // thread, so jobs is at least 1 after a successful parse.
  if (o.jobs == 0)
    o.jobs = static_cast<int> (std::max (1u, std::thread::hardware_concurrency ()));
  return r;
}


// The numbers in this text are typed by hand. Those for --max-pixels and --jobs repeat
// DEFAULT_MAX_PIXELS and MAX_JOBS, and the ranges of --quality and --preview-saturation repeat
// their setters, so a change there needs one here.
std::string
usage_text ()
{
  return "Usage: prisel-cli [options] INPUT...\n"
         "Corrects lateral chromatic aberration (colour fringes) in image files:\n"
         "green stays in place, red and blue are scaled about the centre and shifted.\n"
         "\n"
         "  -o, --output PATH         output file (one input) or existing folder; an\n"
         "                            output that is a symbolic link is refused, not\n"
         "                            written through\n"
         "      --in-place            replace each input with its result\n"
         "      --break-links         replace a file that has other hard links too,\n"
         "                            which then keep the old image\n"
         "      --blue A              lateral blue amount, pixels at the edge of the\n"
         "                            longer side; positive moves blue outward\n"
         "      --red A               lateral red amount\n"
         "      --x-blue A            horizontal blue shift in pixels (+ is right)\n"
         "      --x-red A             horizontal red shift\n"
         "      --y-blue A            vertical blue shift in pixels (+ is down)\n"
         "      --y-red A             vertical red shift\n"
         "      --r2-blue A           blue curve: pixels at half the longer side moved\n"
         "                            by a term in r squared, r the distance from the\n"
         "                            centre; positive moves blue outward\n"
         "      --r2-red A            red curve, r squared term\n"
         "      --r3-blue A           blue curve, r cubed term (pixels at half the\n"
         "                            longer side)\n"
         "      --r3-red A            red curve, r cubed term\n"
         "      --interpolation MODE  none, linear or cubic (0, 1, 2); default linear\n"
         "      --region X,Y,W,H      correct only this rectangle; the geometry still\n"
         "                            comes from the whole image\n"
         "      --as-displayed        the amounts, --region and the estimates are in\n"
         "                            the orientation the image is shown in (its EXIF\n"
         "                            orientation applied, as in GIMP); by default\n"
         "                            they are in the order its pixels are stored\n"
         "      --preview-saturation S  boost saturation by S percent (-100 to 100)\n"
         "                            to make fringes easier to see\n"
         "      --lens-profile        take the amounts from lensfun's profile of the\n"
         "                            camera and lens that the file's EXIF names, at\n"
         "                            its focal length; a file with no profile is not\n"
         "                            written and counts as failed.  Excludes the\n"
         "                            amount options, --auto and --as-displayed\n"
         "      --estimate            measure the amounts of each image and print them\n"
         "                            (with --lens-profile: the profile's too, and how\n"
         "                            far apart the two are at the corners)\n"
         "      --json                with --estimate: one JSON object per image\n"
         "      --auto                measure each image's amounts and correct with\n"
         "                            them; images that cannot be measured reliably\n"
         "                            are skipped and count as failed; an amount the\n"
         "                            image does not show (the y shifts of structure\n"
         "                            that runs across only) is left at 0, with a\n"
         "                            warning\n"
         "      --auto-anyway         as --auto, but also correct with an unreliable\n"
         "                            estimate (with a warning naming the image);\n"
         "                            only images where nothing could be measured\n"
         "                            are skipped\n"
         "      --depth D             samples written: 8, 16 or float (default: the\n"
         "                            input's); corrected at the deeper of the input's\n"
         "                            and D.  8->16: v*257; 16->8: (v*255+32767)/65535;\n"
         "                            8 or 16->float: v/255 or v/65535; float->8 or 16:\n"
         "                            clamped to 0..1 (NaN 0), times 255 or 65535,\n"
         "                            rounded to nearest\n"
         "      --quality Q           JPEG output quality, 1 to 100 (default: a JPEG\n"
         "                            input's own, estimated from its tables; else 98)\n"
         "      --max-pixels N        refuse images of more than N pixels, before\n"
         "                            decoding them (default 500000000)\n"
         "  -j, --jobs N              threads in all, 1 to 1024 (default: the number\n"
         "                            of cores)\n"
         "  -q, --quiet               no progress line\n"
         "  -h, --help                show this help\n"
         "      --version             show the version\n"
         "\n"
         "Reads RGB and RGBA PNG (8 and 16 bits), JPEG (8 bits) and TIFF (8 and 16\n"
         "bits, 32-bit float) and writes the same depth; the output format follows the\n"
         "output file's extension.  A 16-bit or float image is written to JPEG, or a\n"
         "float one to PNG, only with --depth.  EXIF, IPTC, XMP, the ICC profile and\n"
         "alpha are carried over.  Every page of a TIFF is corrected, each about its\n"
         "own centre (into PNG or JPEG such a file is refused); an animated PNG is\n"
         "refused.  Damaged files are refused, and so are files that claim more\n"
         "than they hold: chunks past a PNG's end before its image data, TIFF\n"
         "strips, tiles or pages that share their data, a JPEG without image data,\n"
         "with less than a byte of it for every eight 8x8 blocks of its first\n"
         "component (Huffman coded), with more than 1000 scans or more than 4096\n"
         "APP1 and APP2 segments.  Compressed PNG text and ICC profiles are inflated\n"
         "to at most 16 MB.  A JPEG cut short is used as far as it decodes, and a\n"
         "PNG whose end is damaged as far as its image data, with a warning.  Files\n"
         "run at once only as far as their images fit in half the memory (the\n"
         "machine's, or the process's limit); a larger one runs alone.  Exit\n"
         "status: 0 all files done, 1 some failed, 2 usage error.\n";
}

std::string
version_text ()
{
  // The literals are joined at compile time, so PRISEL_VERSION has to be a string literal.
  return "prisel-cli " PRISEL_VERSION "\n";
}

} // namespace prisel::cli
