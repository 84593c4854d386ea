#!/usr/bin/env bash
# Cross-builds the 64-bit Windows DLL with Debian's mingw-w64, checks what it
# exports and imports, builds the release package (CPack: ZelvaneSDI-<version>-
# win64.zip and its -debug.zip in build/windows-release/package) and checks
# its contents (scripts/check-package.sh), and runs the Windows smoke host
# under Wine (Xvfb for its OpenGL window) on the packaged DLL: WGL 4.1 core
# context, LoadLibrary of the DLL, records, thumbnail and an instance drawing
# frames through plugMain; then once more with mfplat, mf and mfreadwrite
# disabled (a Windows N edition without the Media Feature Pack), where the
# DLL must still load, list no device and show the slate that says what to
# install.
#
#   scripts/build-windows.sh [--no-install] [--no-smoke]
#
# The Wine prefix is created anew in build/windows-release/wineprefix on
# every run and its wineserver is stopped on exit. The smoke host's pictures
# (thumbnail and output frame) are written to build/windows-release/smoke,
# those of the run without Media Foundation to its no-media-foundation folder.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZELVANE_ROOT" || exit 1

install=1
smoke=1
for arg in "$@"; do
    case "$arg" in
    --no-install) install=0 ;;
    --no-smoke) smoke=0 ;;
    -h | --help)
        usage
        exit 0
        ;;
    *) die "unknown option '$arg'" ;;
    esac
done

build_dir="$ZELVANE_ROOT/build/windows-release"
dll="$build_dir/src/plugin/ZelvaneSDI.dll"
smoke_exe="$build_dir/testhost/win/smoke/zelvane_smoke.exe"

check_exports() {
    # The name table of the export directory lists "[ordinal] name" lines.
    local exports
    mapfile -t exports < <(x86_64-w64-mingw32-objdump -p "$dll" |
        sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' |
        sed -nE 's/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+([^[:space:]]+).*/\1/p' | sort)
    note "exported: ${exports[*]:-(none)}"
    if [[ "${exports[*]:-}" != "SetLogCallback plugMain" ]]; then
        printf 'error: ZelvaneSDI.dll must export exactly plugMain and SetLogCallback\n' >&2
        return 1
    fi
}

check_imports() {
    local imports name
    mapfile -t imports < <(x86_64-w64-mingw32-objdump -p "$dll" |
        sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' | sort -f)
    note "imported: ${imports[*]}"
    # The compiler runtimes are linked statically: a DLL of mingw's own
    # (libwinpthread-1, libstdc++-6, libgcc_s_seh-1) would not exist on a
    # Windows machine beside the plugin.
    for name in "${imports[@]}"; do
        if [[ ${name,,} == lib*.dll ]]; then
            printf 'error: ZelvaneSDI.dll needs %s, which Windows does not provide\n' "$name" >&2
            return 1
        fi
        # Media Foundation is bound at run time (src/capture/mf/MFLibrary.h):
        # Windows N editions lack these DLLs, and an import of one of them
        # keeps the plugin from loading there at all.
        case ${name,,} in
        mfplat.dll | mf.dll | mfreadwrite.dll)
            printf 'error: ZelvaneSDI.dll imports %s, which Windows N editions lack\n' "$name" >&2
            return 1
            ;;
        esac
    done
}

stop_wineserver() {
    WINEPREFIX="$build_dir/wineprefix" wineserver -k 2>/dev/null || true
}

# Wine sees the Unix file system as drive Z:.
windows_path() {
    printf 'Z:%s' "${1//\//\\}"
}

run_smoke() {
    # The DLL as shipped, unpacked from the package by check-package.sh.
    local packaged
    packaged=$(compgen -G "$build_dir/package-check/ZelvaneSDI-*-win64/ZelvaneSDI.dll" | head -n 1)
    [[ -n $packaged ]] || {
        printf 'error: no unpacked package in %s\n' "$build_dir/package-check" >&2
        return 1
    }
    note "loading $packaged"
    [[ -f $smoke_exe ]] || {
        printf 'error: the build produced no %s\n' "$smoke_exe" >&2
        return 1
    }
    export WINEPREFIX="$build_dir/wineprefix"
    export WINEARCH=win64
    export WINEDEBUG=-all
    # No Mono or Gecko installer dialogs in a fresh prefix: nothing here uses them.
    export WINEDLLOVERRIDES="mscoree,mshtml="
    run rm -rf "$WINEPREFIX"
    trap stop_wineserver EXIT
    local pictures="$build_dir/smoke"
    run mkdir -p "$pictures"
    # The 64-bit-only prefix makes wine warn about the missing 32-bit half;
    # those lines and the prefix set-up messages are noise, the rest is shown.
    # The time limit guards against a dialog waiting for a click that never
    # comes.
    local noise='^(it looks like wine32 is missing|multiarch needs to be enabled|execute "dpkg --add-architecture|apt-get install wine32|wine: (failed to open .*syswow64|configuration in .* has been updated)|X connection to :[0-9]+ broken)'
    run timeout --kill-after=10 600 xvfb-run -a -s "-screen 0 1280x720x24" \
        wine "$smoke_exe" "$(windows_path "$packaged")" "$(windows_path "$pictures")" </dev/null 2>&1 |
        grep --line-buffered -vE "$noise"
    # A Windows N edition without the Media Feature Pack: Wine's mfplat, mf
    # and mfreadwrite disabled, in the same prefix.
    note "again with mfplat, mf and mfreadwrite disabled"
    run mkdir -p "$pictures/no-media-foundation"
    WINEDLLOVERRIDES="$WINEDLLOVERRIDES;mfplat,mf,mfreadwrite=d" \
        run timeout --kill-after=10 600 xvfb-run -a -s "-screen 0 1280x720x24" \
        wine "$smoke_exe" "$(windows_path "$packaged")" \
        "$(windows_path "$pictures/no-media-foundation")" --no-media-foundation </dev/null 2>&1 |
        grep --line-buffered -vE "$noise"
}

build() {
    build_preset windows-release || return
    [[ -f $dll ]] || {
        printf 'error: the build produced no %s\n' "$dll" >&2
        return 1
    }
}

package() {
    build_preset windows-release --target package
}

# Each step needs the one before it.
ok=1
if [[ $install == 1 ]]; then
    timed_step "Install packages (with --windows)" bash scripts/install-deps.sh --windows || ok=0
fi
[[ $ok == 1 ]] && { timed_step "GLEW source" bash scripts/fetch-glew-source.sh || ok=0; }
[[ $ok == 1 ]] && { timed_step "Cross build (preset windows-release)" build || ok=0; }
[[ $ok == 1 ]] && { timed_step "Exports of ZelvaneSDI.dll (objdump -p)" check_exports || ok=0; }
[[ $ok == 1 ]] && { timed_step "Imports of ZelvaneSDI.dll" check_imports || ok=0; }
[[ $ok == 1 ]] && { timed_step "Package (target package, CPack ZIP)" package || ok=0; }
[[ $ok == 1 ]] && { timed_step "Package contents (scripts/check-package.sh)" bash scripts/check-package.sh || ok=0; }
if [[ $ok == 1 && $smoke == 1 ]]; then
    timed_step "Smoke test under Wine (Xvfb, fresh prefix)" run_smoke || ok=0
fi
print_step_summary "scripts/build-windows.sh"
[[ $ok == 1 ]]
