# SPDX-License-Identifier: MIT
# `cpack -G DEB`: the Debian packages, one per install component
# (KarvelInstall.cmake), under /usr:
#   libkarvel1     the shared library, named after its SONAME libKarvel.so.1
#   libkarvel-dev  what a host, a broker or a peer builds against
#   karvel-tools   the four tools, the sample configuration, man pages and
#                  bash completion
# Their Depends on other packages are what dpkg-shlibdeps finds the library
# and tools linked against; each package's doc directory holds the copyright
# file and the changelog.
# The project's maintainers by default; a distributor that builds its own
# packages names itself: -DKARVEL_PACKAGE_MAINTAINER="Name <address>".
set(KARVEL_PACKAGE_MAINTAINER
  "Karvel Maintainers <maintainers@karvel.org>"
  CACHE STRING "Maintainer field of the Debian packages: Name <address>")

set(karvel_library_package libkarvel1)

# The copyright file and the changelog (gzip -9n, as Debian wants it) go
# into the doc directory of every package.
set(packaging_dir ${CMAKE_BINARY_DIR}/packaging)
configure_file(packaging/copyright.in ${packaging_dir}/copyright @ONLY)
configure_file(packaging/changelog.in ${packaging_dir}/changelog @ONLY)
file(STRINGS ${packaging_dir}/changelog changelog_top LIMIT_COUNT 1)
if(NOT changelog_top MATCHES "^karvel \\(${PROJECT_VERSION}\\) ")
  message(WARNING "packaging/changelog.in has no entry for ${PROJECT_VERSION}: ${changelog_top}")
endif()
add_custom_command(OUTPUT ${packaging_dir}/changelog.gz
  COMMAND gzip -9nkf ${packaging_dir}/changelog
  DEPENDS ${packaging_dir}/changelog
  VERBATIM)
add_custom_target(karvel_changelog ALL DEPENDS ${packaging_dir}/changelog.gz)
set(karvel_component_lib ${karvel_library_package})
set(karvel_component_dev libkarvel-dev)
set(karvel_component_tools karvel-tools)
foreach(component lib dev tools)
  install(FILES ${packaging_dir}/copyright ${packaging_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${karvel_component_${component}}
    COMPONENT ${component})
endforeach()

set(CPACK_PACKAGE_NAME karvel)
set(CPACK_PACKAGE_VENDOR "Karvel")
set(CPACK_PACKAGE_CONTACT "${KARVEL_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps runs in each component's staging directory; the tools find
# libKarvel.so.1 in the lib component's beside it. Their Depends on
# libkarvel1 comes from the component dependency below.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "../lib/usr/${CMAKE_INSTALL_LIBDIR}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL lib dev tools)
# A component that depends on another gets a Depends on its package at
# exactly this version.
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_COMPONENT_TOOLS_DEPENDS lib)

set(CPACK_DEBIAN_LIB_PACKAGE_NAME ${karvel_library_package})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY "=")
# ldconfig runs once the library is unpacked or removed.
configure_file(packaging/triggers ${packaging_dir}/triggers COPYONLY)
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${packaging_dir}/triggers)
set(CPACK_COMPONENT_LIB_DESCRIPTION
"remote access to a debugger's target CPUs over ZeroC Ice
Karvel carries a debugger's access to its target CPUs (memory, registers,
run control, program load) across process boundaries over ZeroC Ice. A
debugger publishes its CPUs through the library; a trace tool in another
process, or on another machine, finds a CPU by its label and calls it as if
it were local, and receives the CPU's events.
.
This package holds the shared library, libKarvel.so.1.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libkarvel-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
# Brokers and peers that build on Ice themselves need these too.
set(CPACK_DEBIAN_DEV_PACKAGE_SUGGESTS
  "libzeroc-ice-dev, zeroc-ice-compilers, python3-zeroc-ice")
set(CPACK_COMPONENT_DEV_DESCRIPTION
"remote access to a debugger's target CPUs over ZeroC Ice - development files
Karvel carries a debugger's access to its target CPUs (memory, registers,
run control, program load) across process boundaries over ZeroC Ice.
.
This package holds what a debugger (host), a trace tool, an event broker or
a peer in another language builds against: the headers, the pkg-config file,
the CMake package (with karvel_slice2cpp for brokers built on Ice), the
Slice definitions and the wire contract.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME karvel-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION devel)
# The Python package and example run on the system's Python with Ice.
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "python3, python3-zeroc-ice")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
"command-line tools for Karvel's remote target CPUs
Karvel carries a debugger's access to its target CPUs (memory, registers,
run control, program load) across process boundaries over ZeroC Ice.
.
This package holds four tools: karvel, a trace tool's command line for one
CPU; karvel-events, which prints the target events a debugger forwards;
karvel-sim, a simulated debugger that publishes CPUs; and karvel-gdbserver,
which serves a CPU to gdb over the GDB remote serial protocol. It also holds
the sample configuration trace_client_config.txt, with samples for IceGrid
and TLS, and a trace tool in Python.")
include(CPack)
