#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Profiles one 4-byte MemoryRead end to end: the trace tool's client sending,
# the debugger's server dispatching, and the reply waking the caller.
#
# A fake debugger (karvel_bench_peer host 1) serves cpu0 on loopback and a
# reader (karvel_bench_peer reader N) reads 4 bytes of it N times through the
# library; the same read as one bare Ice call runs against the bench's plain
# servant. Every figure is the difference of a long and a short run divided
# by the difference in reads, so process start-up and connection set-up drop
# out. It prints:
#   - wall time per read, for the library and bare Ice, under each Ice
#     setting of KARVEL_PROFILE_SETTINGS;
#   - CPU time and context switches per read in each process (perf stat);
#   - user-space instructions per read in each thread, split into the
#     library's own code, the generated Slice code, Ice, the C/C++ runtime
#     and the rest (callgrind).
# Wall time minus both processes' CPU time is time when neither runs: thread
# wake-ups and scheduling.
#
# KARVEL_PROFILE_READS (default 20000) reads per timed run; callgrind runs
# use a tenth. Needs the Release build of scripts/bench.sh (built here).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="${KARVEL_BENCH_BUILD_DIR:-$root/build-bench}"
reads="${KARVEL_PROFILE_READS:-20000}"
python=/usr/bin/python3

"$root/scripts/install-deps.sh" profile
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DKARVEL_BUILD_BENCH=ON -DKARVEL_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" --target karvel_bench_peer >/dev/null
peer="$build/bench/karvel_bench_peer"

