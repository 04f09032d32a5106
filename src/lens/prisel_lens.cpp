// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_lens.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <mutex>

#include <lensfun/lensfun.h>

namespace prisel::lens {

struct Database::Impl
{
  lfDatabase db;
  bool ok = false;
  // lensfun's lens search writes each candidate's score into the
  // database's own lens objects: one lookup at a time.
  std::mutex lookup;
};

Database::Database () : impl_ (std::make_unique<Impl> ())
{
  impl_->ok = impl_->db.Load () == LF_NO_ERROR;
}

Database::Database (const std::string &xml) : impl_ (std::make_unique<Impl> ())
{
  impl_->ok = impl_->db.Load ("prisel", xml.data (), xml.size ()) == LF_NO_ERROR;
}

Database::~Database () = default;

const Database &
Database::system ()
{
  static const Database db;
  return db;
}

bool
Database::ok () const
{
  return impl_->ok;
}

namespace {

// lensfun's result lists (null-terminated, null when empty), freed with
// lf_free.
struct Free
{
  void operator() (const void *p) const { lf_free (const_cast<void *> (p)); }
};
template <typename T> using List = std::unique_ptr<const T *, Free>;

template <typename T>
int
count (const List<T> &l)
{
  int n = 0;
  while (l && l.get ()[n])
    n++;
  return n;
}

// "Maker Model", or the model alone when it starts with the maker's first
// word ("Nikon Corporation", "Nikon D7000").  The names are lensfun's
// defaults, not a translation for the locale.
std::string
display_name (const char *maker, const char *model)
{
  const std::string mk = maker ? maker : "";
  const std::string md = model ? model : "";
  const std::string first = mk.substr (0, mk.find (' '));
  auto same = [] (char a, char b) {
    return std::tolower (static_cast<unsigned char> (a)) == std::tolower (static_cast<unsigned char> (b));
  };
  const bool prefixed = !first.empty () && md.size () >= first.size ()
                        && std::equal (first.begin (), first.end (), md.begin (), same)
                        && (md.size () == first.size () || md[first.size ()] == ' ');
  if (mk.empty () || prefixed)
    return md;
  return mk + " " + md;
}

std::string
quoted (const std::string &s)
{
  return "\"" + s + "\"";
}

std::string
number (double v, const char *format = "%g")
{
  char buf[64];
  std::snprintf (buf, sizeof buf, format, v);
  return buf;
}

// One channel of lensfun's TCA model: the source radius is
// r_u * (b * r_u^2 + c * r_u + v), r_u the distance from lensfun's centre
// in its normalised units.
struct Terms
{
  double v, c, b;
};

Profile
refuse (Profile p, std::string why)
{
  p.found = false;
  p.reason = std::move (why);
  return p;
}

} // namespace

// How lensfun places its model on an image (lfModifier, checked against it
// by the tests): pixel coordinates are sample indices, the centre is
// L = ((W - 1) / 2, (H - 1) / 2) moved by the lens's centre shift times
// (min (W, H) - 1) / 2, and a distance of d pixels is
// d * sqrt (A^2 + 1) * crop_lens / crop_camera / (hypot (W - 1, H - 1) / 2)
// in normalised units (A the aspect ratio the lens was calibrated at), so
// that 1 is half the shorter side of the calibration sensor.  lensfun takes
// a width or height below 2 as 2.
//
// Prisel's model keeps the integer centre C = (W / 2, H / 2).  With N the
// normalisation above and R = max (W, H) / 2, a channel's v, c and b give
//   scale s = v (lateral = (m / v - m) / 2),
//   r2 = -c * N * R^2, r3 = -b * N^2 * R^3 (the curve amounts, whose
//   coefficients per pixel of distance, r2 / R^2 and r3 / R^3, are -c N and
//   -b N^2),
// and a shift (C - L) * (1 - v) that moves the linear part onto lensfun's
// centre L.  Where C = L (odd width and height, no centre shift) the two
// mappings are the same function.  Otherwise they differ by
// u (p - C) - u (p - L), u (d) = d * (c N |d| + b N^2 |d|^2) the curve's
// displacement, which is at most |C - L| times the largest gradient of u,
// 2 |c| N r + 3 |b| N^2 r^2 with r out to the farthest corner (the
// profile's deviation).  For an even size C - L is half a pixel along that
// axis, and the bound depends on the calibration and the crop factors, not
// on the resolution: over lensfun's version 1 database (poly3, each lens on
// a camera of its own crop factor) its median is 5e-5 px and its largest
// 0.026 px (a compact's zoom at its widest, whose positions then differ by
// 0.006 px at most).  A linear model is exact at every size.
Profile
lookup (const Query &q, int width, int height, const Database *db)
{
  Profile p;
  if (!db)
    db = &Database::system ();
  if (width < 1 || height < 1)
    return refuse (p, "the image is empty");
  if (!db->ok ())
    return refuse (p, "lensfun's database could not be loaded");
  if (q.camera_maker.empty () || q.camera_model.empty ())
    return refuse (p, "the metadata names no camera maker and model");
  const std::lock_guard<std::mutex> hold (db->impl_->lookup);
  const lfDatabase &ldb = db->impl_->db;

  const List<lfCamera> cameras (ldb.FindCameras (q.camera_maker.c_str (), q.camera_model.c_str ()));
  if (count (cameras) == 0)
    return refuse (p, "camera " + quoted (q.camera_maker + " " + q.camera_model) + " is not in lensfun's database");
  const lfCamera *camera = cameras.get ()[0];
  p.camera = display_name (camera->Maker, camera->Model);
  p.crop = camera->CropFactor;

  const lfLens *lens = nullptr;
  if (q.lens_model.empty ())
    {
      // Without a lens model only a camera whose mount has a single lens
      // (a fixed lens) is known.
      const List<lfLens> lenses (ldb.FindLenses (camera, nullptr, nullptr));
      if (count (lenses) != 1)
        return refuse (p, "the metadata names no lens for the " + p.camera);
      lens = lenses.get ()[0];
    }
  else
    {
      const char *maker = q.lens_maker.empty () ? nullptr : q.lens_maker.c_str ();
      List<lfLens> lenses (ldb.FindLenses (camera, maker, q.lens_model.c_str ()));
      // The EXIF's lens maker may be spelt otherwise than lensfun's (or be
      // the adapter's): the model alone then.
      if (count (lenses) == 0 && maker)
        lenses.reset (ldb.FindLenses (camera, nullptr, q.lens_model.c_str ()));
      if (count (lenses) == 0)
        return refuse (p, "lens " + quoted (q.lens_model) + " is not in lensfun's database for the " + p.camera);
      lens = lenses.get ()[0];
    }
  p.lens = display_name (lens->Maker, lens->Model);

  if (!(q.focal > 0.0) || !std::isfinite (q.focal))
    return refuse (p, "the metadata gives no focal length");
  p.focal = q.focal;
  lfLensCalibTCA tca;
  if (!lens->InterpolateTCA (static_cast<float> (q.focal), tca) || tca.Model == LF_TCA_MODEL_NONE)
    return refuse (p, "lens " + quoted (p.lens) + " has no TCA calibration in lensfun's database");

  Terms red, blue;
  switch (tca.Model)
    {
    case LF_TCA_MODEL_LINEAR:
      p.model = "linear";
      red = { tca.Terms[0], 0.0, 0.0 };
      blue = { tca.Terms[1], 0.0, 0.0 };
      break;
    case LF_TCA_MODEL_POLY3:
      p.model = "poly3";
      red = { tca.Terms[0], tca.Terms[2], tca.Terms[4] };
      blue = { tca.Terms[1], tca.Terms[3], tca.Terms[5] };
      break;
    default:
      return refuse (p, "lens " + quoted (p.lens) + " has a TCA calibration in lensfun's model "
                          + std::to_string (static_cast<int> (tca.Model))
                          + ", which Prisel does not convert (it converts linear and poly3)");
    }
  for (const Terms &t : { red, blue })
    if (!(t.v > 0.0) || !std::isfinite (t.v) || !std::isfinite (t.c) || !std::isfinite (t.b))
      return refuse (p, "lens " + quoted (p.lens) + " has an unusable TCA calibration in lensfun's database");

  const double Wl = std::max (width, 2), Hl = std::max (height, 2);
  const double half_short = (std::min (Wl, Hl) - 1) / 2.0;
  const double Lx = (Wl - 1) / 2.0 + lens->CenterX * half_short;
  const double Ly = (Hl - 1) / 2.0 + lens->CenterY * half_short;
  const double aspect = lens->AspectRatio;
  const double N = std::sqrt (aspect * aspect + 1.0) * lens->CropFactor / camera->CropFactor
                   / (std::hypot (Wl - 1, Hl - 1) / 2.0);
  if (!(N > 0.0) || !std::isfinite (N))
    return refuse (p, "lens " + quoted (p.lens) + " or camera " + quoted (p.camera)
                        + " has no usable crop factor in lensfun's database");

  const int m = std::max (width, height);
  const double R = m / 2.0;
  const int Cx = width / 2, Cy = height / 2;
  auto convert = [&] (const Terms &t) {
    ChannelAmounts c{};
    c.lateral = (m / t.v - m) / 2.0;
    c.r2 = -t.c * N * R * R;
    c.r3 = -t.b * N * N * R * R * R;
    c.x = (Cx - Lx) * (1.0 - t.v);
    c.y = (Cy - Ly) * (1.0 - t.v);
    return c;
  };
  p.red = convert (red);
  p.blue = convert (blue);

  const double off = std::hypot (Cx - Lx, Cy - Ly);
  if (off > 0.0)
    {
      double r = 0.0;
      for (double x : { 0.0, width - 1.0 })
        for (double y : { 0.0, height - 1.0 })
          r = std::max ({ r, std::hypot (x - Cx, y - Cy), std::hypot (x - Lx, y - Ly) });
      const double nr = N * r;
      for (const Terms &t : { red, blue })
        p.deviation = std::max (p.deviation, off * (2 * std::fabs (t.c) * nr + 3 * std::fabs (t.b) * nr * nr));
    }
  if (p.deviation > kMaxDeviation)
    return refuse (p, "lens " + quoted (p.lens) + "'s calibrated centre lies " + number (off, "%.1f")
                        + " px from the image centre, where Prisel's curve would be up to "
                        + number (p.deviation, "%.2f") + " px off lensfun's");
  p.found = true;
  return p;
}

} // namespace prisel::lens
