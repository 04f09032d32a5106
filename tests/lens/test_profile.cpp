// SPDX-License-Identifier: GPL-3.0-or-later
// Lens profiles against lensfun itself: the engine's source positions with
// the converted amounts are lensfun's own TCA mapping
// (lfModifier's subpixel distortion, the test's oracle), and lookups that
// find nothing say why.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <lensfun/lensfun.h>

#include "prisel/geometry.h"
#include "prisel_lens.h"

namespace {

using prisel::ChannelAmounts;
using prisel::lens::Database;
using prisel::lens::lookup;
using prisel::lens::Profile;
using prisel::lens::Query;

// lensfun computes its positions in float: at a coordinate of n pixels they
// carry about 1e-7 * n of rounding (a few float steps), so the images here
// stay under 1000 pixels, where that is well below the tolerance.
constexpr double kTolerance = 1e-4;

// Cameras and lenses of lensfun's XML format that the database lacks: a
// calibration with large terms, a centre shift, crop factors either side.
const char kTestXml[] = R"(<lensdatabase version="1">
  <mount><name>Prisel Test</name></mount>
  <camera><maker>Prisel</maker><model>Body 1.5</model><mount>Prisel Test</mount><cropfactor>1.5</cropfactor></camera>
  <camera><maker>Prisel</maker><model>Body 1.0</model><mount>Prisel Test</mount><cropfactor>1.0</cropfactor></camera>
  <lens>
    <maker>Prisel</maker><model>Strong 10-20mm f/4</model><mount>Prisel Test</mount>
    <cropfactor>1.5</cropfactor><aspect-ratio>4:3</aspect-ratio>
    <calibration>
      <tca model="poly3" focal="10" br="0.0021" cr="-0.0032" vr="1.0042" bb="-0.0017" cb="0.0011" vb="0.9971"/>
      <tca model="poly3" focal="14" br="0.0012" cr="-0.0020" vr="1.0031" bb="-0.0009" cb="0.0006" vb="0.9980"/>
      <tca model="poly3" focal="20" br="0.0004" cr="-0.0007" vr="1.0012" bb="-0.0002" cb="0.0001" vb="0.9993"/>
    </calibration>
  </lens>
  <lens>
    <maker>Prisel</maker><model>Full 50mm f/2</model><mount>Prisel Test</mount>
    <cropfactor>1.0</cropfactor>
    <calibration>
      <tca model="linear" focal="50" kr="1.0021" kb="0.9983"/>
    </calibration>
  </lens>
  <lens>
    <maker>Prisel</maker><model>Shifted 35mm f/2</model><mount>Prisel Test</mount>
    <cropfactor>1.5</cropfactor><center x="0.004" y="-0.003"/>
    <calibration>
      <tca model="poly3" focal="35" br="0.00002" vr="1.0009" bb="-0.00001" vb="0.9994"/>
    </calibration>
  </lens>
  <lens>
    <maker>Prisel</maker><model>Far 35mm f/2</model><mount>Prisel Test</mount>
    <cropfactor>1.5</cropfactor><center x="0.2" y="0.1"/>
    <calibration>
      <tca model="poly3" focal="35" br="0.0021" cr="-0.0032" vr="1.0042" bb="-0.0017" cb="0.0011" vb="0.9971"/>
    </calibration>
  </lens>
  <lens>
    <maker>Prisel</maker><model>Shifted 85mm f/2</model><mount>Prisel Test</mount>
    <cropfactor>1.5</cropfactor><center x="0.2" y="0.1"/>
    <calibration>
      <tca model="linear" focal="85" kr="1.0021" kb="0.9983"/>
    </calibration>
  </lens>
  <lens>
    <maker>Prisel</maker><model>Plain 28mm f/2</model><mount>Prisel Test</mount>
    <cropfactor>1.5</cropfactor>
    <calibration>
      <distortion model="poly3" focal="28" k1="-0.01"/>
    </calibration>
  </lens>
</lensdatabase>
)";

