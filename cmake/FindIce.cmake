# SPDX-License-Identifier: MIT
# Finds ZeroC Ice 3.7's C++11 runtime and its Slice translator, which ship no
# CMake package: defines Ice::Ice, ICE_SLICE2CPP and ICE_SLICE_DIR.
find_package(Threads REQUIRED)

if(MINGW)
  # Ice for Windows built with mingw-w64 by scripts/build-windows.sh, at
  # ICE_HOME (a CMake or environment variable): include/ with Ice's headers
  # and the generated ones, lib/libIce++11.a and lib/libbz2.a, slice/. It is
  # static, so it brings the Windows libraries Ice's own DLL links. The
  # Slice translator is the build machine's, of the same Ice version.
  # Another ICE_HOME (the cache's key changed) is searched afresh.
  set(_ice_home_given "${ICE_HOME}$ENV{ICE_HOME}")
  if(NOT _ice_home_given STREQUAL "${ICE_HOME_SEARCHED}")
    foreach(_found ICE_INCLUDE_DIR ICE_CPP11_LIBRARY ICE_BZ2_LIBRARY ICE_SLICE_DIR)
      unset(${_found} CACHE)
    endforeach()
    set(ICE_HOME_SEARCHED "${_ice_home_given}" CACHE INTERNAL "")
  endif()
  find_path(ICE_INCLUDE_DIR Ice/Ice.h
    HINTS ${ICE_HOME} $ENV{ICE_HOME} PATH_SUFFIXES include
    NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  get_filename_component(_ice_home ${ICE_INCLUDE_DIR} DIRECTORY)
  find_library(ICE_CPP11_LIBRARY NAMES libIce++11.a HINTS ${_ice_home}/lib
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_library(ICE_BZ2_LIBRARY NAMES libbz2.a HINTS ${_ice_home}/lib
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_path(ICE_SLICE_DIR Ice/Identity.ice HINTS ${_ice_home}/slice
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH REQUIRED)
  find_program(ICE_SLICE2CPP slice2cpp REQUIRED)
  if(NOT TARGET Ice::Ice)
    add_library(Ice::Ice STATIC IMPORTED)
    set_target_properties(Ice::Ice PROPERTIES
      IMPORTED_LOCATION ${ICE_CPP11_LIBRARY}
      INTERFACE_INCLUDE_DIRECTORIES ${ICE_INCLUDE_DIR}
      INTERFACE_COMPILE_DEFINITIONS ICE_CPP11_MAPPING
      INTERFACE_LINK_LIBRARIES
        "${ICE_BZ2_LIBRARY};ws2_32;iphlpapi;rpcrt4;dbghelp;shlwapi;advapi32;Threads::Threads")
  endif()
  return()
endif()

if(WIN32)
  # Ice 3.7 for Windows: the NuGet package (zeroc.ice.v143 and its kin, e.g.
  # packages/zeroc.ice.v143.3.7.10) or an installed tree. Point ICE_HOME (a
  # CMake or environment variable) or Ice_DIR at its top directory.
  set(_ice_roots ${ICE_HOME} $ENV{ICE_HOME} ${Ice_DIR} $ENV{Ice_DIR})
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_ice_platform x64)
  else()
    set(_ice_platform Win32)
  endif()
  find_program(ICE_SLICE2CPP slice2cpp
    HINTS ${_ice_roots} PATH_SUFFIXES tools bin bin/${_ice_platform} REQUIRED)
  find_path(ICE_INCLUDE_DIR Ice/Ice.h
    HINTS ${_ice_roots} PATH_SUFFIXES build/native/include include REQUIRED)
  # The NuGet package keeps the headers generated from Ice's own Slice files
  # apart, one set per mapping, platform and configuration.
  find_path(ICE_GENERATED_INCLUDE_DIR Ice/Identity.h
    HINTS ${_ice_roots}
    PATH_SUFFIXES build/native/include/generated/cpp11/${_ice_platform}/Release
                  build/native/include include
    REQUIRED)
  find_path(ICE_SLICE_DIR Ice/Identity.ice
    HINTS ${_ice_roots} PATH_SUFFIXES slice share/ice/slice REQUIRED)
  foreach(_config Release Debug)
    if(_config STREQUAL Debug)
      set(_suffix d)
    else()
      set(_suffix "")
    endif()
    string(TOUPPER ${_config} _upper)
    find_library(ICE_CPP11_IMPLIB_${_upper} NAMES ice37++11${_suffix}
      HINTS ${_ice_roots}
      PATH_SUFFIXES build/native/lib/${_ice_platform}/${_config}
                    lib/${_ice_platform}/${_config} lib/${_ice_platform} lib)
    find_file(ICE_CPP11_DLL_${_upper} NAMES ice37++11${_suffix}.dll
      HINTS ${_ice_roots}
      PATH_SUFFIXES build/native/bin/${_ice_platform}/${_config}
                    bin/${_ice_platform}/${_config} bin/${_ice_platform} bin)
  endforeach()
  if(NOT ICE_CPP11_IMPLIB_RELEASE)
    message(FATAL_ERROR "Ice 3.7 C++11 library (ice37++11.lib) not found: "
      "set ICE_HOME to the Ice NuGet package or installation")
  endif()

  get_filename_component(_ice_library_dir ${ICE_CPP11_IMPLIB_RELEASE} DIRECTORY)
  if(NOT TARGET Ice::Ice)
    add_library(Ice::Ice SHARED IMPORTED)
    set_target_properties(Ice::Ice PROPERTIES
      IMPORTED_CONFIGURATIONS "RELEASE;DEBUG"
      IMPORTED_IMPLIB_RELEASE ${ICE_CPP11_IMPLIB_RELEASE}
      IMPORTED_LOCATION_RELEASE "${ICE_CPP11_DLL_RELEASE}"
      MAP_IMPORTED_CONFIG_RELWITHDEBINFO RELEASE
      MAP_IMPORTED_CONFIG_MINSIZEREL RELEASE
      INTERFACE_INCLUDE_DIRECTORIES
        "${ICE_INCLUDE_DIR};${ICE_GENERATED_INCLUDE_DIR}"
      INTERFACE_COMPILE_DEFINITIONS ICE_CPP11_MAPPING
      # Ice's headers may name their import library to the linker themselves.
      INTERFACE_LINK_DIRECTORIES "${_ice_library_dir}"
      INTERFACE_LINK_LIBRARIES Threads::Threads)
    if(ICE_CPP11_IMPLIB_DEBUG)
      set_target_properties(Ice::Ice PROPERTIES
        IMPORTED_IMPLIB_DEBUG ${ICE_CPP11_IMPLIB_DEBUG}
        IMPORTED_LOCATION_DEBUG "${ICE_CPP11_DLL_DEBUG}")
    else()
      set_target_properties(Ice::Ice PROPERTIES
        MAP_IMPORTED_CONFIG_DEBUG RELEASE)
    endif()
  endif()
  return()
endif()

# ZeroC Ice 3.7 from the Debian packages: found by hand.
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
