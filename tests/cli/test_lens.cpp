// SPDX-License-Identifier: GPL-3.0-or-later
// --lens-profile: files carrying the EXIF of lenses in lensfun's database
// are corrected exactly as with the profile's amounts given by hand; files
// whose lens has no profile, or that have no EXIF, are named with what was
// found, not written, and the batch goes on.  With --estimate, the profile
// is printed beside the estimate.
#include "cli_support.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <exiv2/exiv2.hpp>

#include "prisel_lens.h"
#include "prisel_synth.h"

using namespace clitest;
using prisel::lens::Query;

// For the sanitizer build: lensfun's own leak (lfDatabase::Load keeps a
// path it built) in this process's lookups.  Fast unwinding stops in GLib,
// which has no frame pointers, so the leak is known by GLib's frame; only
// lensfun uses GLib in this process.
extern "C" const char *
__lsan_default_suppressions ()
{
  return "leak:libglib-2.0.so\n";
}

namespace {

// Writes the EXIF naming the camera, the lens and the focal length into an
// image file written before.
void
tag_lens (const std::string &file, const Query &q)
{
  Exiv2::ExifData exif;
  exif["Exif.Image.Make"] = q.camera_maker;
  exif["Exif.Image.Model"] = q.camera_model;
  if (!q.lens_model.empty ())
    exif["Exif.Photo.LensModel"] = q.lens_model;
  exif["Exif.Photo.FocalLength"] = Exiv2::URational (static_cast<uint32_t> (q.focal * 10), 10);
  auto img = Exiv2::ImageFactory::open (file);
  img->readMetadata ();
  img->setExifData (exif);
  img->writeMetadata ();
}

prisel::Image16
deep (const prisel::Image &img)
{
  prisel::Image16 out (img.width, img.height, img.bpp);
  for (std::size_t i = 0; i < img.pixels.size (); i++)
    out.pixels[i] = static_cast<std::uint16_t> (img.pixels[i] * 257 + i % 251);
  return out;
}

// The profile's amounts as options, each exact ("%.17g").
std::vector<std::string>
by_hand (const prisel::Correction &c)
{
  std::vector<std::string> args;
  char buf[64];
  auto add = [&] (std::string name, double v) {
    for (char &ch : name)
      ch = ch == '_' ? '-' : ch;
    std::snprintf (buf, sizeof buf, "%.17g", v);
    args.push_back ("--" + name);
    args.push_back (buf);
  };
#define PRISEL_TEST_AMOUNT(name, channel, field) add (#name, c.channel.field);
  PRISEL_AMOUNTS (PRISEL_TEST_AMOUNT)
#undef PRISEL_TEST_AMOUNT
  return args;
}

struct Shot
{
  const char *file;
  int w, h;
  bool deep;    // 16 bits
  bool chart;   // a chart the estimator measures, else a pattern
  Query query;  // camera_maker empty: no EXIF at all
  const char *model;  // lensfun's TCA model; null when nothing matches
  const char *message;  // when nothing matches: the line's end
};

const Shot kShots[] = {
  { "zoom14.png", 301, 201, false, false, { "Panasonic", "DMC-G1", "", "LUMIX G VARIO 14-45/F3.5-5.6", 14 },
    "poly3", nullptr },
  { "zoom42.png", 300, 200, true, false, { "SONY", "ILCE-7M3", "", "FE 24-105mm F4 G OSS", 42 }, "poly3", nullptr },
  { "prime.jpg", 240, 320, false, false, { "SONY", "NEX-7", "", "E 24mm F1.8 ZA", 24 }, "linear", nullptr },
  // A compact's fixed lens, named by the camera alone; a strong curve.
  { "compact.png", 360, 240, false, true, { "Panasonic", "DMC-FZ150", "", "", 10 }, "poly3", nullptr },
  { "unknown.png", 201, 151, false, false, { "SONY", "ILCE-7M3", "", "FE 17-29mm F9 Imaginary", 20 }, nullptr,
    ": no lens profile: camera \"SONY ILCE-7M3\", lens \"FE 17-29mm F9 Imaginary\", focal length 20 mm: lens "
    "\"FE 17-29mm F9 Imaginary\" is not in lensfun's database for the Sony ILCE-7M3\n" },
  { "plain.png", 201, 151, false, false, {}, nullptr,
    ": no lens profile: camera not named, lens not named, focal length unknown: " },
};

class LensProfileTest : public TempDirTest
{
protected:
  void SetUp () override
  {
    TempDirTest::SetUp ();
    std::uint32_t seed = 1;
    for (const Shot &s : kShots)
      {
        prisel::synth::ChartOptions o;
        o.cell = 24;
        o.blur = 0.7;
        const prisel::Image img = s.chart ? prisel::synth::render_chart (s.w, s.h, no_correction (), o)
                                          : pattern (s.w, s.h, 3, seed++);
        if (s.deep)
          write_image (path (s.file), deep (img));
        else
          write_image (path (s.file), img);
        if (!s.query.camera_maker.empty ())
          tag_lens (path (s.file), s.query);
      }
  }
  // prisel-cli with lensfun's database loaded.
  RunResult run_lens (const std::vector<std::string> &args) const
  {
    RunOptions o;
    o.env.emplace_back ("LSAN_OPTIONS", PRISEL_LENS_LSAN_OPTIONS);
    return run (args, o);
  }
  std::vector<std::string> inputs () const
  {
    std::vector<std::string> in;
    for (const Shot &s : kShots)
      in.push_back (path (s.file));
    return in;
  }
};

TEST_F (LensProfileTest, CorrectsAsTheProfilesAmountsByHandAndSkipsWhatHasNone)
{
  std::filesystem::create_directory (path ("out"));
  std::filesystem::create_directory (path ("hand"));
  std::vector<std::string> args = { "--lens-profile", "--interpolation", "cubic", "-j", "3", "-o", path ("out") };
  for (const std::string &in : inputs ())
    args.push_back (in);
  const RunResult r = run_lens (args);
  EXPECT_EQ (r.status, 1) << r.err;
  EXPECT_EQ (listing ("out"), (std::vector<std::string>{ "compact.png", "prime.jpg", "zoom14.png", "zoom42.png" }));
  for (const Shot &s : kShots)
    {
      SCOPED_TRACE (s.file);
      if (!s.model)
        {
          EXPECT_NE (r.err.find ("prisel-cli: " + path (s.file) + s.message), std::string::npos) << r.err;
          continue;
        }
      EXPECT_EQ (r.err.find (path (s.file)), std::string::npos) << r.err;
      const prisel::lens::Profile p = prisel::lens::lookup (s.query, s.w, s.h);
      ASSERT_TRUE (p.found) << p.reason;
      EXPECT_EQ (p.model, s.model);
      prisel::Correction c = no_correction ();
      c.red = p.red;
      c.blue = p.blue;
      // The poly3 profiles bend: the curve is corrected too.
      if (p.model == "poly3")
        {
          EXPECT_TRUE (prisel::has_curve (c));
        }
      std::vector<std::string> hand = by_hand (c);
      for (const char *a : { "--interpolation", "cubic", "-o" })
        hand.push_back (a);
      hand.push_back (path ("hand/") + s.file);
      hand.push_back (path (s.file));
      const RunResult h = run (hand);
      ASSERT_EQ (h.status, 0) << h.err;
      const std::string got = path ("out/") + s.file, want = path ("hand/") + s.file;
      if (s.deep)
        {
          EXPECT_TRUE (same_pixels (read_image_as<std::uint16_t> (got), read_image_as<std::uint16_t> (want)));
        }
      else
        {
          EXPECT_TRUE (same_pixels (read_image (got), read_image (want)));
        }
      // And it moved the channels.
      EXPECT_FALSE (same_pixels (read_image (got), read_image (path (s.file))));
    }
}

// The JSON lines, parsed: each file's estimate with its profile (the
// amounts exact, and how far apart at the corners), or why there is none.
TEST_F (LensProfileTest, EstimatePrintsTheProfileBesideTheEstimate)
{
  std::vector<std::string> args = { "--lens-profile", "--estimate", "--json", "-j", "3" };
  for (const std::string &in : inputs ())
    args.push_back (in);
  const RunResult r = run_lens (args);
  EXPECT_EQ (r.status, 1) << r.err;
  const std::string lines = path ("out.jsonl"), script = path ("check.py");
  std::ofstream (lines) << r.out;
  std::ofstream (script)
    << "import json, sys\n"
       "amounts = ['blue', 'red', 'x_blue', 'x_red', 'y_blue', 'y_red', 'r2_blue', 'r2_red', 'r3_blue', 'r3_red']\n"
       "for line in open(sys.argv[1]):\n"
       "    o = json.loads(line)\n"
       "    p = o['profile']\n"
       "    assert all(isinstance(o[k], (int, float)) for k in amounts), o\n"
       "    if not p['found']:\n"
       "        assert sorted(p) == ['found', 'reason'] and p['reason'].startswith('no lens profile: '), p\n"
       "        print(o['file'], 0)\n"
       "        continue\n"
       "    assert sorted(p) == sorted(['found', 'camera', 'lens', 'model', 'focal', 'crop', 'corner_distance']\n"
       "                               + amounts), p\n"
       "    d = p['corner_distance']\n"
       "    assert d is None if not o['measured'] else isinstance(d, (int, float)) and d >= 0, o\n"
       "    print(o['file'], 1, p['model'], p['focal'], *(repr(p[k]) for k in amounts))\n";
  std::string rows;
  if (FILE *p = popen (("python3 " + script + " " + lines).c_str (), "r"))
    {
      char buf[4096];
      while (std::fgets (buf, sizeof buf, p))
        rows += buf;
      ASSERT_EQ (pclose (p), 0) << "the JSON lines do not parse:\n" << r.out;
    }
  std::istringstream in (rows);
  for (const Shot &s : kShots)
    {
      SCOPED_TRACE (s.file);
      std::string file, model;
      int found = -1;
      ASSERT_TRUE (in >> file >> found) << rows;
      EXPECT_EQ (file, path (s.file));
      EXPECT_EQ (found, s.model ? 1 : 0);
      if (!s.model)
        {
          EXPECT_NE (r.err.find ("prisel-cli: " + path (s.file) + s.message), std::string::npos) << r.err;
          continue;
        }
      double focal, a[10];
      in >> model >> focal;
      for (double &v : a)
        in >> v;
      EXPECT_EQ (model, s.model);
      EXPECT_EQ (focal, s.query.focal);
      const prisel::lens::Profile p = prisel::lens::lookup (s.query, s.w, s.h);
      const double want[] = { p.blue.lateral, p.red.lateral, p.blue.x, p.red.x, p.blue.y,
                              p.red.y,        p.blue.r2,     p.red.r2, p.blue.r3, p.red.r3 };
      for (int i = 0; i < 10; i++)
        EXPECT_EQ (a[i], want[i]) << "amount " << i;
    }

  // The text: a second line for the profile, with the distance.
  const RunResult t = run_lens ({ "--lens-profile", "--estimate", path ("compact.png") });
  EXPECT_EQ (t.status, 0) << t.err;
  const std::string second = t.out.substr (t.out.find ('\n') + 1);
  EXPECT_EQ (second.rfind (path ("compact.png")
                               + ": lens profile of the Leica FZ150 & compatibles on the Panasonic DMC-FZ150 at 10 mm "
                                 "(poly3): --blue ",
                           0),
             0u)
      << t.out;
  EXPECT_NE (second.find (" px from the estimate at the corners)\n"), std::string::npos) << t.out;
}

} // namespace
