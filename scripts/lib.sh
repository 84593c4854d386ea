# Helpers shared by the scripts in this folder. Source it; do not run it.
# shellcheck shell=bash
#
# Every script prints what it does: "==>" opens a step, "+" shows a command
# before it runs. Builds use at most two jobs (ZELVANE_JOBS overrides).

set -euo pipefail

export ZELVANE_ROOT
ZELVANE_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
ZELVANE_JOBS="${ZELVANE_JOBS:-2}"
export DEBIAN_FRONTEND=noninteractive
# Mesa's shader disk cache writes on a queue thread that Mesa ends in its own
# exit handler, beside LeakSanitizer's check at exit: a tracer crash
# ("Tracer caught signal 11") after passing GL tests was seen twice in full
# runs on fresh caches, most likely that race. Tests and demo run without it.
export MESA_SHADER_CACHE_DISABLE="${MESA_SHADER_CACHE_DISABLE:-true}"

step() {
    printf '\n==> %s\n' "$*"
}

note() {
    printf '    %s\n' "$*"
}

run() {
    printf '+ %s\n' "$*"
    "$@"
}

# Prints the comment block at the top of the running script.
usage() {
    awk 'NR > 1 && !/^#/ { exit } NR > 1 && !/shellcheck/ { sub(/^# ?/, ""); print }' "$0"
}

die() {
    printf 'error: %s\n' "$*" >&2
    exit 1
}

# Runs a command as root: directly when we are root, through sudo otherwise.
as_root() {
    if [[ $(id -u) -eq 0 ]]; then
        run "$@"
    elif command -v sudo >/dev/null 2>&1; then
        run sudo --preserve-env=DEBIAN_FRONTEND "$@"
    else
        die "'$*' needs root (run this script as root, or install sudo)"
    fi
}

# Seconds since the epoch, for the step timings printed in summaries.
now_s() {
    date +%s
}

# "1m 05s" from a number of seconds.
format_duration() {
    local s=$1
    printf '%dm %02ds' $((s / 60)) $((s % 60))
}

# Steps run through timed_step, for print_step_summary.
step_summary=()
failed_steps=0

# Runs "$@" as the step named $1, records its time and outcome, and returns
# its exit code.
timed_step() {
    local name=$1
    shift
    step "$name"
    local start rc=0
    start=$(now_s)
    "$@" || rc=$?
    local took=$(($(now_s) - start))
    local outcome=ok
    if [[ $rc -ne 0 ]]; then
        outcome=FAILED
        failed_steps=$((failed_steps + 1))
    fi
    step_summary+=("$(printf '  %-44s %-7s %s' "$name" "$outcome" "$(format_duration "$took")")")
    return $rc
}

# Prints one line per timed step: name, outcome, time.
print_step_summary() {
    step "Summary of $1"
    printf '%s\n' "${step_summary[@]}"
}

# Configures (once) and builds one CMake preset with the job limit.
# Extra arguments are passed to the build (for example --target X).
build_preset() {
    local preset=$1
    shift
    # Explicit returns: callers may run this where "set -e" does not apply.
    run cmake --preset "$preset" || return
    run cmake --build --preset "$preset" -j "$ZELVANE_JOBS" "$@" || return
}
