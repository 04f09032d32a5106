// SPDX-License-Identifier: GPL-3.0-or-later
// prisel-cli: corrects lateral chromatic aberration in image files in batch.
#include <malloc.h>

#include "cli_batch.h"

int
main (int argc, char *argv[])
{
  // Every thread makes and frees buffers of a few hundred kilobytes for each
  // strip or band it codes (libtiff and libjpeg among them): freed memory is
  // kept for the next one instead of being unmapped at once, which would
  // interrupt every core that runs a thread and fault the pages in again.
  mallopt (M_MMAP_THRESHOLD, 64 << 20);
  mallopt (M_TRIM_THRESHOLD, 256 << 20);
  return prisel::cli::cli_main (argc, argv);
}
