// SPDX-License-Identifier: GPL-3.0-or-later
// --estimate prints each image's measured amounts (as options or as JSON
// lines, in the order of the inputs); --auto corrects each image with its own
// estimate and skips, as failed, the images it cannot measure.
#include "cli_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "prisel_estimate.h"
#include "prisel_synth.h"

using namespace clitest;

namespace {

// The fringes put into the charts, as the amounts that correct them.
prisel::Correction
injected ()
{
  // Fields not set here keep what no_correction () gives. The six amounts all differ, by at least
  // 0.1 from each other, so a swapped channel or axis cannot pass the 0.05 tolerance used by the
  // tests below.
  prisel::Correction p = no_correction ();
  p.blue.lateral = 1.8;
  p.red.lateral = -1.2;
  p.blue.x = 0.4;
  p.red.x = -0.7;
  p.blue.y = 0.3;
  p.red.y = -0.2;
  return p;
}

// The synthetic chart with the fringes of injected () in it. With bpp 3 the rendered RGB is
// returned as it is; any other value gives the same colours with an alpha channel added.
prisel::Image
chart (int bpp)
{
  prisel::synth::ChartOptions o;
  o.cell = 24;
  o.blur = 0.7;
  const prisel::Image rgb = prisel::synth::render_chart (360, 240, injected (), o);
  if (bpp == 3)
    return rgb;
  prisel::Image rgba (rgb.width, rgb.height, 4);
  for (int y = 0; y < rgb.height; y++)
    for (int x = 0; x < rgb.width; x++)
      {
        std::copy (rgb.at (x, y), rgb.at (x, y) + 3, rgba.at (x, y));
        // Alpha falls along the diagonals from 255 to 56 and starts again: x + y = 199 gives 56, x
        // + y = 200 gives 255. It is never 0, and it varies so that an alpha lost or shifted on
        // the way shows in a pixel comparison.
        rgba.at (x, y)[3] = static_cast<std::uint8_t> (255 - (x + y) % 200);
      }
  return rgba;
}

// Three constant channels: the bytes are interleaved, so i % 3 is the channel and every pixel is
// 80, 120, 160. Without one edge there is no fringe to measure, which makes this the image that
// --estimate calls unreliable and --auto skips.
prisel::Image
flat ()
{
  prisel::Image img (200, 150, 3);
  for (std::size_t i = 0; i < img.pixels.size (); i++)
    img.pixels[i] = static_cast<std::uint8_t> (80 + 40 * (i % 3));
  return img;
}

// Checks the JSON lines with a real parser; prints "file reliable blue red
// x_blue x_red y_blue y_red" a line, or fails.
std::string
parsed_json (const std::string &dir, const std::string &out)
{
  const std::string lines = dir + "/out.jsonl", script = dir + "/check.py";
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // python3 opens it. The same goes for the script below.
  std::ofstream (lines) << out;
  // The slices in the script depend on the order of keys: keys[1:7] are the six amounts, keys[1:8]
  // adds the confidence and keys[-4:] are the curve terms. A new key must go between these groups,
  // or the slices must move with it. A null amount is printed as nan, so each row keeps the same
  // number of fields.
  std::ofstream (script)
    << "import json, sys\n"
       "keys = ['file', 'blue', 'red', 'x_blue', 'x_red', 'y_blue', 'y_red', 'confidence', 'reliable',\n"
       "        'uncertainty', 'measured', 'chroma', 'nonlinear', 'not_measured', 'reason', 'note',\n"
       "        'r2_blue', 'r2_red', 'r3_blue', 'r3_red']\n"
       "for line in open(sys.argv[1]):\n"
       "    o = json.loads(line)\n"
       "    assert sorted(o) == sorted(keys), o\n"
       "    assert isinstance(o['reliable'], bool) and isinstance(o['file'], str)\n"
       "    # An amount the image does not show is null and named in not_measured.\n"
       "    assert sorted(o['not_measured']) == sorted(k for k in keys[1:7] if o[k] is None), o\n"
       "    assert all(isinstance(o[k], (int, float)) for k in keys[1:8] + keys[-4:] if o[k] is not None)\n"
       "    # The estimator fits no curve yet.\n"
       "    assert all(o[k] == 0 for k in keys[-4:]), o\n"
       "    assert 0 <= o['confidence'] <= 1\n"
       "    assert isinstance(o['measured'], bool) and isinstance(o['nonlinear'], bool)\n"
       "    assert o['chroma'] in ('4:4:4', '4:2:2', '4:2:0', '4:4:0')\n"
       "    assert isinstance(o['reason'], str) and isinstance(o['note'], str)\n"
       "    # A measured estimate has its predicted corner error in pixels, a\n"
       "    # reliable one a small one and no reason; nothing measured: null.\n"
       "    if o['measured']:\n"
       "        assert isinstance(o['uncertainty'], float) and o['uncertainty'] > 0, o\n"
       "    else:\n"
       "        assert o['uncertainty'] is None and o['reason'], o\n"
       "    assert o['reliable'] == (o['measured'] and o['uncertainty'] <= 0.1 and o['reason'] == ''), o\n"
       "    print(o['file'], int(o['reliable']), *('nan' if o[k] is None else o[k] for k in keys[1:7]))\n";
  std::string result;
  if (FILE *p = popen (("python3 " + script + " " + lines).c_str (), "r"))
    {
      char buf[4096];
      while (std::fgets (buf, sizeof buf, p))
        result += buf;
      // Python exits with a non-zero status when a line is not JSON or an assertion fails, and
      // pclose hands that status back. What the script itself complains about goes to stderr.
      if (pclose (p) != 0)
        ADD_FAILURE () << "the JSON lines do not parse with the keys:\n" << out;
    }
  return result;
}

} // namespace

