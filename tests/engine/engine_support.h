// Fixtures for the engine tests: images, a row source that records and checks
// every request, a recording sink and progress.
#ifndef PRISEL_TESTS_ENGINE_SUPPORT_H
#define PRISEL_TESTS_ENGINE_SUPPORT_H

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "prisel_engine.h"
#include "prisel_image.h"

namespace prisel_test {

using prisel::Image;

struct RowRequest
{
  int x, y, w;
};

// Serves rows of an image; records every request and flags any that reaches
// outside the image.
class RecordingSource : public prisel::RowSource
{
public:
  explicit RecordingSource (const Image &img) : img_ (img) {}
  int width () const override { return img_.width; }
  int height () const override { return img_.height; }
  void get_row (std::uint8_t *buf, int x, int y, int w) override
  {
    requests.push_back ({ x, y, w });
    if (x < 0 || w < 1 || x + w > img_.width || y < 0 || y >= img_.height)
      {
        ADD_FAILURE () << "row request outside the image: x " << x << " y " << y
                       << " w " << w << " on " << img_.width << " x " << img_.height;
        return;
      }
    std::memcpy (buf, img_.at (x, y), static_cast<std::size_t> (w) * img_.bpp);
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
  const Image &img_;
};

// Writes rows into an image and records them.
class RecordingSink : public prisel::RowSink
{
public:
  explicit RecordingSink (Image &img) : img_ (img) {}
  void set_row (const std::uint8_t *buf, int x, int y, int w) override
  {
    requests.push_back ({ x, y, w });
    if (x < 0 || w < 0 || x + w > img_.width || y < 0 || y >= img_.height)
      {
        ADD_FAILURE () << "row written outside the image";
        return;
      }
    std::memcpy (img_.at (x, y), buf, static_cast<std::size_t> (w) * img_.bpp);
  }
  std::vector<RowRequest> requests;

private:
  Image &img_;
};

class RecordingProgress : public prisel::Progress
{
public:
  void init (const char *message) override { messages.emplace_back (message); }
  void update (double fraction) override { fractions.push_back (fraction); }
  std::vector<std::string> messages;
  std::vector<double> fractions;
};

inline PriselParams
params (int interpolation, double blue = 0, double red = 0, double x_blue = 0,
        double x_red = 0, double y_blue = 0, double y_red = 0)
{
  PriselParams p = prisel_params_default;
  p.interpolation = interpolation;
  p.blue = blue;
  p.red = red;
  p.x_blue = x_blue;
  p.x_red = x_red;
  p.y_blue = y_blue;
  p.y_red = y_red;
  return p;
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
struct PassResult
{
  Image out;
  std::vector<RowRequest> reads, writes;
};

inline PassResult
run_pass (const Image &in, const PriselParams &p, int x1, int x2, int y1,
          int y2, bool final = true, RecordingProgress *progress = nullptr)
{
  PassResult r{ in, {}, {} };
  RecordingSource src (in);
  RecordingSink dst (r.out);
  prisel_region (src, dst, in.bpp, p, x1, x2, y1, y2, final, progress);
  r.reads = src.requests;
  r.writes = dst.requests;
  return r;
}

inline PassResult
run_pass (const Image &in, const PriselParams &p)
{
  return run_pass (in, p, 0, in.width, 0, in.height);
}

} // namespace prisel_test

#endif
