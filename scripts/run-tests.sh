#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   1. preset linux-asan (AddressSanitizer + UndefinedBehaviorSanitizer): all tests;
#   2. preset linux-tsan (ThreadSanitizer): the tests labelled "concurrency",
#      then the same tests a second time beside a CPU load (stress-ng with two
#      CPU workers, for the length of that run): they hold on a loaded machine.
#      The label covers every test that starts threads, among them all the
#      plugin's tests with simulated cameras.
# Prints a summary with the time of each step and exits non-zero when a build
# or a test failed. A failed step does not stop the later ones.
#
#   scripts/run-tests.sh [--no-install] [--asan-only | --tsan-only] [--no-load]
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZELVANE_ROOT" || exit 1

install=1
loaded=1
stages=(asan tsan)
for arg in "$@"; do
    case "$arg" in
    --no-install) install=0 ;;
    --no-load) loaded=0 ;;
    --asan-only) stages=(asan) ;;
    --tsan-only) stages=(tsan) ;;
    -h | --help)
        usage
        exit 0
        ;;
    *) die "unknown option '$arg'" ;;
    esac
done

total_passed=0
total_failed=0
# "<run>: <test>" for every failed test, repeated in the summary so that the
# names stay visible at the end of a long log.
failed_tests=()

# Runs ctest with "$@", shows its output and adds its counts to the totals;
# $run_name names the run in the list of failed tests.
# ctest's closing line ("100% tests passed, 0 tests failed out of N") stays
# visible in the log.
run_ctest() {
    local log
    log=$(mktemp)
    local rc=0
    printf '+ ctest %s\n' "$*"
    ctest "$@" 2>&1 | tee "$log" || rc=$?
    local line
    local name
    while IFS= read -r name; do
        failed_tests+=("${run_name}: ${name}")
    done < <(sed -n '/^The following tests FAILED:/,/^Errors while running/p' "$log" |
        sed -nE 's/^[[:space:]]+[0-9]+ - (.*)$/\1/p')
    line=$(grep -E '^[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1 || true)
    if [[ -n $line ]]; then
        local failed total
        failed=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/' <<<"$line")
        total=$(sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\2/' <<<"$line")
        total_passed=$((total_passed + total - failed))
        total_failed=$((total_failed + failed))
    elif grep -q 'No tests were found' "$log"; then
        note "ctest found no tests for: $*"
    else
        # ctest stopped before its summary (for example a crash of ctest itself).
        total_failed=$((total_failed + 1))
        rc=1
    fi
    rm -f "$log"
    return $rc
}

# A stage's tests run only when its build succeeded.
stage_asan() {
    if timed_step "Build linux-asan" build_preset linux-asan; then
        run_name="linux-asan" timed_step "Test linux-asan (all tests)" \
            run_ctest --preset linux-asan -j "$ZELVANE_JOBS" || true
    fi
}

stage_tsan() {
    if timed_step "Build linux-tsan" build_preset linux-tsan; then
        run_name="linux-tsan" timed_step "Test linux-tsan (label concurrency)" \
            run_ctest --preset linux-tsan -j "$ZELVANE_JOBS" -L concurrency || true
        if [[ $loaded == 1 ]]; then
            run_name="linux-tsan under load" timed_step "Test linux-tsan under load (concurrency)" \
                beside_cpu_load run_ctest --preset linux-tsan -j "$ZELVANE_JOBS" -L concurrency ||
                true
        fi
    fi
}

# Runs "$@" while stress-ng keeps two CPU workers busy, and stops the load
# (the workers with it) when the command ends. Fails without running the
# command when stress-ng is missing or does not start.
stress_pid=
stop_cpu_load() {
    if [[ -n $stress_pid ]]; then
        kill -TERM "$stress_pid" 2>/dev/null || true
        wait "$stress_pid" 2>/dev/null || true
        stress_pid=
    fi
}
beside_cpu_load() {
    if ! command -v stress-ng >/dev/null 2>&1; then
        note "stress-ng is not installed (scripts/install-deps.sh installs it)"
        return 1
    fi
    # The time-out only bounds a load that outlives this script by accident.
    stress-ng --cpu 2 --timeout 2h --quiet &
    stress_pid=$!
    trap stop_cpu_load EXIT
    sleep 1
    if ! kill -0 "$stress_pid" 2>/dev/null; then
        stress_pid=
        note "stress-ng did not start"
        return 1
    fi
    note "load beside the tests: stress-ng --cpu 2 (pid $stress_pid); $(uptime | sed 's/.*load/load/')"
    local rc=0
    "$@" || rc=$?
    note "at the end of the run: $(uptime | sed 's/.*load/load/')"
    stop_cpu_load
    trap - EXIT
    return $rc
}

if [[ $install == 1 ]]; then
    timed_step "Install packages" bash scripts/install-deps.sh || true
fi
for stage in "${stages[@]}"; do
    "stage_$stage"
done

print_step_summary "scripts/run-tests.sh"
for name in "${failed_tests[@]}"; do
    printf 'failed test: %s\n' "$name"
done
# The closing line counts the tests of both runs together.
printf 'tests: %d passed, %d failed\n' "$total_passed" "$total_failed"
if [[ $failed_steps -ne 0 || $total_failed -ne 0 ]]; then
    exit 1
fi
