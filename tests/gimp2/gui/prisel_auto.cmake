# SPDX-License-Identifier: GPL-3.0-or-later
# prisel-auto's interactive flow in a real GIMP under Xvfb.
if(TARGET prisel-auto AND TARGET auto_chart)
  add_test(NAME gui_AutoFlow
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_auto_gui.py AutoFlow)
  set_tests_properties(gui_AutoFlow PROPERTIES
    LABELS gui
    TIMEOUT 300
    ENVIRONMENT "PRISEL_PLUGIN=$<TARGET_FILE:prisel>;PRISEL_AUTO=$<TARGET_FILE:prisel-auto>;PRISEL_CHART=$<TARGET_FILE:auto_chart>;PRISEL_TESTIMG=$<TARGET_FILE:testimg>;PRISEL_XCLOSE=$<TARGET_FILE:xclose>;PRISEL_XTRANSIENT=$<TARGET_FILE:xtransient>;PRISEL_PROBE=$<TARGET_FILE:prisel-probe>;PRISEL_WORK=${CMAKE_CURRENT_BINARY_DIR}/gui;PYTHONPATH=${PRISEL_TEST_PYTHONPATH}")
endif()