// Three jobs for three images may finish in any order, yet the rows must follow the arguments. The
// flat image sits in the middle, and being unable to measure it must not make the run fail.
TEST_F (TempDirTest, EstimateJsonLinesParseInInputOrderWithTheInjectedAmounts)
{
  // An awkward name, to be escaped.
  const std::string odd = path ("say \"cheese\" \\ now.png");
  write_image (path ("a.png"), chart (3));
  write_image (path ("flat.png"), flat ());
  write_image (odd, chart (4));
  const RunResult r = run ({ "--estimate", "--json", "-j", "3", path ("a.png"), path ("flat.png"), odd });
  EXPECT_EQ (r.status, 0) << r.err;
  const std::string rows = parsed_json (dir_, r.out);

  std::istringstream in (rows);
  const std::string files[] = { path ("a.png"), path ("flat.png"), odd };
  const prisel::Correction want = injected ();
  // In the order in which parsed_json prints the amounts: lateral, x, then y, with blue before red
  // each time.
  const double want_amounts[] = { want.blue.lateral, want.red.lateral, want.blue.x, want.red.x, want.blue.y, want.red.y };
  for (const std::string &file : files)
    {
      std::string line;
      ASSERT_TRUE (std::getline (in, line)) << rows;
      // The odd name holds spaces and quotes, so it cannot be read with >>. It is compared as a
      // prefix and cut off by its length, which leaves only the numbers to parse.
      ASSERT_EQ (line.compare (0, file.size (), file), 0) << line;
      std::istringstream fields (line.substr (file.size ()));
      int reliable;
      double a[6];
      // The flag comes first on purpose: amounts printed as nan need not parse as doubles, and
      // after a failed read the rest stay unread. For the flat image only the flag is checked.
      fields >> reliable >> a[0] >> a[1] >> a[2] >> a[3] >> a[4] >> a[5];
      const bool is_flat = file == path ("flat.png");
      EXPECT_EQ (reliable, is_flat ? 0 : 1) << file;
      if (!is_flat)
        {
          for (int i = 0; i < 6; i++)
            EXPECT_NEAR (a[i], want_amounts[i], 0.05) << file << " amount " << i;
        }
    }
}

