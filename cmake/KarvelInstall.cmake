# What `cmake --install` puts in place: the library and its headers, the
# tools, the Slice files and sample configuration for peers and brokers, a
# pkg-config file and the CMake package (with Ice::Ice and karvel_slice2cpp
# for those who build on Ice themselves).
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(KARVEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Karvel)
set(KARVEL_INSTALL_SAMPLEDIR ${CMAKE_INSTALL_DATADIR}/karvel)
set(KARVEL_INSTALL_SLICEDIR ${KARVEL_INSTALL_SAMPLEDIR}/slice)

install(TARGETS Karvel EXPORT KarvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/Karvel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# karvel and karvel-events install themselves; the simulator is installed
# here, finding the library beside it wherever the prefix lands.
if(TARGET karvel-sim)
  set_target_properties(karvel-sim PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS karvel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

install(FILES slice/TargetAdapterICE.ice slice/TargetEventBroker.ice slice/TypedMemory.ice
  DESTINATION ${KARVEL_INSTALL_SLICEDIR})
install(FILES config/trace_client_config.txt
  DESTINATION ${KARVEL_INSTALL_SAMPLEDIR})
install(DIRECTORY config/icegrid config/tls
  DESTINATION ${KARVEL_INSTALL_SAMPLEDIR})
install(PROGRAMS examples/python/trace_tool.py
  DESTINATION ${KARVEL_INSTALL_SAMPLEDIR}/examples/python)
install(FILES docs/wire.md DESTINATION ${CMAKE_INSTALL_DOCDIR})

file(RELATIVE_PATH KARVEL_PC_TO_PREFIX
  /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
string(REGEX REPLACE "/$" "" KARVEL_PC_TO_PREFIX "${KARVEL_PC_TO_PREFIX}")
configure_file(cmake/karvel.pc.in ${CMAKE_CURRENT_BINARY_DIR}/karvel.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/karvel.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(EXPORT KarvelTargets NAMESPACE Karvel::
  DESTINATION ${KARVEL_INSTALL_CMAKEDIR})
configure_package_config_file(cmake/KarvelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KarvelConfig.cmake
  INSTALL_DESTINATION ${KARVEL_INSTALL_CMAKEDIR}
  PATH_VARS KARVEL_INSTALL_SLICEDIR KARVEL_INSTALL_SAMPLEDIR)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KarvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KarvelConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/KarvelConfigVersion.cmake
  cmake/FindIce.cmake cmake/KarvelSlice.cmake
  DESTINATION ${KARVEL_INSTALL_CMAKEDIR})
