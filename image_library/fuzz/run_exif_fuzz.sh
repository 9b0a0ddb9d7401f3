#!/usr/bin/env bash
# Builds the EXIF fuzz targets with clang (libFuzzer, AddressSanitizer) and runs each for a
# bounded time: FUZZ_SECONDS (default 60) per target. Seeds: the TIFF blocks of the goexif
# camera samples when that package is installed.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${FUZZ_SECONDS:-60}
build=build/fuzz
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DSNAPWATCH_FUZZ=ON -DSNAPWATCH_SANITIZE=ON -DSNAPWATCH_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target fuzz_exif fuzz_exif_dump

corpus="$build/corpus_exif"
mkdir -p "$corpus"
samples=/usr/share/gocode/src/github.com/rwcarlsen/goexif/exif/samples
if [ -d "$samples" ]; then
  for f in "$samples"/*.jpg; do
    # What follows "FF D8 FF E1 len Exif\0\0" when the APP1 segment comes first.
    if [ "$(head -c 4 "$f" | od -An -tx1 | tr -d ' \n')" = "ffd8ffe1" ]; then
      tail -c +13 "$f" | head -c 65536 >"$corpus/$(basename "$f").tiff"
    fi
  done
fi

for target in fuzz_exif fuzz_exif_dump; do
  echo "fuzzing $target for ${seconds}s"
  ASAN_OPTIONS=detect_leaks=1 "$build/bin/$target" -max_total_time="$seconds" -rss_limit_mb=2048 \
    -max_len=70000 -timeout=10 -print_final_stats=0 "$corpus" 2>&1 | tail -3
done