// Every line parses whatever the file's name: one that is not UTF-8 is
// given as the messages show it, one with a line break as it is.
TEST_F (TempDirTest, EstimateJsonLinesParseForAnyFileName)
{
  for (const char *name : { "caf\xe9.png", "bad\xff\xfe.png", "line\nbreak.png" })
    write_image (path (name), flat ());
  // The names are given relative, so the expected strings hold no temporary directory. In the
  // literals the dot after \xe9 and \xfe ends the hex escape; a hex digit there would become part
  // of it.
  const RunResult r = run ({ "--estimate", "--json", "caf\xe9.png", "bad\xff\xfe.png", "line\nbreak.png" });
  EXPECT_EQ (r.status, 0) << r.err;
  const std::string rows = parsed_json (dir_, r.out);
  std::istringstream in (rows);
  std::string line;
  std::vector<std::string> files;
  // A flat image is unreliable, so " 0 " follows its name and marks where to cut. The name with a
  // line break is printed raw by the script and comes back as two lines: "line" has no " 0 ", so
  // find gives npos and substr keeps it whole, and "break.png" is cut as usual. Three files
  // therefore give four entries.
  while (std::getline (in, line))
    files.push_back (line.substr (0, line.find (" 0 ")));
  EXPECT_EQ (files, (std::vector<std::string>{ "$'caf\\xe9.png'", "$'bad\\xff\\xfe.png'", "line", "break.png" }));
}

TEST_F (TempDirTest, EstimateTextNamesEachImageWithOptionsThatCorrectIt)
{
  write_image (path ("a.png"), chart (3));
  write_image (path ("flat.png"), flat ());
  const RunResult r = run ({ "--estimate", path ("a.png"), path ("flat.png") });
  EXPECT_EQ (r.status, 0) << r.err;
  const std::string first = r.out.substr (0, r.out.find ('\n'));
  // rfind with position 0 only matches at the start, so this is a prefix test. Only "1." of the
  // blue amount is compared: the injected value is 1.8, and its decimals are left to the JSON
  // test.
  EXPECT_EQ (first.rfind (path ("a.png") + ": --blue 1.", 0), 0u) << r.out;
  EXPECT_NE (first.find ("reliable)"), std::string::npos) << r.out;
  // The curve's options too, at 0 while the estimator fits none.
  EXPECT_NE (first.find (" --r2-blue 0.0000 --r2-red 0.0000 --r3-blue 0.0000 --r3-red 0.0000 (confidence "),
             std::string::npos)
      << r.out;
  EXPECT_NE (r.out.find (path ("flat.png") + ": "), std::string::npos) << r.out;
  EXPECT_NE (r.out.find ("unreliable: "), std::string::npos) << r.out;
}

TEST_F (TempDirTest, AutoCorrectsWithEachImagesOwnEstimateAndSkipsTheUnmeasurable)
{
  std::filesystem::create_directory (path ("out"));
  // One RGB image as PNG and one RGBA image as TIFF, with the flat one given between them, so a
  // skipped image must not stop those after it. The skip still turns the exit status into 1.
  const prisel::Image a = chart (3), b = chart (4);
  write_image (path ("a.png"), a);
  write_image (path ("b.tif"), b);
  write_image (path ("flat.png"), flat ());
  const RunResult r = run ({ "--auto", "--interpolation", "cubic", "-o", path ("out"), path ("a.png"),
                             path ("flat.png"), path ("b.tif") });
  EXPECT_EQ (r.status, 1) << r.err;
  EXPECT_NE (r.err.find (path ("flat.png") + ": skipped: "), std::string::npos) << r.err;
  EXPECT_EQ (listing ("out"), (std::vector<std::string>{ "a.png", "b.tif" }));
  for (const auto &[name, img] : { std::pair<std::string, const prisel::Image &>{ "a.png", a }, { "b.tif", b } })
    {
      // Repeats in process what --auto should do: estimate the same pixels, put the amounts into
      // an otherwise neutral correction with the same interpolation, and run the engine over the
      // whole image. Both file formats are lossless here, so the output can be compared pixel by
      // pixel.
      prisel::Correction p = no_correction ();
      p.interpolation = PRISEL_INTERP_CUBIC;
      const prisel::EstimateResult e = prisel::estimate (img);
      ASSERT_TRUE (e.reliable) << name;
      prisel::apply_estimate (e, &p);
      EXPECT_TRUE (same_pixels (read_image (path ("out/" + name)),
                                engine_result (img, p, 0, img.width, 0, img.height)))
        << name;
      // Corrected with its estimate, the chart's fringes are gone: the
      // correction with the true amounts gives nearly the same image.
      EXPECT_LE (prisel::corner_error (img.width, img.height, p, injected ()), 0.05) << name;
    }
}

