#!/usr/bin/env bash
# Motion detection from the picture against Debian's motion daemon, side by side in one run on
# the same 640 x 480, 10 frames a second MJPEG streams served by ffmpeg (see
# bench/motion_detection_bench.cpp for what is measured and motion's configuration). Installs
# motion from Debian if missing and builds the benchmark.
#   bench/motion_compare.sh [--minutes M] [--stream colour|grey|both]   (default 2 minutes, both)
#   bench/motion_compare.sh --minutes 10                                 the long run
set -euo pipefail
cd "$(dirname "$0")/.."

if [ ! -x /usr/bin/motion ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends motion >/dev/null
fi

cmake --preset release >/dev/null
cmake --build --preset release -j 2 --target motion_detection_bench >/dev/null
exec build/release/bin/motion_detection_bench "$@"
