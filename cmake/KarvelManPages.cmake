# SPDX-License-Identifier: MIT
# The tools' man pages, made at build time by help2man from each tool's own
# --help and --version, so that a page says what its program says. Off in
# sanitizer builds, whose tools need not run cleanly at build time, and when
# cross-compiling.
set(karvel_man_default ON)
if(CMAKE_CROSSCOMPILING OR CMAKE_CXX_FLAGS MATCHES "-fsanitize")
  set(karvel_man_default OFF)
endif()
option(KARVEL_BUILD_MANPAGES "Make the tools' man pages with help2man"
  ${karvel_man_default})
if(NOT KARVEL_BUILD_MANPAGES)
  return()
endif()
find_program(KARVEL_HELP2MAN help2man)
find_program(KARVEL_GZIP gzip)
if(NOT KARVEL_HELP2MAN OR NOT KARVEL_GZIP)
  message(STATUS "help2man or gzip missing: no man pages (scripts/install-deps.sh installs them)")
  return()
endif()

# The NAME line of each page: what the tool is, in a few words.
set(karvel_man_karvel "drive a debugger's target CPUs from the command line")
set(karvel_man_karvel-events "print the target events a debugger forwards")
set(karvel_man_karvel-sim "simulated debugger that publishes CPUs through libKarvel")
set(karvel_man_karvel-gdbserver "serve a debugger's target CPU to gdb")

set(man_dir ${CMAKE_BINARY_DIR}/man)
file(MAKE_DIRECTORY ${man_dir})
set(pages "")
foreach(tool karvel karvel-events karvel-sim karvel-gdbserver)
  if(NOT TARGET ${tool})
    continue()
  endif()
  set(page ${man_dir}/${tool}.1)
  add_custom_command(OUTPUT ${page}.gz
    COMMAND ${KARVEL_HELP2MAN} --no-info "--name=${karvel_man_${tool}}"
      --output=${page} $<TARGET_FILE:${tool}>
    # As Debian wants it: best compression, no name or time stamp inside.
    COMMAND ${KARVEL_GZIP} -9nf ${page}
    DEPENDS ${tool}
    WORKING_DIRECTORY ${man_dir}
    COMMENT "Making the man page of ${tool}"
    VERBATIM)
  list(APPEND pages ${page}.gz)
endforeach()
add_custom_target(karvel_man_pages ALL DEPENDS ${pages})
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT tools)
