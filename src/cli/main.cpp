// prisel-cli: corrects lateral chromatic aberration in image files in batch.
#include "cli_batch.h"

int
main (int argc, char *argv[])
{
  return prisel::cli::cli_main (argc, argv);
}
