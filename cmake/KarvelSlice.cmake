# SPDX-License-Identifier: MIT
# karvel_slice2cpp(TARGET [PUBLIC] FILE.ice...): translates each Slice file
# into C++ at build time, in TARGET's own build directory, compiles the result
# into TARGET and links Ice's C++11 library; with PUBLIC, TARGET's users see
# the generated headers and Ice too. A relative name is looked for in the
# calling directory first, then among Karvel's Slice files, so a broker names
# "TargetEventBroker.ice" and a peer "TargetAdapterICE.ice" as they are.
function(karvel_slice2cpp target)
  cmake_parse_arguments(ARG "PUBLIC" "" "" ${ARGN})
  set(scope PRIVATE)
  if(ARG_PUBLIC)
    set(scope PUBLIC)
  endif()
  if(NOT ICE_SLICE2CPP OR NOT TARGET Ice::Ice)
    message(FATAL_ERROR
      "karvel_slice2cpp needs Ice: find_package(Karvel REQUIRED COMPONENTS Ice)")
  endif()
  get_property(karvel_slice_dir GLOBAL PROPERTY KARVEL_SLICE_DIR)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${target}_slice)
  file(MAKE_DIRECTORY ${out})
  foreach(file IN LISTS ARG_UNPARSED_ARGUMENTS)
    set(ice ${file})
    if(NOT IS_ABSOLUTE ${ice})
      if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${file})
        set(ice ${CMAKE_CURRENT_SOURCE_DIR}/${file})
      else()
        set(ice ${karvel_slice_dir}/${file})
      endif()
    endif()
    if(NOT EXISTS ${ice})
      message(FATAL_ERROR "karvel_slice2cpp: no Slice file ${file}")
    endif()
    get_filename_component(name ${ice} NAME_WE)
    add_custom_command(
      OUTPUT ${out}/${name}.cpp ${out}/${name}.h
      COMMAND ${ICE_SLICE2CPP} -I${ICE_SLICE_DIR} -I${karvel_slice_dir}
              --output-dir ${out} ${ice}
      DEPENDS ${ice}
      COMMENT "slice2cpp ${name}.ice (${target})"
      VERBATIM)
    target_sources(${target} PRIVATE ${out}/${name}.cpp ${out}/${name}.h)
  endforeach()
  target_include_directories(${target} ${scope} $<BUILD_INTERFACE:${out}>)
  target_link_libraries(${target} ${scope} Ice::Ice)
endfunction()
