#!/usr/bin/env bash
# Fetches the GLEW 2.2 source that the Windows build compiles as a static
# library, from Debian's "glew" source package, and unpacks it.
#
#   scripts/fetch-glew-source.sh [DEST]     DEST defaults to build/glew-src
#
# Debian's mirrors are the only source: when no deb-src entry is configured,
# a deb-src twin of the configured Debian sources is added
# (/etc/apt/sources.list.d/zelvane-debian-src.sources) and the lists are
# refreshed. Only the upstream (orig) tarball is used; Debian's patches
# concern the Linux packaging. Does nothing when DEST already holds the tree.
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

dest="$ZELVANE_ROOT/build/glew-src"
case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
-*) die "unknown option '$1'" ;;
?*) dest=$(realpath -m -- "$1") ;;
esac
# The folder is emptied before unpacking: never the root or the checkout.
[[ $dest != / && $dest != "$ZELVANE_ROOT" ]] || die "refusing to unpack GLEW into $dest"
download_dir="$ZELVANE_ROOT/build/glew-download"
twin=/etc/apt/sources.list.d/zelvane-debian-src.sources

step "GLEW 2.2 source for the Windows build"
if [[ -f $dest/src/glew.c && -f $dest/include/GL/glew.h ]]; then
    note "already unpacked in $dest"
    exit 0
fi

# Writes deb-src twins of the Debian entries: every "Types: deb" stanza of the
# deb822 files and every "deb" line of the one-line files whose address names
# Debian, pointing at the same mirrors. Other vendors' entries are left out.
write_source_twin() {
    local out
    out=$(mktemp)
    local file
    for file in /etc/apt/sources.list.d/*.sources; do
        [[ -f $file && $file != "$twin" ]] || continue
        # Stanzas are separated by blank lines; keep the enabled Debian ones
        # whose Types has "deb", with their type renamed.
        awk '
            function flush(i) {
                if (n && keep && debian && !disabled) {
                    for (i = 1; i <= n; i++) print buf[i]
                    print ""
                }
                n = 0; keep = 0; debian = 0; disabled = 0
            }
            /^[ \t]*$/ { flush(); next }
            /^Types:/ {
                if ($0 ~ /[ \t]deb([ \t]|$)/) keep = 1
                buf[++n] = "Types: deb-src"
                next
            }
            /^URIs:/ && /debian/ { debian = 1 }
            /^Enabled:[ \t]*no/ { disabled = 1 }
            { buf[++n] = $0 }
            END { flush() }' "$file" >>"$out"
    done
    local list
    for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [[ -f $list ]] || continue
        # One-line entries become a deb822 stanza each.
        awk '
            $1 == "deb" && /debian/ {
                i = 2; opts = ""
                if ($2 ~ /^\[/) {
                    while (i <= NF && $i !~ /\]$/) { opts = opts " " $i; i++ }
                    opts = opts " " $i; i++
                }
                uri = $i; suite = $(i + 1); comps = ""
                for (j = i + 2; j <= NF; j++) comps = comps (comps == "" ? "" : " ") $j
                print "Types: deb-src"
                print "URIs: " uri
                print "Suites: " suite
                print "Components: " comps
                if (opts ~ /signed-by=/) {
                    match(opts, /signed-by=[^] ]+/)
                    print "Signed-By: " substr(opts, RSTART + 10, RLENGTH - 10)
                }
                print ""
            }' "$list" >>"$out"
    done
    if [[ ! -s $out ]]; then
        rm -f "$out"
        die "no Debian package source is configured in /etc/apt"
    fi
    note "adding $twin:"
    sed 's/^/      /' "$out"
    as_root install -m 0644 "$out" "$twin"
    rm -f "$out"
}

if ! apt-cache showsrc glew >/dev/null 2>&1 || [[ -z $(apt-cache showsrc glew 2>/dev/null) ]]; then
    if ! grep -rqsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        write_source_twin
    fi
    as_root apt-get update
fi

run rm -rf "$download_dir"
run mkdir -p "$download_dir"
(
    cd "$download_dir" || exit 1
    # As root, apt downloads as its "_apt" user when that user may write here.
    if [[ $(id -u) -eq 0 ]] && id _apt >/dev/null 2>&1; then
        chown _apt .
    fi
    run apt-get source --download-only glew
)

shopt -s nullglob
orig=("$download_dir"/glew_*.orig.tar.*)
shopt -u nullglob
[[ ${#orig[@]} -eq 1 ]] || die "expected one glew_*.orig.tar.* in $download_dir, found ${#orig[@]}"
case "$(basename "${orig[0]}")" in
glew_2.2.*) ;;
*) die "the Debian glew source is $(basename "${orig[0]}"), the build needs GLEW 2.2" ;;
esac

run rm -rf -- "$dest"
run mkdir -p "$dest"
run tar -xf "${orig[0]}" -C "$dest" --strip-components=1 --no-same-owner
[[ -f $dest/src/glew.c && -f $dest/include/GL/glew.h ]] ||
    die "$(basename "${orig[0]}") holds no generated src/glew.c and include/GL/glew.h"
note "GLEW source ready in $dest"
