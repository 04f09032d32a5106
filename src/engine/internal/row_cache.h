// SPDX-License-Identifier: GPL-3.0-or-later
// The region pass's row cache: slots of source rows (20 for a correction
// without a curve, more where a curve's destination row reads more), with
// the victim rule and the stamps that decide which rows the host is asked
// for.
#ifndef PRISEL_INTERNAL_ROW_CACHE_H
#define PRISEL_INTERNAL_ROW_CACHE_H

#include <vector>

#include "prisel/engine.h"

namespace prisel {

constexpr int ROW_CACHE_SLOTS = 20;
constexpr int ROW_EMPTY = -100;

// The row cache's two decisions over `slots` slots.  cache_hit: the slot
// that holds `row`, or -1.  cache_victim: the slot a missing row goes into:
// the oldest stamp, then the held row farthest from `row`, then the lowest
// slot.
inline int
cache_hit (const int row_num[], int row, int slots = ROW_CACHE_SLOTS)
{
  for (int i = 0; i < slots; i++)
    if (row_num[i] == row)
      return i;
  return -1;
}

inline int
cache_victim (const int row_num[], const int row_stamp[], int row, int slots = ROW_CACHE_SLOTS)
{
  int victim = 0;
  long far = static_cast<long> (row_num[0]) - row;
  far = far < 0 ? -far : far;
  for (int i = 1; i < slots; i++)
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
cache_fetch (int row_num[], int row_stamp[], int row, int stamp, Fill &&fill, int slots = ROW_CACHE_SLOTS)
{
  int slot = cache_hit (row_num, row, slots);
  if (slot < 0)
    {
      slot = cache_victim (row_num, row_stamp, row, slots);
      fill (slot);
      row_num[slot] = row;
    }
  row_stamp[slot] = stamp;
  return slot;
}

// cache_fetch with the slot of each held row at hand: the same decisions,
// without searching the slots for a hit.  slot_of[r] is the slot holding
// row r of the image, or -1.
template <typename Fill>
int
cache_fetch_indexed (int row_num[], int row_stamp[], std::vector<int> &slot_of, int row, int stamp,
                     Fill &&fill, int slots)
{
  int slot = slot_of[row];
  if (slot < 0)
    {
      slot = cache_victim (row_num, row_stamp, row, slots);
      fill (slot);
      if (row_num[slot] >= 0)
        slot_of[row_num[slot]] = -1;
      row_num[slot] = row;
      slot_of[row] = slot;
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
