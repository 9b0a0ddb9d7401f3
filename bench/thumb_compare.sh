#!/usr/bin/env bash
# Whole-process thumbnails, 200 x 150 at quality 75, by pixmill, ImageMagick's convert and
# vipsthumbnail on the same photo-like inputs (640 x 480 and 4000 x 3000, quality 90), timed in
# one hyperfine run per size. Prints the time ratios and pixmill's peak resident size against
# the decoded raster. Installs ImageMagick, libvips-tools and hyperfine from Debian if missing.
#   bench/thumb_compare.sh [RUNS]        (default 20 runs per command)
set -euo pipefail
cd "$(dirname "$0")/.."
runs="${1:-20}"

need=()
[ -x /usr/bin/convert ] || need+=(imagemagick)
command -v vipsthumbnail >/dev/null || need+=(libvips-tools)
command -v hyperfine >/dev/null || need+=(hyperfine)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

pixmill=build/release/bin/pixmill
if [ ! -x "$pixmill" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j 2 --target pixmill_command
fi
pixmill="$(realpath "$pixmill")"

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# /usr/bin/convert by its full path: another convert may come first in PATH.
for size in 640x480 4000x3000; do
  /usr/bin/convert -seed 7 -size "$size" plasma:fractal -blur 0x1 \
    -attenuate 0.4 +noise Gaussian -quality 90 "$work/in_$size.jpg"
done

for size in 640x480 4000x3000; do
  in="$work/in_$size.jpg"
  # No shell between hyperfine and the programs: starting one costs more here than a small
  # thumbnail does.
  hyperfine -N --style basic --warmup 2 --runs "$runs" --export-json "$work/$size.json" \
    --prepare "rm -f $work/out_p.jpg $work/out_m.jpg $work/out_v.jpg" \
    -n pixmill "$pixmill -c 'Thumb $in 200 150 $work/out_p.jpg 75'" \
    -n convert "/usr/bin/convert $in -resize 200x150 -quality 75 $work/out_m.jpg" \
    -n vipsthumbnail "vipsthumbnail $in -s 200x150 -o $work/out_v.jpg[Q=75]" >/dev/null
done

python3 - "$work" "$pixmill" <<'PY'
import json, resource, subprocess, sys
work, pixmill = sys.argv[1], sys.argv[2]
print("whole-process thumbnail, 200 x 150 at quality 75 (mean of hyperfine runs)")
for size, goals in (("640x480", {"convert": 4, "vipsthumbnail": 10}),
                    ("4000x3000", {"convert": 4, "vipsthumbnail": 1 / 0.6})):
    res = {r["command"]: r for r in json.load(open(f"{work}/{size}.json"))["results"]}
    p = res["pixmill"]["mean"]
    print(f"{size}: pixmill {p*1000:.1f} ms, convert {res['convert']['mean']*1000:.1f} ms, "
          f"vipsthumbnail {res['vipsthumbnail']['mean']*1000:.1f} ms")
    for other, goal in goals.items():
        ratio = res[other]["mean"] / p
        print(f"  {other} / pixmill = {ratio:.2f}x  (goal >= {goal:.2f}x)")
# Peak resident size of one 12-megapixel thumbnail, against the decoded raster (3 bytes a pixel).
subprocess.run([pixmill, "-c", f"Thumb {work}/in_4000x3000.jpg 200 150 {work}/rss.jpg 75"],
               check=True)
peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss * 1024
raster = 4000 * 3000 * 3
print(f"peak RSS at 4000x3000: {peak/1e6:.1f} MB = {peak/raster:.2f}x the decoded raster "
      f"({raster/1e6:.0f} MB; goal <= 1.50x)")
PY
