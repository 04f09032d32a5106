// SPDX-License-Identifier: GPL-3.0-or-later
/* The correction's model: per channel (red, blue) the amounts that move it
 * against green, and how it is resampled.  Plain C, so that the GEGL
 * operation's C side fills one too. */
#ifndef PRISEL_CORRECTION_H
#define PRISEL_CORRECTION_H

#include <stdint.h>

/* How red and blue are resampled; any other value leaves them as they are. */
enum
{
  PRISEL_INTERP_NONE   = 0,
  PRISEL_INTERP_LINEAR = 1,
  PRISEL_INTERP_CUBIC  = 2
};

/* One channel's amounts, in pixels.  r2 and r3 bend the lateral amount into
 * a curve: the displacement at half the longer side from a term in r squared
 * and a term in r cubed, r the distance from the image centre (positive moves
 * the channel's content outward).  With both zero the correction is linear
 * in r. */
typedef struct
{
  double lateral; /* at the edge of the longer side, nothing at the centre;
                     positive moves the channel outward */
  double x;       /* shift, positive is right */
  double y;       /* shift, positive is down */
  double r2;      /* curve: r squared term */
  double r3;      /* curve: r cubed term */
} PriselChannel;

typedef struct
{
  PriselChannel red;
  PriselChannel blue;
  int32_t       interpolation; /* PRISEL_INTERP_* */
} PriselCorrection;

/* Every amount of the model, once, in the order the hosts show them:
 * X (name, channel, field) with name the amount's name in the hosts (GEGL
 * property and C identifier; GIMP 3 arguments and prisel-cli options write
 * '-' for '_'), channel the PriselCorrection member and field the
 * PriselChannel member that holds it.  Hosts expand it to read, scale or
 * list the amounts; a new amount is a new field above and a new line in
 * one of the two lists below. */
#define PRISEL_AMOUNTS(X)   \
  PRISEL_LINEAR_AMOUNTS (X) \
  PRISEL_CURVE_AMOUNTS (X)

/* The lateral amounts and the shifts. */
#define PRISEL_LINEAR_AMOUNTS(X) \
  X (blue,   blue, lateral)      \
  X (red,    red,  lateral)      \
  X (x_blue, blue, x)            \
  X (x_red,  red,  x)            \
  X (y_blue, blue, y)            \
  X (y_red,  red,  y)

/* The curve amounts. */
#define PRISEL_CURVE_AMOUNTS(X) \
  X (r2_blue, blue, r2)         \
  X (r2_red,  red,  r2)         \
  X (r3_blue, blue, r3)         \
  X (r3_red,  red,  r3)

#ifdef __cplusplus

#include <cmath>

namespace prisel {

using Correction = PriselCorrection;
using ChannelAmounts = PriselChannel;

enum class Channel
{
  red,
  blue
};

inline ChannelAmounts &
amounts (Correction &c, Channel ch)
{
  return ch == Channel::red ? c.red : c.blue;
}
inline const ChannelAmounts &
amounts (const Correction &c, Channel ch)
{
  return ch == Channel::red ? c.red : c.blue;
}

// Calls f (name, amount) for every amount of c, the curve's included, in
// PRISEL_AMOUNTS' order; amount is a double & (or const double &) into c.
template <typename C, typename F>
void
for_each_amount (C &c, F &&f)
{
#define PRISEL_VISIT_AMOUNT(name, channel, field) f (#name, c.channel.field);
  PRISEL_AMOUNTS (PRISEL_VISIT_AMOUNT)
#undef PRISEL_VISIT_AMOUNT
}

// Calls f (name, amount) for every curve amount of c, in
// PRISEL_CURVE_AMOUNTS' order.
template <typename C, typename F>
void
for_each_curve_amount (C &c, F &&f)
{
#define PRISEL_VISIT_AMOUNT(name, channel, field) f (#name, c.channel.field);
  PRISEL_CURVE_AMOUNTS (PRISEL_VISIT_AMOUNT)
#undef PRISEL_VISIT_AMOUNT
}

// Every amount finite, the curve's included.
inline bool
finite_amounts (const Correction &c)
{
  bool ok = true;
  for_each_amount (c, [&] (const char *, double a) { ok = ok && std::isfinite (a); });
  return ok;
}

// Some curve amount is not zero: the correction is no longer separable in
// x and y.
inline bool
has_curve (const Correction &c)
{
  bool curve = false;
  for_each_curve_amount (c, [&] (const char *, double a) { curve = curve || a != 0.0; });
  return curve;
}

} // namespace prisel

#endif

#endif
