// SPDX-License-Identifier: GPL-3.0-or-later
// Images for the GIMP 3 tests at every depth, as the raw files that the test
// plug-in prisel-test-io moves in and out of GIMP, and the comparisons the
// tests make on them.
//
//   testraw pattern W H BPP TYPE SEED OUT   varied colour, edges and noise;
//                                           u16 uses the whole range, u32 too
//                                           with random low bits (and some
//                                           samples wholly random, 0 and the
//                                           largest), float and double go
//                                           below 0 and above 1; with BPP 4
//                                           also transparent pixels that keep
//                                           a colour
//   testraw engine IN OUT BLUE RED INTERP X_BLUE X_RED Y_BLUE Y_RED [X1 X2 Y1 Y2]
//                                           OUT == the engine's final pass
//                                           over IN at IN's depth, bit for bit
//                                           (rectangle default: all; u32 in
//                                           double, v / 4294967295 and back
//                                           rounded, as the plug-ins do)
//   testraw engine-near TOL IN OUT BLUE RED INTERP X_BLUE X_RED Y_BLUE Y_RED [X1 X2 Y1 Y2]
//                                           the same within TOL a sample (for
//                                           images that store fewer bits than
//                                           the engine's type: half, u32)
//   testraw engine-near01 TOL IN OUT ...  the same, the engine's values cut to
//                                           0 .. 1 first (u32 stores no more)
//   testraw engine+curve IN OUT BLUE RED INTERP X_BLUE X_RED Y_BLUE Y_RED
//           R2_BLUE R2_RED R3_BLUE R3_RED [X1 X2 Y1 Y2]
//                                           any of the three with the curve's
//                                           amounts after the others
//   testraw preview IN BLUE RED INTERP SAT X_BLUE X_RED Y_BLUE Y_RED OUT
//                                           the engine's preview pass over
//                                           IN (8-bit), written as raw
//   testraw crop IN X Y W H OUT             a rectangle of IN
//   testraw same A B                        A == B, bit for bit
//   testraw kept A B X1 X2 Y1 Y2            B keeps A's green and alpha bit
//                                           for bit, and every sample outside
//                                           the rectangle
//   testraw diff A B                        "MAX COUNT": the largest
//                                           difference of a sample (in
//                                           levels for u8 and u16) and how
//                                           many samples differ
//   testraw levels IMG                      distinct values of red, green
//                                           and blue: "R G B"
//   testraw chart W H BLUE RED X_BLUE X_RED Y_BLUE Y_RED OUT
//                                           8-bit RGB: a sharp chart whose red
//                                           and blue carry the fringes that
//                                           these amounts correct
//   testraw radial W H EXTRA OUT            8-bit RGB: a chart whose fringes
//                                           grow with the radius squared
//                                           (+-EXTRA px at half the longer
//                                           side); prints the estimator's six
//                                           amounts, measured and reliable,
//                                           and its note on a second line
//   testraw flat W H OUT                    8-bit RGB, one flat colour
//   testraw auto IN OUT                     the estimator finds IN reliable
//                                           and OUT is the engine's linear
//                                           pass with its estimate; prints
//                                           the estimate
//   testraw png IN OUT.png                  an 8-bit raw file as PNG, to look at
//   testraw find IMG.png NEEDLE             "X Y" where the RGB of the 8-bit
//                                           raw NEEDLE sits in the PNG, or none
//
// Exit status 0 when a comparison holds, 1 when it does not, 2 on bad use.
#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "auto_images.h"
#include "image_io.h"
#include "image_tools.h"
#include "prisel/correction.h"
#include "prisel/engine.h"
#include "prisel/image.h"
#include "prisel_estimate.h"
#include "prisel_samples.h"

namespace {

// A raw file: its header fields and its samples.
struct Raw
{
  int width = 0, height = 0, bpp = 0;
  std::string type;
  std::vector<unsigned char> bytes;

  std::size_t sample_size () const
  {
    return type == "u8" ? 1 : type == "u16" ? 2 : type == "float" || type == "u32" ? 4 : 8;
  }
  std::size_t samples () const { return static_cast<std::size_t> (width) * height * bpp; }

