# SPDX-License-Identifier: MIT
# What every command-line tool shares: option parsing with CLI11, the
# project's version for --version, one table of exit codes, the numbers the
# tools accept and the checks behind their one-line diagnoses. Each tool's
# CMakeLists.txt includes this file; the first include defines the target.
if(TARGET karvel_tool_common)
  return()
endif()

# Debian's libcli11-dev ships a CMake package; the headers alone do as well.
find_package(CLI11 CONFIG QUIET)
if(NOT TARGET CLI11::CLI11)
  find_path(KARVEL_CLI11_INCLUDE_DIR CLI/CLI.hpp REQUIRED)
  add_library(CLI11::CLI11 INTERFACE IMPORTED)
  target_include_directories(CLI11::CLI11 INTERFACE ${KARVEL_CLI11_INCLUDE_DIR})
endif()

add_library(karvel_tool_common STATIC
  ${CMAKE_CURRENT_LIST_DIR}/CpuHandle.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CpuInfoText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Numbers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RawUnits.cpp
  ${CMAKE_CURRENT_LIST_DIR}/StopSignal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ToolApp.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ToolConfig.cpp)
target_include_directories(karvel_tool_common PUBLIC ${CMAKE_CURRENT_LIST_DIR})
# The adapter handle needs the library's exports; a tool that uses none of
# them (karvel-events) links with --as-needed and does not load it.
target_link_libraries(karvel_tool_common PUBLIC CLI11::CLI11 Ice::Ice Karvel
  Threads::Threads)
target_compile_definitions(karvel_tool_common PRIVATE
  KARVEL_VERSION="${PROJECT_VERSION}")
target_compile_options(karvel_tool_common PRIVATE ${KARVEL_WARNINGS})

# A subscriber on an IceStorm topic, for the tools that take --topic; apart
# from the rest so that only they link IceStorm's client library.
find_library(ICE_STORM_CPP11_LIBRARY NAMES IceStorm++11 REQUIRED)
add_library(karvel_tool_topic STATIC
  ${CMAKE_CURRENT_LIST_DIR}/TopicSubscriber.cpp)
target_include_directories(karvel_tool_topic PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(karvel_tool_topic PUBLIC Ice::Ice
  ${ICE_STORM_CPP11_LIBRARY})
target_compile_options(karvel_tool_topic PRIVATE ${KARVEL_WARNINGS})
