#!/usr/bin/env bash
# Times the Grep and Glob tools against rg -j1 and fd -j1 on one warm tree, each case
# several times in alternation, and prints the best wall time of each, the spread
# (worst minus best) and the ratio of the best times (ours / theirs; below 1 is faster).
#
# Usage: bench/tools/run.sh TREE [RUNS]
#   TREE  a tree built by make-tree (e.g. make-tree /tmp/t-medium)
#   RUNS  runs per program and case (default 5)
# Environment: BUILD (default build-search) is the CMake build directory to use.
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=${1:?usage: bench/tools/run.sh TREE [RUNS]}
runs=${2:-5}
build=${BUILD:-build-search}

need=()
command -v rg >/dev/null || need+=(ripgrep)
command -v fdfind >/dev/null || need+=(fd-find)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo=sudo
  $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
if [ ! -f "$build/build.ninja" ]; then
  cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
fi
ninja -C "$build" -j1 search_tool >/dev/null
tool=$(realpath "$build/bench/tools/search_tool")

cd "$tree"
rgflags=(-j1 -n --no-heading --hidden --no-ignore -g '!.git' -g '!node_modules')
fdflags=(-j1 -u -E .git -E node_modules)

# Wall time of one run in milliseconds, output discarded.
wall_ms() {
  local t0 t1
  t0=$(date +%s%N)
  "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}

# compare NAME -- OUR COMMAND... -- THEIR COMMAND...
compare() {
  local name=$1; shift; shift
  local ours=() theirs=()
  while [ "$1" != "--" ]; do ours+=("$1"); shift; done
  shift
  theirs=("$@")
  "${ours[@]}" >/dev/null 2>&1; "${theirs[@]}" >/dev/null 2>&1  # warm the page cache
  local ob=999999 ow=0 tb=999999 tw=0 t
  for ((i = 0; i < runs; i++)); do
    t=$(wall_ms "${ours[@]}"); ((t < ob)) && ob=$t; ((t > ow)) && ow=$t
    t=$(wall_ms "${theirs[@]}"); ((t < tb)) && tb=$t; ((t > tw)) && tw=$t
  done
  local ratio
  ratio=$(awk -v a="$ob" -v b="$tb" 'BEGIN { if (b == 0) b = 1; printf "%.2f", a / b }')
  printf '%-34s zu %6d ms (spread %5d)   %-6s %6d ms (spread %5d)   ratio %s\n' \
    "$name" "$ob" "$((ow - ob))" "$(basename "${theirs[0]}")" "$tb" "$((tw - tb))" "$ratio"
}

echo "tree: $tree, $runs runs each, load: $(cut -d' ' -f1-3 /proc/loadavg)"
# The second pattern stops at the tool's 1000-match limit on large trees; the third is rare
# enough that both programs read the whole tree.
for c in "rare literal|Xyzzy7Plugh" "alternation and class|(fooBar|bazQux)_[0-9]+" \
  "rarer alternation and class|(fooBar|bazQux)_9[0-9]+"; do
  name=${c%%|*}; pat=${c#*|}
  printf '  zu: %s   rg: %s lines\n' "$("$tool" --quiet Grep . "{\"pattern\":\"$pat\"}" 2>&1)" \
    "$(rg "${rgflags[@]}" "$pat" | wc -l)"
  compare "Grep $name" -- "$tool" Grep . "{\"pattern\":\"$pat\"}" -- rg "${rgflags[@]}" "$pat"
done
# "**/*.ts" stops at the tool's 2000-path limit; "**/*.go" stays below it and walks it all.
for ext in ts go; do
  printf '  zu: %s   fd: %s paths\n' "$("$tool" --quiet Glob . "{\"pattern\":\"**/*.$ext\"}" 2>&1)" \
    "$(fdfind "${fdflags[@]}" -g "**/*.$ext" | wc -l)"
  compare "Glob **/*.$ext" -- "$tool" Glob . "{\"pattern\":\"**/*.$ext\"}" -- fdfind "${fdflags[@]}" -g "**/*.$ext"
done