  template <typename T>
  prisel::ImageT<T> image () const
  {
    prisel::ImageT<T> img (width, height, bpp);
    std::memcpy (img.pixels.data (), bytes.data (), bytes.size ());
    return img;
  }
  // Sample i as a double.
  double at (std::size_t i) const
  {
    const unsigned char *p = bytes.data () + i * sample_size ();
    if (type == "u8")
      return *p;
    if (type == "u16")
      {
        std::uint16_t v;
        std::memcpy (&v, p, 2);
        return v;
      }
    if (type == "float")
      {
        float v;
        std::memcpy (&v, p, 4);
        return v;
      }
    if (type == "u32")
      {
        std::uint32_t v;
        std::memcpy (&v, p, 4);
        return v;
      }
    double v;
    std::memcpy (&v, p, 8);
    return v;
  }
};

Raw
read_raw (const std::string &path)
{
  std::ifstream in (path, std::ios::binary);
  if (!in)
    throw std::runtime_error ("cannot open " + path);
  std::string magic;
  Raw r;
  in >> magic >> r.width >> r.height >> r.bpp >> r.type;
  if (magic != "PRISEL-RAW" || in.get () != '\n' || r.width < 1 || r.height < 1
      || r.bpp < 1 || r.bpp > 4
      || (r.type != "u8" && r.type != "u16" && r.type != "float" && r.type != "double"
          && r.type != "u32"))
    throw std::runtime_error (path + ": bad header");
  r.bytes.resize (r.samples () * r.sample_size ());
  if (!in.read (reinterpret_cast<char *> (r.bytes.data ()), r.bytes.size ()))
    throw std::runtime_error (path + ": too short");
  return r;
}

void
write_raw (const std::string &path, const Raw &r)
{
  std::ofstream out (path, std::ios::binary);
  out << "PRISEL-RAW " << r.width << ' ' << r.height << ' ' << r.bpp << ' ' << r.type << '\n';
  out.write (reinterpret_cast<const char *> (r.bytes.data ()), r.bytes.size ());
  if (!out)
    throw std::runtime_error ("cannot write " + path);
}

template <typename T>
Raw
raw_of (const prisel::ImageT<T> &img, const std::string &type)
{
  Raw r;
  r.width = img.width;
  r.height = img.height;
  r.bpp = img.bpp;
  r.type = type;
  r.bytes.resize (img.pixels.size () * sizeof (T));
  std::memcpy (r.bytes.data (), img.pixels.data (), r.bytes.size ());
  return r;
}

// Each sample as a fraction f in [0, 1) of the pattern, fine noise included;
// `to` turns it into the type's sample (floats stretch it to -0.25 .. 1.5).
template <typename T, typename To>
Raw
pattern (int w, int h, int bpp, std::uint32_t seed, const std::string &type, To to)
{
  prisel::ImageT<T> img (w, h, bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      {
        T *p = img.at (x, y);
        const std::uint32_t n = prisel::tools::hash (seed * 0x9e3779b9U ^ (y * 65599U + x));
        const bool block = ((x / 5) + (y / 4)) % 3 == 0;
        const double fine = (n & 0xffff) / 65536.0;
        const double r = std::fmod (x / double (w > 1 ? w - 1 : 1) + (block ? 0.35 : 0.0) + fine / 16, 1.0);
        const double g = std::fmod (y / double (h > 1 ? h - 1 : 1) + fine / 8, 1.0);
        const double b = std::fmod ((x + y) * 0.027 + (block ? 0.0 : 0.47) + fine / 4, 1.0);
        p[0] = to (r);
        p[1] = to (g);
        p[2] = to (b);
        if (bpp == 4)
          p[3] = (n >> 20) % 8 == 0 ? to (0.0) : to (0.25 + ((n >> 23) & 255) / 341.0);
      }
  return raw_of (img, type);
}

// The u32 pattern: the pattern over the whole range, its low 24 bits
// random, and one sample in seven wholly random; 0 and the largest value
// where the pattern is at its ends.
Raw
pattern_u32 (int w, int h, int bpp, std::uint32_t seed)
{
  std::uint32_t k = 0;
  Raw r = pattern<std::uint32_t> (w, h, bpp, seed, "u32", [&] (double f) {
    const std::uint32_t n = prisel::tools::hash (seed * 0x85ebca6bU ^ k++);
    if (f <= 0.0)
      return std::uint32_t (0);
    if (f >= 0.98)
      return std::uint32_t (4294967295u);
    if (n % 7 == 0)
      return prisel::tools::hash (n);
    return (static_cast<std::uint32_t> (f * 4294967295.0) & 0xff000000u) | (n & 0xffffffu);
  });
  return r;
}

// u32 samples as double and back, as the plug-ins convert them.
prisel::ImageD
widened (const Raw &r)
{
  prisel::ImageD img (r.width, r.height, r.bpp);
  for (std::size_t i = 0; i < r.samples (); ++i)
    img.pixels[i] = prisel::u32_to_double (static_cast<std::uint32_t> (r.at (i)));
  return img;
}

Raw
narrowed (const prisel::ImageD &img)
{
  prisel::ImageT<std::uint32_t> out (img.width, img.height, img.bpp);
  for (std::size_t i = 0; i < img.pixels.size (); ++i)
    out.pixels[i] = prisel::double_to_u32 (img.pixels[i]);
  return raw_of (out, "u32");
}

// OUT against the engine's pass over IN: bit for bit, or within tol.
template <typename T>
bool
engine_matches (const Raw &in, const Raw &out, const prisel::Correction &p, int x1, int x2,
                int y1, int y2, const std::string &what, double tol = -1.0,
                bool unit = false)
{
  constexpr bool wide = std::is_same_v<T, double>;
  const bool u32 = wide && in.type == "u32";
  prisel::ImageT<T> src;
  if constexpr (wide)
    src = u32 ? widened (in) : in.image<T> ();
  else
    src = in.image<T> ();
  prisel::ImageT<T> expected = src;
  prisel::correct_image (src, expected, p, x1, x2, y1, y2);
  if (unit)
    for (T &v : expected.pixels)
      v = std::clamp (v, T (0), T (1));
  Raw want;
  if constexpr (wide)
    want = u32 ? narrowed (expected) : raw_of (expected, in.type);
  else
    want = raw_of (expected, in.type);
  long differ = 0;
  for (std::size_t i = 0; i < want.samples (); ++i)
    if (tol >= 0.0 ? !(std::fabs (out.at (i) - want.at (i)) <= tol)
                   : std::memcmp (want.bytes.data () + i * want.sample_size (),
                                  out.bytes.data () + i * want.sample_size (), want.sample_size ()) != 0)
      {
        if (differ < 8)
          std::fprintf (stderr, "%s: (%zu, %zu) sample %zu: %.17g, expected %.17g\n",
                        what.c_str (), (i / want.bpp) % want.width,
                        i / want.bpp / want.width, i % want.bpp, out.at (i), want.at (i));
        ++differ;
      }
  if (differ)
    std::fprintf (stderr, "%s: %ld samples differ\n", what.c_str (), differ);
  return differ == 0;
}

bool
same_shape (const Raw &a, const Raw &b, const std::string &what)
{
  if (a.width == b.width && a.height == b.height && a.bpp == b.bpp && a.type == b.type)
    return true;
  std::fprintf (stderr, "%s: %dx%dx%d %s against %dx%dx%d %s\n", what.c_str (), b.width,
                b.height, b.bpp, b.type.c_str (), a.width, a.height, a.bpp, a.type.c_str ());
  return false;
}

using prisel::tools::params_from;

void
write_png (const std::string &path, const Raw &r)
{
  png_image image;
  std::memset (&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = r.width;
  image.height = r.height;
  image.format = r.bpp == 4 ? PNG_FORMAT_RGBA : PNG_FORMAT_RGB;
  if (!png_image_write_to_file (&image, path.c_str (), 0, r.bytes.data (), 0, nullptr))
    throw std::runtime_error (path + ": " + image.message);
}

int
usage ()
{
  std::fprintf (stderr, "usage: see the head of testraw.cpp\n");
  return 2;
}

int
run (const std::vector<std::string> &a)
{
  if (a.empty ())
    return usage ();
  const std::string &cmd = a[0];

  if (cmd == "pattern" && a.size () == 7)
    {
      const int w = std::stoi (a[1]), h = std::stoi (a[2]), bpp = std::stoi (a[3]);
      const std::string &type = a[4];
      const auto seed = static_cast<std::uint32_t> (std::stoul (a[5]));
      Raw r;
      if (type == "u8")
        r = pattern<std::uint8_t> (w, h, bpp, seed, type,
                                   [] (double f) { return static_cast<std::uint8_t> (f * 255.999); });
      else if (type == "u16")
        r = pattern<std::uint16_t> (w, h, bpp, seed, type,
                                    [] (double f) { return static_cast<std::uint16_t> (f * 65535.999); });
      else if (type == "float")
        r = pattern<float> (w, h, bpp, seed, type,
                            [] (double f) { return static_cast<float> (f * 1.75 - 0.25); });
      else if (type == "double")
        r = pattern<double> (w, h, bpp, seed, type, [] (double f) { return f * 1.75 - 0.25; });
      else if (type == "u32")
        r = pattern_u32 (w, h, bpp, seed);
      else
        return usage ();
      write_raw (a[6], r);
      return 0;
    }
  const std::string curve_suffix = "+curve";
  const bool curve = cmd.size () > curve_suffix.size ()
                     && cmd.compare (cmd.size () - curve_suffix.size (), curve_suffix.size (),
                                     curve_suffix) == 0;
  const std::string base = curve ? cmd.substr (0, cmd.size () - curve_suffix.size ()) : cmd;
  const std::size_t more = curve ? 4 : 0;
  if ((base == "engine" && (a.size () == 10 + more || a.size () == 14 + more))
      || ((base == "engine-near" || base == "engine-near01")
          && (a.size () == 11 + more || a.size () == 15 + more)))
    {
      const bool near = base != "engine";
      const bool unit = base == "engine-near01";
      const double tol = near ? std::stod (a[1]) : -1.0;
      const std::vector<std::string> b (a.begin () + (near ? 1 : 0), a.end ());
      const Raw in = read_raw (b[1]), out = read_raw (b[2]);
      if (!same_shape (in, out, b[2]))
        return 1;
      prisel::Correction p = params_from (b, 3, false).correction;
      if (curve)
        {
          p.blue.r2 = std::stod (b[10]);
          p.red.r2 = std::stod (b[11]);
          p.blue.r3 = std::stod (b[12]);
          p.red.r3 = std::stod (b[13]);
        }
      const auto [x1, x2, y1, y2] = prisel::tools::rect_from (b, 10 + more, in.width, in.height);
      bool ok;
      if (in.type == "u8")
        ok = engine_matches<std::uint8_t> (in, out, p, x1, x2, y1, y2, b[2], tol, unit);
      else if (in.type == "u16")
        ok = engine_matches<std::uint16_t> (in, out, p, x1, x2, y1, y2, b[2], tol, unit);
      else if (in.type == "float")
        ok = engine_matches<float> (in, out, p, x1, x2, y1, y2, b[2], tol, unit);
      else
        ok = engine_matches<double> (in, out, p, x1, x2, y1, y2, b[2], tol, unit);
      return ok ? 0 : 1;
    }
  if (cmd == "preview" && a.size () == 11)
    {
      const Raw in = read_raw (a[1]);
      if (in.type != "u8")
        throw std::runtime_error (a[1] + ": the preview is 8-bit");
      const prisel::tools::Settings p = params_from (a, 2, true);
      const prisel::Image src = in.image<std::uint8_t> ();
      prisel::Image out = src;
      prisel::ImageSource s (src);
      prisel::ImageSink d (out);
      prisel_region (s, d, src.bpp, p.correction, 0, src.width, 0, src.height, prisel::Pass::preview,
                     nullptr, { p.saturation });
      write_raw (a[10], raw_of (out, "u8"));
      return 0;
    }
  if (cmd == "crop" && a.size () == 7)
    {
      const Raw in = read_raw (a[1]);
      const int x0 = std::stoi (a[2]), y0 = std::stoi (a[3]);
      const int w = std::stoi (a[4]), h = std::stoi (a[5]);
      if (x0 < 0 || y0 < 0 || w < 1 || h < 1 || x0 + w > in.width || y0 + h > in.height)
        throw std::runtime_error ("crop outside the image");
      Raw out = in;
      out.width = w;
      out.height = h;
      const std::size_t px = in.bpp * in.sample_size ();
      out.bytes.resize (static_cast<std::size_t> (w) * h * px);
      for (int y = 0; y < h; ++y)
        std::memcpy (out.bytes.data () + static_cast<std::size_t> (y) * w * px,
                     in.bytes.data () + (static_cast<std::size_t> (y0 + y) * in.width + x0) * px,
                     static_cast<std::size_t> (w) * px);
      write_raw (a[6], out);
      return 0;
    }
  if ((cmd == "same" || cmd == "diff") && a.size () == 3)
    {
      const Raw x = read_raw (a[1]), y = read_raw (a[2]);
      if (!same_shape (x, y, a[2]))
        return 1;
      if (cmd == "same")
        {
          if (x.bytes == y.bytes)
            return 0;
          std::fprintf (stderr, "%s: differs from %s\n", a[2].c_str (), a[1].c_str ());
          return 1;
        }
      double most = 0.0;
      long count = 0;
      for (std::size_t i = 0; i < x.samples (); ++i)
        {
          const double d = std::fabs (x.at (i) - y.at (i));
          if (d != 0.0 || std::isnan (d))
            ++count;
          most = std::max (most, d);
        }
      std::printf ("%.17g %ld\n", most, count);
      return 0;
    }
  if (cmd == "kept" && a.size () == 7)
    {
      const Raw x = read_raw (a[1]), y = read_raw (a[2]);
      if (!same_shape (x, y, a[2]))
        return 1;
      const int x1 = std::stoi (a[3]), x2 = std::stoi (a[4]), y1 = std::stoi (a[5]), y2 = std::stoi (a[6]);
      const std::size_t size = x.sample_size ();
      long changed = 0;
      for (int py = 0; py < x.height; ++py)
        for (int px = 0; px < x.width; ++px)
          for (int k = 0; k < x.bpp; ++k)
            {
              const bool inside = px >= x1 && px < x2 && py >= y1 && py < y2;
              if (inside && k != 1 && k != 3)
                continue;
              const std::size_t at = ((static_cast<std::size_t> (py) * x.width + px) * x.bpp + k) * size;
              if (std::memcmp (x.bytes.data () + at, y.bytes.data () + at, size) != 0 && changed++ == 0)
                std::fprintf (stderr, "%s: sample %d of (%d, %d) changed\n", a[2].c_str (), k, px, py);
            }
      return changed == 0 ? 0 : 1;
    }
  if (cmd == "levels" && a.size () == 2)
    {
      const Raw x = read_raw (a[1]);
      std::set<double> seen[3];
      for (std::size_t i = 0; i < x.samples (); ++i)
        if (i % x.bpp < 3)
          seen[i % x.bpp].insert (x.at (i));
      std::printf ("%zu %zu %zu\n", seen[0].size (), seen[1].size (), seen[2].size ());
      return 0;
    }
  if (cmd == "chart" && a.size () == 10)
    {
      const prisel::Correction ab = prisel::tools::amounts_from (a, 3);
      write_raw (a[9], raw_of (prisel::tools::auto_chart (std::stoi (a[1]), std::stoi (a[2]), ab), "u8"));
      return 0;
    }
  if (cmd == "radial" && a.size () == 5)
    {
      const prisel::Image img
          = prisel::tools::radial_chart (std::stoi (a[1]), std::stoi (a[2]), std::stod (a[3]));
      write_raw (a[4], raw_of (img, "u8"));
      const prisel::EstimateResult est = prisel::estimate (img);
      std::printf ("%.6f %.6f %.6f %.6f %.6f %.6f %d %d\n%s\n", est.blue, est.red, est.x_blue,
                   est.x_red, est.y_blue, est.y_red, est.measured, est.reliable, est.note.c_str ());
      return 0;
    }
  if (cmd == "flat" && a.size () == 4)
    {
      write_raw (a[3], raw_of (prisel::tools::flat (std::stoi (a[1]), std::stoi (a[2])), "u8"));
      return 0;
    }
  if (cmd == "auto" && a.size () == 3)
    {
      const Raw in = read_raw (a[1]), out = read_raw (a[2]);
      if (in.type != "u8" || !same_shape (in, out, a[2]))
        return 1;
      const prisel::EstimateResult est = prisel::estimate (in.image<std::uint8_t> ());
      std::printf ("%.17g %.17g %.17g %.17g %.17g %.17g %.17g %d\n", est.blue, est.red,
                   est.x_blue, est.x_red, est.y_blue, est.y_red, est.confidence, est.reliable);
      if (!est.reliable)
        {
          std::fprintf (stderr, "%s: unreliable estimate\n", a[1].c_str ());
          return 1;
        }
      prisel::Correction p{};
      prisel::apply_estimate (est, &p);
      p.interpolation = PRISEL_INTERP_LINEAR;
      return engine_matches<std::uint8_t> (in, out, p, 0, in.width, 0, in.height, a[2]) ? 0 : 1;
    }
  if (cmd == "png" && a.size () == 3)
    {
      const Raw x = read_raw (a[1]);
      if (x.type != "u8")
        throw std::runtime_error (a[1] + ": not 8-bit");
      write_png (a[2], x);
      return 0;
    }
  if (cmd == "find" && a.size () == 3)
    {
      const prisel::Image img = prisel::read_png (a[1]);
      const Raw r = read_raw (a[2]);
      if (r.type != "u8")
        throw std::runtime_error (a[2] + ": not 8-bit");
      return prisel::tools::print_find (img, r.image<std::uint8_t> ());
    }
  return usage ();
}

} // namespace

int
main (int argc, char **argv)
{
  return prisel::tools::tool_main ("testraw", argc, argv, run, 2);
}
