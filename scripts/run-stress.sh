#!/usr/bin/env bash
# Runs our own stress program and fuzz targets, the way CI does:
#   1. zelvane_stress in the linux-asan build (AddressSanitizer + UBSan),
#      3 minutes by default;
#   2. zelvane_stress in the linux-tsan build (ThreadSanitizer), 2 minutes;
#   3. each libFuzzer target of the linux-fuzz build (clang), 2 minutes,
#      starting from the seed corpus in fuzz/corpus/<target>.
# Any finding fails the run: a sanitizer report, a hang (a plugMain call
# that does not return in 2 s; all threads' stacks are printed), a failed
# check of the stress program, a crash or leak found by a fuzz target.
# Prints "counts: ..." lines (calls, frames, minutes, findings) and closes
# with "stress: N passed, N failed" per stress run and one
# "fuzz: N passed, N failed" over the fuzz targets.
#
#   scripts/run-stress.sh [--no-install] [--only stress|fuzz]
#                         [--asan-seconds S] [--tsan-seconds S] [--fuzz-seconds S]
#                         [--instances N] [--seed N]
#
# Findings of the fuzz targets are kept in build/linux-fuzz/findings/
# (replay one with: build/linux-fuzz/fuzz/<target> <file>); the corpus grown
# by the run stays in build/linux-fuzz/corpus/<target>.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZELVANE_ROOT" || exit 1
set +e

install=1
only=""
asan_seconds=180
tsan_seconds=120
fuzz_seconds=120
instances=3
seed=""
while [[ $# -gt 0 ]]; do
    case "$1" in
    --no-install) install=0 ;;
    --only)
        only=$2
        shift
        ;;
    --asan-seconds)
        asan_seconds=$2
        shift
        ;;
    --tsan-seconds)
        tsan_seconds=$2
        shift
        ;;
    --fuzz-seconds)
        fuzz_seconds=$2
        shift
        ;;
    --instances)
        instances=$2
        shift
        ;;
    --seed)
        seed=$2
        shift
        ;;
    -h | --help)
        usage
        exit 0
        ;;
    *) die "unknown option '$1'" ;;
    esac
    shift
done

fuzz_targets=(zelvane_fuzz_plugmain zelvane_fuzz_framecopy)
lsan_supp="$ZELVANE_ROOT/tests/lsan.supp"
# None is needed today; should Mesa ever need one, it names Mesa's libraries
# only ("called_from_lib:" or "race:" patterns), never a frame of ours.
tsan_supp="$ZELVANE_ROOT/tests/tsan.supp"
counts=()
stress_lines=()
fuzz_passed=0
fuzz_failed=0

# Runs the stress program of preset $1 for $2 seconds with the environment
# in the remaining arguments ("NAME=value").
run_stress() {
    local preset=$1 seconds=$2
    shift 2
    local log
    log=$(mktemp)
    local args=(--seconds "$seconds" --instances "$instances" --label "stress $preset")
    [[ -n $seed ]] && args+=(--seed "$seed")
    local rc=0
    printf '+ %s %s\n' "build/$preset/stress/zelvane_stress" "${args[*]}"
    # The outer limit only catches a run that even the watchdog could not end.
    env LP_NUM_THREADS=0 "$@" timeout --signal=KILL $((seconds + 900)) \
        "build/$preset/stress/zelvane_stress" "${args[@]}" 2>&1 | tee "$log"
    rc=${PIPESTATUS[0]}
    local line
    line=$(grep -E '^stress checks: [0-9]+ passed, [0-9]+ failed' "$log" | tail -n 1)
    line=${line/stress checks:/stress:}
    if [[ -z $line ]]; then
        # Ended before its summary: a sanitizer report, a crash or the limit.
        line="stress: 0 passed, 1 failed"
        counts+=("counts: stress $preset: ended early (exit code $rc), 1 finding")
    else
        counts+=("$(sed -nE 's/^stress totals: /counts: /p' "$log" | tail -n 1)")
        if [[ $rc -ne 0 ]] && grep -q ' 0 failed' <<<"$line"; then
            # Checks passed but the sanitizer reported at exit (TSan: 66).
            line="$(sed -E 's/ 0 failed/ 1 failed/' <<<"$line") (sanitizer report, exit code $rc)"
        fi
    fi
    stress_lines+=("$line")
    rm -f "$log"
    return "$rc"
}

