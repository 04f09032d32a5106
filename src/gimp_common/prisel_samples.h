// SPDX-License-Identifier: GPL-3.0-or-later
// Samples the engine has no type for, widened to one it has and back:
// half (held in std::uint16_t) to float, u32 to double.  Widening is exact,
// and narrowing a widened value gives back its very bits (not-a-number
// payloads included), so pixels the correction does not move keep every
// bit.  Narrowing rounds to nearest (half: ties to even, overflow to
// infinity; u32: ties up, clamped to 0 .. 4294967295, not-a-number to 0).
// Host-independent.
#ifndef PRISEL_SAMPLES_H
#define PRISEL_SAMPLES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace prisel {

inline float
half_to_float (std::uint16_t h)
{
  const std::uint32_t sign = static_cast<std::uint32_t> (h & 0x8000) << 16;
  const std::uint32_t e = (h >> 10) & 0x1f;
  std::uint32_t m = h & 0x3ff, x;

  if (e == 0x1f)
    x = sign | 0x7f800000 | (m << 13);              // infinity, not-a-number
  else if (e != 0)
    x = sign | ((e + 112) << 23) | (m << 13);       // normal
  else if (m == 0)
    x = sign;                                       // zero
  else
    {
      // Subnormal, m * 2^-24: normalised for float.
      std::uint32_t shift = 0;
      while (!(m & 0x400))
        {
          m <<= 1;
          shift++;
        }
      x = sign | ((113 - shift) << 23) | ((m & 0x3ff) << 13);
    }
  float f;
  std::memcpy (&f, &x, sizeof f);
  return f;
}

inline std::uint16_t
float_to_half (float f)
{
  std::uint32_t x;
  std::memcpy (&x, &f, sizeof x);
  const std::uint32_t sign = (x >> 16) & 0x8000;
  const std::uint32_t a = x & 0x7fffffff;

  if (a >= 0x7f800000)
    {
      if (a == 0x7f800000)
        return static_cast<std::uint16_t> (sign | 0x7c00);
      // Not-a-number: the payload's top bits, never zero.
      const std::uint32_t payload = (a >> 13) & 0x3ff;
      return static_cast<std::uint16_t> (sign | 0x7c00 | (payload ? payload : 0x200));
    }
  if (a >= 0x477ff000)                              // 65520 and up round to infinity
    return static_cast<std::uint16_t> (sign | 0x7c00);
  if (a >= 0x38800000)
    {
      // Normal: 13 bits dropped, ties to even (a carry moves into the exponent).
      std::uint32_t h = (((a >> 23) - 112) << 10) | ((a & 0x7fffff) >> 13);
      const std::uint32_t rest = a & 0x1fff;
      if (rest > 0x1000 || (rest == 0x1000 && (h & 1)))
        h++;
      return static_cast<std::uint16_t> (sign | h);
    }
  if (a <= 0x33000000)                              // at most 2^-25: zero
    return static_cast<std::uint16_t> (sign);
  // Subnormal: round (f * 2^24), ties to even.
  const std::uint32_t m = (a & 0x7fffff) | 0x800000;
  const std::uint32_t shift = 126 - (a >> 23);
  std::uint32_t h = m >> shift;
  const std::uint32_t rest = m & ((1u << shift) - 1), half = 1u << (shift - 1);
  if (rest > half || (rest == half && (h & 1)))
    h++;
  return static_cast<std::uint16_t> (sign | h);
}

constexpr double U32_MAX = 4294967295.0;

inline double
u32_to_double (std::uint32_t v)
{
  return v / U32_MAX;
}

inline std::uint32_t
double_to_u32 (double d)
{
  const double v = d * U32_MAX;
  if (!(v > 0.0))
    return 0;
  if (v >= U32_MAX)
    return 4294967295u;
  return static_cast<std::uint32_t> (v + 0.5);
}

// A sample of type From as type To: the same type copied, a stored half
// (std::uint16_t) or u32 widened to the engine's float or double, or the
// engine's float or double narrowed back to a stored half or u32.  Any
// other pair does not compile.
template <typename To, typename From>
inline To
convert_sample (From v)
{
  if constexpr (std::is_same_v<To, From>)
    return v;
  else if constexpr (std::is_same_v<From, std::uint32_t> && std::is_same_v<To, double>)
    return u32_to_double (v);
  else if constexpr (std::is_same_v<From, double> && std::is_same_v<To, std::uint32_t>)
    return double_to_u32 (v);
  else if constexpr (std::is_same_v<From, std::uint16_t> && std::is_same_v<To, float>)
    return half_to_float (v);
  else
    {
      static_assert (std::is_same_v<From, float> && std::is_same_v<To, std::uint16_t>,
                     "no exact conversion between these sample types");
      return float_to_half (v);
    }
}

// n samples converted (convert_sample), or copied when the types agree.
template <typename From, typename To>
inline void
convert_samples (const From *from, To *to, std::size_t n)
{
  if constexpr (std::is_same_v<To, From>)
    std::memcpy (to, from, n * sizeof (To));
  else
    for (std::size_t i = 0; i < n; i++)
      to[i] = convert_sample<To, From> (from[i]);
}

} // namespace prisel

#endif
