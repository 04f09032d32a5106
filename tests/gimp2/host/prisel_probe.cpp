// SPDX-License-Identifier: GPL-3.0-or-later
/* prisel-probe: a plug-in for the tests, installed beside prisel.  It makes
 * the calls that Script-Fu cannot make and reports what came back.
 *
 *   prisel-probe-call  CALLEE-MODE PROCEDURE NPARAMS IMAGE DRAWABLE
 *                      BLUE RED INTERPOLATION X-BLUE X-RED Y-BLUE Y-RED
 *       calls PROCEDURE with the first NPARAMS of (CALLEE-MODE IMAGE DRAWABLE
 *       BLUE RED INTERPOLATION X-BLUE X-RED Y-BLUE Y-RED), Prisel's argument
 *       list, as C and Python callers can; returns the status it got and the
 *       message string that came with it ("" when none).
 *
 *   prisel-probe-get   DRAWABLE FORMAT PATH
 *       writes the drawable's pixels to PATH in the babl FORMAT (in the
 *       drawable's colour space; "" for its own format): a line
 *       "prisel-raw W H BYTES" (BYTES a pixel), then the pixels row by row;
 *       returns the format's name.
 *   prisel-probe-preview DRAWABLE BLUE RED INTERPOLATION X-BLUE X-RED Y-BLUE Y-RED PATH
 *       writes what the dialog's preview shows of the whole drawable (8-bit,
 *       as PriselPixels::preview renders it) to PATH as prisel-probe-get
 *       writes "R'G'B' u8" or "R'G'B'A u8".
 *   prisel-probe-set   DRAWABLE FORMAT PATH
 *       the other way: PATH's pixels into the drawable (not undoable); fails
 *       unless the drawable then holds them exactly. */

#include <cstdio>
#include <cstring>
#include <vector>

#include <libgimp/gimp.h>

#include "prisel_pixels.h"

// Serves four test procedures to GIMP through the usual plug-in entry points. query registers them
// from the parameter tables; run picks a handler by name and argument count and turns its outcome
// into a status. probe_call forwards arguments to another procedure, probe_pixels moves pixels
// between a drawable and a file in either direction, and probe_preview renders through
// PriselPixels. probe_call and probe_pixels leave their results in the static values array, which
// run hands back to GIMP.
static void query (void);
static void run   (const gchar      *name,
                   gint              nparams,
                   const GimpParam  *param,
                   gint             *nreturn_vals,
                   GimpParam       **return_vals);

// The fields are the init, quit, query and run hooks, in that order; init and quit have nothing to
// do here. MAIN refers to the structure by this name.
const GimpPlugInInfo PLUG_IN_INFO = { NULL, NULL, query, run };

MAIN ()

static const GimpParamDef call_args[] =
{
  { GIMP_PDB_INT32,    (gchar *) "run-mode",      (gchar *) "Run mode" },
  { GIMP_PDB_INT32,    (gchar *) "callee-mode",   (gchar *) "Run mode passed on" },
  { GIMP_PDB_STRING,   (gchar *) "procedure",     (gchar *) "Procedure to call" },
  { GIMP_PDB_INT32,    (gchar *) "nparams",       (gchar *) "Arguments to pass" },
  { GIMP_PDB_IMAGE,    (gchar *) "image",         (gchar *) "Image" },
  { GIMP_PDB_DRAWABLE, (gchar *) "drawable",      (gchar *) "Drawable" },
  { GIMP_PDB_FLOAT,    (gchar *) "blue",          (gchar *) "" },
  { GIMP_PDB_FLOAT,    (gchar *) "red",           (gchar *) "" },
  { GIMP_PDB_INT32,    (gchar *) "interpolation", (gchar *) "" },
  { GIMP_PDB_FLOAT,    (gchar *) "x-blue",        (gchar *) "" },
  { GIMP_PDB_FLOAT,    (gchar *) "x-red",         (gchar *) "" },
  { GIMP_PDB_FLOAT,    (gchar *) "y-blue",        (gchar *) "" },
  { GIMP_PDB_FLOAT,    (gchar *) "y-red",         (gchar *) "" },
};

