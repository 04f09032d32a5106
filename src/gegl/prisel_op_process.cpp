// SPDX-License-Identifier: GPL-3.0-or-later
// The GEGL operation's pixels: the engine's final pass over the input, with
// the layer's bounding box as the whole source.
#include "prisel_op.h"

#include <cmath>

#include "prisel/geometry.h"
#include "prisel/engine.h"
#include "prisel_gegl_rows.h"

namespace {

bool
usable (const GeglRectangle *bbox)
{
  return bbox && bbox->width > 0 && bbox->height > 0
         && !gegl_rectangle_is_infinite_plane (bbox);
}

int
floor_div (int a, int s)
{
  return a >= 0 ? a / s : -((-a + s - 1) / s);
}

void
copy (GeglBuffer *input, GeglBuffer *output, const Babl *format,
      const GeglRectangle *roi, int level)
{
  const int bpp = babl_format_get_bytes_per_pixel (format);
  std::vector<guchar> pixels (static_cast<std::size_t> (roi->width) * roi->height * bpp);
  gegl_buffer_get (input, roi, 1.0 / (1 << level), format, pixels.data (),
                   GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
  gegl_buffer_set (output, roi, level, format, pixels.data (), GEGL_AUTO_ROWSTRIDE);
}

} // namespace

extern "C" const Babl *
prisel_op_format (const Babl *input)
{
  if (!input)
    return babl_format ("RGBA float");
  return prisel::transfer_format (input, prisel::format_sample_type (input));
}

extern "C" GeglRectangle
prisel_op_required (const GeglRectangle *bbox, const PriselCorrection *params,
                    const GeglRectangle *roi)
{
  if (!usable (bbox))
    return *roi;
  const prisel::Area a = prisel::source_area (
    bbox->width, bbox->height, *params, roi->x - bbox->x,
    roi->x + roi->width - bbox->x, roi->y - bbox->y,
    roi->y + roi->height - bbox->y);
  if (a.w <= 0 || a.h <= 0)
    return *roi;
  return GeglRectangle { bbox->x + a.x, bbox->y + a.y, a.w, a.h };
}

extern "C" gboolean
prisel_op_process (GeglBuffer *input, GeglBuffer *output,
                   const GeglRectangle *bbox, const PriselCorrection *params,
                   const Babl *format, const GeglRectangle *roi, gint level)
{
  if (level < 0 || level > 16)
    level = 0;
  if (!usable (bbox))
    {
      copy (input, output, format, roi, level);
      return TRUE;
    }

  // The layer at this mipmap level, and the amounts in its pixels: every
  // amount is a displacement in pixels (the curve's at half the longer
  // side, which shrinks with the level too), so each divides by the scale.
  const int s = 1 << level;
  const int bx = floor_div (bbox->x, s), by = floor_div (bbox->y, s);
  const int W = floor_div (bbox->x + bbox->width + s - 1, s) - bx;
  const int H = floor_div (bbox->y + bbox->height + s - 1, s) - by;
  prisel::Correction p = *params;
  prisel::for_each_amount (p, [s] (const char *, double &a) { a /= s; });

  const int x1 = std::max (roi->x - bx, 0), x2 = std::min (roi->x + roi->width - bx, W);
  const int y1 = std::max (roi->y - by, 0), y2 = std::min (roi->y + roi->height - by, H);
  // Outside the layer there is nothing to correct: the input as it is.
  if (x2 - x1 != roi->width || y2 - y1 != roi->height)
    copy (input, output, format, roi, level);
  if (x2 <= x1 || y2 <= y1)
    return TRUE;

  const int bpp = babl_format_get_n_components (format);
  prisel::visit_stored (format, [&] (auto tag, auto stored) {
    using T = decltype (tag);
    using S = decltype (stored);
    prisel::BufferSource<T, S> rest (input, format, bx, by, W, H, 1.0 / s);
    const prisel::Area need = prisel::source_area (W, H, p, x1, x2, y1, y2);
    prisel::AreaSource<T> src (need, bpp, rest);
    const GeglRectangle nr = { bx + need.x, by + need.y, need.w, need.h };
    prisel::get_samples<S> (input, &nr, 1.0 / s, format, src.data ());

    const prisel::Area out { x1, y1, x2 - x1, y2 - y1 };
    prisel::AreaSink<T> dst (out, bpp);
    prisel_region<T> (src, dst, bpp, p, x1, x2, y1, y2, prisel::Pass::final, nullptr);
    const GeglRectangle r = { bx + x1, by + y1, out.w, out.h };
    prisel::set_samples<S> (output, &r, level, format, dst.data ());
  });
  return TRUE;
}
