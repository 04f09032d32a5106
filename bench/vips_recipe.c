/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The lateral correction written against libvips' C API, as a developer who
 * knows libvips well would write it: green passed through, red and blue each
 * scaled about the centre and shifted by one affine transform with edge
 * extension, the three joined and saved with the options given in the output
 * name (libvips' "file.jpg[Q=92,...]" form).  The input is read
 * sequentially (the amounts move a row by a few rows at most), which is
 * faster than libvips' default random access; --access random gives the
 * default.  Linear gives prisel-cli's bytes to within one level; none and
 * cubic are libvips' own nearest and bicubic, which round and weigh
 * differently.  bench/compare times it as a peer and uses its second form to
 * check that every tool's output matches prisel-cli's:
 *
 *   vips_recipe [--interpolation none|linear|cubic] [--blue B] [--red R]
 *               [--x-blue X] [--x-red X] [--y-blue Y] [--y-red Y]
 *               [--access sequential|random] IN OUT
 *   vips_recipe --diff REFERENCE OTHER [INPUT] [--margin N]
 *
 * --diff prints one line of JSON: OTHER's bands and sample format; for red,
 * green and blue, the mean and the largest absolute difference of OTHER from
 * REFERENCE in levels of an 8-bit sample (16-bit samples divided by 257,
 * floating point times 255), over the whole image ("all") and without a
 * border of N pixels ("inner"); with INPUT, the mean difference of REFERENCE
 * from INPUT without that border (the correction's own size). */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>

#include <vips/vips.h>

static int
fail (const char *what)
{
  fprintf (stderr, "vips_recipe: %s: %s\n", what, vips_error_buffer ());
  return 1;
}

/* Source position of output pixel i of a channel is (i - c) * s + c - shift,
 * so output = input / s + c - (c - shift) / s. */
static int
move_band (VipsImage *band, VipsImage **out, double s, double shift_x, double shift_y, int cx, int cy,
           const char *interpolation)
{
  VipsInterpolate *interp = vips_interpolate_new (interpolation);
  if (!interp)
    return -1;
  /* Edge pixels repeated outward first: the affine's own edge extension
   * does not reach its interpolator's window at the border. */
  const int pad = 4 + (int) (fabs (shift_x) + fabs (shift_y) + fabs (1.0 - s) * (band->Xsize + band->Ysize));
  VipsImage *wide = NULL;
  if (vips_embed (band, &wide, pad, pad, band->Xsize + 2 * pad, band->Ysize + 2 * pad, "extend", VIPS_EXTEND_COPY,
                  NULL))
    {
      g_object_unref (interp);
      return -1;
    }
  VipsArrayInt *area = vips_array_int_newv (4, 0, 0, band->Xsize, band->Ysize);
  const double a = 1.0 / s;
  const int ret = vips_affine (wide, out, a, 0.0, 0.0, a, "interpolate", interp, "idx", (double) -pad, "idy",
                               (double) -pad, "odx", cx - (cx - shift_x) / s, "ody", cy - (cy - shift_y) / s, "oarea",
                               area, NULL);
  vips_area_unref (VIPS_AREA (area));
  g_object_unref (wide);
  g_object_unref (interp);
  return ret;
}

/* The first three bands of a file as double, in 8-bit levels. */
static VipsImage *
levels (const char *file, VipsImage **loaded)
{
  VipsImage *in = vips_image_new_from_file (file, NULL);
  if (!in)
    return NULL;
  *loaded = in;
  double unit = 1.0;
  if (in->BandFmt == VIPS_FORMAT_USHORT)
    unit = 1.0 / 257.0;
  else if (in->BandFmt == VIPS_FORMAT_FLOAT || in->BandFmt == VIPS_FORMAT_DOUBLE)
    unit = 255.0;
  VipsImage *rgb = NULL, *d = NULL;
  if (in->Bands < 3 || vips_extract_band (in, &rgb, 0, "n", 3, NULL))
    return NULL;
  const int err = vips_linear1 (rgb, &d, unit, 0.0, NULL);
  g_object_unref (rgb);
  return err ? NULL : d;
}

/* Per band statistics of |a - b|: columns min, max, sum, sum2, mean, ...;
 * row 0 all bands, row 1 + k band k. */
static VipsImage *
abs_diff_stats (VipsImage *a, VipsImage *b)
{
  VipsImage *d = NULL, *ad = NULL, *st = NULL;
  if (!vips_subtract (a, b, &d, NULL) && !vips_abs (d, &ad, NULL))
    vips_stats (ad, &st, NULL);
  if (ad)
    g_object_unref (ad);
  if (d)
    g_object_unref (d);
  return st;
}

static const char *
format_name (VipsBandFormat f)
{
  return vips_enum_nick (VIPS_TYPE_BAND_FORMAT, f);
}

static void
print_stats (const char *key, VipsImage *st)
{
  printf (", \"%s_mean\": [%.6g, %.6g, %.6g], \"%s_max\": [%.6g, %.6g, %.6g]", key, *VIPS_MATRIX (st, 4, 1),
          *VIPS_MATRIX (st, 4, 2), *VIPS_MATRIX (st, 4, 3), key, *VIPS_MATRIX (st, 1, 1), *VIPS_MATRIX (st, 1, 2),
          *VIPS_MATRIX (st, 1, 3));
}

/* The image without a border of margin pixels (itself for none). */
static VipsImage *
inner (VipsImage *im, int margin)
{
  VipsImage *c = NULL;
  if (margin <= 0 || 2 * margin >= im->Xsize || 2 * margin >= im->Ysize)
    {
      g_object_ref (im);
      return im;
    }
  return vips_crop (im, &c, margin, margin, im->Xsize - 2 * margin, im->Ysize - 2 * margin, NULL) ? NULL : c;
}

static int
diff (int argc, char **argv)
{
  int margin = 0;
  const char *files[3] = { NULL, NULL, NULL };
  int nfiles = 0;
  for (int i = 2; i < argc; i++)
    if (!strcmp (argv[i], "--margin") && i + 1 < argc)
      margin = atoi (argv[++i]);
    else if (nfiles < 3)
      files[nfiles++] = argv[i];
    else
      nfiles = 4;
  if (nfiles < 2 || nfiles > 3)
    {
      fprintf (stderr, "usage: vips_recipe --diff REFERENCE OTHER [INPUT] [--margin N]\n");
      return 2;
    }
  VipsImage *loaded[3] = { NULL, NULL, NULL }, *lev[3] = { NULL, NULL, NULL }, *in[3] = { NULL, NULL, NULL };
  for (int i = 0; i < nfiles; i++)
    if (!(lev[i] = levels (files[i], &loaded[i])) || !(in[i] = inner (lev[i], margin)))
      return fail (files[i]);
  if (lev[1]->Xsize != lev[0]->Xsize || lev[1]->Ysize != lev[0]->Ysize)
    {
      printf ("{\"error\": \"size %dx%d, not %dx%d\"}\n", lev[1]->Xsize, lev[1]->Ysize, lev[0]->Xsize,
              lev[0]->Ysize);
      return 0;
    }
  VipsImage *whole = abs_diff_stats (lev[0], lev[1]), *part = abs_diff_stats (in[0], in[1]);
  if (!whole || !part)
    return fail ("statistics");
  printf ("{\"bands\": %d, \"format\": \"%s\", \"margin\": %d", loaded[1]->Bands,
          format_name (loaded[1]->BandFmt), margin);
  print_stats ("all", whole);
  print_stats ("inner", part);
  if (nfiles == 3)
    {
      VipsImage *size = abs_diff_stats (in[0], in[2]);
      if (!size)
        return fail ("statistics");
      printf (", \"size\": [%.6g, %.6g, %.6g]", *VIPS_MATRIX (size, 4, 1), *VIPS_MATRIX (size, 4, 2),
              *VIPS_MATRIX (size, 4, 3));
      g_object_unref (size);
    }
  printf ("}\n");
  g_object_unref (whole);
  g_object_unref (part);
  for (int i = 0; i < nfiles; i++)
    {
      g_object_unref (in[i]);
      g_object_unref (lev[i]);
      g_object_unref (loaded[i]);
    }
  return 0;
}

static int
correct (int argc, char **argv)
{
  double blue = 0, red = 0, x_blue = 0, x_red = 0, y_blue = 0, y_red = 0;
  const char *interpolation = "bilinear";
  VipsAccess access = VIPS_ACCESS_SEQUENTIAL;
  const char *files[2];
  int nfiles = 0;
  for (int i = 1; i < argc; i++)
    {
      const char *a = argv[i];
      if (a[0] == '-' && a[1] == '-' && i + 1 < argc)
        {
          const char *v = argv[++i];
          if (!strcmp (a, "--interpolation"))
            interpolation = !strcmp (v, "none") ? "nearest" : !strcmp (v, "cubic") ? "bicubic" : "bilinear";
          else if (!strcmp (a, "--access"))
            access = !strcmp (v, "random") ? VIPS_ACCESS_RANDOM : VIPS_ACCESS_SEQUENTIAL;
          else if (!strcmp (a, "--blue"))
            blue = atof (v);
          else if (!strcmp (a, "--red"))
            red = atof (v);
          else if (!strcmp (a, "--x-blue"))
            x_blue = atof (v);
          else if (!strcmp (a, "--x-red"))
            x_red = atof (v);
          else if (!strcmp (a, "--y-blue"))
            y_blue = atof (v);
          else if (!strcmp (a, "--y-red"))
            y_red = atof (v);
          else
            {
              fprintf (stderr, "vips_recipe: unknown option %s\n", a);
              return 2;
            }
        }
      else if (nfiles < 2)
        files[nfiles++] = a;
      else
        {
          fprintf (stderr, "vips_recipe: too many arguments\n");
          return 2;
        }
    }
  if (nfiles != 2)
    {
      fprintf (stderr, "usage: vips_recipe [options] IN OUT | --diff REFERENCE OTHER [INPUT] [--margin N]\n");
      return 2;
    }

  VipsImage *in = vips_image_new_from_file (files[0], "access", access, NULL);
  if (!in)
    return fail (files[0]);
  const int W = in->Xsize, H = in->Ysize, m = W > H ? W : H;
  const int cx = W / 2, cy = H / 2;
  VipsImage *r = NULL, *g = NULL, *b = NULL, *r2 = NULL, *b2 = NULL, *joined = NULL;
  int ret = 1;
  if (vips_extract_band (in, &r, 0, NULL) || vips_extract_band (in, &g, 1, NULL)
      || vips_extract_band (in, &b, 2, NULL))
    goto done;
  if (move_band (r, &r2, m / (m + 2 * red), x_red, y_red, cx, cy, interpolation)
      || move_band (b, &b2, m / (m + 2 * blue), x_blue, y_blue, cx, cy, interpolation))
    goto done;
  VipsImage *three[3] = { r2, g, b2 };
  if (vips_bandjoin (three, &joined, 3, NULL))
    goto done;
  if (vips_image_write_to_file (joined, files[1], NULL))
    goto done;
  ret = 0;
done:
  if (ret)
    fail (files[1]);
  VipsImage *all[] = { joined, b2, r2, b, g, r, in };
  for (size_t i = 0; i < sizeof all / sizeof all[0]; i++)
    if (all[i])
      g_object_unref (all[i]);
  return ret;
}

int
main (int argc, char **argv)
{
  if (VIPS_INIT (argv[0]))
    vips_error_exit (NULL);
  int ret = argc > 1 && !strcmp (argv[1], "--diff") ? diff (argc, argv) : correct (argc, argv);
  vips_shutdown ();
  return ret;
}
