// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a non-interactive call's arguments, without GIMP.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "prisel_args.h"

namespace {

// Eleven arguments in the registered order (the eleventh is one too many).
std::vector<GimpParam>
call_args (guint8 interpolation)
{
  // The amounts all differ and are exact in binary, so a value read from the wrong position shows
  // and the tests can compare with EXPECT_EQ.
  std::vector<GimpParam> p (11);
  p[0].type = GIMP_PDB_INT32;    p[0].data.d_int32 = GIMP_RUN_NONINTERACTIVE;
  p[1].type = GIMP_PDB_IMAGE;    p[1].data.d_image = 1;
  p[2].type = GIMP_PDB_DRAWABLE; p[2].data.d_drawable = 2;
  p[3].type = GIMP_PDB_FLOAT;    p[3].data.d_float = 1.5;
  p[4].type = GIMP_PDB_FLOAT;    p[4].data.d_float = -2.5;
  p[5].type = GIMP_PDB_INT8;     p[5].data.d_int8 = interpolation;
  p[6].type = GIMP_PDB_FLOAT;    p[6].data.d_float = 0.25;
  p[7].type = GIMP_PDB_FLOAT;    p[7].data.d_float = -0.5;
  p[8].type = GIMP_PDB_FLOAT;    p[8].data.d_float = 0.75;
  p[9].type = GIMP_PDB_FLOAT;    p[9].data.d_float = -1.25;
  // Lies past the longest valid list; only a call with nparams 11 offers it.
  p[10].type = GIMP_PDB_FLOAT;   p[10].data.d_float = 9.0;
  return p;
}

// A record whose every field differs from what the arguments carry, so a
// field that is not written shows.
PriselParams
start_record ()
{
  PriselParams r = prisel_params_default;
  r.blue = r.red = r.x_blue = r.x_red = r.y_blue = r.y_red = 7.0;
  // Unlike the defaults (0 for the saturation, 1 for update_preview), so a reader that reset the
  // whole record would be caught too.
  r.saturation = 33.0;
  r.update_preview = 0;
  return r;
}

// One argument count with the status and the record fields expected from it. blue and red are not
// listed because they are the same in each case.
struct CountCase
{
  int nparams;
  GimpPDBStatusType status;
  int interpolation;
  double x_blue, x_red, y_blue, y_red;
};

class ArgumentCount : public ::testing::TestWithParam<CountCase> {};

TEST_P (ArgumentCount, ReadsWhatIsThere)
{
  const CountCase &c = GetParam ();
  // 2 is not the default interpolation, so the result tells an argument that was read (2) from an
  // absent one (0) and from a default left in place (1).
  auto args = call_args (2);
  PriselParams r = start_record ();

  EXPECT_EQ (prisel_read_args (c.nparams, args.data (), &r), c.status);
  EXPECT_EQ (r.blue, 1.5);
  EXPECT_EQ (r.red, -2.5);
  EXPECT_EQ (r.interpolation, c.interpolation);
  // The record starts with 7.0 in the shifts, so an expected 0.0 means that an absent shift was
  // written as zero, not skipped.
  EXPECT_EQ (r.x_blue, c.x_blue);
  EXPECT_EQ (r.x_red, c.x_red);
  EXPECT_EQ (r.y_blue, c.y_blue);
  EXPECT_EQ (r.y_red, c.y_red);
  // Only the call's fields are written.
  EXPECT_EQ (r.saturation, 33.0);
  EXPECT_EQ (r.update_preview, 0);
}

INSTANTIATE_TEST_SUITE_P (
  Args, ArgumentCount,
  ::testing::Values (
    // 5 arguments: no interpolation argument means none, not the default.
    CountCase { 5, GIMP_PDB_SUCCESS, 0, 0.0, 0.0, 0.0, 0.0 },
    CountCase { 6, GIMP_PDB_SUCCESS, 2, 0.0, 0.0, 0.0, 0.0 },
    CountCase { 7, GIMP_PDB_SUCCESS, 2, 0.25, 0.0, 0.0, 0.0 },
    CountCase { 8, GIMP_PDB_SUCCESS, 2, 0.25, -0.5, 0.0, 0.0 },
    CountCase { 9, GIMP_PDB_SUCCESS, 2, 0.25, -0.5, 0.75, 0.0 },
    CountCase { 10, GIMP_PDB_SUCCESS, 2, 0.25, -0.5, 0.75, -1.25 }),
  [] (const auto &info) { return "n" + std::to_string (info.param.nparams); });

// Tries both sides of the valid range of 5 to 10. The bytes are compared as a whole, so a change
// to a single field fails the test.
TEST (Args, WrongCountIsACallingErrorAndWritesNothing)
{
  for (int n : { 0, 3, 4, 11 })
    {
      auto args = call_args (1);
      PriselParams r = start_record ();
      const PriselParams before = r;
      EXPECT_EQ (prisel_read_args (n, args.data (), &r), GIMP_PDB_CALLING_ERROR) << n;
      EXPECT_EQ (std::memcmp (&r, &before, sizeof r), 0) << n;
    }
}

// value has the width of the INT8 argument, so a caller's -1 appears here as 255.
struct InterpCase
{
  guint8 value;
  GimpPDBStatusType status;
  int interpolation;
};

class Interpolation : public ::testing::TestWithParam<InterpCase> {};

// The rejection must not stop the reading: with 3 the status is a calling error, yet the six
// amounts arrive and the interpolation keeps what the record held.
TEST_P (Interpolation, AboveTwoIsRejectedButShiftsAreRead)
{
  const InterpCase &c = GetParam ();
  auto args = call_args (c.value);
  PriselParams r = prisel_params_default;

  EXPECT_EQ (prisel_read_args (10, args.data (), &r), c.status);
  EXPECT_EQ (r.interpolation, c.interpolation);
  EXPECT_EQ (r.blue, 1.5);
  EXPECT_EQ (r.red, -2.5);
  EXPECT_EQ (r.x_blue, 0.25);
  EXPECT_EQ (r.x_red, -0.5);
  EXPECT_EQ (r.y_blue, 0.75);
  EXPECT_EQ (r.y_red, -1.25);
}

INSTANTIATE_TEST_SUITE_P (
  Args, Interpolation,
  ::testing::Values (InterpCase { 0, GIMP_PDB_SUCCESS, 0 },
                     InterpCase { 1, GIMP_PDB_SUCCESS, 1 },
                     InterpCase { 2, GIMP_PDB_SUCCESS, 2 },
                     // the default (linear) stays in place
                     InterpCase { 3, GIMP_PDB_CALLING_ERROR, 1 },
                     InterpCase { 128, GIMP_PDB_CALLING_ERROR, 1 },
                     InterpCase { 255, GIMP_PDB_CALLING_ERROR, 1 }),
  [] (const auto &info) { return "v" + std::to_string (info.param.value); });

// A calling error says what is wrong; a call that is right says nothing.
TEST (Args, CallingErrorsSayWhy)
{
  // The "five arguments" case carries interpolation 200 and still succeeds, because argument 5
  // lies beyond its count.
  const struct
  {
    const char *what;
    int nparams;
    guint8 interpolation;
    // Counts from the run mode at 0, so 3 is blue and 7 is x_red. It must name a float argument,
    // since d_float is what gets overwritten.
    int bad_index;  // an argument made NaN, or -1
    // The expected start of the message, or nullptr when the call must succeed.
    const char *message;
  } cases[] = {
    { "right", 10, 2, -1, nullptr },
    { "five arguments", 5, 200, -1, nullptr },
    { "four arguments", 4, 1, -1, "A non-interactive call takes 5 to 10 arguments" },
    { "eleven arguments", 11, 1, -1, "A non-interactive call takes 5 to 10 arguments" },
    { "interpolation 3", 10, 3, -1, "The interpolation must be 0 (none), 1 (linear) or 2" },
    { "interpolation -1", 10, 255, -1, "The interpolation must be 0 (none), 1 (linear) or 2" },
    { "NaN amount", 10, 1, 7, "The amounts must be finite numbers." },
    // Both wrong: the interpolation is named first.
    { "interpolation and NaN", 10, 127, 3, "The interpolation must be" },
  };
  for (const auto &c : cases)
    {
      auto args = call_args (c.interpolation);
      if (c.bad_index >= 0)
        args[c.bad_index].data.d_float = std::numeric_limits<double>::quiet_NaN ();
      PriselParams r = prisel_params_default;
      // Not null at the start, so the nullptr expected after a good call shows that the reader
      // cleared it.
      const char *message = "stale";
      const GimpPDBStatusType status = prisel_read_args (c.nparams, args.data (), &r, &message);
      if (! c.message)
        {
          EXPECT_EQ (status, GIMP_PDB_SUCCESS) << c.what;
          EXPECT_EQ (message, nullptr) << c.what;
        }
      else
        {
          EXPECT_EQ (status, GIMP_PDB_CALLING_ERROR) << c.what;
          // ASSERT, not EXPECT: building a std::string from a null pointer below would be
          // undefined behaviour.
          ASSERT_NE (message, nullptr) << c.what;
          // rfind with position 0 can match only at the start, so this is a prefix test; the table
          // may leave out the end of a message.
          EXPECT_EQ (std::string (message).rfind (c.message, 0), 0u) << c.what << ": " << message;
        }
    }
}

TEST (Args, NonFiniteAmountIsACallingError)
{
  const double bad[] = { std::numeric_limits<double>::quiet_NaN (),
                         std::numeric_limits<double>::infinity (),
                         -std::numeric_limits<double>::infinity () };
  // Index 5 is left out because it is the interpolation, an integer. Six amounts with three values
  // each make 18 calls.
  for (int index : { 3, 4, 6, 7, 8, 9 })
    for (double v : bad)
      {
        auto args = call_args (1);
        args[index].data.d_float = v;
        PriselParams r = prisel_params_default;
        EXPECT_EQ (prisel_read_args (10, args.data (), &r), GIMP_PDB_CALLING_ERROR)
          << "argument " << index << " = " << v;
      }
}

TEST (Args, AbsentShiftsAreNotChecked)
{
  // Arguments past nparams are not read, whatever they hold.
  auto args = call_args (1);
  // With nparams 8 the last argument read is index 7, so both bad values lie just past the end.
  args[8].data.d_float = std::numeric_limits<double>::quiet_NaN ();
  args[9].data.d_float = std::numeric_limits<double>::infinity ();
  PriselParams r = prisel_params_default;
  EXPECT_EQ (prisel_read_args (8, args.data (), &r), GIMP_PDB_SUCCESS);
  EXPECT_EQ (r.y_blue, 0.0);
  EXPECT_EQ (r.y_red, 0.0);
}

// Only finiteness is checked, not the size: even the largest double is accepted and stored
// unchanged, with no clamping.
TEST (Args, LargeFiniteAmountsAreTaken)
{
  auto args = call_args (2);
  args[3].data.d_float = 1000.0;
  args[4].data.d_float = -std::numeric_limits<double>::max ();
  PriselParams r = prisel_params_default;
  EXPECT_EQ (prisel_read_args (10, args.data (), &r), GIMP_PDB_SUCCESS);
  EXPECT_EQ (r.blue, 1000.0);
  EXPECT_EQ (r.red, -std::numeric_limits<double>::max ());
}

} // namespace
