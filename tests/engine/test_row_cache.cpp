// SPDX-License-Identifier: GPL-3.0-or-later
// The row cache: which rows the source is asked for, in which order, over
// which columns, and which slot a miss evicts.
#include <map>

#include "engine_support.h"
#include "internal/row_cache.h"

using namespace prisel_test;
using prisel::ROW_CACHE_SLOTS;

// Each case runs a single destination row, so the recorded reads are just the rows that one row
// needs. The current row comes first, then the main row of blue and of red, then their neighbours;
// in linear mode both upper rows precede both lower ones.
TEST (RowCache, RowsRequestedForOneDestinationRow)
{
  struct Case
  {
    const char *what;
    int mode, y;
    double y_blue, y_red;
    // Only misses appear here. A row that is already held is not asked for again, so two channels
    // that need the same row leave one entry.
    std::vector<int> rows;
  } cases[] = {
    // current row 1, blue upper 5 (the last row, no lower), red 2 and 3
    { "linear, blue on the last row", 1, 1, -4, -1, { 1, 5, 2, 3 } },
    // current row 3 (also blue's upper), red above the top: row 0 and lower row 1
    { "linear, red above the top", 1, 3, 0, 10, { 3, 0, 4, 1 } },
    // current 2; blue P = 4 (H - 2): 4, 3, 5 and no P + 2; red P = 0: 0, 1, then 2 is a hit
    { "cubic, blue next to the bottom, red at the top", 2, 2, -2, 2, { 2, 4, 0, 3, 5, 1 } },
    // current 2, blue row 0 then red row 5
    { "nearest, both clamped", 0, 2, 9, -9, { 2, 0, 5 } },
  };
  const Image in = random_image (4, 6, 3, 8);
  for (const auto &c : cases)
    {
      // Source rows are y minus the shift: in the first case blue reads 1 + 4 = 5 and red 1 + 1 =
      // 2.
      const PassResult r = run_pass (in, correction (c.mode, 0, 0, 0, 0, c.y_blue, c.y_red), 0, 4, c.y, c.y + 1);
      std::vector<int> rows;
      for (const auto &q : r.reads)
        rows.push_back (q.y);
      EXPECT_EQ (rows, c.rows) << c.what;
    }
}

TEST (RowCache, EachRowIsReadOnceAndOnlyOverTheColumnWindow)
{
  struct Case
  {
    // Both ends are inclusive. Blue reaches furthest left, to column 8, and red furthest right, to
    // column 30; linear widens this by one column on each side and cubic by two, so the widths are
    // 23, 25 and 27.
    int mode, col_lo, col_hi;
  } cases[] = { { 0, 8, 30 }, { 1, 7, 31 }, { 2, 6, 32 } };
  const Image in = random_image (40, 60, 3, 9);
  for (const auto &c : cases)
    {
      const prisel::Correction p = correction (c.mode, 1, -1, 2, -1, 0.3, -0.6);
      const PassResult r = run_pass (in, p, 10, 30, 0, 60);
      std::map<int, int> reads_of_row;
      for (const auto &q : r.reads)
        {
          reads_of_row[q.y]++;
          EXPECT_EQ (q.x, c.col_lo) << "mode " << c.mode;
          EXPECT_EQ (q.w, c.col_hi - c.col_lo + 1) << "mode " << c.mode;
        }
      // Every destination row needs its own source row as the current row, so a pass over all 60
      // rows must touch all 60. A count above 1 below would mean that a row was evicted while
      // still needed.
      EXPECT_EQ (reads_of_row.size (), 60u);
      for (const auto &[row, n] : reads_of_row)
        EXPECT_EQ (n, 1) << "row " << row << " mode " << c.mode;
    }
}

namespace {

// The cache arrays that load_slot works on, with one buffer per slot cut from a single block.
// row_buf points into storage, so storage must not be resized, and a copy of this struct would
// still point at the buffers of the original.
struct CacheState
{
  std::vector<std::uint8_t> storage;
  std::uint8_t *row_buf[ROW_CACHE_SLOTS];
  int row_num[ROW_CACHE_SLOTS];
  int row_stamp[ROW_CACHE_SLOTS];

  CacheState (int W, int bpp) : storage (static_cast<std::size_t> (W) * bpp * ROW_CACHE_SLOTS)
  {
    for (int i = 0; i < ROW_CACHE_SLOTS; i++)
      {
        row_buf[i] = storage.data () + static_cast<std::size_t> (W) * bpp * i;
        // ROW_EMPTY marks a slot that holds no row yet; such slots must be filled before any used
        // one is evicted.
        row_num[i] = prisel::ROW_EMPTY;
        row_stamp[i] = prisel::ROW_EMPTY;
      }
  }
};

} // namespace