// GIMP puts the probe's own status ahead of these, so the status here is the callee's: the probe
// can succeed while reporting that the call it made failed.
static const GimpParamDef call_returns[] =
{
  { GIMP_PDB_INT32,  (gchar *) "status",  (gchar *) "Status of the call" },
  { GIMP_PDB_STRING, (gchar *) "message", (gchar *) "Its message, or \"\"" },
};

// Shared by get and set. probe_pixels reads the arguments by position (1 drawable, 2 format, 3
// path), so a new order here needs the same change there.
static const GimpParamDef pixels_args[] =
{
  { GIMP_PDB_INT32,    (gchar *) "run-mode", (gchar *) "Run mode" },
  { GIMP_PDB_DRAWABLE, (gchar *) "drawable", (gchar *) "Drawable" },
  { GIMP_PDB_STRING,   (gchar *) "format",   (gchar *) "babl format, \"\" for its own" },
  { GIMP_PDB_STRING,   (gchar *) "path",     (gchar *) "File" },
};

static const GimpParamDef pixels_returns[] =
{
  { GIMP_PDB_STRING, (gchar *) "format", (gchar *) "The format's name" },
};

// probe_preview reads these by position, from the drawable at 1 to the path at 9, and run compares
// nparams with the length of this table.
static const GimpParamDef preview_args[] =
{
  { GIMP_PDB_INT32,    (gchar *) "run-mode",      (gchar *) "Run mode" },
  { GIMP_PDB_DRAWABLE, (gchar *) "drawable",      (gchar *) "Drawable" },
  { GIMP_PDB_FLOAT,    (gchar *) "blue",          (gchar *) "" },
  { GIMP_PDB_FLOAT,    (gchar *) "red",           (gchar *) "" },
  { GIMP_PDB_INT32,    (gchar *) "interpolation", (gchar *) "" },
  { GIMP_PDB_FLOAT,    (gchar *) "x-blue",        (gchar *) "" },
  { GIMP_PDB_FLOAT,    (gchar *) "x-red",         (gchar *) "" },
  { GIMP_PDB_FLOAT,    (gchar *) "y-blue",        (gchar *) "" },
  { GIMP_PDB_FLOAT,    (gchar *) "y-red",         (gchar *) "" },
  { GIMP_PDB_STRING,   (gchar *) "path",          (gchar *) "File" },
};

static void
query (void)
{
  // The NULL menu label keeps the probe out of the menus. The procedure returns nothing beyond its
  // status, hence the 0 and the last NULL.
  gimp_install_procedure ("prisel-probe-preview", "Test probe", "Test probe",
                          "Prisel developers", "Prisel developers", "2026",
                          NULL, NULL, GIMP_PLUGIN,
                          G_N_ELEMENTS (preview_args), 0, preview_args, NULL);

  for (const char *name : { "prisel-probe-get", "prisel-probe-set" })
    gimp_install_procedure (name, "Test probe", "Test probe",
                            "Prisel developers", "Prisel developers", "2026",
                            NULL, NULL, GIMP_PLUGIN,
                            G_N_ELEMENTS (pixels_args), G_N_ELEMENTS (pixels_returns),
                            pixels_args, pixels_returns);

  gimp_install_procedure ("prisel-probe-call", "Test probe", "Test probe",
                          "Prisel developers", "Prisel developers", "2026",
                          NULL, NULL, GIMP_PLUGIN,
                          G_N_ELEMENTS (call_args), G_N_ELEMENTS (call_returns),
                          call_args, call_returns);
}

// Static because libgimp reads the array after run has returned. Slot 0 is the status, slots 1 and
// 2 hold results, and *nreturn_vals says how many slots count.
static GimpParam values[3];
// Owns the string that values[2] points to. It has to outlive probe_call, so the next call frees
// it, not this one.
static gchar    *message;

