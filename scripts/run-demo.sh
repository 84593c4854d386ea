#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the demo: the
# plugin loaded by the headless test host, its scripted show on a stepped
# clock, every picture checked against what its name promises.
#
#   scripts/run-demo.sh [--no-install] [--repeat] [OUTPUT_DIR]    OUTPUT_DIR defaults to out/demo
#
# Writes OUTPUT_DIR/frame-NNNN-<step>.png, contact-sheet.png (all steps tiled
# with their names) and thumbnail.png; with ffmpeg on the PATH also show.mp4
# (each picture for 1.5 s). --repeat runs the show a second time and checks
# that every picture comes out byte for byte the same.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZELVANE_ROOT" || exit 1

install=1
repeat=0
out="$ZELVANE_ROOT/out/demo"
for arg in "$@"; do
    case "$arg" in
    --no-install) install=0 ;;
    --repeat) repeat=1 ;;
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

# One llvmpipe thread is plenty for the demo's pictures.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"

# Only what the demo writes is cleared, never the folder itself.
clear_pictures() {
    run find "$1" -maxdepth 1 -type f \( -name 'frame-*.png' -o -name contact-sheet.png \
        -o -name thumbnail.png -o -name show.mp4 \) -delete
}

step "Run the demo"
run mkdir -p "$out"
clear_pictures "$out"
run build/linux-release/demo/zelvane_demo --out "$out"

if [[ $repeat == 1 ]]; then
    step "Run the demo again and compare the pictures"
    again="$out/again"
    run mkdir -p "$again"
    clear_pictures "$again"
    run build/linux-release/demo/zelvane_demo --out "$again" >/dev/null
    different=0
    for picture in "$out"/*.png; do
        if ! cmp -s "$picture" "$again/$(basename "$picture")"; then
            note "differs: $(basename "$picture")"
            different=$((different + 1))
        fi
    done
    clear_pictures "$again"
    run rmdir "$again"
    [[ $different == 0 ]] || die "$different pictures differ between two runs"
    note "every picture is byte for byte the same"
fi

if command -v ffmpeg >/dev/null 2>&1; then
    step "Make a video of the show"
    run ffmpeg -loglevel error -y -framerate 2/3 -pattern_type glob -i "$out/frame-*.png" \
        -vf "fps=25,format=yuv420p" -c:v libx264 "$out/show.mp4"
else
    step "No video of the show: ffmpeg is not installed (apt-get install ffmpeg)"
fi

step "Pictures written to $out"
find "$out" -maxdepth 1 \( -name '*.png' -o -name '*.mp4' \) -printf '    %f\n' | sort