const Database &
test_database ()
{
  static const Database db (kTestXml);
  return db;
}

// lensfun's own lookup and modifier for a shot: the camera by maker and
// model, its first lens for the model (or its only lens), the camera's crop
// factor, TCA alone.
class Oracle
{
public:
  explicit Oracle (const char *xml)
  {
    const lfError e = xml ? db_.Load ("test", xml, std::char_traits<char>::length (xml)) : db_.Load ();
    EXPECT_EQ (e, LF_NO_ERROR);
  }

  std::unique_ptr<lfModifier>
  modifier (const Query &q, int W, int H, const lfLens **found = nullptr) const
  {
    const lfCamera **cams = db_.FindCameras (q.camera_maker.c_str (), q.camera_model.c_str ());
    if (!cams)
      return nullptr;
    const lfCamera *cam = cams[0];
    lf_free (cams);
    const lfLens **lenses
        = db_.FindLenses (cam, nullptr, q.lens_model.empty () ? nullptr : q.lens_model.c_str ());
    if (!lenses)
      return nullptr;
    const lfLens *lens = lenses[0];
    lf_free (lenses);
    auto mod = std::make_unique<lfModifier> (lens, cam->CropFactor, W, H);
    const int done = mod->Initialize (lens, LF_PF_F32, static_cast<float> (q.focal), 8.0f, 10.0f, 1.0f,
                                      lens->Type, LF_MODIFY_TCA, false);
    if (!(done & LF_MODIFY_TCA))
      return nullptr;
    if (found)
      *found = lens;
    return mod;
  }

private:
  lfDatabase db_;
};

const Oracle &
system_oracle ()
{
  static const Oracle o (nullptr);
  return o;
}

const Oracle &
test_oracle ()
{
  static const Oracle o (kTestXml);
  return o;
}

struct Size
{
  int W, H;
};

// A grid over the image, its edges and corners included, and the pixels
// around the centre.
std::vector<std::pair<int, int>>
points (int W, int H)
{
  std::vector<std::pair<int, int>> p;
  const int n = 24;
  for (int j = 0; j <= n; j++)
    for (int i = 0; i <= n; i++)
      p.emplace_back ((W - 1) * i / n, (H - 1) * j / n);
  for (int dy = -1; dy <= 1; dy++)
    for (int dx = -1; dx <= 1; dx++)
      p.emplace_back (std::clamp (W / 2 + dx, 0, W - 1), std::clamp (H / 2 + dy, 0, H - 1));
  return p;
}

// Where the engine samples a channel with amounts a for destination
// pixel (x, y) of a W x H image.
prisel::Point
position (int W, int H, const ChannelAmounts &a, int x, int y)
{
  const prisel::Frame fr = prisel::frame (W, H);
  return prisel::channel_position (fr, prisel::lateral_scale (fr.m, a.lateral), a, x, y);
}

struct Compared
{
  double error = 0;  // largest distance between Prisel's and lensfun's position
  double moved = 0;  // largest distance lensfun moves a channel
};

Compared
compare (const lfModifier &mod, const Profile &p, int W, int H)
{
  Compared c;
  for (auto [x, y] : points (W, H))
    {
      float res[6];
      EXPECT_TRUE (mod.ApplySubpixelDistortion (static_cast<float> (x), static_cast<float> (y), 1, 1, res));
      const struct
      {
        const ChannelAmounts &ch;
        int at;
      } channels[] = { { p.red, 0 }, { p.blue, 4 } };
      for (const auto &k : channels)
        {
          const prisel::Point s = position (W, H, k.ch, x, y);
          c.error = std::max (c.error, std::hypot (s.x - res[k.at], s.y - res[k.at + 1]));
          c.moved = std::max (c.moved, std::hypot (double (res[k.at]) - x, double (res[k.at + 1]) - y));
        }
    }
  return c;
}

struct Shot
{
  const char *what;
  bool test_db;  // the lenses above, else lensfun's database
  Query query;
  const char *model;  // lensfun's TCA model
  const char *lens;   // the name found
};