static void
probe_call (const GimpParam *param)
{
  GimpParam  args[10];
  GimpParam *ret;
  gint       nret = 0;
  // Kept within the args array: 12 becomes 10 and -3 becomes 0. A smaller count cuts the list from
  // its end, so 5 passes callee-mode, image, drawable, blue and red.
  gint       n    = CLAMP (param[3].data.d_int32, 0, 10);

  args[0].type = GIMP_PDB_INT32;    args[0].data.d_int32    = param[1].data.d_int32;
  args[1].type = GIMP_PDB_IMAGE;    args[1].data.d_image    = param[4].data.d_image;
  args[2].type = GIMP_PDB_DRAWABLE; args[2].data.d_drawable = param[5].data.d_drawable;
  args[3].type = GIMP_PDB_FLOAT;    args[3].data.d_float    = param[6].data.d_float;
  args[4].type = GIMP_PDB_FLOAT;    args[4].data.d_float    = param[7].data.d_float;
  // An INT8 argument holds 0 to 255, so the cast wraps: -1 reaches the callee as 255, and 256 as
  // 0.
  args[5].type = GIMP_PDB_INT8;     args[5].data.d_int8     = (guint8) param[8].data.d_int32;
  // The four shifts sit three places further on in param: args[6] comes from param[9] (x-blue),
  // args[9] from param[12] (y-red).
  for (gint i = 6; i < 10; i++)
    {
      args[i].type         = GIMP_PDB_FLOAT;
      args[i].data.d_float = param[3 + i].data.d_float;
    }

  ret = gimp_run_procedure2 (param[2].data.d_string, &nret, n, args);

  g_free (message);
  // Copied before gimp_destroy_params frees ret. The type is checked because a callee's second
  // return value need not be a string; a missing or NULL string becomes "".
  message = g_strdup (nret > 1 && ret[1].type == GIMP_PDB_STRING && ret[1].data.d_string
                      ? ret[1].data.d_string : "");
  values[1].type         = GIMP_PDB_INT32;
  // -1 is no PDB status; it marks a call that brought back no values at all.
  values[1].data.d_int32 = nret > 0 ? ret[0].data.d_status : -1;
  values[2].type          = GIMP_PDB_STRING;
  values[2].data.d_string = message;
  gimp_destroy_params (ret, nret);
}

/* FORMAT of the drawable, in its space. */
static const Babl *
format_of (gint32 drawable_id, const gchar *name)
{
  const Babl *own = gimp_drawable_get_format (drawable_id);

  // The drawable's own format also supplies the colour space for a named one, so asking for
  // another encoding does not convert between spaces.
  return name[0] ? babl_format_with_space (name, own) : own;
}

// Returns TRUE only if the whole transfer worked, and sets values[1] either way; run exposes that
// value on success alone.
static gboolean
probe_pixels (gboolean get, const GimpParam *param)
{
  const gint32  id     = param[1].data.d_drawable;
  const Babl   *format = format_of (id, param[2].data.d_string);
  const gint    bpp    = babl_format_get_bytes_per_pixel (format);
  GeglBuffer   *buffer = gimp_drawable_get_buffer (id);
  const gint    w      = gegl_buffer_get_width (buffer);
  const gint    h      = gegl_buffer_get_height (buffer);
  // The cast comes first so that the product is computed as gsize: 30000 x 30000 pixels of 16
  // bytes are 14.4e9 bytes, too many for a gint.
  std::vector<guchar> data ((gsize) w * h * bpp);
  gboolean      done   = FALSE;
  FILE         *f      = std::fopen (param[3].data.d_string, get ? "wb" : "rb");

  if (f && get)
    {
      gegl_buffer_get (buffer, NULL, 1.0, format, data.data (), GEGL_AUTO_ROWSTRIDE,
                       GEGL_ABYSS_NONE);
      done = std::fprintf (f, "prisel-raw %d %d %d\n", w, h, bpp) > 0 &&
             std::fwrite (data.data (), 1, data.size (), f) == data.size ();
    }
  else if (f)
    {
      gint fw = 0, fh = 0, fbpp = 0;

      // Size and bytes a pixel must match the drawable, since data is sized from them. The newline
      // is read with fgetc because whitespace in the scanf format would also swallow first pixel
      // bytes that look like whitespace, such as 0x20.
      if (std::fscanf (f, "prisel-raw %d %d %d", &fw, &fh, &fbpp) == 3 && std::fgetc (f) == '\n' &&
          fw == w && fh == h && fbpp == bpp &&
          std::fread (data.data (), 1, data.size (), f) == data.size ())
        {
          std::vector<guchar> held (data.size ());

          gegl_buffer_set (buffer, NULL, 0, format, data.data (), GEGL_AUTO_ROWSTRIDE);
          gegl_buffer_flush (buffer);
          gimp_drawable_update (id, 0, 0, w, h);
          // Read back in the same format and compared byte for byte, so values that the drawable's
          // own precision cannot hold, such as fine float steps in an 8-bit image, give FALSE.
          gegl_buffer_get (buffer, NULL, 1.0, format, held.data (), GEGL_AUTO_ROWSTRIDE,
                           GEGL_ABYSS_NONE);
          done = held == data;
        }
    }
  // fclose stands first so that it runs even after a failure. When writing, it flushes the last
  // buffered bytes, so a full disk may show only here.
  if (f)
    done = std::fclose (f) == 0 && done;
  g_object_unref (buffer);

  values[1].type          = GIMP_PDB_STRING;
  // The name belongs to babl, so it is neither copied nor freed.
  values[1].data.d_string = (gchar *) babl_get_name (format);
  return done;
}

