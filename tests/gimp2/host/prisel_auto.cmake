# SPDX-License-Identifier: GPL-3.0-or-later
# prisel-auto in a real headless GIMP, beside the prisel plug-in.
if(TARGET prisel-auto AND TARGET prisel_estimate_synth)
  add_executable(auto_chart auto_chart.cpp)
  target_link_libraries(auto_chart PRIVATE prisel_estimate prisel_estimate_synth prisel_test_support PNG::PNG)

  add_test(NAME plugin_auto_host
           COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/test_auto.py)
  set_tests_properties(plugin_auto_host PROPERTIES
    LABELS host
    TIMEOUT 600
    ENVIRONMENT "PRISEL_PLUGIN=$<TARGET_FILE:prisel>;PRISEL_PROBE=$<TARGET_FILE:prisel-probe>;PRISEL_AUTO=$<TARGET_FILE:prisel-auto>;PRISEL_CHART=$<TARGET_FILE:auto_chart>;PRISEL_TESTIMG=$<TARGET_FILE:testimg>;PRISEL_WORK=${CMAKE_CURRENT_BINARY_DIR}/auto;PYTHONPATH=${PRISEL_TEST_PYTHONPATH}")
endif()
