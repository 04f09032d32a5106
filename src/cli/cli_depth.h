// SPDX-License-Identifier: GPL-3.0-or-later
// The sample depths prisel-cli reads, corrects and writes, and the
// conversions between them.
#ifndef PRISEL_CLI_DEPTH_H
#define PRISEL_CLI_DEPTH_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "prisel/sample.h"

namespace prisel::cli {

// The depths a file has: the engine's sample types, of which prisel-cli
// reads and writes u8, u16 and f32.
using Depth = SampleType;

// "8-bit", "16-bit", "floating-point"
inline const char *
depth_name (Depth d)
{
  return d == Depth::u8    ? "8-bit"
         : d == Depth::u16 ? "16-bit"
         : d == Depth::f32 ? "floating-point"
                           : "64-bit floating-point";
}

// One sample converted, as --help states:
//   8 -> 16: v * 257            16 -> 8: (v * 255 + 32767) / 65535
//   8 -> float: v / 255         16 -> float: v / 65535
//   float -> 8 or 16: clamped to 0 .. 1 (NaN to 0), times 255 or 65535,
//   rounded to nearest (halves up).
template <typename To, typename From>
inline To
converted (From v)
{
  if constexpr (std::is_same_v<To, From>)
    return v;
  else if constexpr (std::is_floating_point_v<From>)
    {
      constexpr double top = std::is_same_v<To, std::uint8_t> ? 255.0 : 65535.0;
      const double c = v > 0 ? (v < 1 ? static_cast<double> (v) : 1.0) : 0.0; // NaN: 0
      return static_cast<To> (std::floor (c * top + 0.5));
    }
  else if constexpr (std::is_floating_point_v<To>)
    return static_cast<To> (static_cast<double> (v) / (std::is_same_v<From, std::uint8_t> ? 255.0 : 65535.0));
  else if constexpr (std::is_same_v<To, std::uint16_t>)
    return static_cast<To> (v * 257u);
  else
    return static_cast<To> ((static_cast<std::uint32_t> (v) * 255u + 32767u) / 65535u);
}

// n samples of depth `from` at `src` into depth `to` at `dst` (which may
// be src itself only when the depths are equal).
void convert_samples (const void *src, Depth from, void *dst, Depth to, std::size_t n);

} // namespace prisel::cli

#endif
