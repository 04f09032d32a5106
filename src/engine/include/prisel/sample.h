// SPDX-License-Identifier: GPL-3.0-or-later
// The engine's sample types, as a value, and the call that turns the value
// back into the type.
#ifndef PRISEL_SAMPLE_H
#define PRISEL_SAMPLE_H

#include <cstddef>
#include <cstdint>

namespace prisel {

// In the order of what each holds: every 8-bit value is a 16-bit one (times
// 257), every 16-bit value a float (divided by 65535), every float a double.
enum class SampleType
{
  u8,  // std::uint8_t
  u16, // std::uint16_t
  f32, // float
  f64, // double
};

template <typename T> struct SampleTypeOf;
template <> struct SampleTypeOf<std::uint8_t> { static constexpr SampleType value = SampleType::u8; };
template <> struct SampleTypeOf<std::uint16_t> { static constexpr SampleType value = SampleType::u16; };
template <> struct SampleTypeOf<float> { static constexpr SampleType value = SampleType::f32; };
template <> struct SampleTypeOf<double> { static constexpr SampleType value = SampleType::f64; };

// The SampleType of T.
template <typename T> constexpr SampleType sample_type_of = SampleTypeOf<T>::value;

inline std::size_t
sample_bytes (SampleType t)
{
  switch (t)
    {
    case SampleType::u16:
      return 2;
    case SampleType::f32:
      return 4;
    case SampleType::f64:
      return 8;
    case SampleType::u8:
      break;
    }
  return 1;
}

// Calls f (T ()) with T the sample type of t, and returns what it returns
// (the same type for every T).
template <typename F>
decltype (auto)
visit (SampleType t, F &&f)
{
  switch (t)
    {
    case SampleType::u16:
      return f (std::uint16_t ());
    case SampleType::f32:
      return f (float ());
    case SampleType::f64:
      return f (double ());
    case SampleType::u8:
      break;
    }
  return f (std::uint8_t ());
}

} // namespace prisel

#endif
