// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_settings.h"

#include <cstring>

// Reads the saved settings as raw bytes and, in a separate step, decodes such bytes into
// parameters.
std::vector<guint8>
prisel_stored_blob (void)
{
  const gint          size = gimp_procedural_db_get_data_size (PRISEL_DATA_KEY);
  std::vector<guint8> blob (size > 0 ? size : 0);

  // After a failed fetch, a buffer of the right size must not pass for a record.
  if (! blob.empty () && ! gimp_procedural_db_get_data (PRISEL_DATA_KEY, blob.data ()))
    blob.clear ();
  return blob;
}

PriselParams
prisel_settings_from (const std::vector<guint8> &blob)
{
  PriselParams params = prisel_params_default;

  if (blob.size () == PRISEL_PARAMS_SIZE)
    {
      PriselParams stored;
      // Copies a fixed number of bytes, hence the size check first.
      std::memcpy (&stored, blob.data (), sizeof stored);
      if (prisel_params_valid (&stored))
        params = stored;
    }
  return params;
}
