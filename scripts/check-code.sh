#!/usr/bin/env bash
# Code hygiene checks, each failing on any finding:
#   1. format: every C++ file of the tree against .clang-format (clang-format);
#   2. Clang build: preset linux-clang, every target, warnings as errors with
#      Clang's thread-safety analysis (-Wthread-safety) on the annotated locks
#      (first a probe that the analysis rejects an unguarded access);
#   3. clang-tidy: the checks of .clang-tidy on the sources under src/, with
#      the compile commands of that build;
#   4. layers: the include rules between the folders of src/
#      (cmake/LayerRules.cmake, the table the build checks too).
#
#   scripts/check-code.sh [--no-install] [--format-only]
#
# To fix the format of the whole tree: clang-format -i $(git ls-files '*.cpp' '*.h')
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZELVANE_ROOT" || exit 1

install=1
format_only=0
for arg in "$@"; do
    case "$arg" in
    --no-install) install=0 ;;
    --format-only) format_only=1 ;;
    -h | --help)
        usage
        exit 0
        ;;
    *) die "unknown option '$arg'" ;;
    esac
done

# The C++ files of the tree: tracked and new ones, not those git ignores
# (build folders, generated sources).
cxx_files() {
    if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
        git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h' |
            while IFS= read -r file; do [[ -f $file ]] && printf '%s\n' "$file"; done
    else
        find src tests testhost demo bench -type f \( -name '*.cpp' -o -name '*.h' \) | sort
    fi
}

check_format() {
    local files
    mapfile -t files < <(cxx_files)
    note "$(clang-format --version)"
    note "${#files[@]} files"
    # --dry-run --Werror prints each misformatted place and fails.
    local rc=0
    printf '%s\0' "${files[@]}" | xargs -0 clang-format --dry-run --Werror -- || rc=$?
    if [[ $rc -ne 0 ]]; then
        printf 'error: files above differ from .clang-format; run clang-format -i on them\n' >&2
        return 1
    fi
}

# The analysis works on the annotations of src/common/ThreadSafety.h: a
# guarded member touched without its lock must fail to compile, and pass with
# the lock held.
check_thread_safety_probe() {
    local dir
    dir=$(mktemp -d)
    cat >"$dir/probe.cpp" <<'CPP'
#include "common/ThreadSafety.h"
struct Counter {
    zelvane::Mutex lock;
    int value ZELVANE_GUARDED_BY(lock) = 0;
    void Locked() {
        zelvane::MutexLock guard(lock);
        ++value;
    }
#ifdef UNLOCKED
    void Unlocked() { ++value; }
#endif
};
int main() {
    Counter c;
    c.Locked();
}
CPP
    local flags=(-std=c++20 -fsyntax-only -Wthread-safety -Werror -I "$ZELVANE_ROOT/src")
    local rc=0
    clang++ "${flags[@]}" "$dir/probe.cpp" || rc=1
    if [[ $rc -eq 0 ]] && clang++ "${flags[@]}" -DUNLOCKED "$dir/probe.cpp" 2>"$dir/err"; then
        printf 'error: -Wthread-safety let an unguarded access through\n' >&2
        rc=1
    elif [[ $rc -eq 0 ]]; then
        grep -m1 'thread-safety' "$dir/err" | sed 's/^/    expected: /'
    fi
    rm -rf "$dir"
    return $rc
}

check_tidy() {
    local files
    mapfile -t files < <(cxx_files | grep -E '^src/.*\.cpp$')
    note "$(clang-tidy --version | grep -i version)"
    note "${#files[@]} files under src/, compile commands of build/linux-clang"
    # run-clang-tidy runs the files in parallel and fails on any finding
    # (.clang-tidy makes every warning an error).
    local rc=0
    run run-clang-tidy -quiet -j "$ZELVANE_JOBS" -p build/linux-clang \
        "${files[@]/#/$ZELVANE_ROOT/}" >"$ZELVANE_ROOT/build/clang-tidy.log" 2>&1 || rc=$?
    # Only the findings, not the per-file command lines.
    grep -vE '^(clang-tidy|Running clang-tidy|[0-9]+ warnings? (and [0-9]+ errors? )?generated|Suppressed [0-9]+ warnings|Use -header-filter|Enabled checks:|$)' \
        "$ZELVANE_ROOT/build/clang-tidy.log" || true
    if [[ $rc -ne 0 ]]; then
        printf 'error: clang-tidy found problems (full log: build/clang-tidy.log)\n' >&2
        return 1
    fi
}

check_layers() {
    cmake -DSOURCE_DIR="$ZELVANE_ROOT/src" -DSTRICT=ON -P "$ZELVANE_ROOT/cmake/LayerRules.cmake"
}

ok=1
if [[ $install == 1 ]]; then
    timed_step "Install packages" bash scripts/install-deps.sh || ok=0
fi
timed_step "Format (clang-format, .clang-format)" check_format || ok=0
timed_step "Layers (include rules of src/, cmake/LayerRules.cmake)" check_layers || ok=0
if [[ $format_only == 0 ]]; then
    timed_step "Thread-safety analysis catches an unguarded access" check_thread_safety_probe || ok=0
    if timed_step "Clang build (preset linux-clang)" build_preset linux-clang; then
        timed_step "clang-tidy (src/, .clang-tidy)" check_tidy || ok=0
    else
        ok=0
    fi
fi
print_step_summary "scripts/check-code.sh"
[[ $ok == 1 ]]
