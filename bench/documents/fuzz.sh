#!/usr/bin/env bash
# Builds the documents fuzz targets with clang and libFuzzer (AddressSanitizer and
# UBSan) and runs each for a while on a copy of its seed corpus.
#   bench/documents/fuzz.sh [seconds per target, default 120] [target ...]
# Targets: lzrw_block compressor_stream bitmap. Findings are left in
# build-fuzz/documents/<target>/ (crash-*, timeout-*, oom-*); the script exits
# non-zero when a target fails.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-120}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(lzrw_block compressor_stream bitmap)
out="$root/build-fuzz/documents"
mkdir -p "$out"
cxx=${CXX_FUZZ:-clang++}
sources=("$root"/documents/stream.cpp "$root"/documents/lzrw1kh.cpp
         "$root"/documents/compressor_stream.cpp "$root"/documents/bitmap.cpp)
status=0
for t in "${targets[@]}"; do
  exe="$out/fuzz_$t"
  echo "== building $t"
  "$cxx" -std=c++20 -O1 -g -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined \
         -fno-sanitize-recover=undefined -I"$root" \
         "$root/tests/documents/fuzz/fuzz_$t.cpp" "${sources[@]}" -lz -o "$exe"
  work="$out/$t"
  mkdir -p "$work/corpus"
  cp -n "$root/tests/documents/fuzz/corpus/$t/"* "$work/corpus/" 2>/dev/null || true
  echo "== fuzzing $t for ${seconds}s"
  (cd "$work" && "$exe" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -max_len=70000 -print_final_stats=1 corpus) || { status=1; echo "!! $t failed (see $work)"; }
done
exit $status
