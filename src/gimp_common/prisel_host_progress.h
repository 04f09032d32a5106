// SPDX-License-Identifier: GPL-3.0-or-later
/* The engine's progress as GIMP's progress bar.  libgimp 2.10 and 3 have
 * the same two calls, so each plug-in includes this with its own libgimp. */
#ifndef PRISEL_HOST_PROGRESS_H
#define PRISEL_HOST_PROGRESS_H

#include <libgimp/gimp.h>

#include "prisel/engine.h"

namespace prisel {

class HostProgress : public Progress
{
public:
  void init (const char *message) override { gimp_progress_init (message); }
  void update (double fraction) override { gimp_progress_update (fraction); }
};

} // namespace prisel

#endif
