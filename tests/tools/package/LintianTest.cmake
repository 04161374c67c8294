# SPDX-License-Identifier: MIT
# Run with cmake -P. Builds the Debian packages of KARVEL_BUILD_DIR with
# cpack and fails on any error lintian reports for one of them. The warnings
# left are explained in docs/packaging.md.
include(${CMAKE_CURRENT_LIST_DIR}/PackageTestSupport.cmake)

find_program(lintian lintian)
if(NOT lintian)
  file(REMOVE_RECURSE "${scratch}")
  message("lintian is not installed: skipped (scripts/install-deps.sh installs it)")
  return()
endif()

make_debs()
foreach(name IN LISTS package_names)
  # lintian's own status also counts warnings, so its report is read instead.
  execute_process(COMMAND ${lintian} --no-cfg --fail-on none
      "${deb_${name}}"
    RESULT_VARIABLE result OUTPUT_VARIABLE report ERROR_VARIABLE report)
  message(STATUS "lintian ${name}:\n${report}")
  if(NOT result EQUAL 0)
    fail("lintian failed on ${name} (${result}):\n${report}")
  endif()
  if(report MATCHES "(^|\n)E: ")
    fail("lintian reports errors on ${name}:\n${report}")
  endif()
endforeach()
file(REMOVE_RECURSE "${scratch}")
