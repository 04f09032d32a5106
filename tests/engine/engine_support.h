// SPDX-License-Identifier: GPL-3.0-or-later
// Fixtures for the engine tests: images, a row source that records and checks
// every request, a recording sink and progress.
#ifndef PRISEL_TESTS_ENGINE_SUPPORT_H
#define PRISEL_TESTS_ENGINE_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "prisel/engine.h"
#include "prisel/image.h"

#include "corrections.h"

namespace prisel_test {

using prisel::Image;
using prisel::ImageT;

struct RowRequest
{
  int x, y, w;
};

// Serves rows of an image; records every request and flags any that reaches
// outside the image.
template <typename T>
class RecordingSourceT : public prisel::RowSourceT<T>
{
public:
  // lend: the rows are lent, not copied (a lent row is recorded as a
  // request for the whole row).
  explicit RecordingSourceT (const ImageT<T> &img, bool lend = false) : img_ (img), lend_ (lend) {}
  bool lends_rows () const override { return lend_; }
  const T *lend_row (int y) override
  {
    requests.push_back ({ 0, y, img_.width });
    if (!lend_ || y < 0 || y >= img_.height)
      {
        ADD_FAILURE () << "row " << y << " lent from a source that does not lend it";
        return img_.row (0);
      }
    return img_.row (y);
  }
  int width () const override { return img_.width; }
  int height () const override { return img_.height; }
  void get_row (T *buf, int x, int y, int w) override
  {
    requests.push_back ({ x, y, w });
    if (x < 0 || w < 1 || x + w > img_.width || y < 0 || y >= img_.height)
      {
        ADD_FAILURE () << "row request outside the image: x " << x << " y " << y
                       << " w " << w << " on " << img_.width << " x " << img_.height;
        return;
      }
    std::memcpy (buf, img_.at (x, y), static_cast<std::size_t> (w) * img_.bpp * sizeof (T));
  }
  std::vector<int> rows () const
  {
    std::vector<int> r;
    for (const auto &q : requests)
      r.push_back (q.y);
    return r;
  }
  std::vector<RowRequest> requests;

private:
  const ImageT<T> &img_;
  bool lend_;
};
using RecordingSource = RecordingSourceT<std::uint8_t>;

// Writes rows into an image and records them.
template <typename T>
class RecordingSinkT : public prisel::RowSinkT<T>
{
public:
  explicit RecordingSinkT (ImageT<T> &img) : img_ (img) {}
  void set_row (const T *buf, int x, int y, int w) override
  {
    requests.push_back ({ x, y, w });
    if (x < 0 || w < 0 || x + w > img_.width || y < 0 || y >= img_.height)
      {
        ADD_FAILURE () << "row written outside the image";
        return;
      }
    std::memcpy (img_.at (x, y), buf, static_cast<std::size_t> (w) * img_.bpp * sizeof (T));
  }
  std::vector<RowRequest> requests;

private:
  ImageT<T> &img_;
};
using RecordingSink = RecordingSinkT<std::uint8_t>;

class RecordingProgress : public prisel::Progress
{
public:
  void init (const char *message) override { messages.emplace_back (message); }
  void update (double fraction) override { fractions.push_back (fraction); }
  std::vector<std::string> messages;
  std::vector<double> fractions;
};

// c with these curve amounts.
inline prisel::Correction
with_curve (prisel::Correction c, double r2_blue, double r2_red, double r3_blue = 0, double r3_red = 0)
{
  c.blue.r2 = r2_blue;
  c.red.r2 = r2_red;
  c.blue.r3 = r3_blue;
  c.red.r3 = r3_red;
  return c;
}

inline Image
random_image (int w, int h, int bpp, std::uint32_t seed)
{
  Image img (w, h, bpp);
  std::mt19937 rng (seed);
  for (auto &b : img.pixels)
    b = static_cast<std::uint8_t> (rng () & 0xff);
  return img;
}

// Random settings for the sweeps: each amount is zero, a whole or half pixel
// (to land on exact taps) or anything within +-range; any mode. The draws are
// sequenced, so a seed always gives the same cases.
inline prisel::Correction
random_params (std::mt19937 &rng, double range)
{
  auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
  auto amount = [&] () {
    switch (pick (0, 3))
      {
      case 0: return 0.0;
      case 1: return pick (static_cast<int> (-2 * range), static_cast<int> (2 * range)) / 2.0;
      default: return std::uniform_real_distribution<double> (-range, range) (rng);
      }
  };
  double a[6];
  for (double &v : a)
    v = amount ();
  return correction (pick (0, 2), a[0], a[1], a[2], a[3], a[4], a[5]);
}

// random_params with a curve on one channel or both: an r-squared or an
// r-cubed term alone, a moustache (the two of opposite signs, so that the
// displacement peaks and falls back), or large amounts of either sign.
inline prisel::Correction
random_curved (std::mt19937 &rng, double range)
{
  auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
  auto real = [&] (double lo, double hi) { return std::uniform_real_distribution<double> (lo, hi) (rng); };
  prisel::Correction c = random_params (rng, range);
  for (prisel::ChannelAmounts *a : { &c.blue, &c.red })
    switch (pick (0, 4))
      {
      case 0: break; // no curve on this channel
      case 1: a->r2 = real (-3, 3); break;
      case 2: a->r3 = real (-3, 3); break;
      case 3:
        a->r2 = real (2, 6) * (pick (0, 1) ? 1 : -1);
        a->r3 = -a->r2 * real (0.6, 1.2);
        break;
      default:
        a->r2 = real (-4 * range, 4 * range);
        a->r3 = real (-4 * range, 4 * range);
        break;
      }
  if (!prisel::has_curve (c))
    c.red.r2 = 1.5;
  return c;
}

// A random rectangle inside a w x h image, empty ones included.
struct Rect
{
  int x1, x2, y1, y2;
};

inline Rect
random_rect (std::mt19937 &rng, int w, int h)
{
  auto pick = [&] (int lo, int hi) { return std::uniform_int_distribution<int> (lo, hi) (rng); };
  Rect r;
  r.x1 = pick (0, w);
  r.x2 = pick (0, w);
  r.y1 = pick (0, h);
  r.y2 = pick (0, h);
  if (r.x1 > r.x2)
    std::swap (r.x1, r.x2);
  if (r.y1 > r.y2)
    std::swap (r.y1, r.y2);
  return r;
}

// Image whose every byte of channel k is f(x, y).
template <typename F>
Image
image_with (int w, int h, int bpp, F f)
{
  Image img (w, h, bpp);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      for (int k = 0; k < bpp; k++)
        img.at (x, y)[k] = static_cast<std::uint8_t> (f (x, y, k));
  return img;
}

// The pass over a rectangle, writing into a copy of the input.
template <typename T>
struct PassResultT
{
  ImageT<T> out;
  std::vector<RowRequest> reads, writes;
};
using PassResult = PassResultT<std::uint8_t>;

template <typename T>
PassResultT<T>
run_pass (const ImageT<T> &in, const prisel::Correction &p, int x1, int x2, int y1,
          int y2, prisel::Pass pass = prisel::Pass::final, RecordingProgress *progress = nullptr,
          bool lend = false, const prisel::PreviewOptions &preview = {})
{
  PassResultT<T> r{ in, {}, {} };
  RecordingSourceT<T> src (in, lend);
  RecordingSinkT<T> dst (r.out);
  prisel_region (src, dst, in.bpp, p, x1, x2, y1, y2, pass, progress, preview);
  r.reads = src.requests;
  r.writes = dst.requests;
  return r;
}

template <typename T>
PassResultT<T>
run_pass (const ImageT<T> &in, const prisel::Correction &p)
{
  return run_pass (in, p, 0, in.width, 0, in.height);
}

// The preview pass with this saturation boost.
template <typename T>
PassResultT<T>
run_preview (const ImageT<T> &in, const prisel::Correction &p, double saturation, int x1, int x2,
             int y1, int y2)
{
  return run_pass (in, p, x1, x2, y1, y2, prisel::Pass::preview, nullptr, false, { saturation });
}

} // namespace prisel_test

#endif
