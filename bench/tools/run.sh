#!/usr/bin/env bash
# Times the Grep and Glob tools against rg and fd on one tree, each with its default
# threads and limited to one thread, and Grep against the read-only floor (read_floor:
# the same files opened, read and closed with the same threads, nothing searched). All
# programs of a case run in turn, RUNS rounds, and the best wall time of each is kept.
# Prints, per case, the best times and the ratios zu/theirs and zu/floor (below 1: zu is
# faster), then the peak memory of one Grep call.
#
# Usage: bench/tools/run.sh TREE [RUNS]
#   TREE  a tree built by make-tree (e.g. make-tree --files 100000 --size 1G --seed 2 DIR)
#   RUNS  rounds per case (default 5)
# Environment:
#   BUILD  the CMake build directory to use (default build-rel, configured as Release)
#   COLD   1 to drop the page cache before every run (needs root); otherwise one warm-up
#          round runs first
set -euo pipefail
cd "$(dirname "$0")/../.."
tree=${1:?usage: bench/tools/run.sh TREE [RUNS]}
runs=${2:-5}
build=${BUILD:-build-rel}
cold=${COLD:-0}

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
ninja -C "$build" -j2 search_tool read_floor >/dev/null
tool=$(realpath "$build/bench/tools/search_tool")
floor=$(realpath "$build/bench/tools/read_floor")

cd "$tree"
rgflags=(-n --no-heading --hidden --no-ignore -g '!.git' -g '!node_modules')
fdflags=(-u -E .git -E node_modules)

# Wall time of one run in milliseconds, output discarded. ZU_SEARCH_THREADS=1 in front of
# a command limits zu (and the floor) to one thread.
wall_ms() {
  local t0 t1
  [ "$cold" = 1 ] && { sync; echo 3 >/proc/sys/vm/drop_caches; }
  t0=$(date +%s%N)
  env "$@" >/dev/null 2>&1
  t1=$(date +%s%N)
  echo $(((t1 - t0) / 1000000))
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b == 0) b = 1; printf "%.2f", a / b }'; }

# bench NAME CMD1 CMD2 ...: each CMD one string, split on spaces; prints the best times
# in the order given and leaves them in best[].
declare -a best
bench() {
  local name=$1; shift
  local cmds=("$@") i r t
  best=()
  for i in "${!cmds[@]}"; do best[i]=999999; done
  if [ "$cold" != 1 ]; then
    for i in "${!cmds[@]}"; do eval "env ${cmds[i]}" >/dev/null 2>&1 || true; done
  fi
  for ((r = 0; r < runs; r++)); do
    for i in "${!cmds[@]}"; do
      t=$(eval "wall_ms ${cmds[i]}")
      if ((t < best[i])); then best[i]=$t; fi
    done
  done
}

echo "tree: $tree, best of $runs rounds, $([ "$cold" = 1 ] && echo cold || echo warm) cache," \
  "$(nproc) cores, load before: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-30s %8s %8s %8s %8s %8s %8s   %-7s %-7s %-8s %-8s\n' case zu zu-1 rg rg-j1 floor floor-1 \
  zu/rg zu1/rg1 zu/floor zu1/fl1
for c in "rare literal|Xyzzy7Plugh" "rarer alternation and class|(fooBar|bazQux)_9[0-9]+"; do
  name=${c%%|*}; pat=${c#*|}
  q="'{\"pattern\":\"$pat\"}'"
  bench "$name" "$tool Grep . $q" "ZU_SEARCH_THREADS=1 $tool Grep . $q" \
    "rg ${rgflags[*]@Q} '$pat'" "rg -j1 ${rgflags[*]@Q} '$pat'" "$floor ." "ZU_SEARCH_THREADS=1 $floor ."
  printf '%-30s %8d %8d %8d %8d %8d %8d   %-7s %-7s %-8s %-8s\n' "Grep $name" "${best[@]}" \
    "$(ratio "${best[0]}" "${best[2]}")" "$(ratio "${best[1]}" "${best[3]}")" \
    "$(ratio "${best[0]}" "${best[4]}")" "$(ratio "${best[1]}" "${best[5]}")"
done
printf '%-30s %8s %8s %8s %8s   %-7s %-7s\n' case zu zu-1 fd fd-j1 zu/fd zu1/fd1
for ext in go ts; do
  q="'{\"pattern\":\"**/*.$ext\"}'"
  bench "Glob" "$tool Glob . $q" "ZU_SEARCH_THREADS=1 $tool Glob . $q" \
    "fdfind ${fdflags[*]} -g '**/*.$ext'" "fdfind -j1 ${fdflags[*]} -g '**/*.$ext'"
  printf '%-30s %8d %8d %8d %8d   %-7s %-7s\n' "Glob **/*.$ext" "${best[@]}" \
    "$(ratio "${best[0]}" "${best[2]}")" "$(ratio "${best[1]}" "${best[3]}")"
done
echo "counts: zu $("$tool" --quiet Grep . '{"pattern":"Xyzzy7Plugh"}' 2>&1), rg $(rg "${rgflags[@]}" Xyzzy7Plugh | wc -l) lines;" \
  "zu $("$tool" --quiet Glob . '{"pattern":"**/*.go"}' 2>&1), fd $(fdfind "${fdflags[@]}" -g '**/*.go' | wc -l) paths"
rssfile=$(mktemp)
for pat in Xyzzy7Plugh '(fooBar|bazQux)_[0-9]+'; do
  /usr/bin/time -f '%M' -o "$rssfile" "$tool" --quiet Grep . "{\"pattern\":\"$pat\"}" >/dev/null 2>&1
  echo "peak memory (max RSS) of Grep '$pat': $(cat "$rssfile") KB"
done
rm -f "$rssfile"
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
