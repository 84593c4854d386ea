#!/usr/bin/env bash
# Checks that the Windows release is reproducible: builds the package a
# second time, from an empty folder (build/windows-release-again: every file
# compiled and linked again, without ccache, in a folder of another name), and
# compares the DLL, its debug file, both zips and SHA256SUMS byte for byte
# with those of build/windows-release (scripts/build-windows.sh makes them).
#
#   scripts/check-reproducible.sh [--keep]
#
# The first build's package is made again first, so that both carry the
# same commit time. Prints the SHA-256 of each file of both builds and
# "reproducible: N passed, N failed". The second folder is removed afterwards
# unless --keep is given.
#
# CI has no ccache. Where the first build went through a ccache whose
# base_dir holds the checkout, ccache made the source paths relative before
# GCC could map them, so its debug file (and the checksum of it in the DLL)
# differs from a build without ccache: build the first one with
# CCACHE_DISABLE=1 as well to compare on such a machine.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZELVANE_ROOT" || exit 1

keep=0
case "${1:-}" in
--keep) keep=1 ;;
-h | --help)
    usage
    exit 0
    ;;
?*) die "unknown option '$1'" ;;
esac

first="$ZELVANE_ROOT/build/windows-release"
second="$ZELVANE_ROOT/build/windows-release-again"
header="$first/generated/plugin/Version.h"
[[ -f $header ]] || die "no $header: run scripts/build-windows.sh first"
version=$(sed -nE 's/^#define ZELVANE_VERSION_TEXT "([^"]*)"$/\1/p' "$header")
base="ZelvaneSDI-$version-win64"
files=(src/plugin/ZelvaneSDI.dll src/plugin/ZelvaneSDI.dll.debug
    "package/$base.zip" "package/$base-debug.zip" package/SHA256SUMS)

passed=0
failed=0

first_package() {
    run cmake --build --preset windows-release -j "$ZELVANE_JOBS" --target package
}

second_build() {
    run rm -rf "$second"
    run cmake --preset windows-release -B "$second" || return
    # Every object compiled anew, even where ccache is installed.
    CCACHE_DISABLE=1 run cmake --build "$second" -j "$ZELVANE_JOBS" --target package
}

base_dir=$(ccache -k base_dir 2>/dev/null || true)
if [[ -n $base_dir && $ZELVANE_ROOT/ == "$base_dir"/* && ${CCACHE_DISABLE:-} != 1 ]]; then
    note "warning: ccache's base_dir ($base_dir) holds this checkout: a first build made"
    note "through it has other paths in its debug file (see the top of this script)"
fi
if timed_step "Package of the first build, again" first_package &&
    timed_step "Second build from an empty folder ($(basename "$second"))" second_build; then
    step "Compare the two builds"
    for file in "${files[@]}"; do
        a=$(sha256sum "$first/$file" 2>/dev/null | cut -d' ' -f1)
        b=$(sha256sum "$second/$file" 2>/dev/null | cut -d' ' -f1)
        note "$file"
        note "  $(basename "$first"):       ${a:-missing}"
        note "  $(basename "$second"): ${b:-missing}"
        if [[ -n $a && $a == "$b" ]] && cmp -s "$first/$file" "$second/$file"; then
            passed=$((passed + 1))
            note "  ok: the same bytes"
        else
            failed=$((failed + 1))
            printf 'error: %s differs between the two builds\n' "$file" >&2
        fi
    done
else
    failed=$((failed + 1))
fi
if [[ $keep == 0 ]]; then
    run rm -rf "$second"
fi
print_step_summary "scripts/check-reproducible.sh"
printf 'reproducible: %d passed, %d failed\n' "$passed" "$failed"
[[ $failed -eq 0 ]]
