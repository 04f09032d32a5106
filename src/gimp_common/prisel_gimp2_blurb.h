// SPDX-License-Identifier: GPL-3.0-or-later
/* GIMP 2.10's procedure blurb.  It is PRISEL_BLURB, made from the project's
 * version, and GIMP 2.10's procedure is registered and known as "Prisel
 * Version 3.0.2": including this header stops the build when the project's
 * version parts from that blurb. */
#ifndef PRISEL_GIMP2_BLURB_H
#define PRISEL_GIMP2_BLURB_H

#include "prisel_strings.h"

namespace prisel {

constexpr bool
same_text (const char *a, const char *b)
{
  return *a == *b && (*a == '\0' || same_text (a + 1, b + 1));
}

} // namespace prisel

#define PRISEL_GIMP2_BLURB PRISEL_BLURB

static_assert (prisel::same_text (PRISEL_GIMP2_BLURB, "Prisel Version 3.0.2"),
               "GIMP 2.10's procedure keeps the blurb \"Prisel Version 3.0.2\", "
               "but the project's version in CMakeLists.txt gives another");

#endif
