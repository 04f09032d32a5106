// SPDX-License-Identifier: GPL-3.0-or-later
/* The settings record "Prisel" keeps between runs, for both plug-ins. */
#ifndef PRISEL_SETTINGS_H
#define PRISEL_SETTINGS_H

#include <vector>

#include <libgimp/gimp.h>

#include "prisel_params.h"

/* Where "Prisel" keeps its settings (a PriselParams record) for the
 * session. */
#define PRISEL_DATA_KEY "prisel"

/* What is stored under PRISEL_DATA_KEY, whatever its size; empty when
 * nothing is. */
std::vector<guint8> prisel_stored_blob (void);

/* The settings "Prisel" opens on: the stored record when it is exactly the
 * 64-byte record and holds a valid one, else the defaults. */
PriselParams prisel_settings_from (const std::vector<guint8> &blob);

#endif
