#!/usr/bin/env bash
# Whole-process time: pixmill reading two EXIF values of a camera file against exiftool
# reading the same two, with hyperfine. Usage: bench/exif_process.sh [BUILD_DIR]
# Installs hyperfine, exiftool (libimage-exiftool-perl) and the goexif camera samples from
# Debian if missing, and builds pixmill if it is not built.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
sample=/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/samples/2012-12-21-11-15-19-sep-IMG_0001.jpg

need=()
command -v hyperfine >/dev/null || need+=(hyperfine)
command -v exiftool >/dev/null || need+=(libimage-exiftool-perl)
command -v python3 >/dev/null || need+=(python3)
[ -f "$sample" ] || need+=(golang-github-rwcarlsen-goexif-dev)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "exif_process: installing ${need[*]}"
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

if [ ! -x "$build/bin/pixmill" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j 2 --target pixmill_command
fi

photo=$(mktemp --suffix=.jpg)
trap 'rm -f "$photo"' EXIT
# The sample's EXIF segment in front of the image data of our small test JPEG.
python3 - "$sample" image_library/testdata/small.jpg "$photo" <<'PY'
import sys
sys.path.insert(0, "image_library")
import exif_compare as c
sample, small, out = sys.argv[1:]
open(out, "wb").write(b"\xff\xd8" + c.segments(open(sample, "rb").read()) +
                      c.image_data(open(small, "rb").read()))
PY
"$build/bin/pixmill" -c "OpenImageFile $photo" -c "GetExif Model" -c "GetExif Focal"
exiftool -s3 -Model -FocalLength "$photo"
hyperfine -N --warmup 5 --min-runs 50 \
  -n pixmill "$build/bin/pixmill -c 'OpenImageFile $photo' -c 'GetExif Model' -c 'GetExif Focal'" \
  -n exiftool "exiftool -s3 -Model -FocalLength $photo"
