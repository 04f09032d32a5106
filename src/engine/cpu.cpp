// SPDX-License-Identifier: GPL-3.0-or-later
// What the processor offers the inner loops, asked once.
#include "internal/tuning.h"

namespace prisel {

namespace {

CpuFeatures
detect ()
{
  CpuFeatures f;
#if defined(__x86_64__) && defined(__GNUC__)
  // Set up GCC's processor model first, so that the answer holds even when
  // the first pass runs from a constructor; __builtin_cpu_supports reports
  // a register set only when the system saves it too.
  __builtin_cpu_init ();
  f.avx2 = __builtin_cpu_supports ("avx2");
  f.avx512 = f.avx2 && __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512bw")
             && __builtin_cpu_supports ("avx512vl") && __builtin_cpu_supports ("avx512dq");
  f.avx512_vbmi = f.avx512 && __builtin_cpu_supports ("avx512vbmi");
#endif
  return f;
}

} // namespace

CpuFeatures
cpu_features ()
{
  static const CpuFeatures f = detect ();
  return f;
}

} // namespace prisel
