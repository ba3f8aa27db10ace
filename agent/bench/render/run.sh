#!/usr/bin/env bash
# Rendering speed and memory, run by hand: scripts/../agent/bench/render/run.sh [build-dir]
# Makes A4 documents of 20 and 100 pages in a tmpfs folder, then
#  - times render_pdf against the engine floor in one process (Google Benchmark),
#  - times whole commands: render_all (render_pdf), render_floor, pdftoppm -r 200
#    and mutool draw -r 200, the last two writing their pages to the tmpfs folder,
#  - reports the peak resident memory of rendering 100 A4 pages.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)"
bin="${1:-$here/build}/bin"
work="$(mktemp -d /dev/shm/qiv-render-bench.XXXXXX)"
trap 'rm -rf "$work"' EXIT
python3 "$here/agent/tests/data/pdf/make_fixtures.py" --bench "$work"
doc="$work/a4_20.pdf"

"$bin/render_bench" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true "$doc"

runs=5
best() {  # best wall time in seconds of "$@" over $runs runs
  local best=""
  for _ in $(seq "$runs"); do
    local t
    /usr/bin/time -o "$work/t" -f %e "$@" >/dev/null 2>&1
    t="$(tail -1 "$work/t")"
    if [ -z "$best" ] || awk "BEGIN{exit !($t < $best)}"; then best="$t"; fi
  done
  echo "$best"
}
mkdir -p "$work/out"
floor="$(best "$bin/render_floor" "$doc")"
agent="$(best "$bin/render_all" "$doc")"
poppler="$(best pdftoppm -r 200 "$doc" "$work/out/p")"
mupdf="$(best mutool draw -q -r 200 -o "$work/out/m%d.ppm" "$doc")"
printf '%-28s %8s s  %5s x floor\n' \
  "render_pdf (render_all)" "$agent" "$(awk "BEGIN{printf \"%.2f\", $agent/$floor}")" \
  "engine floor" "$floor" "1.00" \
  "pdftoppm -r 200" "$poppler" "$(awk "BEGIN{printf \"%.2f\", $poppler/$floor}")" \
  "mutool draw -r 200" "$mupdf" "$(awk "BEGIN{printf \"%.2f\", $mupdf/$floor}")"

/usr/bin/time -v "$bin/render_all" "$work/a4_100.pdf" 2>"$work/time.txt"
grep -E 'Maximum resident' "$work/time.txt"
echo "bound: 100 x 11610796 bytes of page data (1107 MiB, rows padded to 4 bytes) + one 15 MiB engine bitmap"
