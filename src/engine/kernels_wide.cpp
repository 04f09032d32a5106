// SPDX-License-Identifier: GPL-3.0-or-later
// Inner loops for 16-bit, float and double samples, in a portable form and
// compiled for AVX2 and AVX-512, chosen at run time.  Integer samples take
// the 8-bit arithmetic with the sample's largest value in place of 255;
// floating-point samples are neither rounded nor clamped, and a zero weight
// takes its tap as it is (so an infinite or not-a-number neighbour does not
// reach a column that does not use it).  Each form does the same double
// operations in the same order, so the samples are the same with each.
#include "internal/kernels.h"
#include "internal/tuning.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

namespace prisel {
namespace kern {

namespace {

#define PRISEL_WIDE_NS wide_portable
#define PRISEL_WIDE_TARGET
#include "kernels_wide.inc"
#undef PRISEL_WIDE_NS
#undef PRISEL_WIDE_TARGET

#if defined(__x86_64__) && defined(__GNUC__)
#define PRISEL_WIDE_NS wide_avx2
#define PRISEL_WIDE_TARGET __attribute__ ((target ("avx2")))
#include "kernels_wide.inc"
#undef PRISEL_WIDE_NS
#undef PRISEL_WIDE_TARGET

#define PRISEL_WIDE_NS wide_avx512
#define PRISEL_WIDE_TARGET __attribute__ ((target ("avx2,avx512f,avx512bw,avx512vl,avx512dq")))
#include "kernels_wide.inc"
#undef PRISEL_WIDE_NS
#undef PRISEL_WIDE_TARGET
#endif

} // namespace

template <typename T>
const KernelsT<T> &
wide_kernels (KernelSet set)
{
#if defined(__x86_64__) && defined(__GNUC__)
  // The widest the processor has, at most the set asked for.
  const CpuFeatures f = cpu_features ();
  const bool a2 = f.avx2, a512 = f.avx512;
  if (set == KernelSet::avx512 && a512)
    return wide_avx512::loops<T>;
  if (set != KernelSet::portable && a2)
    return wide_avx2::loops<T>;
#else
  (void) set;
#endif
  return wide_portable::loops<T>;
}

template const KernelsT<std::uint16_t> &wide_kernels<std::uint16_t> (KernelSet);
template const KernelsT<float> &wide_kernels<float> (KernelSet);
template const KernelsT<double> &wide_kernels<double> (KernelSet);

} // namespace kern
} // namespace prisel
