#!/usr/bin/env bash
# Installs what is missing, builds the release preset and runs the demo: the
# plugin loaded by the headless test host, its scripted show on a stepped
# clock, every picture checked against what its name promises.
#
#   scripts/run-demo.sh [--no-install] [--video] [--repeat] [OUTPUT_DIR]
#                                                 OUTPUT_DIR defaults to out/demo
#
# Writes OUTPUT_DIR/frame-NNNN-<step>.png, contact-sheet.png (all steps tiled
# with their names) and thumbnail.png; where ffmpeg is installed the demo also
# writes show.mp4 (each picture for 1.5 s with its name, H.264), and says so
# in one line where it is not. --video installs Debian's ffmpeg first (only
# when it is missing; the default run does not, it is large) and fails
# without a video. --repeat runs the show a second time and checks that every
# picture comes out byte for byte the same.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZELVANE_ROOT" || exit 1

install=1
repeat=0
video=0
out="$ZELVANE_ROOT/out/demo"
for arg in "$@"; do
    case "$arg" in
    --no-install) install=0 ;;
    --repeat) repeat=1 ;;
    --video) video=1 ;;
    -h | --help)
        usage
        exit 0
        ;;
    -*) die "unknown option '$arg'" ;;
    *) out=$(realpath -m "$arg") ;;
    esac
done

if [[ $install == 1 ]]; then
    deps_flags=()
    [[ $video == 0 ]] || deps_flags=(--video)
    bash scripts/install-deps.sh "${deps_flags[@]}"
elif [[ $video == 1 ]] && ! command -v ffmpeg >/dev/null 2>&1; then
    die "--video needs ffmpeg, and --no-install does not install it (apt-get install ffmpeg)"
fi

step "Build the demo (preset linux-release)"
build_preset linux-release --target zelvane_demo

# One llvmpipe thread is plenty for the demo's pictures.
export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"

# Only what the demo writes is cleared, never the folder itself.
clear_pictures() {
    run find "$1" -maxdepth 1 -type f \( -name 'frame-*.png' -o -name contact-sheet.png \
        -o -name thumbnail.png -o -name show.mp4 -o -name show.mp4.partial \) -delete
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
    run build/linux-release/demo/zelvane_demo --out "$again" --no-video >/dev/null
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

if [[ $video == 1 && ! -f $out/show.mp4 ]]; then
    die "--video: the demo wrote no show.mp4"
fi

step "Pictures written to $out"
find "$out" -maxdepth 1 \( -name '*.png' -o -name '*.mp4' \) -printf '    %f\n' | sort