// A chart whose fringes grow with the radius squared: measured, but too far
// from any single setting to be reliable.
prisel::Image
radial_chart ()
{
  prisel::synth::ChartOptions o;
  o.cell = 24;
  o.blur = 0.7;
  // Opposite growth at the two ends and none in the middle, on top of the amounts of injected ().
  // The chart itself is rendered without fringes, so all of them come from inject_radial.
  const double extra[3] = { 4.0, 0.0, -4.0 };
  return prisel::synth::inject_radial (prisel::synth::render_chart (480, 320, no_correction (), o),
                                       injected (), extra);
}

TEST_F (TempDirTest, AutoAnywayAlsoCorrectsUncertainImagesWithAWarning)
{
  std::filesystem::create_directory (path ("out"));
  const prisel::Image uncertain = radial_chart ();
  const prisel::EstimateResult e = prisel::estimate (uncertain);
  // The rest of the test needs an image that is measured yet not reliable. If the estimator
  // changes its verdict on this chart, the test stops here with the reason instead of failing
  // further down.
  ASSERT_TRUE (e.measured && !e.reliable) << e.reason;
  write_image (path ("a.png"), chart (3));
  write_image (path ("r.png"), uncertain);
  write_image (path ("flat.png"), flat ());
  // --auto skips it; --auto-anyway corrects it with its estimate and says
  // so, and still skips the image where nothing could be measured.
  const RunResult skip = run ({ "--auto", "-o", path ("out"), path ("r.png") });
  EXPECT_EQ (skip.status, 1);
  EXPECT_NE (skip.err.find (path ("r.png") + ": skipped: "), std::string::npos) << skip.err;
  EXPECT_TRUE (listing ("out").empty ());
  const RunResult r = run ({ "--auto-anyway", "--interpolation", "cubic", "-o", path ("out"), path ("a.png"),
                             path ("r.png"), path ("flat.png") });
  // The status is 1 because of the flat image alone; a warning does not count as a failure, as the
  // single-image run at the end shows with its status 0.
  EXPECT_EQ (r.status, 1) << r.err;
  EXPECT_NE (r.err.find (path ("r.png") + ": warning: corrected with an uncertain estimate ("), std::string::npos)
      << r.err;
  EXPECT_EQ (r.err.find (path ("a.png") + ": warning"), std::string::npos) << r.err;
  EXPECT_NE (r.err.find (path ("flat.png") + ": skipped: "), std::string::npos) << r.err;
  EXPECT_EQ (listing ("out"), (std::vector<std::string>{ "a.png", "r.png" }));
  prisel::Correction p = no_correction ();
  p.interpolation = PRISEL_INTERP_CUBIC;
  // Uses the estimate made in process at the top, so the file must hold exactly what the engine
  // makes of the uncertain amounts, not a weakened or partial correction.
  prisel::apply_estimate (e, &p);
  EXPECT_TRUE (same_pixels (read_image (path ("out/r.png")),
                            engine_result (uncertain, p, 0, uncertain.width, 0, uncertain.height)));
  // The warning names the file as every message does: on one line.
  std::filesystem::copy_file (path ("r.png"), path ("r\nb.png"));
  const RunResult named = run ({ "--auto-anyway", "-o", "rb.png", "r\nb.png" });
  EXPECT_EQ (named.status, 0) << named.err;
  // The prefix test also makes the warning the first thing on stderr. The line break appears as \n
  // inside $'...', so the message stays on one line.
  EXPECT_EQ (named.err.rfind ("prisel-cli: $'r\\nb.png': warning: corrected with an uncertain estimate (", 0), 0u)
      << named.err;
}

TEST_F (TempDirTest, EstimateAndAutoRefuseOptionsThatDoNotApply)
{
  write_image (path ("a.png"), chart (3));
  // The options of one call and a part of the message it must give. Where two modes clash, the
  // message starts with the one given last, and --auto-anyway is reported under the name --auto.
  struct Case
  {
    std::vector<std::string> args;
    const char *message;
  } cases[] = {
    { { "--estimate", "--auto" }, "--auto: excludes --estimate" },
    { { "--auto", "--estimate" }, "--estimate: excludes --auto" },
    { { "--json", "-o", path ("b.png") }, "--json goes with --estimate" },
    { { "--estimate", "-o", path ("b.png") }, "--estimate writes no image" },
    { { "--estimate", "--blue", "1" }, "--estimate measures the amounts" },
    { { "--auto", "--y-red", "1", "-o", path ("b.png") }, "--auto measures the amounts" },
    { { "--auto-anyway", "--red", "1", "-o", path ("b.png") }, "--auto-anyway measures the amounts" },
    { { "--auto-anyway", "--estimate" }, "--estimate: excludes --auto" },
  };
  for (auto &c : cases)
    {
      // Every call gets an input that exists, so the refusal can only come from the options. The
      // loop variable is a plain reference because the arguments are extended in place.
      c.args.push_back (path ("a.png"));
      const RunResult r = run (c.args);
      // Refused options give 2, apart from the 1 of a run that skipped an image.
      EXPECT_EQ (r.status, 2) << c.message;
      EXPECT_NE (r.err.find (c.message), std::string::npos) << r.err;
      EXPECT_TRUE (r.out.empty ());
    }
  // The b.png named by several cases must not have been created, not even empty.
  EXPECT_EQ (listing (), std::vector<std::string>{ "a.png" });
}

