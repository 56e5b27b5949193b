#!/usr/bin/env bash
# Runs the benchmarks of an already built tree and prints one table.
#   scripts/bench.sh [BUILD_DIR]        (make bench builds first, then calls this)
#
# Each benchmark that takes --rows prints one line per figure:
#   ROW <tab> component <tab> figure <tab> value <tab> unit <tab> target <tab> verdict
# (verdict "ok", "MISS" or empty); those lines make up the table. A benchmark that prints
# anything else is shown below the table as it printed it. Figures come from private Xvfb
# servers that the benchmarks start and stop themselves (bench_pass uses $DISPLAY only when
# BENCH_DISPLAY names one). Exits 1 when a target is missed, 2 when a benchmark fails.
set -u

build=${1:-build}
here=$(cd "$(dirname "$0")/.." && pwd)
[ -d "$build" ] || { echo "bench: no build directory $build (run make bench)" >&2; exit 2; }
build=$(cd "$build" && pwd)

# whole_program.py needs Debian's python3-xlib, the peer benchmark gpick.
"$here/scripts/deps.sh" bench || exit 2

rows=$(mktemp)
other=$(mktemp)
trap 'rm -f "$rows" "$other"' EXIT
failed=0

# run NAME COMMAND...: rows to $rows, anything else to $other under a heading.
run() {
  local name=$1 out status
  shift
  echo "bench: $name ..." >&2
  out=$("$@" 2>&1)
  status=$?
  grep -a $'^ROW\t' <<<"$out" >>"$rows"
  local rest
  rest=$(grep -av $'^ROW\t' <<<"$out" | grep -av '^QStandardPaths: XDG_RUNTIME_DIR')
  if [ -n "$rest" ]; then
    printf '\n== %s\n%s\n' "$name" "$rest" >>"$other"
  fi
  # Exit 1 means a missed target (shown in the table); anything else is a failure.
  if [ $status -gt 1 ] || { [ $status -eq 1 ] && ! grep -qa $'^ROW\t' <<<"$out"; }; then
    printf '\n== %s failed (exit %d)\n' "$name" "$status" >>"$other"
    failed=1
  fi
}

pass_env=(env -u DISPLAY)
[ -n "${BENCH_DISPLAY:-}" ] && pass_env=(env DISPLAY="$BENCH_DISPLAY")

if [ -x "$build/bench_pass" ]; then
  run bench_pass "${pass_env[@]}" "$build/bench_pass" --rows
else
  printf '\n== bench_pass not built in %s\n' "$build" >>"$other"
  failed=1
fi
# The picker in a headless GNOME Wayland session beside the same on Xvfb, in one run.
if [ -x "$build/bench_wayland" ]; then
  run bench_wayland "$build/bench_wayland" --rows
fi
if [ -x "$build/kolorica" ]; then
  run whole_program /usr/bin/python3 "$here/bench/whole_program.py" --program "$build/kolorica" --rows
else
  printf '\n== kolorica not built in %s\n' "$build" >>"$other"
  failed=1
fi
# Micro-benchmarks of the notations and the magnifier, where they are built.
for name in bench_notations bench_magnify; do
  exe="$build/$name"
  [ -x "$exe" ] || exe="$build/bench/$name"
  [ -x "$exe" ] || continue
  if "$exe" --help 2>&1 | grep -q -- '--rows'; then
    run "$name" "${pass_env[@]}" "$exe" --rows
  else
    run "$name" "${pass_env[@]}" "$exe"
  fi
done

echo
awk -F'\t' '
  { comp[NR] = $2; fig[NR] = $3; val[NR] = $4; unit[NR] = $5; tgt[NR] = $6; ver[NR] = $7
    if (length($2) > w1) w1 = length($2); if (length($3) > w2) w2 = length($3)
    if (length($4) > w3) w3 = length($4); if (length($5) > w4) w4 = length($5)
    if (length($6) > w5) w5 = length($6) }
  END {
    if (w1 < 9) w1 = 9; if (w2 < 6) w2 = 6; if (w3 < 5) w3 = 5; if (w4 < 4) w4 = 4; if (w5 < 6) w5 = 6
    fmt = "| %-" w1 "s | %-" w2 "s | %" w3 "s | %-" w4 "s | %-" w5 "s | %-7s |\n"
    printf fmt, "benchmark", "figure", "value", "unit", "target", "verdict"
    line = sprintf(fmt, "", "", "", "", "", ""); gsub(/ /, "-", line); gsub(/\|-/, "|-", line)
    printf "%s", line
    for (i = 1; i <= NR; i++) printf fmt, comp[i], fig[i], val[i], unit[i], tgt[i], ver[i]
  }' "$rows"
cat "$other"

misses=$(awk -F'\t' '$7 == "MISS"' "$rows" | wc -l)
echo
echo "bench: $(wc -l <"$rows") figures, $misses targets missed"
[ $failed -ne 0 ] && exit 2
[ "$misses" -ne 0 ] && exit 1
exit 0
