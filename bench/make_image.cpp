// Writes an 8-bit RGB test image of the given size: smooth shading, fine
// texture and sharp edges, as in a photograph of a busy scene; TIFFs are
// written uncompressed.
//   prisel-bench-image WIDTH HEIGHT OUTPUT
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include <OpenImageIO/imageio.h>

int
main (int argc, char **argv)
{
  if (argc != 4)
    {
      std::fprintf (stderr, "usage: %s WIDTH HEIGHT OUTPUT\n", argv[0]);
      return 2;
    }
  const int w = std::atoi (argv[1]), h = std::atoi (argv[2]);
  if (w < 1 || h < 1)
    {
      std::fprintf (stderr, "%s: bad size\n", argv[0]);
      return 2;
    }
  std::vector<unsigned char> px (static_cast<std::size_t> (w) * h * 3);
  std::mt19937 rng (7);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++)
      {
        const double u = double (x) / w, v = double (y) / h;
        const bool tile = ((x / 97) + (y / 89)) % 2;
        const double ring = std::sin (std::hypot (x - w / 2.0, y - h / 2.0) / 23.0);
        unsigned char *p = &px[(static_cast<std::size_t> (y) * w + x) * 3];
        const int noise = static_cast<int> (rng () % 24);
        const int base = static_cast<int> (60 + 80 * u + 40 * v + (tile ? 50 : 0) + 20 * ring);
        for (int k = 0; k < 3; k++)
          p[k] = static_cast<unsigned char> (std::min (255, std::max (0, base + noise - 12 + 10 * k)));
      }
  auto out = OIIO::ImageOutput::create (argv[3]);
  if (!out)
    {
      std::fprintf (stderr, "%s: cannot write %s\n", argv[0], argv[3]);
      return 1;
    }
  OIIO::ImageSpec image_spec (w, h, 3, OIIO::TypeDesc::UINT8);
  // Plain, as cameras and raw converters write TIFFs.
  image_spec.attribute ("compression", "none");
  if (!out->open (argv[3], image_spec) || !out->write_image (OIIO::TypeDesc::UINT8, px.data ()) || !out->close ())
    {
      std::fprintf (stderr, "%s: %s\n", argv[0], out->geterror ().c_str ());
      return 1;
    }
  return 0;
}