const Shot kShots[] = {
  { "poly3 zoom, full frame, calibrated focal", false,
    { "SONY", "ILCE-7M3", "", "FE 24-105mm F4 G OSS", 24 }, "poly3", "Sony FE 24-105mm f/4 G OSS" },
  { "poly3 zoom between calibrated 35 and 49 mm", false,
    { "SONY", "ILCE-7M3", "", "FE 24-105mm F4 G OSS", 42 }, "poly3", "Sony FE 24-105mm f/4 G OSS" },
  { "poly3 zoom at its long end", false,
    { "SONY", "ILCE-7M3", "", "FE 24-105mm F4 G OSS", 105 }, "poly3", "Sony FE 24-105mm f/4 G OSS" },
  { "full-frame lens on a 1.534 crop body", false,
    { "SONY", "ILCE-6000", "", "FE 24-105mm F4 G OSS", 42 }, "poly3", "Sony FE 24-105mm f/4 G OSS" },
  { "poly3 with r terms, between 18 and 20 mm", false,
    { "PENTAX", "PENTAX K-5", "", "smc PENTAX-DA 18-55mm F3.5-5.6 AL", 19 }, "poly3",
    "Pentax smc Pentax-DA 18-55mm f/3.5-5.6 AL" },
  { "4:3 calibration on Micro Four Thirds", false,
    { "Panasonic", "DMC-G1", "", "LUMIX G VARIO 14-45/F3.5-5.6", 20.5 }, "poly3",
    "Panasonic Lumix G Vario 14-45mm f/3.5-5.6 Asph. Mega OIS" },
  { "fixed-lens compact, no lens model", false,
    { "Panasonic", "DMC-FZ150", "", "", 10 }, "poly3", "Leica FZ150 & compatibles" },
  { "linear prime, APS-C", false,
    { "SONY", "NEX-7", "", "E 24mm F1.8 ZA", 24 }, "linear", "Sony E 24mm f/1.8 ZA" },
  { "linear prime on a Nikon", false,
    { "NIKON CORPORATION", "NIKON D7000", "", "AF-S DX Nikkor 35mm f/1.8G", 35 }, "linear",
    "Nikon AF-S DX Nikkor 35mm f/1.8G" },
  { "large terms between 10 and 14 mm, 4:3", true,
    { "Prisel", "Body 1.5", "", "Strong 10-20mm f/4", 12 }, "poly3", "Prisel Strong 10-20mm f/4" },
  { "large terms below the first calibration", true,
    { "Prisel", "Body 1.5", "", "Strong 10-20mm f/4", 8 }, "poly3", "Prisel Strong 10-20mm f/4" },
  { "full-frame linear lens on a 1.5 crop body", true,
    { "Prisel", "Body 1.5", "", "Full 50mm f/2", 50 }, "linear", "Prisel Full 50mm f/2" },
  { "full-frame linear lens on full frame", true,
    { "Prisel", "Body 1.0", "", "Full 50mm f/2", 50 }, "linear", "Prisel Full 50mm f/2" },
  { "poly3 with a centre shift", true,
    { "Prisel", "Body 1.5", "", "Shifted 35mm f/2", 35 }, "poly3", "Prisel Shifted 35mm f/2" },
  { "linear with a large centre shift", true,
    { "Prisel", "Body 1.5", "", "Shifted 85mm f/2", 85 }, "linear", "Prisel Shifted 85mm f/2" },
};

// Odd sizes, where lensfun's centre ((W - 1) / 2) is Prisel's (W / 2);
// even and mixed ones, half a pixel apart; one side below lensfun's 2.
const Size kSizes[] = { { 601, 401 }, { 401, 601 }, { 501, 501 }, { 600, 400 }, { 601, 400 }, { 1, 301 } };

