# The catalogs against the sources: the template in the checkout (POT) is
# the one the build writes from the marked sources (BUILT), but for its
# date; every catalog LANG.po of LANGUAGES is merged with it already
# (msgmerge changes nothing but, maybe, where the long lines break: gettext
# versions break Japanese lines at different places), translates every
# text, none fuzzy, and compiles without a warning, its mnemonics kept.
function(without_dates text out)
  string(REGEX REPLACE "\"POT-Creation-Date: [^\"]*\"\n" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()
# TEXT without its dates and with each string on one line.
function(unwrapped text out)
  without_dates("${text}" text)
  string(REGEX REPLACE "\"\n(#~ )?\"" "" text "${text}")
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(READ ${POT} checked)
file(READ ${BUILT} built)
without_dates("${checked}" checked)
without_dates("${built}" built)
if(NOT checked STREQUAL built)
  message(FATAL_ERROR "po/prisel.pot is stale: the sources mark other texts; "
                      "`cmake --build <build> --target prisel-update-po` writes it anew")
endif()

set(failed "")
foreach(lang ${LANGUAGES})
  set(po ${PO_DIR}/${lang}.po)
  execute_process(COMMAND ${MSGMERGE} --quiet --add-location=file --output-file=- ${po} ${POT}
                  OUTPUT_VARIABLE merged RESULT_VARIABLE rc)
  file(READ ${po} current)
  unwrapped("${merged}" merged)
  unwrapped("${current}" current)
  if(NOT rc EQUAL 0 OR NOT merged STREQUAL current)
    list(APPEND failed "${lang}.po: not merged with the template")
  endif()
  execute_process(COMMAND ${MSGFMT} --check --check-accelerators=_ --statistics
                          --output-file=/dev/null ${po}
                  ERROR_VARIABLE said RESULT_VARIABLE rc)
  string(STRIP "${said}" said)
  if(NOT rc EQUAL 0 OR NOT said MATCHES "^[0-9]+ translated messages\\.$")
    list(APPEND failed "${lang}.po: ${said}")
  endif()
endforeach()
if(failed)
  list(JOIN failed "\n" failed)
  message(FATAL_ERROR "${failed}")
endif()
