#!/usr/bin/env bash
# Regenerates the pictures of the manual (docs/images) from the demo: runs the
# show twice, checks that both runs give byte-identical pictures, and copies
# them as docs/images/<step>.png, with contact-sheet.png and thumbnail.png.
#
#   scripts/make-doc-images.sh [--no-install]
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZELVANE_ROOT" || exit 1

install_flag=()
for arg in "$@"; do
    case "$arg" in
    --no-install) install_flag=(--no-install) ;;
    -h | --help)
        usage
        exit 0
        ;;
    *) die "unknown option '$arg'" ;;
    esac
done

shots="$ZELVANE_ROOT/build/doc-images"
run bash scripts/run-demo.sh "${install_flag[@]}" --repeat "$shots"

step "Copy the pictures to docs/images"
images="$ZELVANE_ROOT/docs/images"
run mkdir -p "$images"
run find "$images" -maxdepth 1 -name '*.png' -delete
for picture in "$shots"/frame-*.png; do
    name=$(basename "$picture")
    # frame-0003-fade-mid-cam3.png -> fade-mid-cam3.png
    cp "$picture" "$images/${name#frame-[0-9][0-9][0-9][0-9]-}"
done
run cp "$shots/contact-sheet.png" "$shots/thumbnail.png" "$images/"
find "$images" -maxdepth 1 -name '*.png' -printf '    %f\n' | sort
