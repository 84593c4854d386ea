#!/usr/bin/env bash
# Checks the demo's video against its pictures: H.264, yuv420p, the pictures'
# width (rounded up to even) and an even height with the name band below
# them, and 1.5 s for every picture of the folder.
#
#   demo/check-video.sh DIR WIDTH HEIGHT
#
# Exits 77 (skipped) when ffprobe is not installed, 1 when a check fails.
set -euo pipefail

if [[ $# -ne 3 ]]; then
    printf 'usage: %s DIR WIDTH HEIGHT\n' "$0" >&2
    exit 2
fi
dir=$1
width=$2
height=$3

if ! command -v ffprobe >/dev/null 2>&1; then
    echo "skipped: ffprobe is not installed (apt-get install ffmpeg)"
    exit 77
fi

failures=0
fail() {
    printf 'FAILED: %s\n' "$*"
    failures=$((failures + 1))
}

video="$dir/show.mp4"
if [[ ! -f $video ]]; then
    fail "no $video, although ffmpeg is installed"
    exit 1
fi
shopt -s nullglob
pictures=("$dir"/frame-*.png)
[[ ${#pictures[@]} -gt 0 ]] || fail "no pictures in $dir"

# "key=value" lines of the first video stream and of the container.
declare -A probe
while IFS='=' read -r key value; do
    probe[$key]=$value
done < <(ffprobe -v error -select_streams v:0 \
    -show_entries stream=codec_name,pix_fmt,width,height:format=duration \
    -of default=noprint_wrappers=1 -- "$video")

printf 'video: %s, %s, %s x %s, %s s for %d pictures\n' "${probe[codec_name]:-?}" \
    "${probe[pix_fmt]:-?}" "${probe[width]:-?}" "${probe[height]:-?}" \
    "${probe[duration]:-?}" "${#pictures[@]}"

[[ ${probe[codec_name]:-} == h264 ]] || fail "codec ${probe[codec_name]:-none}, not h264"
[[ ${probe[pix_fmt]:-} == yuv420p ]] || fail "pixel format ${probe[pix_fmt]:-none}, not yuv420p"
[[ ${probe[width]:-} == $((width + width % 2)) ]] ||
    fail "width ${probe[width]:-none}, not $((width + width % 2))"
video_height=${probe[height]:-0}
if ((video_height % 2 != 0 || video_height <= height || video_height > height + 64)); then
    fail "height $video_height: not even, or no band of at most 64 rows below $height"
fi
# 1500 ms a picture, give or take a 25 fps frame and a half (the encoder
# rounds each picture to whole frames and may add one at the end).
duration_ms=$(awk -v d="${probe[duration]:-0}" 'BEGIN { printf "%d", d * 1000 + 0.5 }')
expected_ms=$((${#pictures[@]} * 1500))
if ((duration_ms < expected_ms - 60 || duration_ms > expected_ms + 60)); then
    fail "lasts $duration_ms ms, not $expected_ms ms (1.5 s for each of ${#pictures[@]} pictures)"
fi

[[ $failures == 0 ]]
