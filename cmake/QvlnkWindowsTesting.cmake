# The Windows test programs: GoogleTest built from Debian's googletest
# sources (Debian has no MinGW build of it), the programs run under Wine in a
# Wine prefix of their own, made fresh by the first test of each run.
set(QVLNK_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest sources for the cross build")
if(NOT EXISTS ${QVLNK_GTEST_SOURCE_DIR}/CMakeLists.txt)
  message(FATAL_ERROR "GoogleTest sources not found in ${QVLNK_GTEST_SOURCE_DIR} (Debian package googletest)")
endif()
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
# Its own project defines GTest::gtest, GTest::gtest_main and GTest::gmock.
add_subdirectory(${QVLNK_GTEST_SOURCE_DIR} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)

if(NOT CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(QVLNK_WINE wine)
  if(QVLNK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${QVLNK_WINE})
  endif()
endif()
find_program(QVLNK_WINESERVER wineserver)
find_program(QVLNK_WINEBOOT wineboot)
set(QVLNK_WINEPREFIX ${CMAKE_BINARY_DIR}/wineprefix CACHE PATH "Wine prefix the Windows tests run in")
# What every test under Wine sees: its own prefix, no Wine debug chatter.
set(QVLNK_WINE_ENVIRONMENT "WINEPREFIX=${QVLNK_WINEPREFIX};WINEDEBUG=-all")
