#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the demo: the
# plugin loaded by the headless test host, its pictures written as PNG files.
#
#   scripts/run-demo.sh [--no-install] [OUTPUT_DIR]    OUTPUT_DIR defaults to out/demo
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZELVANE_ROOT" || exit 1

install=1
out="$ZELVANE_ROOT/out/demo"
for arg in "$@"; do
    case "$arg" in
    --no-install) install=0 ;;
    -h | --help)
        usage
        exit 0
        ;;
    -*) die "unknown option '$arg'" ;;
    *) out=$(realpath -m "$arg") ;;
    esac
done

if [[ $install == 1 ]]; then
    bash scripts/install-deps.sh
fi

step "Build the demo (preset linux-release)"
build_preset linux-release --target zelvane_demo

step "Run the demo"
run mkdir -p "$out"
# One llvmpipe thread is plenty for the demo's small pictures.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
run build/linux-release/demo/zelvane_demo --out "$out"

step "Pictures written to $out"
find "$out" -maxdepth 1 -name '*.png' -printf '    %f\n' | sort
