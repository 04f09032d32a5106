// SPDX-License-Identifier: GPL-3.0-or-later
/* prisel-bench-preview: a plug-in that times the "Chromatic Aberration"
 * dialog's preview updates in a real GIMP (bench/gimp2/preview.py runs it).
 *
 *   prisel-bench-preview SMALL LARGE WIDTH HEIGHT REPEATS
 *       renders the preview of a WIDTH x HEIGHT rectangle at the centre of
 *       each drawable as the dialog does (the same PriselPixels), each time
 *       with other amounts, the two drawables taking turns so that a busy
 *       machine slows both alike; returns, for SMALL then LARGE, the median
 *       seconds of an update cold (the drawable opened afresh, so its tiles
 *       come from GIMP) and warm (tiles kept, as from the dialog's second
 *       update on), and the floors: the rectangle's rows read through the
 *       same path, cold and warm. */

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include <libgimp/gimp.h>

#include "prisel_pixels.h"

static void query (void);
static void run   (const gchar *, gint, const GimpParam *, gint *, GimpParam **);

const GimpPlugInInfo PLUG_IN_INFO = { NULL, NULL, query, run };

MAIN ()

static const GimpParamDef args[] =
{
  { GIMP_PDB_INT32,    (gchar *) "run-mode", (gchar *) "Run mode" },
  { GIMP_PDB_DRAWABLE, (gchar *) "small",    (gchar *) "Drawable" },
  { GIMP_PDB_DRAWABLE, (gchar *) "large",    (gchar *) "Drawable" },
  { GIMP_PDB_INT32,    (gchar *) "width",    (gchar *) "" },
  { GIMP_PDB_INT32,    (gchar *) "height",   (gchar *) "" },
  { GIMP_PDB_INT32,    (gchar *) "repeats",  (gchar *) "" },
};

static const GimpParamDef returns[] =
{
  { GIMP_PDB_FLOAT, (gchar *) "small-cold",       (gchar *) "Median seconds, tiles fetched" },
  { GIMP_PDB_FLOAT, (gchar *) "small-warm",       (gchar *) "Median seconds, tiles kept" },
  { GIMP_PDB_FLOAT, (gchar *) "small-floor-cold", (gchar *) "Rows read, tiles fetched" },
  { GIMP_PDB_FLOAT, (gchar *) "small-floor-warm", (gchar *) "Rows read, tiles kept" },
  { GIMP_PDB_FLOAT, (gchar *) "large-cold",       (gchar *) "" },
  { GIMP_PDB_FLOAT, (gchar *) "large-warm",       (gchar *) "" },
  { GIMP_PDB_FLOAT, (gchar *) "large-floor-cold", (gchar *) "" },
  { GIMP_PDB_FLOAT, (gchar *) "large-floor-warm", (gchar *) "" },
};

static void
query (void)
{
  gimp_install_procedure ("prisel-bench-preview", "Benchmark", "Benchmark",
                          "Prisel developers", "Prisel developers", "2026",
                          NULL, "RGB*", GIMP_PLUGIN,
                          G_N_ELEMENTS (args), G_N_ELEMENTS (returns), args, returns);
}

static double
now (void)
{
  return std::chrono::duration<double> (std::chrono::steady_clock::now ().time_since_epoch ()).count ();
}

static double
median (std::vector<double> v)
{
  std::sort (v.begin (), v.end ());
  return v[v.size () / 2];
}

/* The amounts of update i: each update of the dialog has new ones. */
static PriselParams
params_for (int i)
{
  PriselParams p = prisel_params_default;
  p.blue   = 2.5 + 0.1 * (i % 7);
  p.red    = -1.5 - 0.1 * (i % 5);
  p.x_blue = 0.3;
  p.y_red  = -0.4;
  p.interpolation = PRISEL_INTERP_CUBIC;
  return p;
}

/* The floor: the rectangle's rows read as the preview reads them (a
 * preview of zero amounts with nearest sampling is exactly a row copy). */
static PriselParams
floor_params (void)
{
  PriselParams p = prisel_params_default;
  p.interpolation = PRISEL_INTERP_NONE;
  return p;
}

static GimpParam values[9];

/* One drawable's preview: cold updates (a fresh GimpDrawable each), then
 * warm ones (one PriselPixels, as the dialog keeps it). */
struct Timed
{
  gint32              id;
  gint                x, y;
  GimpDrawable                 *drawable = nullptr;
  std::unique_ptr<PriselPixels> pixels;
  std::vector<double> times[4];   /* cold, warm, floor cold, floor warm */

  void
  cold (bool floor, int i, gint w, gint h, guchar *out)
  {
    GimpDrawable *fresh = gimp_drawable_get (id);
    const double  t0 = now ();
    {
      PriselPixels p (fresh);
      p.preview (floor ? floor_params () : params_for (i), x, y, w, h, out);
    }
    times[floor ? 2 : 0].push_back (now () - t0);
    gimp_drawable_detach (fresh);
  }

  void
  warm (bool floor, int i, gint w, gint h, guchar *out)
  {
    if (! pixels)
      {
        drawable = gimp_drawable_get (id);
        pixels = std::make_unique<PriselPixels> (drawable);
        pixels->preview (floor_params (), x, y, w, h, out);
      }
    const double t0 = now ();
    pixels->preview (floor ? floor_params () : params_for (i), x, y, w, h, out);
    times[floor ? 3 : 1].push_back (now () - t0);
  }

  void
  close ()
  {
    pixels.reset ();
    if (drawable)
      gimp_drawable_detach (drawable);
    drawable = nullptr;
  }
};

static void
run (const gchar *name, gint nparams, const GimpParam *param, gint *nreturn_vals,
     GimpParam **return_vals)
{
  *nreturn_vals = 1;
  *return_vals  = values;
  values[0].type          = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;
  if (std::strcmp (name, "prisel-bench-preview") != 0 || nparams != (gint) G_N_ELEMENTS (args))
    return;

  gimp_plugin_enable_precision ();

  const gint w = param[3].data.d_int32, h = param[4].data.d_int32;
  const gint repeats = MAX (param[5].data.d_int32, 1);
  std::vector<guchar> out ((gsize) w * h * 4);
  Timed timed[2];

  for (int k = 0; k < 2; k++)
    {
      timed[k].id = param[1 + k].data.d_drawable;
      timed[k].x  = (gimp_drawable_width (timed[k].id) - w) / 2;
      timed[k].y  = (gimp_drawable_height (timed[k].id) - h) / 2;
    }
  /* As the plug-in sets it for the larger drawable. */
  prisel_cache_tiles (gimp_drawable_width (timed[1].id), gimp_drawable_height (timed[1].id));

  for (bool floor : { false, true })
    for (int i = 0; i < repeats; i++)
      for (Timed &t : timed)
        t.cold (floor, i, w, h, out.data ());
  for (bool floor : { false, true })
    for (int i = 0; i < repeats; i++)
      for (Timed &t : timed)
        t.warm (floor, i, w, h, out.data ());
  for (Timed &t : timed)
    t.close ();

  for (int k = 0; k < 2; k++)
    for (int m = 0; m < 4; m++)
      {
        values[1 + 4 * k + m].type         = GIMP_PDB_FLOAT;
        values[1 + 4 * k + m].data.d_float = median (timed[k].times[m]);
      }
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  *nreturn_vals = 9;
}