TEST (LensProfile, SourcePositionsAreLensfuns)
{
  for (const Shot &shot : kShots)
    for (const Size &sz : kSizes)
      {
        SCOPED_TRACE (std::string (shot.what) + " at " + std::to_string (sz.W) + " x " + std::to_string (sz.H));
        const Database *db = shot.test_db ? &test_database () : nullptr;
        const Profile p = lookup (shot.query, sz.W, sz.H, db);
        ASSERT_TRUE (p.found) << p.reason;
        EXPECT_EQ (p.model, shot.model);
        EXPECT_EQ (p.lens, shot.lens);
        EXPECT_EQ (p.focal, shot.query.focal);
        const lfLens *lens = nullptr;
        const auto mod = (shot.test_db ? test_oracle () : system_oracle ()).modifier (shot.query, sz.W, sz.H, &lens);
        ASSERT_TRUE (mod);
        // lensfun takes a side below 2 as 2.
        const bool centred = std::max (sz.W, 2) % 2 == 1 && std::max (sz.H, 2) % 2 == 1 && lens->CenterX == 0
                             && lens->CenterY == 0;
        if (centred || p.model == "linear")
          {
            EXPECT_EQ (p.deviation, 0.0);
          }
        else
          {
            EXPECT_GT (p.deviation, 0.0);
          }
        const Compared c = compare (*mod, p, sz.W, sz.H);
        EXPECT_LE (c.error, kTolerance + p.deviation);
        // The comparison means something: lensfun moves the channels by
        // far more than the tolerance.
        if (sz.W > 1)
          {
            EXPECT_GT (c.moved, 100 * kTolerance);
          }
      }
}

// The even-size bound is a bound, and not a loose one for large terms.
TEST (LensProfile, DeviationBoundsEvenSizes)
{
  const Query q{ "Prisel", "Body 1.5", "", "Strong 10-20mm f/4", 10 };
  for (const Size sz : { Size{ 600, 400 }, Size{ 400, 600 }, Size{ 800, 800 } })
    {
      SCOPED_TRACE (std::to_string (sz.W) + " x " + std::to_string (sz.H));
      const Profile p = lookup (q, sz.W, sz.H, &test_database ());
      ASSERT_TRUE (p.found) << p.reason;
      const Compared c = compare (*test_oracle ().modifier (q, sz.W, sz.H), p, sz.W, sz.H);
      EXPECT_LE (c.error, p.deviation + kTolerance);
      EXPECT_GT (c.error, p.deviation / 10);
    }
}

// With zero curve amounts the model is the linear one bit for bit: the
// engine's source coordinate along each axis.
TEST (RadialSource, ZeroCurveIsTheLinearModel)
{
  const struct
  {
    int W, H;
    ChannelAmounts c;
  } cases[] = {
    { 601, 401, { 2.5, 0.25, -1.75, 0, 0 } },
    { 400, 600, { -3.125, -2.0, 0.5, 0, 0 } },
    { 1, 1, { 0.1, 0, 0, 0, 0 } },
    { 7, 3, { -1e6, 1e-9, 3, -0.0, 0 } },
    { 6000, 4000, { 0.0007, 0.3, -0.3, 0, -0.0 } },
  };
  for (const auto &k : cases)
    {
      const int m = std::max (k.W, k.H);
      const double scale = m / (m + 2 * k.c.lateral);
      for (int y = -1; y <= k.H; y += std::max (1, k.H / 37))
        for (int x = -1; x <= k.W; x += std::max (1, k.W / 41))
          {
            const prisel::Point s = position (k.W, k.H, k.c, x, y);
            ASSERT_EQ (s.x, prisel::source_coord (x, k.W / 2, scale, k.c.x)) << k.W << " x " << k.H << " at " << x;
            ASSERT_EQ (s.y, prisel::source_coord (y, k.H / 2, scale, k.c.y)) << k.W << " x " << k.H << " at " << y;
          }
    }
}

