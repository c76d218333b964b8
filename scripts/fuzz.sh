#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer under ASan and UBSan and runs them
# (docs/fuzzing.md).
#
#   scripts/fuzz.sh                          every target for 20 s (CI's short run)
#   scripts/fuzz.sh --seconds 60             every target for 60 s
#   scripts/fuzz.sh scenario --seconds 14400 one target for four hours
#   scripts/fuzz.sh scenario -- -jobs=2      extra libFuzzer options after --
#
# Each run starts from the target's seeds (fuzz/corpus/<name>/) and kept findings
# (fuzz/regressions/<name>/), which are replayed first, and from what earlier runs
# found (build-fuzz/corpus/<name>/, where new inputs go). A crash, a sanitizer
# report, a leak, an input slower than --timeout or larger than the memory limit
# ends the run with a file in build-fuzz/findings/<name>/ and fails the script.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build="$root/build-fuzz"
seconds=20
timeout=25
targets=()
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --timeout) timeout=$2; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    -*) echo "fuzz: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done

"$root/scripts/setup.sh" --fuzz
# As scripts/test.sh: other checkouts and build folders share the compiler cache.
export CCACHE_BASEDIR="$root" CCACHE_NOHASHDIR=true
cmake -S "$root" -B "$build" -G Ninja -DKXT_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
nice cmake --build "$build" --target fuzz_targets

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
symbolizer=$(command -v llvm-symbolizer || true)
[ -n "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"

# One line per target: its name and its own libFuzzer options.
declare -A options
known=()
while read -r name rest; do
  [ -n "$name" ] || continue
  options[$name]=$rest
  known+=("$name")
done <"$build/fuzz-targets.txt"
[ ${#targets[@]} -gt 0 ] || targets=("${known[@]}")

failed=()
cd "$root"
for name in "${targets[@]}"; do
  if [ -z "${options[$name]+set}" ]; then
    echo "fuzz: no target $name (known: ${known[*]})" >&2
    exit 2
  fi
  corpus="$build/corpus/$name"
  findings="$build/findings/$name"
  log="$build/logs/$name.log"
  mkdir -p "$corpus" "$findings" "$(dirname "$log")"
  inputs=("$corpus" "fuzz/corpus/$name")
  [ -d "fuzz/regressions/$name" ] && inputs+=("fuzz/regressions/$name")
  # A target's own memory limit, else the general one.
  rss=-rss_limit_mb=2048
  [[ " ${options[$name]} " == *" -rss_limit_mb="* ]] && rss=
  # shellcheck disable=SC2086 # the options are words
  if nice "$build/fuzz/fuzz_$name" ${options[$name]} $rss -max_total_time="$seconds" \
       -timeout="$timeout" -artifact_prefix="$findings/" \
       -print_final_stats=1 "${extra[@]}" "${inputs[@]}" >"$log" 2>&1; then
    last() { grep -o "$1: [0-9]*" "$log" | tail -n1 | cut -d' ' -f2; }
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    echo "fuzz $name: ok, ${seconds}s, ${runs:-0} runs, coverage $(last cov) edges," \
         "$(last ft) features, corpus $(last corp) inputs, peak $(last rss)Mb"
  else
    echo "fuzz $name: FAILED (log $log, findings $findings):" >&2
    grep -E -A30 '^==[0-9]+==|runtime error|^finding|ERROR: libFuzzer' "$log" | head -n60 >&2 || tail -n40 "$log" >&2
    failed+=("$name")
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: failed: ${failed[*]}" >&2
  exit 1
fi
