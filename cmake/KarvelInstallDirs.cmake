# SPDX-License-Identifier: MIT
# The install directories, decided before any folder installs into them. On
# Debian and its derivatives the library goes into the multiarch directory
# (lib/x86_64-linux-gnu), as the distribution's own libraries do, whatever
# the prefix: GNUInstallDirs picks it by itself only for the prefix /usr,
# and the Debian packages are made from a build configured for /usr/local.
if(NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR} AND CMAKE_LIBRARY_ARCHITECTURE
   AND CMAKE_SYSTEM_NAME STREQUAL "Linux" AND EXISTS /etc/debian_version)
  set(CMAKE_INSTALL_LIBDIR "lib/${CMAKE_LIBRARY_ARCHITECTURE}" CACHE PATH
    "Object code libraries (LIBDIR): the Debian multiarch directory")
endif()
include(GNUInstallDirs)

# karvel_sample_paths(TARGET): where the tools built from TARGET's sources
# find the sample configuration to name in their messages: installed,
# relative to their own directory; built, in the source tree.
file(RELATIVE_PATH KARVEL_SAMPLE_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_DATADIR}/karvel)
function(karvel_sample_paths target)
  target_compile_definitions(${target} PRIVATE
    KARVEL_VERSION="${PROJECT_VERSION}"
    KARVEL_SAMPLE_FROM_BINDIR="${KARVEL_SAMPLE_FROM_BINDIR}"
    KARVEL_SOURCE_SAMPLE_DIR="${PROJECT_SOURCE_DIR}/config")
endfunction()
