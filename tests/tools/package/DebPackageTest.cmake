# SPDX-License-Identifier: MIT
# Run with cmake -P. Builds the Debian packages of KARVEL_BUILD_DIR with
# cpack and checks them the Debian way: each package holds its own part (the
# library, its development files, the tools), its Depends came from the
# shared-library dependencies and from the packages it needs, the library
# package runs ldconfig and declares its SONAME. Then extracts all three with
# dpkg-deb -x and builds and runs a host against the extracted tree.
include(${CMAKE_CURRENT_LIST_DIR}/PackageTestSupport.cmake)

make_debs()
set(libdir "${KARVEL_INSTALL_LIBDIR}")
if(NOT libdir MATCHES "^lib/[a-z0-9_]+-linux-[a-z0-9_]+$")
  fail("the library directory is not the multiarch one: ${libdir}")
endif()

# field(NAME DEB FIELD): the control field FIELD of DEB, in field_value.
function(field deb name)
  run_step("dpkg-deb -f ${name}" dpkg-deb -f "${deb}" ${name})
  string(STRIP "${step_output}" value)
  set(field_value "${value}" PARENT_SCOPE)
endfunction()

# require_depends(DEB PACKAGE...): DEB's Depends name every PACKAGE.
function(require_depends deb)
  field("${deb}" Depends)
  message(STATUS "${deb} Depends: ${field_value}")
  foreach(package IN LISTS ARGN)
    if(NOT field_value MATCHES "(^|, )${package}( |,|$)")
      fail("${deb}: Depends misses ${package}: ${field_value}")
    endif()
  endforeach()
endfunction()

# contents(DEB): the paths in DEB, one a line, without the leading "." and
# without the target of a link.
function(contents deb)
  run_step("dpkg-deb -c" dpkg-deb -c "${deb}")
  string(REGEX REPLACE "[^\n]* \\./([^\n]*)" "/\\1" paths "${step_output}")
  string(REGEX REPLACE " -> [^\n]*" "" paths "${paths}")
  set(paths "\n${paths}\n" PARENT_SCOPE)
endfunction()

# require_paths(DEB HOLDS|LACKS REGEX...): every REGEX matches a path of DEB
# (HOLDS), or none does (LACKS).
function(require_paths deb how)
  contents("${deb}")
  foreach(regex IN LISTS ARGN)
    if(how STREQUAL "HOLDS" AND NOT paths MATCHES "\n${regex}\n")
      fail("${deb} holds no ${regex}:${paths}")
    elseif(how STREQUAL "LACKS" AND paths MATCHES "\n${regex}\n")
      fail("${deb} holds ${regex}, which belongs elsewhere:${paths}")
    endif()
  endforeach()
endfunction()

string(REPLACE "+" "\\+" version "${KARVEL_VERSION}")
foreach(name IN LISTS package_names)
  field("${deb_${name}}" Package)
  if(NOT field_value STREQUAL name)
    fail("${deb_${name}} is the package ${field_value}, not ${name}")
  endif()
  field("${deb_${name}}" Maintainer)
  if(NOT field_value MATCHES "^[^<]+ <[^@ ]+@[^@ ]+\\.[^@ ]+>$"
     OR field_value MATCHES "@(localhost|example\\.(com|org|net))>")
    fail("${name}: no real maintainer: ${field_value}")
  endif()
  # The description has a summary and an extended part under it.
  field("${deb_${name}}" Description)
  if(NOT field_value MATCHES "^[^\n]+\n [^\n]")
    fail("${name}: the description has no extended part: ${field_value}")
  endif()
  require_paths("${deb_${name}}" HOLDS
    "/usr/share/doc/${name}/copyright" "/usr/share/doc/${name}/changelog.gz")
endforeach()

# The library and karvel-events link Ice; everything links libc and
# libstdc++; what builds on the library needs exactly this version of it.
require_depends("${deb_libkarvel1}" libzeroc-ice3.7 libc6 libstdc\\+\\+6)
require_depends("${deb_libkarvel-dev}" "libkarvel1 \\(= ${version}\\)")
require_depends("${deb_karvel-tools}" "libkarvel1 \\(= ${version}\\)"
  libzeroc-ice3.7 python3 python3-zeroc-ice)

# ldconfig runs when the library comes and goes, and its SONAME is declared
# for the packages built against it.
run_step("dpkg-deb -I triggers" dpkg-deb -I "${deb_libkarvel1}" triggers)
if(NOT step_output MATCHES "activate-noawait ldconfig")
  fail("libkarvel1 has no ldconfig trigger: ${step_output}")
endif()
run_step("dpkg-deb -I shlibs" dpkg-deb -I "${deb_libkarvel1}" shlibs)
if(NOT step_output MATCHES "libKarvel 1 libkarvel1")
  fail("libkarvel1 declares no shlibs for libKarvel.so.1: ${step_output}")
endif()

# Each part in its own package: the versioned library alone in libkarvel1,
# the link to it in libkarvel-dev (with headers, .pc, CMake package and
# Slice), the programs and what they read in karvel-tools.
require_paths("${deb_libkarvel1}" HOLDS "/usr/${libdir}/libKarvel\\.so\\.1")
require_paths("${deb_libkarvel1}" LACKS "/usr/${libdir}/libKarvel\\.so"
  "/usr/include/.*" "/usr/bin/.*")
require_paths("${deb_libkarvel-dev}" HOLDS "/usr/${libdir}/libKarvel\\.so"
  "/usr/include/Karvel/Karvel\\.h" "/usr/${libdir}/pkgconfig/karvel\\.pc"
  "/usr/${libdir}/cmake/Karvel/KarvelConfig\\.cmake"
  "/usr/share/karvel/slice/TargetAdapterICE\\.ice")
require_paths("${deb_libkarvel-dev}" LACKS "/usr/${libdir}/libKarvel\\.so\\..*"
  "/usr/bin/.*")
set(tools karvel karvel-events karvel-sim karvel-gdbserver)
foreach(tool IN LISTS tools)
  require_paths("${deb_karvel-tools}" HOLDS "/usr/bin/${tool}"
    "/usr/share/bash-completion/completions/${tool}")
  if(KARVEL_MANPAGES)
    require_paths("${deb_karvel-tools}" HOLDS
      "/usr/share/man/man1/${tool}\\.1\\.gz")
  endif()
endforeach()
require_paths("${deb_karvel-tools}" HOLDS
  "/usr/share/karvel/trace_client_config\\.txt")
require_paths("${deb_karvel-tools}" LACKS "/usr/${libdir}/libKarvel.*"
  "/usr/include/.*")

set(root "${scratch}/root")
foreach(name IN LISTS package_names)
  run_step("dpkg-deb -x ${name}" dpkg-deb -x "${deb_${name}}" "${root}")
endforeach()
require_files("${root}/usr"
  include/Karvel/Karvel.h bin/karvel bin/karvel-events bin/karvel-sim
  bin/karvel-gdbserver
  share/karvel/slice/TargetAdapterICE.ice share/karvel/trace_client_config.txt)

build_outside(host "${root}/usr")
run_outside("host" "karvel-host: ok, library ${root}/usr/${libdir}/"
  "${scratch}/host-build/karvel-host")
file(REMOVE_RECURSE "${scratch}")
