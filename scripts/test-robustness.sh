#!/usr/bin/env bash
# Robustness run, on top of scripts/test.sh:
#   1. the whole test suite under the address and undefined-behaviour
#      sanitizers (LeakSanitizer included), robustness tests and all;
#   2. the fuzz target, built with clang: its seed corpus once, then a fixed
#      time of fuzzing; any crash, sanitizer report, broken invariant, leak,
#      timeout or out-of-memory fails the run (findings in build/fuzz/findings/);
#   3. the long polling run under valgrind's leak check (skipped when valgrind
#      is missing).
#
# Options: --fuzz-seconds N (default 60), --valgrind-minutes N (default 60,
# device time of polling), --no-sanitize, --no-fuzz, --no-valgrind.
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_seconds=60
valgrind_minutes=60
run_sanitize=1
run_fuzz=1
run_valgrind=1
while [ $# -gt 0 ]; do
    case "$1" in
    --fuzz-seconds) fuzz_seconds="$2"; shift 2 ;;
    --valgrind-minutes) valgrind_minutes="$2"; shift 2 ;;
    --no-sanitize) run_sanitize=0; shift ;;
    --no-fuzz) run_fuzz=0; shift ;;
    --no-valgrind) run_valgrind=0; shift ;;
    -h | --help) sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "test-robustness.sh: unknown option $1" >&2; exit 2 ;;
    esac
done

export QT_QPA_PLATFORM=offscreen

if [ "$run_sanitize" = 1 ]; then
    echo "== sanitizers: every test"
    cmake --preset sanitize
    cmake --build --preset sanitize
    ctest --preset sanitize
fi

if [ "$run_fuzz" = 1 ]; then
    echo "== fuzzing the device exchanges for ${fuzz_seconds} s"
    cmake --preset fuzz
    cmake --build --preset fuzz
    ctest --preset fuzz
    fuzzer=build/fuzz/tests/fuzz/quorvane_fuzz_exchanges
    findings=build/fuzz/findings
    work=build/fuzz/corpus-work
    rm -rf "$findings"
    mkdir -p "$findings" "$work"
    # New inputs go to the work directory; the seeds in the tree stay as they are.
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=60 -rss_limit_mb=4096 \
        -max_len=4096 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$work" tests/fuzz/corpus
    if compgen -G "$findings/crash-*" >/dev/null || compgen -G "$findings/leak-*" >/dev/null ||
        compgen -G "$findings/timeout-*" >/dev/null || compgen -G "$findings/oom-*" >/dev/null; then
        echo "fuzzing found a fault; inputs in $findings" >&2
        exit 1
    fi
fi

if [ "$run_valgrind" = 1 ]; then
    if command -v valgrind >/dev/null; then
        echo "== ${valgrind_minutes} minutes of polling under valgrind"
        cmake --preset debug
        cmake --build --preset debug --target tst_long_run
        QUORVANE_LONG_RUN_MINUTES="$valgrind_minutes" \
            valgrind --leak-check=full --error-exitcode=1 \
            --suppressions=tests/valgrind.supp \
            build/debug/tests/robustness/tst_long_run
    else
        echo "== valgrind not installed: leak check left to LeakSanitizer above"
    fi
fi
echo "== robustness run passed"
