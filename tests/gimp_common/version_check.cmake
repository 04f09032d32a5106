# SPDX-License-Identifier: GPL-3.0-or-later
# GIMP 2.10's blurb check (prisel_gimp2_blurb.h) against the project's
# version: a translation unit that includes it compiles with 3.0.2 and
# stops, saying why, with any other version.
#   cmake -DCXX=... -DINCLUDES=dir;dir -DWORK=dir -P version_check.cmake
set(cases
  "3.0.2" pass
  "3.0.3" fail
  "3.0.20" fail
  "3.0" fail
  "3.1.0" fail)

file(MAKE_DIRECTORY ${WORK})
file(WRITE ${WORK}/blurb.cpp "#include \"prisel_gimp2_blurb.h\"\nconst char *blurb = PRISEL_GIMP2_BLURB;\n")
set(flags -std=c++17 -fsyntax-only)
foreach(dir ${INCLUDES})
  list(APPEND flags -I${dir})
endforeach()

set(failed "")
while(cases)
  list(POP_FRONT cases version want)
  execute_process(COMMAND ${CXX} ${flags} "-DPRISEL_VERSION=\"${version}\"" ${WORK}/blurb.cpp
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(want STREQUAL "pass" AND NOT rc EQUAL 0)
    string(APPEND failed "version ${version} should compile:\n${out}\n")
  elseif(want STREQUAL "fail")
    if(rc EQUAL 0)
      string(APPEND failed "version ${version} should stop the build\n")
    elseif(NOT out MATCHES "keeps the blurb")
      string(APPEND failed "version ${version} stopped the build for another reason:\n${out}\n")
    endif()
  endif()
endwhile()

if(failed)
  message(FATAL_ERROR "${failed}")
endif()
message(STATUS "GIMP 2.10's blurb check holds for each version")
