// SPDX-License-Identifier: GPL-3.0-or-later
// The GEGL operation in the user's language: loaded as GEGL loads it (the
// module's folder in PRISEL_GEGL_DIR, its catalogs beside it) in a process
// whose LANGUAGE is one of those below, its title, property labels and
// descriptions and its modes' labels come out of that language's catalog.
#include <gtest/gtest.h>

#include <gegl.h>

#include <clocale>
#include <cstdlib>
#include <string>

#include "prisel_strings.h"

namespace {

struct Property
{
  const char *property, *label, *blurb;
};

struct Language
{
  const char *language, *title, *cubic;
  Property properties[3];
};

const Language languages[] = {
  { "de", "Chromatische Aberration", "Kubisch (am besten)",
    { { "blue", "Lateral Blau",
        "Blau-Betrag (lateral): Pixel am Rand der längeren Seite, positive Werte verschieben "
        "den Kanal nach außen" },
      { "y_red", "Y-Achse Rot",
        "Rot-Betrag (Y-Achse): Pixel, positive Werte verschieben den Kanal nach unten" },
      { "interpolation", "Interpolation", "Wie Rot und Blau neu abgetastet werden" } } },
  // Multibyte texts throughout, read as UTF-8 whatever the locale's codeset.
  { "ja", "色収差", "キュービック (最高品質)",
    { { "blue", "ラテラルの青",
        "青の量 (ラテラル): 長辺の端でのピクセル数、正の値でチャンネルを外側へ移動" },
      { "y_red", "Y 軸の赤", "赤の量 (Y 軸): ピクセル数、正の値でチャンネルを下へ移動" },
      { "interpolation", "補間方法", "赤と青を再サンプリングする方法" } } },
};

TEST (GeglOperation, ShowsItsTextsInTheUsersLanguage)
{
  const char *dir = std::getenv ("PRISEL_GEGL_DIR");
  ASSERT_NE (dir, nullptr);
  const char *wanted = std::getenv ("LANGUAGE");
  ASSERT_NE (wanted, nullptr);
  const Language *language = nullptr;
  for (const auto &l : languages)
    if (std::string (wanted) == l.language)
      language = &l;
  ASSERT_NE (language, nullptr) << "no texts for LANGUAGE=" << wanted;
  // LANG's locale where the system has it, else C.UTF-8, in which Debian
  // 12 reads LANGUAGE's catalogs too.
  if (! std::setlocale (LC_ALL, ""))
    {
      ASSERT_NE (std::setlocale (LC_ALL, "C.UTF-8"), nullptr);
    }
  gegl_init (nullptr, nullptr);
  gegl_load_module_directory (dir);
  ASSERT_TRUE (gegl_has_operation (PRISEL_GEGL_OP));

  EXPECT_STREQ (gegl_operation_get_key (PRISEL_GEGL_OP, "title"), language->title);

  for (const auto &p : language->properties)
    {
      GParamSpec *pspec = gegl_operation_find_property (PRISEL_GEGL_OP, p.property);
      ASSERT_NE (pspec, nullptr) << p.property;
      EXPECT_STREQ (g_param_spec_get_nick (pspec), p.label) << p.property;
      EXPECT_STREQ (g_param_spec_get_blurb (pspec), p.blurb) << p.property;
    }

  GParamSpec *pspec = gegl_operation_find_property (PRISEL_GEGL_OP, "interpolation");
  ASSERT_NE (pspec, nullptr);
  GEnumValue *cubic = g_enum_get_value (G_PARAM_SPEC_ENUM (pspec)->enum_class,
                                        PRISEL_INTERP_CUBIC);
  ASSERT_NE (cubic, nullptr);
  EXPECT_STREQ (cubic->value_name, language->cubic);
  // The nick is a name in scripts and stored filters: never translated.
  EXPECT_STREQ (cubic->value_nick, "cubic");
  gegl_exit ();
}

} // namespace
