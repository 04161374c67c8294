#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The demo: installs what is missing, builds the tools, starts karvel-events
# and karvel-sim (two simulated CPUs) in a scratch directory on free loopback
# ports, drives both CPUs with karvel, checks every answer and shows the
# events that crossed over. Exits 0 only when every step gave the expected
# answer; stops everything it started in any case.
#
# KARVEL_BUILD_DIR chooses the build directory (default: build-demo).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KARVEL_BUILD_DIR:-$root/build-demo}"
tools="$build/tools"

say() { printf '\n== %s\n' "$*"; }

say "Installing missing packages"
"$root/scripts/install-deps.sh" demo

say "Building karvel, karvel-sim and karvel-events in $build"
# The demo builds no tests, so it needs none of their packages.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKARVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target karvel karvel-sim karvel-events

work="$(mktemp -d /tmp/karvel-demo-XXXXXX)"
events_pid=""
sim_pid=""
cleanup() {
  for pid in "$sim_pid" "$events_pid"; do
    if [[ -n "$pid" ]] && kill -0 "$pid" 2>/dev/null; then
      kill -TERM "$pid" 2>/dev/null || true
    fi
  done
  rm -rf "$work"
}
trap cleanup EXIT
# An interrupted demo still goes through the EXIT trap.
trap 'exit 130' INT TERM

# Two distinct ports that were free a moment ago, so the demo never collides
# with a debugger, another demo or a test run.
read -r factory_port broker_port < <(python3 - <<'EOF'
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets:
    s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))
EOF
)
sed -e "s/-p 10000/-p $factory_port/g" -e "s/-p 10001/-p $broker_port/g" \
  "$root/config/trace_client_config.txt" >"$work/trace_client_config.txt"
cd "$work"
say "Working in $work (factory port $factory_port, monitor port $broker_port)"

# Reads lines from file descriptor $1 until one contains $2, keeping each in
# the array named $3. Fails at end of output, or when nothing arrives for a
# minute (a guard against a hung program, not a delay).
wait_for_line() {
  local fd="$1" text="$2" line
  local -n kept="$3"
  while IFS= read -r -t 60 -u "$fd" line; do
    kept+=("$line")
    [[ "$line" == *"$text"* ]] && return 0
  done
  return 1
}

monitor_lines=()
sim_lines=()

say "Starting karvel-events"
exec {events_fd}< <(exec "$tools/karvel-events" 2>&1)
events_pid=$!
wait_for_line "$events_fd" "karvel-events: listening on" monitor_lines ||
  { echo "karvel-events did not start:"; printf '  %s\n' "${monitor_lines[@]}"; exit 1; }
printf '  %s\n' "${monitor_lines[@]}"

say "Starting karvel-sim with CPU_1 and CPU_2"
exec {sim_fd}< <(exec "$tools/karvel-sim" 2>&1)
sim_pid=$!
wait_for_line "$sim_fd" "karvel-sim: ready" sim_lines ||
  { echo "karvel-sim did not start:"; printf '  %s\n' "${sim_lines[@]}"; exit 1; }
printf '  %s\n' "${sim_lines[@]}"

failures=0
# step EXPECTED ARGS...: runs karvel ARGS, shows its answer and checks that
# its exit status is 0 and that its output contains EXPECTED.
step() {
  local expected="$1" output status=0
  shift
  printf '\n$ karvel %s\n' "$*"
  output="$("$tools/karvel" "$@" 2>&1)" || status=$?
  printf '%s\n' "$output"
  if [[ $status -eq 0 && "$output" == *"$expected"* ]]; then
    echo "  ok"
  else
    echo "  FAILED: expected status 0 and \"$expected\" (status $status)"
    failures=$((failures + 1))
  fi
}

say "A karvel session against both CPUs"
printf 'demo program image\n' >"$work/demo.out"
step "label:            CPU_1" info
step "label:            CPU_2" --cpu CPU_2 info
step "wrote 2 word(s)" write 0x100 0xdeadbeef 0x12345678
step "wrote 2 word(s)" --cpu CPU_2 write 0x100 0xcafef00d 0x0badc0de
step "0x00000100: deadbeef 12345678" read 0x100 4
step "0x00000100: cafef00d 0badc0de" --cpu CPU_2 read 0x100 4
step "PC = 0x00001000 (4096)" reg PC 0x1000
step "PC = 0x00002000 (8192)" --cpu CPU_2 reg PC 0x2000
step "PC = 0x00001000 (4096)" reg PC
step "R7 = 0xffffffff (-1)" --cpu CPU_2 reg R7 -1
step "R7 = 0xffffffff (-1)" --cpu CPU_2 reg R7
for cpu in CPU_1 CPU_2; do
  step "$cpu: paused" --cpu "$cpu" pause
  step "$cpu: resumed" --cpu "$cpu" resume
  step "$cpu: load of $work/demo.out requested" --cpu "$cpu" load demo.out
done

say "Events seen by karvel-events"
for cpu in CPU_1 CPU_2; do
  for event in "OnChangedPC $cpu" "OnTargetHalt $cpu" "OnTargetPreRun $cpu" \
    "OnTargetRun $cpu" "OnFileDownloadComplete $cpu $work/demo.out"; do
    seen=no
    for line in "${monitor_lines[@]}"; do
      [[ "$line" == *" $event"* ]] && seen=yes && break
    done
    if [[ $seen == yes ]] || wait_for_line "$events_fd" " $event" monitor_lines; then
      echo "  ok: $event"
    else
      echo "  FAILED: the monitor never showed \"$event\""
      failures=$((failures + 1))
    fi
  done
done

say "Stopping karvel-sim and karvel-events"
shown=${#sim_lines[@]}
kill -TERM "$sim_pid"
if ! wait_for_line "$sim_fd" "karvel-sim: stopped" sim_lines; then
  echo "  FAILED: karvel-sim did not stop cleanly"
  failures=$((failures + 1))
fi
sim_pid=""
printf '  %s\n' "${sim_lines[@]:$shown}"
kill -TERM "$events_pid"
if ! wait_for_line "$events_fd" "karvel-events: stopped" monitor_lines; then
  echo "  FAILED: karvel-events did not stop cleanly"
  failures=$((failures + 1))
fi
events_pid=""

say "Everything karvel-events printed"
printf '  %s\n' "${monitor_lines[@]}"

if [[ $failures -ne 0 ]]; then
  say "Demo FAILED: $failures step(s) gave an unexpected answer"
  exit 1
fi
say "Demo passed: memory, registers, run control and events crossed between processes"
