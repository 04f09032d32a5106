// SPDX-License-Identifier: GPL-3.0-or-later
/* A GIMP 3 plug-in for the tests: moves a drawable's pixels to and from raw
 * files exactly, at every precision, and reports a drawable's filters.
 *
 *   (prisel-test-write drawable path)    the drawable's pixels to path
 *   (prisel-test-read drawable path)     path's pixels into the drawable
 *   (prisel-test-filters drawable path)  one line per filter, topmost first:
 *                                        operation, visible, then
 *                                        name=value for each argument
 *
 * Raw files: a line "PRISEL-RAW width height bpp type", then
 * the samples, row by row, in host order; type is u8, u16, float or double,
 * the engine's sample type that holds the drawable's values exactly (half as
 * float), or u32 for a u32 drawable's own samples, in the drawable's own
 * model and TRC. */

#include <cstdio>
#include <string>
#include <vector>

#include <libgimp/gimp.h>

#include "prisel_gegl_rows.h"

// Registers three procedures that share one run function, which picks its work by procedure name.
// GIMP asks the plug-in class for the names, then has it create the procedure it wants, and a call
// arrives with drawable and path in a config object. Pixels travel between a GEGL buffer and one
// packed block in memory, with a text header in the file naming size, component count and sample
// type; the filter report is built as a string and written at the end. Failures come back as
// execution errors with a message.
G_BEGIN_DECLS
#define TEST_IO_TYPE (test_io_get_type ())
G_DECLARE_FINAL_TYPE (TestIo, test_io, TEST, IO, GimpPlugIn)
G_END_DECLS

struct _TestIo
{
  // GObject needs the parent instance as the first member, so that a TestIo pointer can be cast to
  // its parent type.
  GimpPlugIn parent_instance;
};

// Generates test_io_get_type and expects test_io_class_init and test_io_init under exactly these
// names.
G_DEFINE_TYPE (TestIo, test_io, GIMP_TYPE_PLUG_IN)

GIMP_MAIN (TEST_IO_TYPE)

static const char *const TYPE_NAMES[] = { "u8", "u16", "float", "double" };
// Kept out of TYPE_NAMES because that table is indexed by SampleType, while u32 travels with f64
// as its depth.
static const char U32[] = "u32";

// The error is handed over to the returned array, and g_error_new_literal copies the text, so a
// temporary string may be passed.
static GimpValueArray *
fail (GimpProcedure *procedure, const std::string &message)
{
  return gimp_procedure_new_return_values (procedure, GIMP_PDB_EXECUTION_ERROR,
                                           g_error_new_literal (GIMP_PLUG_IN_ERROR, 0,
                                                                message.c_str ()));
}

// Doubles and enums get their own treatment; other types go through GLib's string transform, and
// "?" stands for a value with no text.
static std::string
value_text (const GValue *v)
{
  GValue s = G_VALUE_INIT;
  std::string text;

  if (G_VALUE_HOLDS_DOUBLE (v))
    {
      char buf[64];
      // 17 significant digits are enough to recover the same double; 0.1 prints as
      // 0.10000000000000001.
      g_snprintf (buf, sizeof buf, "%.17g", g_value_get_double (v));
      return buf;
    }
  if (G_VALUE_HOLDS_ENUM (v))
    {
      GEnumClass *klass = G_ENUM_CLASS (g_type_class_ref (G_VALUE_TYPE (v)));
      GEnumValue *ev    = g_enum_get_value (klass, g_value_get_enum (v));
      // The nick belongs to the enum class, so it is copied into text before the class reference
      // is dropped.
      text              = ev ? ev->value_nick : "?";
      g_type_class_unref (klass);
      return text;
    }
  g_value_init (&s, G_TYPE_STRING);
  if (g_value_transform (v, &s) && g_value_get_string (&s))
    text = g_value_get_string (&s);
  else
    text = "?";
  g_value_unset (&s);
  return text;
}

