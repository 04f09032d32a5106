// SPDX-License-Identifier: GPL-3.0-or-later
// Half and u32 samples widened for the engine and narrowed back
// (prisel_samples.h), against the compiler's own half type.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>

#include "prisel_samples.h"

namespace {

std::uint32_t
bits (float f)
{
  std::uint32_t b;
  std::memcpy (&b, &f, sizeof b);
  return b;
}

float
from_bits (std::uint32_t b)
{
  float f;
  std::memcpy (&f, &b, sizeof f);
  return f;
}

std::uint16_t
reference_half (float f)
{
  const _Float16 h = static_cast<_Float16> (f);   // IEEE round to nearest even
  std::uint16_t b;
  std::memcpy (&b, &h, sizeof b);
  return b;
}

TEST (Samples, EveryHalfComesBackBitForBit)
{
  for (std::uint32_t h = 0; h <= 0xffff; ++h)
    {
      const float f = prisel::half_to_float (static_cast<std::uint16_t> (h));
      ASSERT_EQ (prisel::float_to_half (f), h) << std::hex << h;
      if (((h >> 10) & 0x1f) != 0x1f)
        {
          // The value, as the compiler widens it.
          _Float16 ref;
          const std::uint16_t b = static_cast<std::uint16_t> (h);
          std::memcpy (&ref, &b, sizeof ref);
          ASSERT_EQ (bits (f), bits (static_cast<float> (ref))) << std::hex << h;
        }
      else
        ASSERT_TRUE ((h & 0x3ff) ? std::isnan (f) : std::isinf (f)) << std::hex << h;
    }
}

TEST (Samples, FloatsRoundToTheNearestHalfTiesToEven)
{
  // Every half and the floats next to it and halfway between neighbours
  // (the ties), then random floats over all exponents.
  for (std::uint32_t h = 0; h < 0x7c00; ++h)
    {
      const float f = prisel::half_to_float (static_cast<std::uint16_t> (h));
      const float next = prisel::half_to_float (static_cast<std::uint16_t> (h + 1));
      const float mid = f + (next - f) / 2;
      for (float v : { f, mid, std::nextafter (mid, 0.0f), std::nextafter (mid, 1e9f),
                       std::nextafter (f, 1e9f), -f, -mid })
        ASSERT_EQ (prisel::float_to_half (v), reference_half (v)) << v;
    }
  std::mt19937 rng (7);
  for (int i = 0; i < 2000000; ++i)
    {
      const float v = from_bits (static_cast<std::uint32_t> (rng ()));
      if (! std::isnan (v))
        {
          ASSERT_EQ (prisel::float_to_half (v), reference_half (v)) << v;
        }
    }
}

TEST (Samples, NotANumberKeepsWhatAHalfCanHold)
{
  // Quiet and signalling, either sign: the payload's top ten bits, never
  // turning into infinity.
  for (std::uint32_t b : { 0x7fc00000u, 0xffc00000u, 0x7f800001u, 0x7fa02000u })
    {
      const std::uint16_t h = prisel::float_to_half (from_bits (b));
      EXPECT_EQ (h & 0x7c00, 0x7c00);
      EXPECT_NE (h & 0x3ff, 0) << std::hex << b;
      EXPECT_EQ (h & 0x8000, (b >> 16) & 0x8000);
    }
}

TEST (Samples, U32ComesBackExactly)
{
  std::mt19937 rng (11);
  for (std::uint32_t v : { 0u, 1u, 2u, 0x7fffffffu, 0x80000000u, 0xfffffffeu, 0xffffffffu })
    EXPECT_EQ (prisel::double_to_u32 (prisel::u32_to_double (v)), v) << v;
  for (int i = 0; i < 2000000; ++i)
    {
      const std::uint32_t v = static_cast<std::uint32_t> (rng ());
      ASSERT_EQ (prisel::double_to_u32 (prisel::u32_to_double (v)), v) << v;
    }
  EXPECT_EQ (prisel::u32_to_double (0xffffffffu), 1.0);
}

TEST (Samples, DoublesNarrowToU32RoundedAndClamped)
{
  struct Case
  {
    double in;
    std::uint32_t out;
  };
  const double step = 1.0 / prisel::U32_MAX;
  const Case cases[] = {
    { 0.0, 0 },
    { -0.5, 0 },
    { -std::numeric_limits<double>::infinity (), 0 },
    { std::numeric_limits<double>::quiet_NaN (), 0 },
    { 0.49 * step, 0 },
    { 0.51 * step, 1 },
    { 1.0, 0xffffffffu },
    { 1.5, 0xffffffffu },
    { std::numeric_limits<double>::infinity (), 0xffffffffu },
    { 0.5, 0x80000000u },   // 2147483647.5 rounds up
  };
  for (const Case &c : cases)
    EXPECT_EQ (prisel::double_to_u32 (c.in), c.out) << c.in;
}

} // namespace
