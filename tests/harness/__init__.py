# SPDX-License-Identifier: GPL-3.0-or-later
"""The real GIMPs for tests: gimphost (GIMP 2.10 headless, the pluginrc
parse and the Scheme helpers both GIMPs share), gimpgui (GIMP 2.10 under
Xvfb), gimp3host and gimp3gui (the same for GIMP 3).  The tests find the
package through PYTHONPATH (tests/), set by CMake."""
