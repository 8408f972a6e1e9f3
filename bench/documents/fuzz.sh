#!/usr/bin/env bash
# Builds the fuzz targets that CMake defines (KALVORA_FUZZ=ON: clang with libFuzzer,
# AddressSanitizer and UBSan) in build-fuzz/ and runs each for a while on a copy of its
# seed corpus.
#   bench/documents/fuzz.sh [seconds per target, default 120] [target ...]
# Targets: lzrw_block compressor_stream bitmap (the document decoders) and request (the
# HTTP request path). Findings are left in build-fuzz/runs/<target>/ (crash-*, timeout-*,
# oom-*); the script exits non-zero when a target fails.
# Environment: CC_FUZZ, CXX_FUZZ (default clang, clang++), KALVORA_JOBS (default 3).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-120}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(lzrw_block compressor_stream bitmap request)

# Each target: its CMake executable and its seed corpus.
declare -A executable corpus
for t in lzrw_block compressor_stream bitmap; do
  executable[$t]=documents_fuzz_$t
  corpus[$t]=$root/tests/documents/fuzz/corpus/$t
done
executable[request]=http_fuzz_request
corpus[request]=$root/tests/platform/http/fuzz/corpus/request
build_targets=()
for t in "${targets[@]}"; do
  [ -n "${executable[$t]:-}" ] || { echo "fuzz.sh: unknown target $t" >&2; exit 2; }
  build_targets+=("${executable[$t]}")
done

build=$root/build-fuzz
export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/kalvora-ccache}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
      -DCMAKE_C_COMPILER="${CC_FUZZ:-clang}" -DCMAKE_CXX_COMPILER="${CXX_FUZZ:-clang++}" -DKALVORA_FUZZ=ON \
      -DKALVORA_COMPONENTS="platform/text;platform/dataset;platform/http;documents" >/dev/null
cmake --build "$build" -j "${KALVORA_JOBS:-3}" --target "${build_targets[@]}"

status=0
for t in "${targets[@]}"; do
  exe=$(find "$build" -name "${executable[$t]}" -type f -perm -u+x | head -1)
  work=$build/runs/$t
  mkdir -p "$work/corpus"
  cp -n "${corpus[$t]}/"* "$work/corpus/" 2>/dev/null || true
  echo "== fuzzing $t for ${seconds}s"
  (cd "$work" && "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -max_len=70000 -print_final_stats=1 corpus) || { status=1; echo "!! $t failed (see $work)"; }
done
exit $status
