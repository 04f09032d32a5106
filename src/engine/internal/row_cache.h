// SPDX-License-Identifier: GPL-3.0-or-later
// The region pass's row cache: 20 slots of source rows, with the victim rule
// and the stamps that decide which rows the host is asked for.
#ifndef PRISEL_INTERNAL_ROW_CACHE_H
#define PRISEL_INTERNAL_ROW_CACHE_H

#include "prisel/engine.h"

namespace prisel {

constexpr int ROW_CACHE_SLOTS = 20;
constexpr int ROW_EMPTY = -100;

// The row cache's two decisions.  cache_hit: the slot that holds `row`, or
// -1.  cache_victim: the slot a missing row goes into: the oldest stamp,
// then the held row farthest from `row`, then the lowest slot.
inline int
cache_hit (const int row_num[], int row)
{
  for (int i = 0; i < ROW_CACHE_SLOTS; i++)
    if (row_num[i] == row)
      return i;
  return -1;
}

inline int
cache_victim (const int row_num[], const int row_stamp[], int row)
{
  int victim = 0;
  long far = static_cast<long> (row_num[0]) - row;
  far = far < 0 ? -far : far;
  for (int i = 1; i < ROW_CACHE_SLOTS; i++)
    {
      long d = static_cast<long> (row_num[i]) - row;
      d = d < 0 ? -d : d;
      if (row_stamp[i] < row_stamp[victim]
          || (row_stamp[i] == row_stamp[victim] && d > far))
        {
          victim = i;
          far = d;
        }
    }
  return victim;
}

// Fetch source row `row` through the cache: a hit refreshes the slot's
// stamp; a miss calls fill (slot) for the victim slot, which then holds
// `row`.  Returns the slot.
template <typename Fill>
int
cache_fetch (int row_num[], int row_stamp[], int row, int stamp, Fill &&fill)
{
  int slot = cache_hit (row_num, row);
  if (slot < 0)
    {
      slot = cache_victim (row_num, row_stamp, row);
      fill (slot);
      row_num[slot] = row;
    }
  row_stamp[slot] = stamp;
  return slot;
}

// cache_fetch that copies a missing row's columns col_lo .. col_hi into the
// victim slot's buffer from offset on.  Returns the slot.
template <typename T>
int
load_slot (RowSourceT<T> &src, T *const row_buf[], int row_num[],
           int row_stamp[], int offset, int col_lo, int col_hi, int row,
           int stamp)
{
  return cache_fetch (row_num, row_stamp, row, stamp, [&] (int slot) {
    src.get_row (row_buf[slot] + offset, col_lo, row, col_hi - col_lo + 1);
  });
}

} // namespace prisel

#endif
