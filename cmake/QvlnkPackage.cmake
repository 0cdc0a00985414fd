# Debian packages through CPack, one per install component, as Debian
# splits a shared library:
#   libqvlnkapi0     runtime: the library alone; the name carries the
#                    soname, and so do all its paths, so a later
#                    libqvlnkapi1 can be installed beside it while programs
#                    move over
#   qvlnkapi-common  common: what every soname shares (udev rules, README,
#                    LICENSE), architecture-independent; each library
#                    package depends on it
#   libqvlnkapi-dev  development: headers, link name, pkg-config file, CMake
#                    package, section-3 pages
#   qvlnk-tools      programs: burnix, qvlnk, the CUPS backend, their pages
#                    and completions
# The simulator and the fixture maker (the tools component) are not packaged.
# README.md (Install) has the commands: a build of its own with prefix /usr.
if(WIN32)
  return()
endif()

set(QVLNK_PACKAGE_MAINTAINER "qvlnkapi developers <qvlnkapi@users.noreply.invalid>" CACHE STRING
  "The Maintainer field of the Debian packages")
set(QVLNK_DEB_RUNTIME libqvlnkapi${QVLNK_SOVERSION})
set(QVLNK_DEB_COMMON qvlnkapi-common)
set(QVLNK_DEB_DEVELOPMENT libqvlnkapi-dev)
set(QVLNK_DEB_PROGRAMS qvlnk-tools)
# The install components that become packages, each named by its QVLNK_DEB_*.
set(CPACK_COMPONENTS_ALL common runtime development programs)

# What Debian wants in every package's documentation folder: the copyright
# in its machine-readable form and the changelog, compressed. Only the
# packages install them (EXCLUDE_FROM_ALL keeps them out of a plain install).
file(READ ${PROJECT_SOURCE_DIR}/LICENSE _qvlnk_license)
string(REGEX REPLACE "^MIT License\n\nCopyright \\(c\\) [^\n]*\n\n" "" _qvlnk_license "${_qvlnk_license}")
string(REGEX REPLACE "\n\n" "\n.\n" _qvlnk_license "${_qvlnk_license}")
string(REGEX REPLACE "\n$" "" _qvlnk_license "${_qvlnk_license}")
string(REPLACE "\n" "\n " _qvlnk_license "${_qvlnk_license}")
file(WRITE ${PROJECT_BINARY_DIR}/package/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: qvlnkapi

Files: *
Copyright: 2026 the qvlnkapi developers
License: Expat
 ${_qvlnk_license}
")
string(TIMESTAMP _qvlnk_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
foreach(_component IN LISTS CPACK_COMPONENTS_ALL)
  string(TOUPPER ${_component} _upper)
  set(_package ${QVLNK_DEB_${_upper}})
  set(_dir ${PROJECT_BINARY_DIR}/package/${_package})
  file(MAKE_DIRECTORY ${_dir})
  file(WRITE ${_dir}/changelog
"${_package} (${PROJECT_VERSION}) unstable; urgency=medium

  * Release ${PROJECT_VERSION} of qvlnkapi.

 -- ${QVLNK_PACKAGE_MAINTAINER}  ${_qvlnk_changelog_date}
")
  add_custom_command(OUTPUT ${_dir}/changelog.gz
    COMMAND sh -c "gzip -9n -c \"$1\" > \"$2\"" sh ${_dir}/changelog ${_dir}/changelog.gz
    DEPENDS ${_dir}/changelog VERBATIM)
  list(APPEND _qvlnk_changelogs ${_dir}/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/package/copyright ${_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${_package} COMPONENT ${_component} EXCLUDE_FROM_ALL)
endforeach()
add_custom_target(qvlnk_package_changelogs ALL DEPENDS ${_qvlnk_changelogs})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME qvlnkapi)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "the qvlnkapi developers")
set(CPACK_PACKAGE_CONTACT "${QVLNK_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${QVLNK_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the ELF files' needs (dpkg-shlibdeps), and a shlibs file for
# the library so that packages built against it depend on it in turn.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
# Programs built against this release run on any later one of the soname.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
# burnix needs the library of the runtime package beside it in the staging
# tree (dpkg-shlibdeps runs in each package's folder); the dependency on that
# package comes from the component dependencies, with the exact version.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ../runtime/usr/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_RUNTIME_DEPENDS common)
set(CPACK_COMPONENT_DEVELOPMENT_DEPENDS runtime)
set(CPACK_COMPONENT_PROGRAMS_DEPENDS runtime)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME ${QVLNK_DEB_RUNTIME})
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# The linker cache through dpkg's trigger, as Debian's library packages do.
set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/cmake/package/triggers)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION "receipt printer library: shared library
qvlnkapi talks to one maker's receipt printers over serial, parallel, USB,
Ethernet and the maker's middleware, and carries a firmware writer.

This package holds the shared library.")

set(CPACK_DEBIAN_COMMON_PACKAGE_NAME ${QVLNK_DEB_COMMON})
set(CPACK_DEBIAN_COMMON_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_COMMON_PACKAGE_ARCHITECTURE all)
set(CPACK_COMPONENT_COMMON_DESCRIPTION "receipt printer library: common files
qvlnkapi talks to one maker's receipt printers over serial, parallel, USB,
Ethernet and the maker's middleware, and carries a firmware writer.

This package holds what every version of the library shares: the udev rules
that give the user at the seat access to USB printers and USB serial
adapters, and the README.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME ${QVLNK_DEB_DEVELOPMENT})
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION "receipt printer library: development files
qvlnkapi talks to one maker's receipt printers over serial, parallel, USB,
Ethernet and the maker's middleware, and carries a firmware writer.

This package holds the C headers (the classic interface qvlnkapi.h and the
handle interface qvlnk.h), the pkg-config file, the CMake package
(find_package(qvlnkapi)) and the manual pages of the interfaces.")

set(CPACK_DEBIAN_PROGRAMS_PACKAGE_NAME ${QVLNK_DEB_PROGRAMS})
set(CPACK_DEBIAN_PROGRAMS_PACKAGE_SECTION utils)
set(CPACK_COMPONENT_PROGRAMS_DESCRIPTION "receipt printer tools: firmware writer and command line
qvlnkapi talks to one maker's receipt printers over serial, parallel, USB,
Ethernet and the maker's middleware.

This package holds burnix, the firmware writer on the command line, and
qvlnk, the everyday command line for the printers, with their manual pages.")

include(CPack)