// Runs all three procedures: the two pixel transfers are matched by name, and the final else
// serves the filter report.
static GimpValueArray *
test_io_run (GimpProcedure        *procedure,
             GimpProcedureConfig  *config,
             gpointer              run_data)
{
  const std::string name = gimp_procedure_get_name (procedure);
  GimpDrawable     *drawable = NULL;
  gchar            *path     = NULL;

  (void) run_data;
  gegl_init (NULL, NULL);
  // g_object_get returns a new reference and a newly allocated string, so both are released below.
  g_object_get (config, "drawable", &drawable, "path", &path, NULL);
  const std::string file = path ? path : "";
  g_free (path);
  if (! drawable)
    return fail (procedure, "no drawable");
  g_object_unref (drawable); /* the config keeps it */

  const int   W      = gimp_drawable_get_width (drawable);
  const int   H      = gimp_drawable_get_height (drawable);
  const Babl *own    = gimp_drawable_get_format (drawable);
  // Counts components, not bytes: an RGBA drawable gives 4 at every precision.
  const int   bpp    = babl_format_get_n_components (own);
  std::string result = "";

  if (name == "prisel-test-write")
    {
      /* RGB in the engine's sample type; a mask or a grey layer as it is
       * (their samples are u8, u16 or float in the tests). */
      const prisel::SampleType depth  = prisel::format_sample_type (own);
      const bool               rgb    = gimp_drawable_is_rgb (drawable);
      const bool               u32    = rgb && prisel::has_u32_samples (own);
      const Babl              *format = rgb ? prisel::transfer_format (own, depth) : own;
      // Widening W first keeps the product out of int, which 50000 x 50000 pixels would overflow.
      std::vector<guchar> data (static_cast<std::size_t> (W) * H *
                                babl_format_get_bytes_per_pixel (format));
      GeglBuffer *buffer = gimp_drawable_get_buffer (drawable);
      // The automatic row stride packs rows without padding, which matches the size of data and
      // the file layout.
      gegl_buffer_get (buffer, GEGL_RECTANGLE (0, 0, W, H), 1.0, format, data.data (),
                       GEGL_AUTO_ROWSTRIDE, GEGL_ABYSS_NONE);
      g_object_unref (buffer);

      std::FILE *f = std::fopen (file.c_str (), "wb");
      if (! f)
        return fail (procedure, "cannot write " + file);
      std::fprintf (f, "PRISEL-RAW %d %d %d %s\n", W, H, bpp,
                    u32 ? U32 : TYPE_NAMES[static_cast<int> (depth)]);
      std::fwrite (data.data (), 1, data.size (), f);
      std::fclose (f);
    }
  else if (name == "prisel-test-read")
    {
      std::FILE *f = std::fopen (file.c_str (), "rb");
      if (! f)
        return fail (procedure, "cannot read " + file);
      int  w = 0, h = 0, b = 0;
      char type[16] = "";
      // %15s leaves room for the terminator in type. The newline is taken by fgetc, since white
      // space in the scanf format would also swallow leading samples that look like spaces or
      // newlines.
      if (std::fscanf (f, "PRISEL-RAW %d %d %d %15s", &w, &h, &b, type) != 4 ||
          std::fgetc (f) != '\n' || w != W || h != H || b != bpp)
        {
          std::fclose (f);
          return fail (procedure, file + ": not a raw image of the drawable's size and bpp");
        }
      const bool u32   = std::string (type) == U32;
      // -1 means no name has matched yet. The loop leaves the u32 choice alone, because that name
      // is not in TYPE_NAMES.
      int        depth = u32 ? static_cast<int> (prisel::SampleType::f64) : -1;
      for (int i = 0; i < 4; i++)
        if (std::string (type) == TYPE_NAMES[i])
          depth = i;
      if (depth < 0 || (u32 && ! prisel::has_u32_samples (own)))
        {
          std::fclose (f);
          return fail (procedure, file + ": unknown sample type, or u32 for another drawable");
        }
      const Babl *format = ! gimp_drawable_is_rgb (drawable) ? own
                           : u32 ? prisel::transfer_format (own, prisel::SampleType::f64)
                                 : prisel::working_format (own, static_cast<prisel::SampleType> (depth));
      std::vector<guchar> data (static_cast<std::size_t> (W) * H *
                                babl_format_get_bytes_per_pixel (format));
      const std::size_t got = std::fread (data.data (), 1, data.size (), f);
      std::fclose (f);
      // Checked before the buffer is touched, so a short file leaves the drawable unchanged: a 10
      // x 10 RGB u8 image needs 300 bytes.
      if (got != data.size ())
        return fail (procedure, file + ": too short");
      GeglBuffer *buffer = gimp_drawable_get_buffer (drawable);
      gegl_buffer_set (buffer, GEGL_RECTANGLE (0, 0, W, H), 0, format, data.data (),
                       GEGL_AUTO_ROWSTRIDE);
      // The flush sends the written tiles on to GIMP; it has to come before the update below,
      // which announces the changed area.
      gegl_buffer_flush (buffer);
      g_object_unref (buffer);
      gimp_drawable_update (drawable, 0, 0, W, H);
    }
  else
    {
      GimpDrawableFilter **filters = gimp_drawable_get_filters (drawable);
      // The array ends with a NULL pointer; the test of p also covers a NULL array, which gives an
      // empty report.
      for (GimpDrawableFilter **p = filters; p && *p; p++)
        {
          gchar *op = gimp_drawable_filter_get_operation_name (*p);
          result += op;
          result += gimp_drawable_filter_get_visible (*p) ? "\tvisible" : "\thidden";
          g_free (op);

          GimpDrawableFilterConfig *fc = gimp_drawable_filter_get_config (*p);
          guint        n;
          // Only the array is freed afterwards, as the specs themselves belong to the class.
          GParamSpec **props = g_object_class_list_properties (G_OBJECT_GET_CLASS (fc), &n);
          for (guint i = 0; i < n; i++)
            {
              GValue v = G_VALUE_INIT;
              // Initialised to the property's own type, so the value is read unconverted and
              // value_text can tell doubles and enums apart.
              g_value_init (&v, props[i]->value_type);
              g_object_get_property (G_OBJECT (fc), props[i]->name, &v);
              result += std::string ("\t") + props[i]->name + "=" + value_text (&v);
              g_value_unset (&v);
            }
          g_free (props);
          result += "\n";
        }
      g_free (filters);

      std::FILE *f = std::fopen (file.c_str (), "w");
      if (! f)
        return fail (procedure, "cannot write " + file);
      std::fputs (result.c_str (), f);
      std::fclose (f);
    }
  return gimp_procedure_new_return_values (procedure, GIMP_PDB_SUCCESS, NULL);
}

