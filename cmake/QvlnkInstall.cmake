# What `cmake --install` puts where, in components:
#   runtime      the shared library (soname and real name), the udev rules,
#                LICENSE and README
#   development  the headers, the library's link name, qvlnkapi.pc, the CMake
#                package (find_package(qvlnkapi) -> qvlnkapi::qvlnkapi), the
#                section-3 manual pages
#   programs     burnix, qvlnk (when it is built), the CUPS backend, their
#                manual pages and bash completions
#   tools        qvprinter-sim and mkfirmware with their manual pages; only
#                when asked for (cmake --install build --component tools)
# The Debian packages (cmake/QvlnkPackage.cmake) are these components.
include(CMakePackageConfigHelpers)

set(QVLNK_UDEV_RULES_DIR lib/udev/rules.d CACHE STRING
  "Where the udev rules go, below the prefix unless absolute")
set(QVLNK_BASH_COMPLETION_DIR ${CMAKE_INSTALL_DATADIR}/bash-completion/completions CACHE STRING
  "Where bash completions go, below the prefix unless absolute")
set(QVLNK_CMAKE_PACKAGE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qvlnkapi)
# The programs that are only installed with the tools component.
set(QVLNK_TOOL_PROGRAMS qvprinter-sim mkfirmware)

# ---- Library and headers ---------------------------------------------------
install(TARGETS qvlnkapi EXPORT qvlnkapiTargets
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
if(WIN32)
  # The DLL's module-definition file, from which MSVC's `lib /def:` makes
  # an import library of its own.
  install(FILES ${CMAKE_ARCHIVE_OUTPUT_DIRECTORY}/qvlnkapi.def
    DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT development)
endif()
file(GLOB _qvlnk_public_headers CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/include/*.h)
install(FILES ${_qvlnk_public_headers} ${QVLNK_GENERATED_INCLUDE_DIR}/qvlnk_version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)

# The CMake package: relocatable, found from the prefix it was installed to.
install(EXPORT qvlnkapiTargets NAMESPACE qvlnkapi::
  DESTINATION ${QVLNK_CMAKE_PACKAGE_DIR} COMPONENT development)
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/package/qvlnkapiConfig.cmake.in
  ${PROJECT_BINARY_DIR}/package/qvlnkapiConfig.cmake
  INSTALL_DESTINATION ${QVLNK_CMAKE_PACKAGE_DIR})
# The soname changes with the major version, so only that must match.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/package/qvlnkapiConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/package/qvlnkapiConfig.cmake
  ${PROJECT_BINARY_DIR}/package/qvlnkapiConfigVersion.cmake
  DESTINATION ${QVLNK_CMAKE_PACKAGE_DIR} COMPONENT development)

if(NOT WIN32)
  # pkg-config: relocatable too (the prefix from ${pcfiledir}).
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    message(FATAL_ERROR "CMAKE_INSTALL_LIBDIR must be below the prefix (${CMAKE_INSTALL_LIBDIR})")
  endif()
  file(RELATIVE_PATH QVLNK_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/package/qvlnkapi.pc.in
    ${PROJECT_BINARY_DIR}/package/qvlnkapi.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/package/qvlnkapi.pc
    DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)
endif()

# ---- Programs ----------------------------------------------------------------
# An installed program finds the library beside its own prefix ($ORIGIN), so
# an install below any prefix runs without LD_LIBRARY_PATH.
file(RELATIVE_PATH _qvlnk_bin_to_lib /prefix/${CMAKE_INSTALL_BINDIR} /prefix/${CMAKE_INSTALL_LIBDIR})
foreach(_program burnix qvlnk)
  if(TARGET ${_program})
    if(NOT WIN32)
      set_target_properties(${_program} PROPERTIES INSTALL_RPATH "$ORIGIN/${_qvlnk_bin_to_lib}")
    endif()
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT programs)
  endif()
endforeach()
foreach(_program IN LISTS QVLNK_TOOL_PROGRAMS)
  if(TARGET ${_program})
    install(TARGETS ${_program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
      COMPONENT tools EXCLUDE_FROM_ALL)
  endif()
endforeach()

# Files that are the same for every soname of the library (the common
# component): a later libqvlnkapi1 package installs beside libqvlnkapi0 only
# when the runtime component holds nothing but soname-named files.
install(FILES ${PROJECT_SOURCE_DIR}/LICENSE ${PROJECT_SOURCE_DIR}/README.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT common)

if(WIN32)
  return()
endif()

# ---- udev rules ----------------------------------------------------------
install(FILES ${PROJECT_SOURCE_DIR}/udev/60-qvlnk.rules
  DESTINATION ${QVLNK_UDEV_RULES_DIR} COMPONENT common)

# ---- Monitoring ------------------------------------------------------------
# The exporter's systemd unit (only where qvlnk has its HTTP server) and the
# alert rules over its series.
set(QVLNK_SYSTEMD_UNIT_DIR "lib/systemd/system" CACHE STRING "systemd unit folder (relative: below the prefix)")
if(TARGET qvlnk AND QVLNK_HAVE_HTTPLIB)
  set(QVLNK_EXPORTER_BIN ${CMAKE_INSTALL_FULL_BINDIR}/qvlnk)
  configure_file(${PROJECT_SOURCE_DIR}/monitoring/qvlnk-exporter.service.in
    ${PROJECT_BINARY_DIR}/monitoring/qvlnk-exporter.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/monitoring/qvlnk-exporter.service
    DESTINATION ${QVLNK_SYSTEMD_UNIT_DIR} COMPONENT programs)
endif()
install(FILES ${PROJECT_SOURCE_DIR}/monitoring/qvlnk.rules.yml
  DESTINATION ${CMAKE_INSTALL_DATADIR}/qvlnkapi/monitoring COMPONENT programs)

# ---- CUPS backend ----------------------------------------------------------
# Into CUPS's server folder (Debian: /usr/lib/cups/backend, not the multiarch
# library folder). Mode 0700: CUPS runs a backend that others may not
# execute as root, as it does its own serial and usb backends; a 0755
# backend runs as the lp user, who may not open the serial ports (group
# dialout) nor USB devices the udev rules give to the seat's user.
set(QVLNK_CUPS_BACKEND_DIR "lib/cups/backend" CACHE STRING "CUPS backend folder (relative: below the prefix)")
# It carries the engine itself (tools/cups/CMakeLists.txt), so it runs from
# wherever CUPS's folder is.
if(TARGET qvlnk_cups_backend)
  install(TARGETS qvlnk_cups_backend RUNTIME DESTINATION ${QVLNK_CUPS_BACKEND_DIR}
    PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE COMPONENT programs)
endif()

# ---- Manual pages ------------------------------------------------------------
# Every page in man/ (NAME.SECTION), compressed as Debian keeps them. Section 3
# is the development component's; a page of a tools program goes with the
# tools; the rest with the programs.
file(GLOB QVLNK_MAN_PAGES CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/man/*.[1-8])
set(_qvlnk_man_outputs)
foreach(_page IN LISTS QVLNK_MAN_PAGES)
  get_filename_component(_file ${_page} NAME)
  string(REGEX MATCH "[1-8]$" _section ${_file})
  string(REGEX REPLACE "\\.[1-8]$" "" _name ${_file})
  set(_gz ${PROJECT_BINARY_DIR}/man/${_file}.gz)
  add_custom_command(OUTPUT ${_gz}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${_page} ${_gz}
    DEPENDS ${_page} VERBATIM)
  list(APPEND _qvlnk_man_outputs ${_gz})
  if(_section STREQUAL "3")
    set(_component development)
  elseif(_name IN_LIST QVLNK_TOOL_PROGRAMS)
    set(_component tools)
  else()
    set(_component programs)
  endif()
  if(_component STREQUAL "tools")
    install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section} COMPONENT tools EXCLUDE_FROM_ALL)
  else()
    install(FILES ${_gz} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${_section} COMPONENT ${_component})
  endif()
endforeach()
add_custom_target(qvlnk_man_pages ALL DEPENDS ${_qvlnk_man_outputs})

# ---- Bash completions ----------------------------------------------------------
# tools/*/NAME.bash-completion completes the command NAME.
file(GLOB _qvlnk_completions CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tools/*/*.bash-completion)
foreach(_completion IN LISTS _qvlnk_completions)
  get_filename_component(_file ${_completion} NAME)
  string(REGEX REPLACE "\\.bash-completion$" "" _command ${_file})
  install(FILES ${_completion} DESTINATION ${QVLNK_BASH_COMPLETION_DIR}
    RENAME ${_command} COMPONENT programs)
endforeach()
