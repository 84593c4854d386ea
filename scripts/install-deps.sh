#!/usr/bin/env bash
# Installs the Debian 12 packages the project needs, and only those missing.
#
#   scripts/install-deps.sh             Linux build, tests, demo and benchmarks
#   scripts/install-deps.sh --windows   also the mingw-w64 cross build and Wine
#   scripts/install-deps.sh --video     also ffmpeg, for the demo's video (large,
#                                       so not installed by default)
#
# Safe to run again: installed packages are detected with dpkg-query and the
# package lists are refreshed only when something has to be installed.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# stress-ng loads the CPUs beside the second ThreadSanitizer run of
# scripts/run-tests.sh.
linux_packages=(
    build-essential cmake ninja-build pkg-config
    libglew-dev libstb-dev
    libegl-dev libegl1-mesa-dev libgl-dev libgl1-mesa-dri
    libgtest-dev googletest libgmock-dev libbenchmark-dev
    clang clang-format clang-tidy gdb
    locales
    stress-ng
)
# dpkg-dev provides "apt-get source"; wine's recommended packages bring the
# X11 and Mesa libraries its OpenGL driver loads; pandoc writes the packaged
# manual (HTML), zip writes the release archives, unzip checks them.
windows_packages=(
    g++-mingw-w64-x86-64-posix dpkg-dev
    wine wine64 xvfb xauth
    pandoc zip unzip
)
# The demo writes its video through ffmpeg (H.264 by libx264) when installed.
video_packages=(ffmpeg)

want_windows=0
want_video=0
for arg in "$@"; do
    case "$arg" in
    --windows) want_windows=1 ;;
    --video) want_video=1 ;;
    -h | --help)
        usage
        exit 0
        ;;
    *) die "unknown option '$arg'" ;;
    esac
done

# Prints the packages of "$@" that are not fully installed.
missing_packages() {
    local pkg status
    for pkg in "$@"; do
        status=$(dpkg-query -W -f='${db:Status-Abbrev}' "$pkg" 2>/dev/null || true)
        if [[ $status != ii* ]]; then
            printf '%s\n' "$pkg"
        fi
    done
}

# Installs the missing packages of "$@"; extra apt options come first,
# separated by "--".
install_group() {
    local options=()
    while [[ $1 != -- ]]; do
        options+=("$1")
        shift
    done
    shift
    local missing
    mapfile -t missing < <(missing_packages "$@")
    if [[ ${#missing[@]} -eq 0 ]]; then
        note "already installed: $*"
        return
    fi
    note "missing: ${missing[*]}"
    if [[ ${ZELVANE_APT_UPDATED:-0} != 1 ]]; then
        as_root apt-get update
        export ZELVANE_APT_UPDATED=1
    fi
    as_root apt-get install -y "${options[@]}" "${missing[@]}"
}

step "Packages for the Linux build, tests and demo"
install_group --no-install-recommends -- "${linux_packages[@]}"

# A locale with a decimal comma, so the test that labels ignore the process
# locale runs instead of skipping.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    step "Locale de_DE.UTF-8 for the locale test"
    grep -q '^de_DE\.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null ||
        echo 'de_DE.UTF-8 UTF-8' | as_root tee -a /etc/locale.gen >/dev/null
    as_root locale-gen
fi

if [[ $want_windows == 1 ]]; then
    step "Packages for the Windows cross build and the Wine smoke test"
    install_group -- "${windows_packages[@]}"
fi

if [[ $want_video == 1 ]]; then
    step "ffmpeg for the demo's video"
    install_group --no-install-recommends -- "${video_packages[@]}"
fi
