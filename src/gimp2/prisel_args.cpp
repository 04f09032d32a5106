// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_args.h"

#include <cmath>

#include "prisel_i18n.h"
#include "prisel_strings.h"

// Turns the positional arguments into settings in two stages. A wrong count returns before
// anything is written; later faults are only recorded, so the remaining fields are still filled.
// The finite check runs last, over the stored values.
GimpPDBStatusType
prisel_read_args (gint             nparams,
                  const GimpParam *param,
                  PriselParams    *params,
                  const char     **message)
{
  GimpPDBStatusType status = GIMP_PDB_SUCCESS;
  const char       *why    = NULL;

  if (message)
    *message = NULL;

  if (nparams < 5 || nparams > 10)
    {
      if (message)
        *message = _(PRISEL_GIMP2_MSG_ARG_COUNT);
      return GIMP_PDB_CALLING_ERROR;
    }

  params->blue = param[3].data.d_float;
  params->red  = param[4].data.d_float;

  if (nparams == 5)
    {
      params->interpolation = PRISEL_INTERP_NONE;
    }
  else
    {
      // The value is unsigned, so testing the upper bound is enough.
      guint8 interpolation = param[5].data.d_int8;

      if (interpolation <= PRISEL_INTERP_CUBIC)
        params->interpolation = interpolation;
      else
        {
          status = GIMP_PDB_CALLING_ERROR;
          why    = _(PRISEL_GIMP2_MSG_INTERPOLATION);
        }
    }

  // Trailing shifts may be left out one by one: with 8 arguments both x shifts are read and both y
  // shifts become 0.0.
  params->x_blue = nparams >= 7  ? param[6].data.d_float : 0.0;
  params->x_red  = nparams >= 8  ? param[7].data.d_float : 0.0;
  params->y_blue = nparams >= 9  ? param[8].data.d_float : 0.0;
  params->y_red  = nparams >= 10 ? param[9].data.d_float : 0.0;

  /* A NaN or infinite amount has no defined correction. */
  const double amounts[] = { params->blue, params->red,
                             params->x_blue, params->x_red,
                             params->y_blue, params->y_red };
  for (double a : amounts)
    if (! std::isfinite (a))
      {
        status = GIMP_PDB_CALLING_ERROR;
        // An interpolation message already set is kept, so the first fault found is the one
        // reported.
        why    = why ? why : _(PRISEL_MSG_AMOUNTS_NOT_FINITE);
      }

  if (message)
    *message = why;
  return status;
}
