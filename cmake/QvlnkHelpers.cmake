# One static library per source folder, made of every .cc in it. New files
# join their folder's library without touching any CMakeLists. A folder's
# operating-system part comes from its posix/ or, for Windows, win32/ folder.
if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
  set(QVLNK_OS_FOLDER win32)
else()
  set(QVLNK_OS_FOLDER posix)
endif()
function(qvlnk_folder_library name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cc ${dir}/${QVLNK_OS_FOLDER}/*.cc)
  if(NOT _srcs)
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${PROJECT_SOURCE_DIR}/include ${QVLNK_GENERATED_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}/src)
  else()
    add_library(${name} STATIC ${_srcs})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/include ${QVLNK_GENERATED_INCLUDE_DIR} ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${name} PUBLIC Threads::Threads)
  endif()
endfunction()

# One GoogleTest program per test folder.
function(qvlnk_test_folder name dir)
  file(GLOB _srcs CONFIGURE_DEPENDS ${dir}/*.cc ${dir}/${QVLNK_OS_FOLDER}/*.cc)
  if(NOT _srcs)
    return()
  endif()
  add_executable(${name} ${_srcs} ${PROJECT_SOURCE_DIR}/tests/test_environment.cc)
  target_link_libraries(${name} PRIVATE ${ARGN} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  # Test data is found from the source tree's root, not from __FILE__: a
  # compiler cache with a base folder makes __FILE__ relative to the build.
  target_compile_definitions(${name} PRIVATE QVLNK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The test settings (QVLNK_LOOPBACK_ONLY, QVLNK_WAIT_SCALE) come from
  # tests/test_environment.cc: an ENVIRONMENT list does not survive the
  # property forwarding of gtest_discover_tests. LABELS lets CI pick
  # programs by name (ctest -L test_comm).
  if(WIN32)
    # Under Wine each program is one test: listing the cases would start
    # Wine once per case.
    add_test(NAME ${name} COMMAND ${name} --gtest_color=no)
    set_tests_properties(${name} PROPERTIES LABELS "${name};wine" FIXTURES_REQUIRED wine_prefix
      ENVIRONMENT "${QVLNK_WINE_ENVIRONMENT}" TIMEOUT 600)
  else()
    # NO_PRETTY_VALUES: a case's name without its printed parameter (bytes
    # of pointers, different in every build, and spaces, which ctest's
    # record of each test's last time cannot hold), so the times are found
    # again and the longest cases start first.
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES LABELS ${name})
  endif()
endfunction()

# A Windows binary that needs a DLL beside it (one not part of Windows, such
# as a dynamically linked zlib or runtime) is not built.
function(qvlnk_check_windows_imports target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:${target}>
      "-DALLOWED=${QVLNK_WINDOWS_SYSTEM_DLLS}" -P ${PROJECT_SOURCE_DIR}/cmake/check_imports.cmake
    VERBATIM)
endfunction()
