/* SPDX-License-Identifier: GPL-3.0-or-later */
/* The "prisel" text domain (GETTEXT_PACKAGE) of the plug-ins and the GEGL
 * operation: _ () shows a text of prisel_strings.h, or one marked where it
 * is used, in the user's language.  Each binds the domain to catalogs of
 * its own (<folder>/<language>/LC_MESSAGES/prisel.mo) in a folder beside
 * it, so that a copy in a user's profile and the system package both find
 * theirs: the plug-ins in "locale" beside the executable, the GEGL module in
 * "<module name>/locale" beside the module. */
#ifndef PRISEL_I18N_H
#define PRISEL_I18N_H

#ifndef GETTEXT_PACKAGE
#error "GETTEXT_PACKAGE is the text domain: link prisel_gimp_strings"
#endif

#include <glib/gi18n-lib.h>

/* A plug-in's catalog folder, beside its executable. */
#define PRISEL_CATALOG_FOLDER "locale"

/* Binds the domain to the catalogs in folder, read as UTF-8, as GTK and
 * GIMP take text. */
static inline void
prisel_bind_catalogs (const char *folder)
{
  bindtextdomain (GETTEXT_PACKAGE, folder);
  bind_textdomain_codeset (GETTEXT_PACKAGE, "UTF-8");
}

#endif
