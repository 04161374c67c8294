# ZeroC Ice 3.7 from the Debian packages ships no CMake package; find the C++11
# runtime and the Slice translator by hand.
find_package(Threads REQUIRED)
find_program(ICE_SLICE2CPP slice2cpp REQUIRED)
find_library(ICE_CPP11_LIBRARY NAMES Ice++11 REQUIRED)
find_path(ICE_INCLUDE_DIR Ice/Ice.h REQUIRED)
find_path(ICE_SLICE_DIR Ice/Identity.ice
  PATHS /usr/share/ice/slice /usr/share/slice REQUIRED)

if(NOT TARGET Ice::Ice)
  add_library(Ice::Ice UNKNOWN IMPORTED)
  set_target_properties(Ice::Ice PROPERTIES
    IMPORTED_LOCATION ${ICE_CPP11_LIBRARY}
    INTERFACE_INCLUDE_DIRECTORIES ${ICE_INCLUDE_DIR}
    INTERFACE_COMPILE_DEFINITIONS ICE_CPP11_MAPPING
    INTERFACE_LINK_LIBRARIES Threads::Threads)
endif()
