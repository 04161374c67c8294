# SPDX-License-Identifier: MIT
# Steps shared by the package tests, which run with cmake -P: a scratch
# directory under /tmp that every failure removes, checked commands, and an
# outside project configured against one prefix only, built and run.
foreach(variable KARVEL_BUILD_DIR PACKAGE_TEST_DIR HOST_GENERATOR
        HOST_CXX_COMPILER KARVEL_INSTALL_LIBDIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

string(RANDOM LENGTH 12 suffix)
set(scratch "/tmp/karvel-package-${suffix}")
file(MAKE_DIRECTORY "${scratch}")

function(fail message)
  file(REMOVE_RECURSE "${scratch}")
  message(FATAL_ERROR "${message}")
endfunction()

# run_step(WHAT COMMAND...): runs COMMAND, fails the test unless it exits
# with 0, and leaves its output in step_output.
function(run_step what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    fail("${what} failed (${result}):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

function(require_files root)
  foreach(file IN LISTS ARGN)
    if(NOT EXISTS "${root}/${file}")
      fail("not installed: ${file} under ${root}")
    endif()
  endforeach()
endfunction()

# build_outside(NAME PREFIX): configures tests/tools/package/NAME in the
# scratch directory so that only PREFIX can satisfy find_package (no
# registry, no build tree), and builds it.
function(build_outside name prefix)
  set(build "${scratch}/${name}-build")
  run_step("${name} configure" ${CMAKE_COMMAND}
    -S "${PACKAGE_TEST_DIR}/${name}" -B "${build}" -G "${HOST_GENERATOR}"
    -DCMAKE_CXX_COMPILER=${HOST_CXX_COMPILER}
    # A sanitizer build of the library needs its runtime in the host too.
    "-DCMAKE_CXX_FLAGS=${HOST_CXX_FLAGS}"
    "-DCMAKE_EXE_LINKER_FLAGS=${HOST_EXE_LINKER_FLAGS}"
    -DCMAKE_PREFIX_PATH=${prefix}
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
    -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
  file(STRINGS "${build}/CMakeCache.txt" found REGEX "^Karvel_DIR:")
  if(NOT found MATCHES "=${prefix}/")
    fail("Karvel was not found in ${prefix}: ${found}\n${step_output}")
  endif()
  run_step("${name} build" ${CMAKE_COMMAND} --build "${build}")
endfunction()

# run_outside(WHAT EXPECTED COMMAND...): runs a built program and fails
# unless its output matches EXPECTED.
function(run_outside what expected)
  run_step("${what} run" ${ARGN})
  message(STATUS "${step_output}")
  if(NOT step_output MATCHES "${expected}")
    fail("${what} did not print ${expected}:\n${step_output}")
  endif()
endfunction()

# The Debian packages, one per install component, and the package each must
# be named after.
set(package_names libkarvel1 libkarvel-dev karvel-tools)

# make_debs(): makes the Debian packages of KARVEL_BUILD_DIR with cpack in
# the scratch directory and leaves the file of each in deb_<name>
# (deb_libkarvel1, ...).
function(make_debs)
  run_step("cpack" ${CMAKE_COMMAND} -E chdir "${scratch}"
    cpack -G DEB --config "${KARVEL_BUILD_DIR}/CPackConfig.cmake"
    -B "${scratch}/deb")
  file(GLOB debs "${scratch}/deb/*.deb")
  list(LENGTH debs count)
  list(LENGTH package_names expected)
  if(NOT count EQUAL expected)
    fail("cpack made ${count} packages, not ${expected}:\n${debs}\n${step_output}")
  endif()
  foreach(name IN LISTS package_names)
    file(GLOB deb "${scratch}/deb/${name}_*.deb")
    if(NOT deb)
      fail("cpack made no package ${name}: ${debs}")
    endif()
    set(deb_${name} "${deb}" PARENT_SCOPE)
  endforeach()
endfunction()
