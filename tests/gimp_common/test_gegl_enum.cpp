// SPDX-License-Identifier: GPL-3.0-or-later
// The GEGL operation, loaded as GEGL loads it (the module's folder in
// PRISEL_GEGL_DIR), lists the interpolation modes of the shared table: the
// same values, nicks and labels in the same order, so that GIMP 3's choice
// of nicks, its non-destructive filter's nick for a mode and the
// operation's enum agree.
#include <gtest/gtest.h>

#include <gegl.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "prisel_strings.h"

namespace {

struct Mode
{
  int value;
  std::string nick, label;
  bool operator== (const Mode &o) const
  {
    return value == o.value && nick == o.nick && label == o.label;
  }
};

std::ostream &
operator<< (std::ostream &os, const Mode &m)
{
  return os << m.value << " " << m.nick << " \"" << m.label << "\"";
}

TEST (GeglOperation, ListsTheInterpolationModesOfTheTable)
{
  const char *dir = std::getenv ("PRISEL_GEGL_DIR");
  ASSERT_NE (dir, nullptr);
  gegl_init (nullptr, nullptr);
  gegl_load_module_directory (dir);
  ASSERT_TRUE (gegl_has_operation (PRISEL_GEGL_OP));

  GParamSpec *pspec = gegl_operation_find_property (PRISEL_GEGL_OP, "interpolation");
  ASSERT_NE (pspec, nullptr);
  ASSERT_TRUE (G_IS_PARAM_SPEC_ENUM (pspec));
  const GEnumClass *modes = G_PARAM_SPEC_ENUM (pspec)->enum_class;

  std::vector<Mode> op, table;
  for (guint i = 0; i < modes->n_values; i++)
    op.push_back ({ modes->values[i].value, modes->values[i].value_nick,
                    modes->values[i].value_name });
#define PRISEL_MODE(id, value, nick, label) table.push_back ({ value, nick, label });
  PRISEL_INTERPOLATIONS (PRISEL_MODE)
#undef PRISEL_MODE
  EXPECT_EQ (op, table);

  // The filter is handed each mode by the nick of its value.
  for (const Mode &m : op)
    EXPECT_EQ (std::string (prisel_interpolation_nick (m.value)), m.nick);
  EXPECT_EQ (prisel_interpolation_nick (-1), nullptr);
  EXPECT_EQ (prisel_interpolation_nick (static_cast<int> (modes->n_values)), nullptr);

  // A new operation opens on linear, as GIMP 3's argument does.
  EXPECT_EQ (G_PARAM_SPEC_ENUM (pspec)->default_value, PRISEL_INTERP_LINEAR);
  gegl_exit ();
}

} // namespace