work="$(mktemp -d /tmp/karvel-profile-XXXXXX)"
declare -A pids=()
cleanup() {
  for fd in "${!pids[@]}"; do
    eval "exec ${fd}>&-" 2>/dev/null || true
  done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
export ORVO_TRACE_LOGGING=0

free_port() {
  "$python" -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# write_config EXTRA: the loopback configuration both sides read, plus the
# Ice properties under study (';'-separated).
write_config() {
  local port
  port="$(free_port)"
  {
    echo "TargetAdapterFactory.Endpoints=tcp -h 127.0.0.1 -p $port"
    echo "TargetAdapterFactory.Proxy=TargetAdapterFactory:tcp -h 127.0.0.1 -p $port"
    tr ';' '\n' <<<"$1"
  } >trace_client_config.txt
}

# start ROLE FD [PREFIX...]: starts a peer role, kept alive by an open pipe
# on file descriptor FD, and waits for its "ready" line; its pid goes to
# ${pids[FD]} and the port it prints to $peer_port.
start() {
  local role="$1" fd="$2"
  shift 2
  rm -f "$role.in" "$role.out"
  mkfifo "$role.in"
  # Without the other peers' pipes, so that each ends when its own closes.
  (
    for other in "${!pids[@]}"; do
      eval "exec ${other}>&-"
    done
    exec "$@" "$peer" "$role" 1 <"$role.in" >"$role.out" 2>"$role.err"
  ) &
  pids[$fd]=$!
  eval "exec ${fd}>$role.in"
  for _ in $(seq 600); do
    grep -q '^ready' "$role.out" 2>/dev/null && break
    sleep 0.1
  done
  grep -q '^ready' "$role.out" || { cat "$role.err" >&2; exit 1; }
  peer_port="$(awk '/^ready/ { print $2 }' "$role.out")"
}

# stop FD: closes the peer's pipe, which ends it, and reaps it.
stop() {
  eval "exec ${1}>&-"
  wait "${pids[$1]}" || true
  unset "pids[$1]"
}

# per_read SMALL_VALUE BIG_VALUE SMALL_READS BIG_READS [SCALE]
per_read() {
  "$python" -c "print(f'{($2 - $1) / ($4 - $3) * ${5:-1}:.2f}')"
}

# median VALUES...
median() {
  "$python" -c "import statistics, sys; print(f'{statistics.median(map(float, sys.argv[1:])):.2f}')" "$@"
}

# reader_us READS [PROXY]: wall microseconds per read of one run.
reader_us() {
  "$peer" reader "$@" | awk '{ print $4 }'
}

# wall_us [PROXY]: wall microseconds per read, start-up excluded.
wall_us() {
  local small=$((reads / 10)) big=$((reads + reads / 10)) a b
  a="$(reader_us "$small" "$@")"
  b="$(reader_us "$big" "$@")"
  per_read "$(awk -v u="$a" -v n="$small" 'BEGIN { print u * n }')" \
    "$(awk -v u="$b" -v n="$big" 'BEGIN { print u * n }')" "$small" "$big"
}

# perf_counts FILE: "task-clock-msec context-switches" from perf stat -x,
# summed over every thread in the file.
perf_counts() {
  awk -F, '$3 ~ /task-clock/ { t += $1 } $3 ~ /context-switches/ { c += $1 }
           /task-clock/ && $4 ~ /task-clock/ { t += $2 }
           /context-switches/ && $4 ~ /context-switches/ { c += $2 }
           END { print t, c }' "$1"
}

rounds="${KARVEL_PROFILE_ROUNDS:-3}"
echo "== Wall time per 4-byte read (us): two-run difference over $reads reads,"
echo "   median of $rounds rounds that cycle through the settings"
settings="${KARVEL_PROFILE_SETTINGS:-default|Ice.ThreadPool.Server.Size=4|Ice.ThreadPool.Client.Serialize=1|Ice.ThreadPool.Client.Size=4}"
IFS='|' read -r -a variants <<<"$settings"
declare -A library_us=() bare_us=()
for round in $(seq "$rounds"); do
  for variant in "${variants[@]}"; do
    extra="$variant"
    [[ "$variant" == default ]] && extra=""
    write_config "$extra"
    start host 7
    start bare 8
    bare_proxy="cpu0:tcp -h 127.0.0.1 -p $peer_port"
    library_us[$variant]+=" $(wall_us)"
    bare_us[$variant]+=" $(wall_us "$bare_proxy")"
    stop 7
    stop 8
  done
done
echo
echo "| Ice setting (both sides) | library | bare Ice | library / bare |"
echo "|---|---|---|---|"
for variant in "${variants[@]}"; do
  # shellcheck disable=SC2086 # one number per word
  library="$(median ${library_us[$variant]})"
  # shellcheck disable=SC2086
  bare="$(median ${bare_us[$variant]})"
  echo "| ${variant} | $library | $bare | $("$python" -c "print(f'{$library / $bare:.2f}x')") |"
done

echo
echo "== CPU and context switches per read (perf stat), default settings"
write_config ""
start host 7
start bare 8
bare_proxy="cpu0:tcp -h 127.0.0.1 -p $peer_port"
small=$((reads / 10))
big=$((reads + reads / 10))
echo
echo "| side | process | CPU us | context switches |"
echo "|---|---|---|---|"
for side in library bare; do
  proxy=()
  server_pid=${pids[7]}
  if [[ $side == bare ]]; then
    proxy=("$bare_proxy")
    server_pid=${pids[8]}
  fi
  for n in $small $big; do
    perf stat -x, --per-thread -e task-clock,context-switches -p "$server_pid" \
      -o "server-$n.perf" &
    perf_pid=$!
    sleep 0.5
    perf stat -x, -e task-clock,context-switches -o "client-$n.perf" \
      "$peer" reader "$n" "${proxy[@]}" >/dev/null
    kill -INT "$perf_pid"
    wait "$perf_pid" || true
  done
  for role in client server; do
    read -r ts cs <<<"$(perf_counts "$role-$small.perf")"
    read -r tb cb <<<"$(perf_counts "$role-$big.perf")"
    echo "| $side | $role | $(per_read "$ts" "$tb" "$small" "$big" 1000) | $(per_read "$cs" "$cb" "$small" "$big") |"
  done
done
stop 7
stop 8

echo
echo "== User-space instructions per read (callgrind), default settings"
small=$((reads / 100))
big=$((reads / 10 + reads / 100))
callgrind=(valgrind --tool=callgrind --separate-threads=yes)
for n in $small $big; do
  start host 7
  "${callgrind[@]}" --callgrind-out-file="client-$n" "$peer" reader "$n" \
    >/dev/null 2>&1
  stop 7
  start host 7 "${callgrind[@]}" --callgrind-out-file="server-$n"
  "$peer" reader "$n" >/dev/null
  stop 7
done
"$python" - "$small" "$big" <<'EOF'
import glob
import re
import sys

small, big = int(sys.argv[1]), int(sys.argv[2])
GENERATED = re.compile(r"TargetAdapterICE|TargetEventBroker|_iceD_|_iceI_|"
                       r"IceProxy|Ice::|IceInternal::|StreamHelper|"
                       r"StreamReader|StreamWriter")
OWN = re.compile(r"^(Karvel::|Orvo::Mek::Wexen::TargetAdapterClient|"
                 r"Orvo::Mek::Wexen::Karvel|\(anonymous namespace\)::)")
CATEGORIES = ["library", "generated Slice", "Ice", "C/C++ runtime", "other"]


def category(obj, fn):
    if "libKarvel" in obj:
        if OWN.search(fn) and not GENERATED.search(fn.split("(")[0]):
            return "library"
        return "generated Slice"
    if "libIce" in obj:
        return "Ice"
    if re.search(r"libc\.so|libstdc\+\+|libgcc|ld-linux|libpthread|libm\.",
                 obj):
        return "C/C++ runtime"
    return "other"


def self_costs(path):
    """Self Ir per category from one callgrind file."""
    names = {"ob": {}, "fn": {}}
    obj, fn, skip = "", "", False
    totals = dict.fromkeys(CATEGORIES, 0)
    with open(path, errors="replace") as lines:
        for line in lines:
            key, _, value = line.partition("=")
            if key in ("ob", "fn", "cob", "cfn", "cfi", "cfl", "fl", "fi",
                       "fe"):
                match = re.match(r"\((\d+)\)\s*(.*)", value.strip())
                text = value.strip()
                table = names.setdefault(key.lstrip("c"), {})
                if match:
                    if match.group(2):
                        table[match.group(1)] = match.group(2)
                    text = table.get(match.group(1), "")
                if key == "ob":
                    obj = text
                elif key == "fn":
                    fn = text
                continue
            if key == "calls":
                skip = True
                continue
            if line[:1] in "0123456789+-*":
                parts = line.split()
                if skip:
                    skip = False
                    continue
                if len(parts) >= 2:
                    totals[category(obj, fn)] += int(parts[1])
    return totals


def threads(prefix):
    found = {}
    for path in glob.glob(prefix + "-*"):
        found[int(path.rsplit("-", 1)[1])] = self_costs(path)
    return found


print()
print("| process | thread | " + " | ".join(CATEGORIES) + " | total |")
print("|---|---" + "|---" * len(CATEGORIES) + "|---|")
for process in ("client", "server"):
    a, b = threads(f"{process}-{small}"), threads(f"{process}-{big}")
    for thread in sorted(set(a) | set(b)):
        zero = dict.fromkeys(CATEGORIES, 0)
        delta = {c: (b.get(thread, zero)[c] - a.get(thread, zero)[c]) /
                 (big - small) for c in CATEGORIES}
        total = sum(delta.values())
        if total < 50:
            continue  # idle: the timer, the other pool threads
        cells = " | ".join(f"{delta[c]:,.0f}" for c in CATEGORIES)
        print(f"| {process} | {thread} | {cells} | {total:,.0f} |")
EOF
echo
echo "Thread 1 of the client is the caller; the other client thread shown is"
echo "Ice's client thread pool, which reads each reply and wakes the caller."
echo "The server's busy thread is its server thread pool's, which reads the"
echo "request, dispatches it to the host and writes the reply."
