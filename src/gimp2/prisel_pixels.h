// SPDX-License-Identifier: GPL-3.0-or-later
/* The drawable's pixels for the engine, at every GIMP precision.
 *
 * 8-bit perceptual drawables go through pixel regions, as they always have.
 * Every other precision goes through the drawable's GEGL buffers in its own
 * format (component type, TRC and space), with the engine at the nearest
 * lossless depth: u8 linear in 8 bits, u16 in 16 bits, float in float,
 * double in double; half is widened to float and u32 to double on the way
 * in and narrowed on the way out, exactly (prisel_samples.h, in
 * src/gimp_common with the other GEGL-buffer adapters).  Call
 * gimp_plugin_enable_precision () first; GEGL is started when needed. */
#ifndef PRISEL_PIXELS_H
#define PRISEL_PIXELS_H

#include <libgimp/gimp.h>

#include "prisel_params.h"

/* The number of samples a pixel of an RGB or RGBA drawable has (3 or 4);
 * 0 for any other drawable, whose samples 0 to 2 are not red, green and
 * blue. */
gint prisel_rgb_samples (GimpDrawable *drawable);

/* Sets GIMP's tile cache so that a correction or preview pass over a
 * width x height drawable fetches no tile twice. */
void prisel_cache_tiles (guint width, guint height);

/* One drawable's pixels for one run: the correction, and the preview of
 * any rectangle of it.  The geometry is always the whole drawable's. */
class PriselPixels
{
public:
  explicit PriselPixels (GimpDrawable *drawable);
  ~PriselPixels ();
  PriselPixels (const PriselPixels &) = delete;
  PriselPixels &operator= (const PriselPixels &) = delete;

  /* Corrects x1 <= x < x2, y1 <= y < y2 (a rectangle inside the drawable)
   * through the shadow, merged as one undo step, with progress. */
  void correct (const PriselParams &params, gint x1, gint x2, gint y1, gint y2);

  /* What the preview shows of the rectangle (x, y, width, height), as
   * 8-bit R'G'B' or R'G'B'A (as many samples as the drawable has) into
   * out: the preview pass (saturation boost included) blended with the
   * drawable as it is through the selection mask as GIMP's merge blends,
   * so that it is the final result's rendering.  Reads only the rows and
   * columns the rectangle needs and writes nothing to the drawable. */
  void preview (const PriselParams &params, gint x, gint y, gint width,
                gint height, guchar *out);

  gint samples () const { return samples_; }

private:
  template <typename T, typename S>
  void correct_buffer (const PriselParams &, gint, gint, gint, gint);
  template <typename T, typename S>
  void preview_as (const PriselParams &, gint, gint, gint, gint, guchar *);
  const Babl *own ();
  GeglBuffer *buffer ();
  /* The drawable's stored pixels as the preview shows them. */
  void display (const void *stored, std::size_t n, guchar *out);

  GimpDrawable *drawable_;
  gint32        id_;
  bool          pixel_rgn_;  /* 8-bit perceptual: through pixel regions */
  gint          samples_;
  const Babl   *own_    = nullptr;  /* the drawable's format */
  GeglBuffer   *buffer_ = nullptr;
};

#endif
