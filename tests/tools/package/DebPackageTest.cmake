# Run with cmake -P. Builds the Debian package of KARVEL_BUILD_DIR with
# cpack, checks that its Depends came from the shared-library dependencies,
# extracts it with dpkg-deb -x and builds and runs a host against the
# extracted tree.
include(${CMAKE_CURRENT_LIST_DIR}/PackageTestSupport.cmake)

run_step("cpack" ${CMAKE_COMMAND} -E chdir "${scratch}"
  cpack -G DEB --config "${KARVEL_BUILD_DIR}/CPackConfig.cmake"
  -B "${scratch}/deb")
file(GLOB debs "${scratch}/deb/karvel_*.deb")
list(LENGTH debs count)
if(NOT count EQUAL 1)
  fail("cpack made ${count} packages, not one:\n${step_output}")
endif()

run_step("dpkg-deb -f" dpkg-deb -f "${debs}" Depends)
string(STRIP "${step_output}" step_output)
message(STATUS "Depends: ${step_output}")
# The library and karvel-events link Ice; everything links libc and
# libstdc++.
foreach(package libzeroc-ice3.7 libc6 libstdc\\+\\+6)
  if(NOT step_output MATCHES "(^|, )${package}( |,|$)")
    fail("Depends misses ${package}: ${step_output}")
  endif()
endforeach()

set(root "${scratch}/root")
run_step("dpkg-deb -x" dpkg-deb -x "${debs}" "${root}")
require_files("${root}/usr"
  include/Karvel/Karvel.h bin/karvel bin/karvel-events bin/karvel-sim
  share/karvel/slice/TargetAdapterICE.ice share/karvel/trace_client_config.txt)

build_outside(host "${root}/usr")
run_outside("host" "karvel-host: ok, library ${root}/usr/"
  "${scratch}/host-build/karvel-host")
file(REMOVE_RECURSE "${scratch}")
