// Preview-only saturation boost through libgimpcolor's integer HSV.
#include "prisel_engine.h"

#define GIMP_DISABLE_DEPRECATION_WARNINGS
#include <gegl.h>
#include <cairo.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib-object.h>
#include <libgimpcolor/gimpcolor.h>

namespace prisel {

void
prisel_saturate_row (std::uint8_t *row, int n, int bpp, double saturation)
{
  if (saturation == 0.0)
    return;
  const double factor = saturation / 100 + 1;
  for (int i = 0; i < n; i++, row += bpp)
    {
      gint h = row[0], s = row[1], v = row[2];
      gimp_rgb_to_hsv_int (&h, &s, &v);
      const double boosted = s * factor;
      // Decided in floating point, so no out-of-range double is converted.
      if (boosted >= 255.0)
        s = 255;
      else if (boosted > -2147483648.0)
        s = static_cast<gint> (boosted);
      else
        s = boosted < 0 ? G_MININT : s;
      gimp_hsv_to_rgb_int (&h, &s, &v);
      row[0] = static_cast<std::uint8_t> (h);
      row[1] = static_cast<std::uint8_t> (s);
      row[2] = static_cast<std::uint8_t> (v);
    }
}

} // namespace prisel
