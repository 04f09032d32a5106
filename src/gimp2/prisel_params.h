// SPDX-License-Identifier: GPL-3.0-or-later
/* The GIMP 2.10 plug-in's settings: the correction, the preview's saturation
 * and its switch.  The in-memory layout is also the stored form (64 bytes,
 * host byte order), so field order and widths are fixed. */
#ifndef PRISEL_PARAMS_H
#define PRISEL_PARAMS_H

#include <stddef.h>
#include <stdint.h>

#include "prisel/correction.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
  double  blue;           /* lateral amount, pixels at the edge of the longer side */
  double  red;
  int32_t update_preview; /* the preview widget's own toggle (gboolean) */
  int32_t interpolation;  /* 0 none, 1 linear, 2 cubic */
  double  saturation;     /* preview-only boost, percent */
  double  x_blue;         /* axis shifts, pixels */
  double  x_red;
  double  y_blue;
  double  y_red;
} PriselParams;

#define PRISEL_PARAMS_SIZE 64

#ifdef __cplusplus
static_assert (sizeof (PriselParams) == PRISEL_PARAMS_SIZE, "stored record is 64 bytes");
static_assert (offsetof (PriselParams, blue) == 0, "blue at 0");
static_assert (offsetof (PriselParams, red) == 8, "red at 8");
static_assert (offsetof (PriselParams, update_preview) == 16, "update_preview at 16");
static_assert (offsetof (PriselParams, interpolation) == 20, "interpolation at 20");
static_assert (offsetof (PriselParams, saturation) == 24, "saturation at 24");
static_assert (offsetof (PriselParams, x_blue) == 32, "x_blue at 32");
static_assert (offsetof (PriselParams, x_red) == 40, "x_red at 40");
static_assert (offsetof (PriselParams, y_blue) == 48, "y_blue at 48");
static_assert (offsetof (PriselParams, y_red) == 56, "y_red at 56");
#else
_Static_assert (sizeof (PriselParams) == PRISEL_PARAMS_SIZE, "stored record is 64 bytes");
#endif

/* blue 0, red 0, preview on, linear, saturation 0, shifts 0 */
extern const PriselParams prisel_params_default;

/* True when every amount is finite and the interpolation is 0 to 2: the
 * record a stored blob must be to be used. */
int prisel_params_valid (const PriselParams *params);

#ifdef __cplusplus
}

/* The correction the settings ask for. */
inline prisel::Correction
prisel_correction_of (const PriselParams &params)
{
  prisel::Correction c{};
  c.blue = { params.blue, params.x_blue, params.y_blue, 0, 0 };
  c.red = { params.red, params.x_red, params.y_red, 0, 0 };
  c.interpolation = params.interpolation;
  return c;
}

/* The correction's amounts and interpolation into params, the rest as it
 * is. */
inline void
prisel_set_correction (PriselParams *params, const prisel::Correction &c)
{
  params->blue = c.blue.lateral;
  params->x_blue = c.blue.x;
  params->y_blue = c.blue.y;
  params->red = c.red.lateral;
  params->x_red = c.red.x;
  params->y_red = c.red.y;
  params->interpolation = c.interpolation;
}
#endif

#endif
