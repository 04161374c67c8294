# SPDX-License-Identifier: MIT
# What `cmake --install` puts in place: the library and its headers, the
# tools, the Slice files and sample configuration for peers and brokers, a
# pkg-config file and the CMake package (with Ice::Ice and karvel_slice2cpp
# for those who build on Ice themselves).
#
# Every file belongs to one install component, and each component is one
# Debian package (KarvelPackage.cmake):
#   lib    the shared library                        libkarvel1
#   dev    headers, .so link, .pc, CMake package,    libkarvel-dev
#          Slice files, the wire contract
#   tools  the tools and what they read, man pages,  karvel-tools
#          bash completion
include(CMakePackageConfigHelpers)

set(KARVEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Karvel)
set(KARVEL_INSTALL_SAMPLEDIR ${CMAKE_INSTALL_DATADIR}/karvel)
set(KARVEL_INSTALL_SLICEDIR ${KARVEL_INSTALL_SAMPLEDIR}/slice)

install(TARGETS Karvel EXPORT KarvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT lib NAMELINK_COMPONENT dev
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT lib
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT dev
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/Karvel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT dev)

# karvel and karvel-events install themselves; the simulator is installed
# here, finding the library beside it wherever the prefix lands.
if(TARGET karvel-sim)
  set_target_properties(karvel-sim PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS karvel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tools)
endif()

install(FILES slice/TargetAdapterICE.ice slice/TargetEventBroker.ice slice/KarvelListing.ice
  slice/TypedMemory.ice
  DESTINATION ${KARVEL_INSTALL_SLICEDIR} COMPONENT dev)
install(FILES docs/wire.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT dev)
install(FILES config/trace_client_config.txt
  DESTINATION ${KARVEL_INSTALL_SAMPLEDIR} COMPONENT tools)
install(DIRECTORY config/icegrid config/icestorm config/tls
  DESTINATION ${KARVEL_INSTALL_SAMPLEDIR} COMPONENT tools)
install(PROGRAMS examples/python/trace_tool.py
  DESTINATION ${KARVEL_INSTALL_SAMPLEDIR}/examples/python COMPONENT tools)

file(RELATIVE_PATH KARVEL_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KARVEL_PC_TO_PREFIX "${KARVEL_PC_TO_PREFIX}")
configure_file(cmake/karvel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/karvel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/karvel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

install(EXPORT KarvelTargets NAMESPACE Karvel::
  DESTINATION ${KARVEL_INSTALL_CMAKEDIR} COMPONENT dev)
configure_package_config_file(cmake/KarvelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KarvelConfig.cmake
  INSTALL_DESTINATION ${KARVEL_INSTALL_CMAKEDIR}
  PATH_VARS KARVEL_INSTALL_SLICEDIR KARVEL_INSTALL_SAMPLEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KarvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KarvelConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/KarvelConfigVersion.cmake
  cmake/FindIce.cmake cmake/KarvelSlice.cmake
  DESTINATION ${KARVEL_INSTALL_CMAKEDIR} COMPONENT dev)

if(KARVEL_BUILD_TOOLS)
  install(FILES packaging/bash-completion/karvel
    DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
    COMPONENT tools)
  # bash-completion loads a completion by the command's name.
  foreach(tool karvel-events karvel-sim karvel-gdbserver)
    install(FILES packaging/bash-completion/karvel
      DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions
      COMPONENT tools RENAME ${tool})
  endforeach()
  include(KarvelManPages)
endif()