static GList *
test_io_query_procedures (GimpPlugIn *plug_in)
{
  (void) plug_in;
  GList *list = NULL;
  // The names are duplicated because the caller takes over the list and frees its strings. Each
  // must also be handled in test_io_run, where an unmatched name would end up as a filter report.
  for (const char *n : { "prisel-test-write", "prisel-test-read", "prisel-test-filters" })
    list = g_list_append (list, g_strdup (n));
  return list;
}

// Gives every name the same arguments and run function; the name alone tells the calls apart
// later.
static GimpProcedure *
test_io_create_procedure (GimpPlugIn *plug_in, const gchar *name)
{
  GimpProcedure *procedure =
    gimp_procedure_new (plug_in, name, GIMP_PDB_PROC_TYPE_PLUGIN, test_io_run, NULL, NULL);

  gimp_procedure_set_documentation (procedure, "Pixels and filters for Prisel's tests",
                                    NULL, name);
  gimp_procedure_set_attribution (procedure, "Prisel developers", "Prisel developers", "2026");
  // FALSE rules out a missing drawable. The order of the two arguments is the order callers use,
  // and their names must match those read in test_io_run.
  gimp_procedure_add_drawable_argument (procedure, "drawable", "Drawable", NULL, FALSE,
                                        G_PARAM_READWRITE);
  gimp_procedure_add_string_argument (procedure, "path", "Path", NULL, "", G_PARAM_READWRITE);
  return procedure;
}

static void
test_io_class_init (TestIoClass *klass)
{
  GimpPlugInClass *plug_in_class = GIMP_PLUG_IN_CLASS (klass);

  plug_in_class->query_procedures = test_io_query_procedures;
  plug_in_class->create_procedure = test_io_create_procedure;
  plug_in_class->set_i18n         = NULL;
}

// Has nothing to set up, but G_DEFINE_TYPE refers to it.
static void
test_io_init (TestIo *self)
{
  (void) self;
}
