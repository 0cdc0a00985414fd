# A new Wine prefix: the old one's server stopped, its folder removed, then
# wineboot -i. Wine's own debug output is off. With STOP_ONLY the prefix's
# server (and every Windows process left in it) is ended, nothing else.
set(ENV{WINEPREFIX} ${PREFIX})
set(ENV{WINEDEBUG} -all)
# No .NET or HTML engine: wineboot would offer to download them.
set(ENV{WINEDLLOVERRIDES} "mscoree,mshtml=")
if(STOP_ONLY)
  execute_process(COMMAND ${WINESERVER} -k RESULT_VARIABLE _ignored OUTPUT_QUIET ERROR_QUIET)
  return()
endif()
if(EXISTS ${PREFIX})
  execute_process(COMMAND ${WINESERVER} -k RESULT_VARIABLE _ignored OUTPUT_QUIET ERROR_QUIET)
  file(REMOVE_RECURSE ${PREFIX})
endif()
execute_process(COMMAND ${WINEBOOT} -i RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0 OR NOT EXISTS ${PREFIX}/system.reg)
  message(FATAL_ERROR "wineboot -i failed (${rc}) for ${PREFIX}:\n${out}\n${err}")
endif()
execute_process(COMMAND ${WINESERVER} -w RESULT_VARIABLE _ignored)
message(STATUS "Wine prefix ready: ${PREFIX}")
