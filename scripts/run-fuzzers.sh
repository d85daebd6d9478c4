#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang-14 (in build-fuzz/) and runs each for a
# bounded time over a copy of its corpus, with AddressSanitizer (leaks included) and
# UndefinedBehaviorSanitizer. Exits non-zero when a fuzzer finds anything; the input that
# triggered it is kept in build-fuzz/findings/. TAVRIN_FUZZ_SECONDS sets each run's time.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

readonly BUILD_DIR="${TAVRIN_FUZZ_BUILD_DIR:-build-fuzz}"
readonly SECONDS_EACH="${TAVRIN_FUZZ_SECONDS:-30}"
readonly FUZZERS=(skin_reader_fuzzer:skin form_reader_fuzzer:form)

log() { echo "run-fuzzers: $*" >&2; }

CC=clang-14 CXX=clang++-14 cmake -S fuzz -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=
cmake --build "$BUILD_DIR" -j"$(nproc)"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"

status=0
for entry in "${FUZZERS[@]}"; do
  fuzzer=${entry%%:*}
  corpus=${entry##*:}
  # The fuzzer adds what it learns to its corpus: work on a copy, so the tree stays as it is.
  work="$BUILD_DIR/corpus-$corpus"
  findings="$BUILD_DIR/findings/$fuzzer"
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  cp -R "fuzz/corpus/$corpus/." "$work/"
  log "$fuzzer: ${SECONDS_EACH}s over $(find "$work" -type f | wc -l) inputs"
  if "$BUILD_DIR/$fuzzer" -max_total_time="$SECONDS_EACH" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$findings/" "$work" 2>"$BUILD_DIR/$fuzzer.log"; then
    log "$fuzzer: no finding ($(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' \
      "$BUILD_DIR/$fuzzer.log" | grep -o '[0-9]*$' || echo '?') runs)"
  else
    status=1
    tail -n 60 "$BUILD_DIR/$fuzzer.log" >&2
    log "$fuzzer: FINDING; the input is in $findings/ (reproduce: $BUILD_DIR/$fuzzer FILE)"
  fi
done
exit "$status"
