// SPDX-License-Identifier: GPL-3.0-or-later
// Knobs for the engine's tests and benchmark: which form of the inner loops
// runs, and what the processor has.
#ifndef PRISEL_INTERNAL_TUNING_H
#define PRISEL_INTERNAL_TUNING_H

namespace prisel {

// What the processor (and the system, which must save the wider registers)
// offers the inner loops.
struct CpuFeatures
{
  bool avx2 = false;
  bool avx512 = false;      // AVX-512 F, BW, VL and DQ, with AVX2
  bool avx512_vbmi = false; // and VBMI, which the 8-bit AVX-512 loops use
};

CpuFeatures cpu_features ();

// The inner loops come in a portable form and in vector forms; the widest
// the processor has is used unless another is chosen here.  The bytes are the
// same with each.  Returns false, changing nothing, when the processor lacks
// the chosen form.  Not to be called while a pass runs.
enum class KernelChoice
{
  best,
  portable,
  avx2,
  avx512
};
bool use_kernels (KernelChoice choice);

} // namespace prisel

#endif
