#!/usr/bin/env bash
# Runs the commands that README.md, docs/manual.md and docs/maintainers.md
# tell a user to run and that no other CI step runs as written: the release
# preset with every target, each benchmark for a few seconds (their tables go
# to the log), the demo with and without its video, the manual's pictures
# regenerated and compared with docs/images, the quick test loop, the longer
# stress and fuzz commands with short times, and the replay of a fuzz input.
# Commands whose documented form runs for minutes or hours (benchmarks,
# stress, fuzzing) run here with a few seconds instead; every option they are
# shown with is kept.
#
#   scripts/run-readme-commands.sh [--no-install] [--only build|bench|demo|dev]
#
#   build   cmake --preset linux-release and the build of every target
#   bench   the render, capture and teardown benchmarks (needs build)
#   demo    scripts/run-demo.sh, --video, scripts/make-doc-images.sh
#   dev     the quick test loop (linux-asan), the stress and fuzz commands of
#           the README and the replay of a fuzz input (needs the linux-asan,
#           linux-tsan and linux-fuzz builds of scripts/run-tests.sh and
#           scripts/run-stress.sh)
#
# The commands run by scripts/run-tests.sh, scripts/run-stress.sh and
# scripts/build-windows.sh (the release steps' package commands among them)
# are their own CI steps and are not repeated here. Ends with one line per
# command (name, outcome, time) and "readme: N passed, N failed".
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZELVANE_ROOT" || exit 1

install=1
only=""
while [[ $# -gt 0 ]]; do
    case "$1" in
    --no-install) install=0 ;;
    --only)
        [[ $# -ge 2 ]] || die "--only needs build, bench, demo or dev"
        only=$2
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
case "$only" in
"" | build | bench | demo | dev) ;;
*) die "--only needs build, bench, demo or dev, not '$only'" ;;
esac
wants() {
    [[ -z $only || $only == "$1" ]]
}

passed=0
failed=0
# command <name> <command...>: one documented command, timed and counted.
command_step() {
    local name=$1
    shift
    if timed_step "$name" "$@"; then
        passed=$((passed + 1))
    else
        failed=$((failed + 1))
    fi
}
# shell_step <name> <command line>: a documented command line as written
# (with "&&" or an environment assignment), run by bash.
shell_step() {
    command_step "$1" bash -c "set -o pipefail; printf '+ %s\n' \"\$1\"; eval \"\$1\"" _ "$2"
}

if [[ $install == 1 ]]; then
    timed_step "Install packages" bash scripts/install-deps.sh || die "installing packages failed"
fi

# One llvmpipe thread per GL context, as the tests and the demo use: the
# benchmarks' figures then do not depend on the number of cores.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"

if wants build; then
    # README "Performance" and the manual's "Latency and performance".
    shell_step "Release preset, every target" \
        "cmake --preset linux-release && cmake --build --preset linux-release -j2"
    shell_step "Release build of the render benchmark" \
        "cmake --preset linux-release && cmake --build --preset linux-release -j2 --target zelvane_render_bench"
    shell_step "Release build of the capture benchmark" \
        "cmake --preset linux-release && cmake --build --preset linux-release --target zelvane_mf_bench"
    shell_step "Release build of the teardown benchmark" \
        "cmake --preset linux-release && cmake --build --preset linux-release -j2 --target zelvane_teardown_bench"
fi

if wants bench; then
    # Documented with 6 and 20 seconds per scenario; 1 here.
    shell_step "Render benchmark (1 s per scenario)" \
        "build/linux-release/bench/render/zelvane_render_bench 1"
    # Documented without arguments (400 frames per side); 100 here.
    shell_step "Capture benchmark (100 frames per side)" \
        "build/linux-release/bench/mf/zelvane_mf_bench 100"
    # Documented without arguments (15 repetitions); 3 here.
    shell_step "Teardown benchmark (3 repetitions)" \
        "build/linux-release/bench/capture/zelvane_teardown_bench 3"
fi

if wants demo; then
    # README, first lines; the manual's introduction.
    shell_step "Demo (scripts/run-demo.sh)" "bash scripts/run-demo.sh"
    shell_step "Demo with its video (scripts/run-demo.sh --video)" "bash scripts/run-demo.sh --video"
    shell_step "Video written (out/demo/show.mp4)" "test -s out/demo/show.mp4"
    # The maintainer's guide, release step 3: the manual's pictures come from
    # the demo and must match the ones committed.
    shell_step "Manual's pictures (scripts/make-doc-images.sh)" "bash scripts/make-doc-images.sh --no-install"
    shell_step "docs/images matches the demo" \
        "changes=\$(git status --porcelain -- docs/images); [[ -z \$changes ]] || { printf '%s\n' \"\$changes\"; false; }"
fi

if wants dev; then
    # README "The tests": the quick loop on one area, in the build folder
    # scripts/run-tests.sh made.
    shell_step "Quick test loop (linux-asan, one pattern)" \
        "cmake --preset linux-asan && cmake --build --preset linux-asan -j2 && ctest --preset linux-asan -R 'Version|Registration'"
    # README "Stress and fuzzing", the longer runs: 3600 s documented, 10 s here.
    shell_step "Stress and fuzz with every option (10 s each)" \
        "scripts/run-stress.sh --no-install --asan-seconds 10 --tsan-seconds 10 --instances 4 --fuzz-seconds 10"
    shell_step "Stress program with a seed (10 s)" \
        "LP_NUM_THREADS=0 build/linux-asan/stress/zelvane_stress --seconds 10 --instances 4 --seed 42"
    # libFuzzer's -jobs writes fuzz-<n>.log into the current folder: a
    # scratch folder here, its logs printed.
    scratch=$(mktemp -d)
    mkdir -p build/linux-fuzz/corpus/plugmain
    shell_step "Fuzz target with jobs (10 s)" \
        "(cd '$scratch' && '$ZELVANE_ROOT/build/linux-fuzz/fuzz/zelvane_fuzz_plugmain' -max_total_time=10 -jobs=2 -workers=2 '$ZELVANE_ROOT/build/linux-fuzz/corpus/plugmain' '$ZELVANE_ROOT/fuzz/corpus/plugmain'); rc=\$?; tail -n 3 '$scratch'/fuzz-*.log; exit \$rc"
    rm -rf "$scratch"
    # Replay of one input, as a finding is replayed: a seed of the corpus.
    seed=$(find fuzz/corpus/plugmain -type f | sort | head -n 1)
    shell_step "Fuzz input replayed" "build/linux-fuzz/fuzz/zelvane_fuzz_plugmain '$seed'"
fi

print_step_summary "scripts/run-readme-commands.sh"
printf 'readme: %d passed, %d failed\n' "$passed" "$failed"
[[ $failed -eq 0 ]]
