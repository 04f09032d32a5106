// SPDX-License-Identifier: GPL-3.0-or-later
/* The GIMP 2.10 plug-ins' catalogs: "locale" in the plug-in's own folder
 * (plug-ins/prisel/locale beside plug-ins/prisel/prisel), wherever GIMP
 * found the plug-in. */
#ifndef PRISEL_LOCALE_H
#define PRISEL_LOCALE_H

#include <libgimp/gimp.h>

#include "prisel_i18n.h"

/* The plug-in's catalog folder, an absolute path (GIMP binds it in its own
 * process for the menu label); g_free it. */
static inline gchar *
prisel_catalog_dir (void)
{
  gchar *cwd    = g_get_current_dir ();
  gchar *folder = g_path_get_dirname (gimp_get_progname ());
  gchar *dir    = g_path_is_absolute (folder)
                  ? g_build_filename (folder, PRISEL_CATALOG_FOLDER, NULL)
                  : g_build_filename (cwd, folder, PRISEL_CATALOG_FOLDER, NULL);

  g_free (folder);
  g_free (cwd);
  return dir;
}

/* GIMP 2.10 translates the menu label and the blurb through the domain a
 * plug-in registers in query, after its procedure and menu. */
static inline void
prisel_register_domain (void)
{
  gchar *dir = prisel_catalog_dir ();

  gimp_plugin_domain_register (GETTEXT_PACKAGE, dir);
  g_free (dir);
}

/* The plug-in's own texts (dialogs, messages) in run. */
static inline void
prisel_bind_own_catalogs (void)
{
  gchar *dir = prisel_catalog_dir ();

  prisel_bind_catalogs (dir);
  g_free (dir);
}

#endif
