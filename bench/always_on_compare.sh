#!/usr/bin/env bash
# Always-on cameras against Debian's motion daemon, in one run on the same kind of camera: the
# picture moment and the time to disk (always_on_bench moment), after installing motion when it
# is missing. Then the camera service's CPU and memory (always_on_bench cpu).
#   bench/always_on_compare.sh [TRIGGERS [CPU_SECONDS]]
set -euo pipefail
cd "$(dirname "$0")/.."
if [ ! -x /usr/bin/motion ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get install -y motion >/dev/null
fi
motion -h 2>&1 | head -1 || true
bin=build/release/bin
"$bin/always_on_bench" moment "${1:-40}"
"$bin/always_on_bench" cpu "${2:-20}"