stage_stress_asan() {
    timed_step "Build linux-asan (stress)" build_preset linux-asan --target zelvane_stress ||
        return
    timed_step "Stress linux-asan ($asan_seconds s)" run_stress linux-asan "$asan_seconds" \
        ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        LSAN_OPTIONS="suppressions=$lsan_supp:print_suppressions=0"
}

stage_stress_tsan() {
    timed_step "Build linux-tsan (stress)" build_preset linux-tsan --target zelvane_stress ||
        return
    local options=second_deadlock_stack=1:history_size=4
    [[ -f $tsan_supp ]] && options+=":suppressions=$tsan_supp"
    timed_step "Stress linux-tsan ($tsan_seconds s)" run_stress linux-tsan "$tsan_seconds" \
        TSAN_OPTIONS="$options"
}

# Runs fuzz target $1 for $fuzz_seconds seconds.
run_fuzz() {
    local target=$1
    local dir=build/linux-fuzz
    local corpus=$dir/corpus/${target#zelvane_fuzz_}
    local findings=$dir/findings
    mkdir -p "$corpus" "$findings"
    local log start
    log=$(mktemp)
    start=$(now_s)
    printf '+ %s\n' "$dir/fuzz/$target -max_total_time=$fuzz_seconds $corpus fuzz/corpus/${target#zelvane_fuzz_}"
    env LP_NUM_THREADS=0 \
        ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
        UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
        LSAN_OPTIONS="suppressions=$lsan_supp:print_suppressions=0" \
        timeout --signal=KILL $((fuzz_seconds + 600)) \
        "$dir/fuzz/$target" -max_total_time="$fuzz_seconds" -timeout=10 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/$target-" \
        "$corpus" "fuzz/corpus/${target#zelvane_fuzz_}" 2>&1 | tee "$log" |
        grep -vE '^#[0-9]+ +(NEW|REDUCE|pulse)|NEW_FUNC'
    local rc=${PIPESTATUS[0]}
    local runs
    runs=$(sed -nE 's/^stat::number_of_executed_units: *([0-9]+).*/\1/p' "$log" | tail -n 1)
    local found=0
    if [[ $rc -ne 0 ]]; then
        found=1
        fuzz_failed=$((fuzz_failed + 1))
    else
        fuzz_passed=$((fuzz_passed + 1))
    fi
    counts+=("$(printf 'counts: fuzz %s: %s min, %s runs, %d findings' "${target#zelvane_fuzz_}" \
        "$(awk -v s="$(($(now_s) - start))" 'BEGIN { printf "%.1f", s / 60 }')" "${runs:-?}" "$found")")
    rm -f "$log"
    return "$rc"
}

stage_fuzz() {
    if ! timed_step "Build linux-fuzz" build_preset linux-fuzz; then
        fuzz_failed=$((fuzz_failed + ${#fuzz_targets[@]}))
        return
    fi
    local target
    for target in "${fuzz_targets[@]}"; do
        timed_step "Fuzz ${target#zelvane_fuzz_} ($fuzz_seconds s)" run_fuzz "$target"
    done
}

if [[ $install == 1 ]]; then
    timed_step "Install packages" bash scripts/install-deps.sh
fi
if [[ -z $only || $only == stress ]]; then
    stage_stress_asan
    stage_stress_tsan
fi
if [[ -z $only || $only == fuzz ]]; then
    stage_fuzz
fi

print_step_summary "scripts/run-stress.sh"
step "Counts"
printf '%s\n' "${counts[@]}"
printf '%s\n' "${stress_lines[@]}"
if [[ -z $only || $only == fuzz ]]; then
    printf 'fuzz: %d passed, %d failed\n' "$fuzz_passed" "$fuzz_failed"
fi
[[ $failed_steps -eq 0 ]]
