/* prisel-probe: a plug-in for the tests, installed beside prisel.  It makes
 * the calls that Script-Fu cannot make and reports what came back.
 *
 *   prisel-probe-call  CALLEE-MODE PROCEDURE NPARAMS IMAGE DRAWABLE
 *                      BLUE RED INTERPOLATION X-BLUE X-RED Y-BLUE Y-RED
 *       calls PROCEDURE with the first NPARAMS of (CALLEE-MODE IMAGE DRAWABLE
 *       BLUE RED INTERPOLATION X-BLUE X-RED Y-BLUE Y-RED), Prisel's argument
 *       list, as C and Python callers can; returns the status it got and the
 *       message string that came with it ("" when none). */

#include <cstring>

#include <libgimp/gimp.h>

// Relays one procedure call and reports its outcome. GIMP starts the plug-in through the table
// handed to MAIN: query registers the probe, and run checks the name and argument count before
// probe_call builds the callee's arguments, runs it and fills the shared static values. Those
// values and the message string outlive run, because libgimp reads them after it returns.
static void query (void);
static void run   (const gchar      *name,
                   gint              nparams,
                   const GimpParam  *param,
                   gint             *nreturn_vals,
                   GimpParam       **return_vals);

// The two NULLs are the init and quit hooks; only query and run are supplied.
const GimpPlugInInfo PLUG_IN_INFO = { NULL, NULL, query, run };

// MAIN expands to a main function that refers to PLUG_IN_INFO by name, so the table has to be
// declared above it.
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

// The PDB puts its own status ahead of these two, which is why a successful run hands back three
// values.
static const GimpParamDef call_returns[] =
{
  { GIMP_PDB_INT32,  (gchar *) "status",  (gchar *) "Status of the call" },
  { GIMP_PDB_STRING, (gchar *) "message", (gchar *) "Its message, or \"\"" },
};

static void
query (void)
{
  // The NULL menu label and image types leave the procedure without a menu entry, reachable only
  // through the PDB.
  gimp_install_procedure ("prisel-probe-call", "Test probe", "Test probe",
                          "Prisel developers", "Prisel developers", "2026",
                          NULL, NULL, GIMP_PLUGIN,
                          G_N_ELEMENTS (call_args), G_N_ELEMENTS (call_returns),
                          call_args, call_returns);
}

static GimpParam values[3];
// Owned here; values[2] borrows it until the next probe_call frees it.
static gchar    *message;

static void
probe_call (const GimpParam *param)
{
  GimpParam  args[10];
  GimpParam *ret;
  gint       nret = 0;
  // Keeps the count within args: 12 becomes 10 and -1 becomes 0. A count below 10 produces a
  // deliberately short argument list.
  gint       n    = CLAMP (param[3].data.d_int32, 0, 10);

  // Taken from param[1], since param[0] is the probe's own run mode.
  args[0].type = GIMP_PDB_INT32;    args[0].data.d_int32    = param[1].data.d_int32;
  args[1].type = GIMP_PDB_IMAGE;    args[1].data.d_image    = param[4].data.d_image;
  args[2].type = GIMP_PDB_DRAWABLE; args[2].data.d_drawable = param[5].data.d_drawable;
  args[3].type = GIMP_PDB_FLOAT;    args[3].data.d_float    = param[6].data.d_float;
  args[4].type = GIMP_PDB_FLOAT;    args[4].data.d_float    = param[7].data.d_float;
  // The probe receives an INT32 but passes an INT8, so only the low eight bits survive: 256
  // arrives as 0.
  args[5].type = GIMP_PDB_INT8;     args[5].data.d_int8     = (guint8) param[8].data.d_int32;
  // The offset of 3 skips the probe's extra leading arguments: args[6] comes from param[9] and
  // args[9] from param[12], the last one.
  for (gint i = 6; i < 10; i++)
    {
      args[i].type         = GIMP_PDB_FLOAT;
      args[i].data.d_float = param[3 + i].data.d_float;
    }

  ret = gimp_run_procedure2 (param[2].data.d_string, &nret, n, args);

  g_free (message);
  // Copied because gimp_destroy_params below releases the callee's strings.
  message = g_strdup (nret > 1 && ret[1].type == GIMP_PDB_STRING && ret[1].data.d_string
                      ? ret[1].data.d_string : "");
  values[1].type         = GIMP_PDB_INT32;
  // -1 marks a call that returned no values at all.
  values[1].data.d_int32 = nret > 0 ? ret[0].data.d_status : -1;
  values[2].type          = GIMP_PDB_STRING;
  values[2].data.d_string = message;
  gimp_destroy_params (ret, nret);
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
  // Stays in force, as the sole return value, unless the check below passes.
  values[0].type          = GIMP_PDB_STATUS;
  values[0].data.d_status = GIMP_PDB_CALLING_ERROR;

  // The count must match exactly, as probe_call reads up to param[12] without checking.
  if (std::strcmp (name, "prisel-probe-call") == 0 &&
      nparams == (gint) G_N_ELEMENTS (call_args))
    {
      probe_call (param);
      // Success here says that the probe ran; the callee's own status is in values[1].
      values[0].data.d_status = GIMP_PDB_SUCCESS;
      *nreturn_vals = 3;
    }
}
