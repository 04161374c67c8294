#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Starts IceStorm in an IceBox for a lab, from the sample configuration, so
# that one debugger's target events reach every tool subscribed to a topic.
#
#   scripts/icestorm-lab.sh [DIR]
#
# DIR (default ./icestorm-lab) receives a copy of icebox.config and IceStorm's
# database. The topic manager listens on 127.0.0.1 port $KARVEL_ICESTORM_PORT
# (default 10002), the publisher endpoint on $KARVEL_ICESTORM_PUBLISH_PORT
# (default the next port). Runs in the
# foreground until SIGINT or SIGTERM. Then, in the debugger's directory:
#
#   karvel-events --publish karvel &   # the debugger's broker, relaying
#   karvel-sim &                       # or the real debugger
#   karvel-events --topic karvel       # as many tools as you like
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
dir=${1:-icestorm-lab}
port=${KARVEL_ICESTORM_PORT:-10002}
publish_port=${KARVEL_ICESTORM_PUBLISH_PORT:-$((port + 1))}
for value in "$port" "$publish_port"; do
  if ! [[ "$value" =~ ^[0-9]+$ ]] || ((value < 1 || value > 65535)); then
    echo "icestorm-lab: $value is not a port number" >&2
    exit 2
  fi
done
sample=""
for candidate in "$here/../config/icestorm/icebox.config" \
  /usr/share/karvel/icestorm/icebox.config; do
  if [[ -f "$candidate" ]]; then
    sample=$candidate
    break
  fi
done
if [[ -z "$sample" ]]; then
  echo "icestorm-lab: no icebox.config found (config/icestorm)" >&2
  exit 3
fi
if ! command -v icebox >/dev/null; then
  echo "icestorm-lab: no icebox; install zeroc-icebox libzeroc-icestorm3.7" >&2
  exit 3
fi

mkdir -p "$dir/db"
sed -e "s/-p 10002\$/-p $port/" -e "s/-p 10003\$/-p $publish_port/" \
  "$sample" >"$dir/icebox.config"
cat <<MESSAGE
icestorm-lab: IceStorm in $dir, topic manager on 127.0.0.1 port $port.
Add to trace_client_config.txt:
  IceStorm.TopicManager.Proxy=KarvelIceStorm/TopicManager:tcp -h 127.0.0.1 -p $port
MESSAGE
cd "$dir"
# Prints "KarvelIceStorm ready" once IceStorm serves.
exec icebox --Ice.Config=icebox.config --IceBox.PrintServicesReady=KarvelIceStorm
