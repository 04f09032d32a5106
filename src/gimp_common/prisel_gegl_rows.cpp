// SPDX-License-Identifier: GPL-3.0-or-later
#include "prisel_gegl_rows.h"

#include <string>

namespace prisel {

// Derives from a babl format the sample type the engine computes in and the formats its rows are
// read and written in. The transfer format is built on the working format and departs from it only
// for u32 samples at double. The type of the first component stands for the whole pixel.
SampleType
format_sample_type (const Babl *format)
{
  const std::string type = babl_get_name (babl_format_get_type (format, 0));
  if (type == "u8")
    return SampleType::u8;
  if (type == "u16")
    return SampleType::u16;
  if (type == "u32" || type == "double")
    return SampleType::f64;
  // Half and float end here, as does a type with none of the names above.
  return SampleType::f32;
}

const Babl *
working_format (const Babl *format, SampleType type)
{
  // Indexed by the value of SampleType, so the order must follow that enum.
  static const char *const types[] = { "u8", "u16", "float", "double" };
  const std::string model = babl_get_name (babl_format_get_model (format));
  const bool alpha = babl_format_has_alpha (format);
  std::string name;
  for (const char *m : { "RGB", "RGBA", "R'G'B'", "R'G'B'A", "R~G~B~", "R~G~B~A" })
    if (model == m)
      name = m;
  // For example, "Y'A" becomes "R'G'B'A" and "Y" becomes "RGB".
  if (name.empty ())
    {
      // Keep the kind of TRC and whether there is alpha.
      const char *trc = model.find ('\'') != std::string::npos ? "'"
                        : model.find ('~') != std::string::npos ? "~"
                                                                 : "";
      name = std::string ("R") + trc + "G" + trc + "B" + trc + (alpha ? "A" : "");
    }
  name += std::string (" ") + types[static_cast<int> (type)];
  // Without the space, the name alone would mean babl's default, sRGB.
  return babl_format_with_space (name.c_str (), babl_format_get_space (format));
}

const Babl *
transfer_format (const Babl *format, SampleType type)
{
  const Babl *working = working_format (format, type);
  if (type != SampleType::f64 || !has_u32_samples (format))
    return working;
  // The working format's model, not the format's own, so "Y u32" gives "RGB u32".
  const std::string name = babl_get_name (babl_format_get_model (working));
  return babl_format_with_space ((name + " u32").c_str (), babl_format_get_space (format));
}

bool
has_u32_samples (const Babl *format)
{
  // babl keeps one object per type, so comparing pointers is enough.
  return babl_format_get_type (format, 0) == babl_type ("u32");
}

} // namespace prisel
