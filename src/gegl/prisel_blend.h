// SPDX-License-Identifier: GPL-3.0-or-later
/* A correction blended with the drawable through the selection mask, as a
 * plug-in does itself where GIMP's merge of the shadow would not keep the
 * samples it does not move: that merge blends in linear RGBA float, so double
 * and u32 samples lose their precision, infinities turn into not-a-number
 * and float perceptual samples move by an ulp.  Here, where the mask is 0
 * the drawable's own samples, where it is 1 the correction's, in between the
 * blend GIMP's merge makes of the samples the correction moved (it keeps
 * alpha, so the colour's share is the mask's), in linear light in double. */
#ifndef PRISEL_BLEND_H
#define PRISEL_BLEND_H

#include <babl/babl.h>

#include <cstddef>
#include <cstring>
#include <vector>

namespace prisel {

template <typename S>
class SelectionBlend
{
public:
  /* own: the babl format of the rows' samples (type S, 3 or 4 of them). */
  SelectionBlend (const Babl *own, int samples)
    : own_ (own), linear_ (babl_format_with_space ("RGBA double", own)), samples_ (samples)
  {
  }

  /* n pixels of the drawable (original) and of the correction through
   * their mask values into out. */
  void
  row (const S *original, const S *corrected, const double *mask, int n, S *out)
  {
    const std::size_t pixel = samples_ * sizeof (S);
    bool partial = false;

    for (int i = 0; i < n; i++)
      {
        const std::size_t at = static_cast<std::size_t> (i) * samples_;

        std::memcpy (out + at, mask[i] >= 1.0 ? corrected + at : original + at, pixel);
        partial = partial || (mask[i] > 0.0 && mask[i] < 1.0);
      }
    if (! partial)
      return;

    in_.resize (static_cast<std::size_t> (n) * 4);
    layer_.resize (in_.size ());
    blended_.resize (static_cast<std::size_t> (n) * samples_);
    if (! to_linear_)
      {
        to_linear_   = babl_fish (own_, linear_);
        from_linear_ = babl_fish (linear_, own_);
      }
    babl_process (to_linear_, original, in_.data (), n);
    babl_process (to_linear_, corrected, layer_.data (), n);
    for (int i = 0; i < n; i++)
      for (int b = 0; b < 3; b++)
        layer_[i * 4 + b] = (layer_[i * 4 + b] - in_[i * 4 + b]) * mask[i] + in_[i * 4 + b];
    babl_process (from_linear_, layer_.data (), blended_.data (), n);
    /* Red and blue blended where the correction moved them; green and
     * alpha, which it keeps, as they are (the blend of a sample with
     * itself is that sample, which a round trip through linear light
     * would not always give back). */
    for (int i = 0; i < n; i++)
      if (mask[i] > 0.0 && mask[i] < 1.0)
        for (int b : { 0, 2 })
          {
            const std::size_t at = static_cast<std::size_t> (i) * samples_ + b;
            if (std::memcmp (&corrected[at], &original[at], sizeof (S)) != 0)
              out[at] = blended_[at];
          }
  }

private:
  const Babl         *own_, *linear_;
  const Babl         *to_linear_ = nullptr, *from_linear_ = nullptr;  /* once needed */
  int                 samples_;
  std::vector<double> in_, layer_;
  std::vector<S>      blended_;
};

} // namespace prisel

#endif
