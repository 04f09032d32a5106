// SPDX-License-Identifier: GPL-3.0-or-later
/* The GEGL operation's work, done by the engine (prisel_op_process.cpp) for
 * the operation's GObject side (prisel_op.c). */
#ifndef PRISEL_OP_H
#define PRISEL_OP_H

#include <gegl.h>

#include "prisel/correction.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The format the operation works in for input in `input` (NULL: none yet):
 * the input's own values at the engine's sample type for them, u32 kept as
 * u32 (the GEGL-buffer adapters convert those exactly). */
const Babl *prisel_op_format (const Babl *input);

/* The input area that the output rectangle roi needs, on a layer whose
 * bounding box is bbox. */
GeglRectangle prisel_op_required (const GeglRectangle    *bbox,
                                  const PriselCorrection *correction,
                                  const GeglRectangle    *roi);

/* Corrects roi of the output (coordinates of mipmap level `level`) from the
 * input, both in `format`; the centre and the clamping limits come from
 * bbox, the whole input at level 0. */
gboolean prisel_op_process (GeglBuffer             *input,
                            GeglBuffer             *output,
                            const GeglRectangle    *bbox,
                            const PriselCorrection *correction,
                            const Babl             *format,
                            const GeglRectangle    *roi,
                            gint                    level);

#ifdef __cplusplus
}
#endif

#endif
