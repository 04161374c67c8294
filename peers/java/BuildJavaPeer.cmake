# SPDX-License-Identifier: MIT
# Run by the build: translates the Slice definitions with slice2java into
# GENERATED_DIR and compiles them with the peer's sources into CLASSES_DIR.
# Both are made afresh, so a renamed Slice type leaves no stale class behind.
foreach(variable SLICE2JAVA JAVAC ICE_JAR SLICE_FILES JAVA_SOURCES GENERATED_DIR CLASSES_DIR STAMP)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "BuildJavaPeer.cmake needs -D${variable}=...")
  endif()
endforeach()

file(REMOVE_RECURSE ${GENERATED_DIR} ${CLASSES_DIR})
file(MAKE_DIRECTORY ${GENERATED_DIR} ${CLASSES_DIR})

execute_process(
  COMMAND ${SLICE2JAVA} --output-dir ${GENERATED_DIR} ${SLICE_FILES}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "slice2java failed (${result})")
endif()

file(GLOB_RECURSE generated_sources ${GENERATED_DIR}/*.java)
execute_process(
  COMMAND ${JAVAC} -encoding UTF-8 -Xlint:all -Xlint:-serial
    -cp ${ICE_JAR} -d ${CLASSES_DIR} ${generated_sources} ${JAVA_SOURCES}
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "javac failed (${result})")
endif()
file(TOUCH ${STAMP})
