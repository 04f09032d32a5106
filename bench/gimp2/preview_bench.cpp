/* prisel-bench-preview: a plug-in that times the "Chromatic Aberration"
 * dialog's preview updates in a real GIMP (bench/gimp2/preview.py runs it).
 *
 *   prisel-bench-preview DRAWABLE X Y WIDTH HEIGHT REPEATS
 *       renders the preview of the rectangle REPEATS times as the dialog
 *       does (the same PriselPixels), each time with other amounts, and
 *       returns the median seconds of an update: cold (the drawable opened
 *       afresh, so its tiles come from GIMP) and warm (as in the dialog,
 *       tiles kept between updates); and the floors: the rectangle's rows
 *       read through the same path, cold and warm. */

#include <algorithm>
#include <chrono>
#include <cstring>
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
  { GIMP_PDB_DRAWABLE, (gchar *) "drawable", (gchar *) "Drawable" },
  { GIMP_PDB_INT32,    (gchar *) "x",        (gchar *) "" },
  { GIMP_PDB_INT32,    (gchar *) "y",        (gchar *) "" },
  { GIMP_PDB_INT32,    (gchar *) "width",    (gchar *) "" },
  { GIMP_PDB_INT32,    (gchar *) "height",   (gchar *) "" },
  { GIMP_PDB_INT32,    (gchar *) "repeats",  (gchar *) "" },
};

static const GimpParamDef returns[] =
{
  { GIMP_PDB_FLOAT, (gchar *) "cold",       (gchar *) "Median seconds, tiles fetched" },
  { GIMP_PDB_FLOAT, (gchar *) "warm",       (gchar *) "Median seconds, tiles kept" },
  { GIMP_PDB_FLOAT, (gchar *) "floor-cold", (gchar *) "Rows read, tiles fetched" },
  { GIMP_PDB_FLOAT, (gchar *) "floor-warm", (gchar *) "Rows read, tiles kept" },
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

static GimpParam values[5];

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

  gegl_init (NULL, NULL);
  gimp_plugin_enable_precision ();

  const gint32 id = param[1].data.d_drawable;
  const gint   x = param[2].data.d_int32, y = param[3].data.d_int32;
  const gint   w = param[4].data.d_int32, h = param[5].data.d_int32;
  const gint   repeats = MAX (param[6].data.d_int32, 1);
  GimpDrawable *drawable = gimp_drawable_get (id);
  std::vector<guchar> out ((gsize) w * h * 4);
  std::vector<double> times[4];

  /* As the plug-in sets it for the drawable. */
  gimp_tile_cache_ntiles (MAX (2 * (drawable->height / gimp_tile_height ()) + 2,
                               2 * (drawable->width / gimp_tile_width ()) + 2));

  for (int floor = 0; floor < 2; floor++)
    {
      for (int i = 0; i < repeats; i++)
        {
          GimpDrawable *fresh = gimp_drawable_get (id);
          const double  t0 = now ();
          {
            PriselPixels pixels (fresh);
            pixels.preview (floor ? floor_params () : params_for (i), x, y, w, h, out.data ());
          }
          times[2 * floor].push_back (now () - t0);
          gimp_drawable_detach (fresh);
        }

      PriselPixels pixels (drawable);
      pixels.preview (floor_params (), x, y, w, h, out.data ());
      for (int i = 0; i < repeats; i++)
        {
          const double t0 = now ();
          pixels.preview (floor ? floor_params () : params_for (i), x, y, w, h, out.data ());
          times[2 * floor + 1].push_back (now () - t0);
        }
    }
  gimp_drawable_detach (drawable);

  for (int k = 0; k < 4; k++)
    {
      values[1 + k].type         = GIMP_PDB_FLOAT;
      values[1 + k].data.d_float = median (times[k]);
    }
  values[0].data.d_status = GIMP_PDB_SUCCESS;
  *nreturn_vals = 5;
}
