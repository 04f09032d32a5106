# SPDX-License-Identifier: GPL-3.0-or-later
# prisel-auto: measures the fringes with the estimator, then runs "Prisel".
if(TARGET prisel_estimate)
  add_executable(prisel-auto prisel_auto.cpp prisel_drawable.cpp prisel_settings.cpp)
  target_link_libraries(prisel-auto PRIVATE prisel_estimate prisel_params prisel_gimp_strings
                        PkgConfig::GIMPUI)
  target_compile_options(prisel-auto PRIVATE -Wno-deprecated-declarations)
  install(CODE "
    execute_process(COMMAND \"${GIMPTOOL}\" --install-bin \"$<TARGET_FILE:prisel-auto>\"
                    RESULT_VARIABLE prisel_auto_rc)
    if(NOT prisel_auto_rc EQUAL 0)
      message(FATAL_ERROR \"gimptool-2.0 --install-bin failed for prisel-auto\")
    endif()"
    COMPONENT plugin)
endif()