TEST (LensProfile, SaysWhyNothingMatches)
{
  const struct
  {
    const char *what;
    bool test_db;
    Query query;
    int W, H;
    const char *reason;  // a part of the reason
    const char *camera;  // the camera found, "" for none
  } cases[] = {
    { "no camera", false, { "", "", "", "FE 24-105mm F4 G OSS", 42 }, 601, 401, "no camera maker and model", "" },
    { "unknown camera", false, { "SONY", "ILCE-99", "", "FE 24-105mm F4 G OSS", 42 }, 601, 401,
      "camera \"SONY ILCE-99\" is not in lensfun's database", "" },
    { "unknown lens", false, { "SONY", "ILCE-7M3", "", "FE 17-29mm F9 Imaginary", 20 }, 601, 401,
      "lens \"FE 17-29mm F9 Imaginary\" is not in lensfun's database for the Sony ILCE-7M3", "Sony ILCE-7M3" },
    { "no lens model for an interchangeable lens", false, { "SONY", "ILCE-7M3", "", "", 42 }, 601, 401,
      "names no lens for the Sony ILCE-7M3", "Sony ILCE-7M3" },
    { "no focal length", false, { "SONY", "ILCE-7M3", "", "FE 24-105mm F4 G OSS", 0 }, 601, 401,
      "no focal length", "Sony ILCE-7M3" },
    { "not-a-number focal length", false, { "SONY", "ILCE-7M3", "", "FE 24-105mm F4 G OSS", NAN }, 601, 401,
      "no focal length", "Sony ILCE-7M3" },
    { "lens without TCA calibration", false, { "SONY", "ILCE-7M3", "", "FE 35mm F1.4 ZA", 35 }, 601, 401,
      "lens \"Sony FE 35mm f/1.4 ZA\" has no TCA calibration", "Sony ILCE-7M3" },
    { "calibrated lens without TCA", true, { "Prisel", "Body 1.5", "", "Plain 28mm f/2", 28 }, 601, 401,
      "has no TCA calibration", "Prisel Body 1.5" },
    { "lens calibrated on a smaller sensor", true, { "Prisel", "Body 1.0", "", "Strong 10-20mm f/4", 12 }, 601,
      401, "is not in lensfun's database for the Prisel Body 1.0", "Prisel Body 1.0" },
    { "curve about a centre far off", true, { "Prisel", "Body 1.5", "", "Far 35mm f/2", 35 }, 601, 401,
      "calibrated centre lies 44.7 px from the image centre", "Prisel Body 1.5" },
    { "empty image", false, { "SONY", "ILCE-7M3", "", "FE 24-105mm F4 G OSS", 42 }, 0, 401, "the image is empty",
      "" },
  };
  for (const auto &k : cases)
    {
      SCOPED_TRACE (k.what);
      const Profile p = lookup (k.query, k.W, k.H, k.test_db ? &test_database () : nullptr);
      EXPECT_FALSE (p.found);
      EXPECT_NE (p.reason.find (k.reason), std::string::npos) << p.reason;
      EXPECT_EQ (p.reason.find ('\n'), std::string::npos);
      EXPECT_EQ (p.camera, k.camera);
    }
}

// The EXIF's lens maker may not be lensfun's spelling: the model alone then
// finds the lens, as it does without a maker.
TEST (LensProfile, LensMakerSpeltOtherwise)
{
  for (const char *maker : { "", "Sony", "SONY", "Sony Corporation (adapted)" })
    {
      SCOPED_TRACE (maker);
      const Profile p = lookup ({ "SONY", "ILCE-7M3", maker, "FE 24-105mm F4 G OSS", 42 }, 601, 401);
      ASSERT_TRUE (p.found) << p.reason;
      EXPECT_EQ (p.lens, "Sony FE 24-105mm f/4 G OSS");
    }
}

TEST (LensProfile, UnreadableDatabase)
{
  const Database broken ("<lensdatabase version=\"1\"><lens><maker>x</maker></lensdatabase>");
  EXPECT_FALSE (broken.ok ());
  const Profile p = lookup ({ "Prisel", "Body 1.5", "", "Strong 10-20mm f/4", 12 }, 601, 401, &broken);
  EXPECT_FALSE (p.found);
  EXPECT_EQ (p.reason, "lensfun's database could not be loaded");
}

} // namespace
