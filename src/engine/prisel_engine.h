// The correction pass: geometry, column window, row cache, nearest, linear
// and cubic sampling of red and blue, and the preview saturation boost.
// Host-independent: rows come and go through the small seam below.
#ifndef PRISEL_ENGINE_H
#define PRISEL_ENGINE_H

#include <cstdint>

#include "prisel_params.h"

namespace prisel {

// Source pixels, read a row span at a time.  width() and height() are the
// whole drawable's: they fix the centre and the clamping limits.
class RowSource
{
public:
  virtual ~RowSource () = default;
  virtual int width () const = 0;
  virtual int height () const = 0;
  // Copy columns x .. x + w - 1 of row y (w pixels) into buf.
  virtual void get_row (std::uint8_t *buf, int x, int y, int w) = 0;
};

// Destination pixels, written a row span at a time.
class RowSink
{
public:
  virtual ~RowSink () = default;
  virtual void set_row (const std::uint8_t *buf, int x, int y, int w) = 0;
};

// Progress of a final pass.
class Progress
{
public:
  virtual ~Progress () = default;
  virtual void init (const char *message) = 0;
  virtual void update (double fraction) = 0;
};

constexpr int ROW_CACHE_SLOTS = 20;
constexpr int ROW_EMPTY = -100;

// Fetch source row `row` through the cache: a hit refreshes the slot's stamp,
// a miss reads columns col_lo .. col_hi into the victim slot (oldest stamp,
// then the held row farthest from `row`, then the lowest slot).  Returns the
// slot; its buffer is indexed by absolute column * bpp.
int load_slot (RowSource &src, std::uint8_t *const row_buf[], int row_num[],
               int row_stamp[], int byte_offset, int col_lo, int col_hi,
               int row, int stamp);

inline const std::uint8_t *
load_data (RowSource &src, std::uint8_t *const row_buf[], int row_num[],
           int row_stamp[], int byte_offset, int col_lo, int col_hi, int row,
           int stamp)
{
  return row_buf[load_slot (src, row_buf, row_num, row_stamp, byte_offset,
                            col_lo, col_hi, row, stamp)];
}

// Geometry of one pass over the source's full size.
struct Geometry
{
  int W = 0, H = 0, m = 0, cx = 0, cy = 0;
  double scale_blue = 1.0, scale_red = 1.0, scale_max = 1.0;
  double x_max = 0.0, x_min = 0.0;
};

Geometry prisel_geometry (int W, int H, const PriselParams &params);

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

// libgimpcolor's integer HSV conversions, in place: red, green, blue (0 to
// 255) to hue (0 to 359), saturation and value (0 to 255), and back.
void rgb_to_hsv_int (int *red, int *green, int *blue);
void hsv_to_rgb_int (int *hue, int *saturation, int *value);

// The preview saturation boost, in place on n pixels of bpp bytes.
void prisel_saturate_row (std::uint8_t *row, int n, int bpp,
                          double saturation);

} // namespace prisel

// Correct x1 <= x < x2, y1 <= y < y2 of src into dst.  bpp is 3 or 4.
// final: progress through `progress` (may be null), no saturation boost;
// otherwise no progress and the boost of params.saturation.
void prisel_region (prisel::RowSource &src, prisel::RowSink &dst, int bpp,
                    const PriselParams &params, int x1, int x2, int y1,
                    int y2, bool final, prisel::Progress *progress = nullptr);

#endif
