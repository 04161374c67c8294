include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

install(TARGETS Karvel EXPORT KarvelTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY include/Karvel DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT KarvelTargets NAMESPACE Karvel::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Karvel)
configure_package_config_file(cmake/KarvelConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/KarvelConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Karvel)
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/KarvelConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/KarvelConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/KarvelConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Karvel)