static gboolean
probe_preview (const GimpParam *param)
{
  GimpDrawable *drawable = gimp_drawable_get (param[1].data.d_drawable);
  // The fields not set below, such as saturation, keep their defaults.
  PriselParams  p        = prisel_params_default;
  gboolean      done     = FALSE;

  p.blue          = param[2].data.d_float;
  p.red           = param[3].data.d_float;
  p.interpolation = param[4].data.d_int32;
  p.x_blue        = param[5].data.d_float;
  p.x_red         = param[6].data.d_float;
  p.y_blue        = param[7].data.d_float;
  p.y_red         = param[8].data.d_float;
  {
    // The block ends the life of pixels before the drawable it was built on is detached.
    PriselPixels        pixels (drawable);
    // The output has 8-bit samples, so the number of samples is also the number of bytes a pixel:
    // 100 x 50 with 3 samples gives 15000 bytes.
    const gint          w = drawable->width, h = drawable->height, bpp = pixels.samples ();
    std::vector<guchar> out ((gsize) w * h * bpp);
    FILE               *f = std::fopen (param[9].data.d_string, "wb");

    pixels.preview (p, 0, 0, w, h, out.data ());
    if (f)
      done = std::fprintf (f, "prisel-raw %d %d %d\n", w, h, bpp) > 0 &&
             std::fwrite (out.data (), 1, out.size (), f) == out.size () &&
             std::fclose (f) == 0;
  }
  gimp_drawable_detach (drawable);
  return done;
}

static void
run (const gchar      *name,
     gint              nparams,
     const GimpParam  *param,
     gint             *nreturn_vals,
     GimpParam       **return_vals)
{
  *nreturn_vals = 1;
  *return_vals  = values;
  values[0].type          = GIMP_PDB_STATUS;
  // Stays in force when no branch below matches both the name and the argument count, so the
  // handlers can index param without checking.
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;

  if (std::strcmp (name, "prisel-probe-call") == 0 &&
      nparams == (gint) G_N_ELEMENTS (call_args))
    {
      probe_call (param);
      values[0].data.d_status = GIMP_PDB_SUCCESS;
      *nreturn_vals = 3;
    }
  else if (std::strcmp (name, "prisel-probe-preview") == 0 &&
           nparams == (gint) G_N_ELEMENTS (preview_args))
    {
      // Has to come before the drawable is fetched: without it libgimp presents images of higher
      // precision to the plug-in as 8-bit.
      gimp_plugin_enable_precision ();
      values[0].data.d_status = probe_preview (param) ? GIMP_PDB_SUCCESS : GIMP_PDB_EXECUTION_ERROR;
    }
  else if ((std::strcmp (name, "prisel-probe-get") == 0 ||
            std::strcmp (name, "prisel-probe-set") == 0) &&
           nparams == (gint) G_N_ELEMENTS (pixels_args))
    {
      // Needed before the babl and GEGL calls in probe_pixels.
      gegl_init (NULL, NULL);
      if (probe_pixels (std::strcmp (name, "prisel-probe-get") == 0, param))
        {
          values[0].data.d_status = GIMP_PDB_SUCCESS;
          *nreturn_vals = 2;
        }
      else
        values[0].data.d_status = GIMP_PDB_EXECUTION_ERROR;
    }
}
