// SPDX-License-Identifier: GPL-3.0-or-later
// The loops of a pass with a curve, in a portable form and compiled for AVX2
// and AVX-512, chosen at run time.  Each form does the same operations in
// the same order, so the samples are the same with each.
#include "internal/curve.h"
#include "internal/tuning.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12 warns falsely inside its own AVX-512 headers.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#include <immintrin.h>
#endif

#include "prisel/correction.h"

namespace prisel {
namespace kern {

namespace {

#define PRISEL_CURVE_NS curve_portable
#define PRISEL_CURVE_TARGET
#define PRISEL_CURVE_LEVEL 0
#include "curve.inc"
#undef PRISEL_CURVE_NS
#undef PRISEL_CURVE_TARGET
#undef PRISEL_CURVE_LEVEL

#if defined(__x86_64__) && defined(__GNUC__)
#define PRISEL_CURVE_NS curve_avx2
#define PRISEL_CURVE_TARGET __attribute__ ((target ("avx2")))
#define PRISEL_CURVE_LEVEL 1
#include "curve.inc"
#undef PRISEL_CURVE_NS
#undef PRISEL_CURVE_TARGET
#undef PRISEL_CURVE_LEVEL

#define PRISEL_CURVE_NS curve_avx512
#define PRISEL_CURVE_TARGET __attribute__ ((target ("avx2,avx512f,avx512bw,avx512vl,avx512dq")))
#define PRISEL_CURVE_LEVEL 2
#include "curve.inc"
#undef PRISEL_CURVE_NS
#undef PRISEL_CURVE_TARGET
#undef PRISEL_CURVE_LEVEL
#endif

// 0 portable, 1 AVX2, 2 AVX-512: the widest the processor has, at most `set`.
int
level (KernelSet set)
{
#if defined(__x86_64__) && defined(__GNUC__)
  const CpuFeatures f = cpu_features ();
  if (set == KernelSet::avx512 && f.avx512)
    return 2;
  if (set != KernelSet::portable && f.avx2)
    return 1;
#else
  (void) set;
#endif
  return 0;
}

} // namespace

const CurveCoords &
curve_coords (KernelSet set)
{
#if defined(__x86_64__) && defined(__GNUC__)
  switch (level (set))
    {
    case 2:
      return curve_avx512::coords;
    case 1:
      return curve_avx2::coords;
    }
#endif
  (void) set;
  return curve_portable::coords;
}

template <typename T>
const CurveKernelsT<T> &
curve_kernels (KernelSet set)
{
#if defined(__x86_64__) && defined(__GNUC__)
  switch (level (set))
    {
    case 2:
      return curve_avx512::loops<T>;
    case 1:
      return curve_avx2::loops<T>;
    }
#endif
  (void) set;
  return curve_portable::loops<T>;
}

template const CurveKernelsT<std::uint8_t> &curve_kernels<std::uint8_t> (KernelSet);
template const CurveKernelsT<std::uint16_t> &curve_kernels<std::uint16_t> (KernelSet);
template const CurveKernelsT<float> &curve_kernels<float> (KernelSet);
template const CurveKernelsT<double> &curve_kernels<double> (KernelSet);

} // namespace kern
} // namespace prisel
