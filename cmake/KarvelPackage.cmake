# `cpack -G DEB`: one Debian package of everything `cmake --install` puts in
# place, under /usr. Its Depends are what dpkg-shlibdeps finds the library
# and tools linked against; the Ice development pieces that brokers and
# peers build on are only suggested.
set(CPACK_PACKAGE_NAME karvel)
set(CPACK_PACKAGE_VENDOR "Karvel")
set(CPACK_PACKAGE_CONTACT "Karvel developers <karvel@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "Remote access to a debugger's target CPUs over ZeroC Ice")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION devel)
# Debug information stays in the build tree.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS
  "libzeroc-ice-dev, zeroc-ice-compilers, python3-zeroc-ice")
include(CPack)
