# SPDX-License-Identifier: MIT
# Run with cmake -P. Installs KARVEL_BUILD_DIR into a scratch prefix, checks
# that every piece a user needs is there, then builds outside the source tree
# a host through the CMake package, the same host through pkg-config, and an
# event broker through the package's Ice component and Slice function, and
# runs all three.
include(${CMAKE_CURRENT_LIST_DIR}/PackageTestSupport.cmake)

set(prefix "${scratch}/prefix")
run_step("install" ${CMAKE_COMMAND} --install "${KARVEL_BUILD_DIR}"
  --prefix "${prefix}")
set(libdir "${KARVEL_INSTALL_LIBDIR}")
set(tools karvel karvel-events karvel-sim karvel-gdbserver)
require_files("${prefix}"
  include/Karvel/Karvel.h include/Karvel/TargetAdapter.h
  include/Karvel/TargetRules.h
  ${libdir}/libKarvel.so
  share/karvel/slice/TargetAdapterICE.ice
  share/karvel/slice/TargetEventBroker.ice
  share/karvel/trace_client_config.txt
  share/karvel/examples/python/trace_tool.py
  ${libdir}/pkgconfig/karvel.pc
  ${libdir}/cmake/Karvel/KarvelConfig.cmake
  ${libdir}/cmake/Karvel/KarvelTargets.cmake)
foreach(tool IN LISTS tools)
  require_files("${prefix}" bin/${tool}
    share/bash-completion/completions/${tool})
  if(KARVEL_MANPAGES)
    require_files("${prefix}" share/man/man1/${tool}.1.gz)
  endif()
endforeach()

# The installed tools find the installed library, not the build tree's.
run_outside("installed karvel-sim" "[Uu]sage: karvel-sim"
  "${prefix}/bin/karvel-sim" --help)
# karvel-events is a broker on Ice alone; the other three link the library.
foreach(tool karvel karvel-sim karvel-gdbserver)
  run_step("ldd ${tool}" ldd "${prefix}/bin/${tool}")
  if(NOT step_output MATCHES "libKarvel.so.1 => ${prefix}/(bin/\\.\\./)?${libdir}/")
    fail("${tool} does not use the installed library:\n${step_output}")
  endif()
endforeach()

build_outside(host "${prefix}")
run_outside("CMake host" "karvel-host: ok, library ${prefix}/"
  "${scratch}/host-build/karvel-host")

# pkg-config alone, as a Makefile would use it.
set(ENV{PKG_CONFIG_PATH} "${prefix}/${libdir}/pkgconfig")
run_step("pkg-config" pkg-config --cflags --libs karvel)
separate_arguments(pc_flags UNIX_COMMAND "${step_output}")
separate_arguments(extra_flags UNIX_COMMAND
  "${HOST_CXX_FLAGS} ${HOST_EXE_LINKER_FLAGS}")
run_step("pkg-config host build" ${HOST_CXX_COMPILER} ${extra_flags}
  "${PACKAGE_TEST_DIR}/host/main.cpp" ${pc_flags} ${CMAKE_DL_LIBS}
  -o "${scratch}/pc-host")
run_step("pkg-config slicedir" pkg-config --variable=slicedir karvel)
string(STRIP "${step_output}" slicedir)
if(NOT EXISTS "${slicedir}/TargetEventBroker.ice")
  fail("pkg-config's slicedir ${slicedir} holds no Slice files")
endif()
run_outside("pkg-config host" "karvel-host: ok, library ${prefix}/"
  ${CMAKE_COMMAND} -E env "LD_LIBRARY_PATH=${prefix}/${libdir}"
  "${scratch}/pc-host")

build_outside(broker "${prefix}")
run_outside("broker" "karvel-broker: ok, OnTargetPreRun CPU_1"
  "${scratch}/broker-build/karvel-broker")

file(REMOVE_RECURSE "${scratch}")