// The three rules apply strictly in order. When row 12 is wanted, slot 4 holds row 50 at distance
// 38 but has stamp 6, so it is out. Among the slots stamped 5 the distances are 2, 1 and 18, which
// makes slot 3 the victim. When row 20 is wanted, rows 15 and 25 are both 5 away and the lower
// slot, 1, goes.
TEST (RowCache, VictimIsTheOldestStampThenTheFarthestRowThenTheLowestSlot)
{
  struct Slot
  {
    // A slot index must stay below ROW_CACHE_SLOTS; the table goes up to 13.
    int slot, row, stamp;
  };
  struct Case
  {
    const char *what;
    bool full;               // start from rows 100 + slot, all stamped 6
    std::vector<Slot> slots; // then these
    int row, victim;
    // Whether the source must be asked, false only for a hit.
    bool read;
  } cases[] = {
    { "empty cache fills slot 0", false, {}, 4, 0, true },
    { "a hit returns its slot", false, { { 0, 1, 3 }, { 1, 4, 3 }, { 2, 9, 2 } }, 4, 1, false },
    { "empty slots go before any used slot", false, { { 0, 1, 3 }, { 1, 2, 3 } }, 7, 2, true },
    { "strictly smaller stamp", true, { { 13, 113, 4 } }, 40, 13, true },
    { "farthest row among the oldest", true, { { 0, 10, 5 }, { 1, 11, 5 }, { 3, 30, 5 }, { 4, 50, 6 } }, 12, 3, true },
    { "equal distance keeps the lower slot", true, { { 1, 15, 5 }, { 2, 25, 5 }, { 5, 19, 5 } }, 20, 1, true },
  };
  const Image in = random_image (10, 300, 3, 4);
  for (const auto &c : cases)
    {
      CacheState st (in.width, 3);
      // Without this step the unlisted slots stay empty and would be chosen before any used slot,
      // so the stamp and distance rules would never be reached.
      if (c.full)
        for (int i = 0; i < ROW_CACHE_SLOTS; i++)
          {
            st.row_num[i] = 100 + i;
            st.row_stamp[i] = 6;
          }
      for (const auto &s : c.slots)
        {
          st.row_num[s.slot] = s.row;
          st.row_stamp[s.slot] = s.stamp;
        }
      RecordingSource src (in);
      const int col_lo = 2, col_hi = 6;
      // 7 is the stamp of this request, newer than any in the table. The slot must carry it
      // afterwards even on a hit, or a row in current use could look old and be evicted.
      const int slot = prisel::load_slot (src, st.row_buf, st.row_num, st.row_stamp, col_lo * 3, col_lo, col_hi, c.row, 7);
      EXPECT_EQ (slot, c.victim) << c.what;
      EXPECT_EQ (st.row_num[slot], c.row) << c.what;
      EXPECT_EQ (st.row_stamp[slot], 7) << c.what;
      ASSERT_EQ (src.requests.size (), c.read ? 1u : 0u) << c.what;
      if (c.read)
        {
          EXPECT_EQ (src.requests[0].x, col_lo);
          EXPECT_EQ (src.requests[0].w, col_hi - col_lo + 1);
          // The bytes land where columns 2 to 6 would be in a full row, at offset 6, so a column
          // number indexes a slot the same way whatever the window. Five columns of 3 bytes make
          // 15.
          EXPECT_EQ (std::memcmp (st.row_buf[slot] + col_lo * 3, in.at (col_lo, c.row), 15), 0) << c.what;
        }
    }
}

TEST (RowCache, LentRowsAreAskedForAsCopiedOnesAndGiveTheSameResult)
{
  // A source that lends its rows sees the same rows in the same order as
  // one that copies them, at every depth the fetch logic is shared by.
  const Image in = random_image (45, 33, 4, 31);
  struct Case
  {
    double blue, red, x_blue, x_red, y_blue, y_red;
    // The last case is one pixel on the bottom row, where there is no row below to lend.
    int x1, x2, y1, y2;
  } cases[] = {
    { 3.5, -2.0, 0.5, -1.25, 2.0, -3.5, 0, 45, 0, 33 },
    { -8.0, 6.0, 0, 0, 7.5, -7.5, 4, 40, 3, 30 },
    { 0, 0, 0, 0, 0, 0, 10, 11, 32, 33 },
  };
  for (const Case &c : cases)
    for (int mode : { 0, 1, 2 })
      {
        const prisel::Correction p = correction (mode, c.blue, c.red, c.x_blue, c.x_red, c.y_blue, c.y_red);
        const PassResult copied = run_pass (in, p, c.x1, c.x2, c.y1, c.y2);
        // The final argument makes the source lend its rows; everything else matches the copied
        // run.
        const PassResult lent = run_pass (in, p, c.x1, c.x2, c.y1, c.y2, prisel::Pass::final, nullptr, true);
        EXPECT_EQ (lent.out.pixels, copied.out.pixels) << "mode " << mode;
        // An assertion, because the loop below indexes both lists by the length of the first.
        ASSERT_EQ (lent.reads.size (), copied.reads.size ()) << "mode " << mode;
        for (std::size_t i = 0; i < lent.reads.size (); i++)
          EXPECT_EQ (lent.reads[i].y, copied.reads[i].y) << "mode " << mode << " read " << i;
      }
}