// Structure that runs across only (every row the same): nothing shows the
// vertical shifts.  They are reported as not measured, never as 0 with a
// small uncertainty; --auto leaves them at 0 and says so.
prisel::Image
rows_only ()
{
  prisel::Image img (360, 240, 3);
  // A fixed seed and a small linear congruential generator give the same bands on every run and
  // platform.
  unsigned seed = 3;
  int level = 100, left = 0;
  for (int x = 0; x < img.width; x++)
    {
      // left is 0 at the start, so the first column draws a band at once. A band covers the
      // drawing column and then left more: left = 3 gives 4 columns, the largest value 12 gives
      // 13. The level lies between 40 and 219.
      if (left-- == 0)
        {
          seed = seed * 1103515245u + 12345u;
          level = 40 + static_cast<int> (seed >> 16) % 180;
          left = 3 + static_cast<int> (seed >> 8) % 10;
        }
      for (int y = 0; y < img.height; y++)
        {
          std::uint8_t *p = img.at (x, y);
          // Each channel is a linear function of the same level, so before the injection all edges
          // fall on the same columns. The results fit a byte without clipping: level 40 gives 52,
          // 40, 78 and level 219 gives 195, 219, 203.
          p[0] = static_cast<std::uint8_t> (20 + level * 4 / 5);
          p[1] = static_cast<std::uint8_t> (level);
          p[2] = static_cast<std::uint8_t> (50 + level * 7 / 10);
        }
    }
  // The vertical shifts 0.3 and -0.2 are injected as well. The image really has them, but equal
  // rows look the same after a vertical shift, so the estimator has nothing to see them by.
  return prisel::synth::inject (img, injected ());
}

TEST_F (TempDirTest, AmountsTheImageDoesNotShowAreNotMeasuredNotZero)
{
  write_image (path ("rows.png"), rows_only ());
  const RunResult json = run ({ "--estimate", "--json", path ("rows.png") });
  EXPECT_EQ (json.status, 0) << json.err;
  const std::string row = parsed_json (dir_, json.out);
  // The raw text is searched because parsed_json only checks that the nulls and not_measured
  // agree, not which amounts they are.
  EXPECT_NE (json.out.find ("\"y_blue\": null, \"y_red\": null"), std::string::npos) << json.out;
  EXPECT_NE (json.out.find ("\"not_measured\": [\"y_blue\", \"y_red\"]"), std::string::npos) << json.out;
  // An amount that cannot be seen does not make the measured ones unreliable.
  EXPECT_NE (json.out.find ("\"reliable\": true"), std::string::npos) << json.out;

  const RunResult text = run ({ "--estimate", path ("rows.png") });
  EXPECT_EQ (text.status, 0) << text.err;
  // No --y- option at all, not even one with 0, since a printed 0 would read as a measurement.
  EXPECT_EQ (text.out.find ("--y-"), std::string::npos) << text.out;
  EXPECT_NE (text.out.find ("--x-red "), std::string::npos) << text.out;
  EXPECT_NE (text.out.find ("not measured: y_blue, y_red"), std::string::npos) << text.out;

  // Unlike the flat image, this one has amounts to correct with, so --auto writes it and ends with
  // 0; the gap is only told on stderr.
  const RunResult fixed = run ({ "--auto", "-o", path ("fixed.png"), path ("rows.png") });
  EXPECT_EQ (fixed.status, 0) << fixed.err;
  EXPECT_NE (fixed.err.find ("not measured, left at 0: y_blue, y_red"), std::string::npos) << fixed.err;
}
