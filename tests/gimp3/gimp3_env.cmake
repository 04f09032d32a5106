# What every GIMP 3 test is given: the plug-ins, the GEGL module and the
# test tools (tests/gimp3/host and tests/gimp3/gui include this).
set(gimp3_env
  "PRISEL_PLUGIN=$<TARGET_FILE:prisel-gimp3>"
  "PRISEL_TEST_IO=$<TARGET_FILE:prisel-test-io>"
  "PRISEL_GEGL=$<TARGET_FILE:prisel-gegl>"
  "PRISEL_TESTRAW=$<TARGET_FILE:testraw>"
  "PYTHONPATH=${PRISEL_TEST_PYTHONPATH}"
  "PYTHONDONTWRITEBYTECODE=1")
