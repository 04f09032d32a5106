// SPDX-License-Identifier: GPL-3.0-or-later
/* Reading the settings of a non-interactive call from its arguments.
 * Pure: no call into libgimp, so it is tested without a running GIMP. */
#ifndef PRISEL_ARGS_H
#define PRISEL_ARGS_H

#include <libgimp/gimp.h>

#include "prisel_params.h"

/* Fills the fields of *params that the arguments carry (param in the order
 * of the registered table, nparams of them) and returns the status:
 * GIMP_PDB_CALLING_ERROR for fewer than 5 or more than 10 arguments (params
 * untouched), an interpolation above 2 (the field keeps its value) or a
 * non-finite amount; GIMP_PDB_SUCCESS otherwise.  With exactly 5 arguments
 * the interpolation is 0; absent axis shifts are 0.0.  On a calling error
 * *message (when message is not NULL) says what is wrong, for the user (a
 * static string), and is NULL otherwise. */
GimpPDBStatusType prisel_read_args (gint             nparams,
                                    const GimpParam *param,
                                    PriselParams    *params,
                                    const char     **message = NULL);

#endif
