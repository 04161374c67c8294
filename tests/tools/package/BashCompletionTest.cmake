# SPDX-License-Identifier: MIT
# Run with cmake -P. Completes command lines of the built tools with the
# bash completion the package installs, which reads each tool's --help: a
# change in the tools' help that the completion no longer understands, or a
# command or option it misses, fails here.
cmake_minimum_required(VERSION 3.20)
foreach(variable COMPLETION_FILE TOOLS_DIR)
  if(NOT DEFINED ${variable})
    message(FATAL_ERROR "${variable} is not set")
  endif()
endforeach()

# complete(LINE WANTED UNWANTED): completes the last word of LINE (words
# separated by blanks, the last may be empty) and fails unless every word of
# WANTED is offered and no word of UNWANTED is.
function(complete line wanted unwanted)
  execute_process(COMMAND bash --norc --noprofile -c [=[
      source "$1" || exit 9
      read -r -a COMP_WORDS <<<"$2"
      [[ $2 == *" " ]] && COMP_WORDS+=("")
      COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
      _karvel_complete "${COMP_WORDS[0]}" || exit 8
      printf '%s\n' "${COMPREPLY[@]}"
    ]=] completion "${COMPLETION_FILE}" "${line}"
    RESULT_VARIABLE result OUTPUT_VARIABLE offered ERROR_VARIABLE errors)
  if(NOT result EQUAL 0 OR errors)
    message(FATAL_ERROR "completing '${line}' failed (${result}): ${errors}")
  endif()
  string(REPLACE "\n" ";" offered "${offered}")
  foreach(word IN LISTS wanted)
    if(NOT word IN_LIST offered)
      message(FATAL_ERROR "'${line}' does not offer ${word}: ${offered}")
    endif()
  endforeach()
  foreach(word IN LISTS unwanted)
    if(word IN_LIST offered)
      message(FATAL_ERROR "'${line}' offers ${word}: ${offered}")
    endif()
  endforeach()
  message(STATUS "'${line}' -> ${offered}")
endfunction()

set(ENV{PATH} "${TOOLS_DIR}:$ENV{PATH}")
complete("karvel " "info;read;write;reg;pause;resume;load;map;dump;restore;shell" "")
complete("karvel r" "read;reg;resume;restore" "info;write")
complete("karvel --cpu CPU_2 d" "dump" "")
# Options of karvel itself, and those of one command once it is typed.
complete("karvel --" "--cpu;--json;--help;--version" "--page")
complete("karvel read --" "--page;--help" "")
complete("karvel-events --" "--config;--json;--version" "")
complete("karvel-sim --" "--cpu;--image;--no-events;--version" "")
complete("karvel-gdbserver --" "--cpu;--listen;--tdesc;--events;--version" "")

# Only option lines count, not an option named in the help's prose: a tool
# of that name that prints such a help, found first on PATH.
string(RANDOM LENGTH 12 suffix)
set(fake "/tmp/karvel-completion-${suffix}")
file(MAKE_DIRECTORY "${fake}")
file(WRITE "${fake}/karvel-events" [=[#!/bin/sh
cat <<'HELP'
karvel-events: a stand-in.
Usage: karvel-events [OPTIONS]

Options:
  -h,--help                   Print this help message and exit
  --alpha FILE                an option
  -b,--beta-two               another, with a short name

Without --gamma nothing happens.
HELP
]=])
file(CHMOD "${fake}/karvel-events" PERMISSIONS OWNER_READ OWNER_EXECUTE)
set(ENV{PATH} "${fake}:$ENV{PATH}")
complete("karvel-events --" "--help;--alpha;--beta-two" "--gamma;-b")
file(REMOVE_RECURSE "${fake}")

# A client's --cpu offers the labels `karvel list` prints, asked with the
# line's own --connect: a karvel that lists two, one with a blank.
file(MAKE_DIRECTORY "${fake}")
file(WRITE "${fake}/karvel" "#!/bin/sh
case \" $* \" in
*' list '*)
  echo \"$*\" >'${fake}/asked'
  echo 'CPU_1  cpu id 1, target type 9321, simulator yes'
  echo 'DSP two  cpu id 2: busy, a host call has not returned' ;;
*) exec '${TOOLS_DIR}/karvel' \"$@\" ;;
esac
")
file(CHMOD "${fake}/karvel" PERMISSIONS OWNER_READ OWNER_EXECUTE)
set(ENV{PATH} "${fake}:$ENV{PATH}")
complete("karvel --cpu " "CPU_1;DSP two" "")
complete("karvel --connect :4321 read --cpu C" "CPU_1" "DSP two")
file(READ "${fake}/asked" asked)
if(NOT asked MATCHES "^--connect :4321 list")
  message(FATAL_ERROR "the labels were asked with '${asked}'")
endif()
complete("karvel-sim --cpu " "" "CPU_1")
file(REMOVE_RECURSE "${fake}")
