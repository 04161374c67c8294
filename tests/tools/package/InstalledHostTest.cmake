# Run with cmake -P. Installs KARVEL_BUILD_DIR into a scratch prefix under the
# system's temporary directory, builds the host in HOST_SOURCE_DIR against it
# and runs the host, which must report the installed library.
foreach(variable KARVEL_BUILD_DIR HOST_SOURCE_DIR HOST_GENERATOR
        HOST_CXX_COMPILER)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

string(RANDOM LENGTH 12 suffix)
set(scratch "/tmp/karvel-package-${suffix}")
set(prefix "${scratch}/prefix")
set(host_build "${scratch}/host-build")
file(MAKE_DIRECTORY "${scratch}")

function(run_step what)
  execute_process(COMMAND ${ARGN}
    RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    file(REMOVE_RECURSE "${scratch}")
    message(FATAL_ERROR "${what} failed (${result}):\n${output}")
  endif()
  set(step_output "${output}" PARENT_SCOPE)
endfunction()

run_step("install" ${CMAKE_COMMAND} --install "${KARVEL_BUILD_DIR}"
  --prefix "${prefix}")
foreach(file include/Karvel/Karvel.h include/Karvel/TargetAdapter.h
        include/Karvel/TargetRules.h)
  if(NOT EXISTS "${prefix}/${file}")
    file(REMOVE_RECURSE "${scratch}")
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

# Only the scratch prefix may satisfy find_package: no registry, no build
# tree.
run_step("host configure" ${CMAKE_COMMAND}
  -S "${HOST_SOURCE_DIR}" -B "${host_build}" -G "${HOST_GENERATOR}"
  -DCMAKE_CXX_COMPILER=${HOST_CXX_COMPILER}
  # A sanitizer build of the library needs its runtime in the host too.
  "-DCMAKE_CXX_FLAGS=${HOST_CXX_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${HOST_EXE_LINKER_FLAGS}"
  -DCMAKE_PREFIX_PATH=${prefix}
  -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF
  -DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=OFF)
if(NOT step_output MATCHES "Karvel package: ${prefix}/")
  file(REMOVE_RECURSE "${scratch}")
  message(FATAL_ERROR "Karvel was not found in ${prefix}:\n${step_output}")
endif()

run_step("host build" ${CMAKE_COMMAND} --build "${host_build}")
run_step("host run" "${host_build}/karvel-host")
message(STATUS "${step_output}")
if(NOT step_output MATCHES "karvel-host: ok, library ${prefix}/")
  file(REMOVE_RECURSE "${scratch}")
  message(FATAL_ERROR "the host did not use the installed library")
endif()
file(REMOVE_RECURSE "${scratch}")
