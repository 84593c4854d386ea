#!/usr/bin/env bash
# Checks the Windows release package that the "package" target of the
# windows-release preset wrote to build/windows-release/package:
#   - ZelvaneSDI-<version>-win64.zip holds exactly the DLL, Manual.html,
#     LICENSE, NOTICE, CHANGELOG.md and the licence notices
#     (licenses/GLEW.txt, stb.txt, mingw-w64-runtime.txt);
#   - ZelvaneSDI-<version>-win64-debug.zip holds ZelvaneSDI.dll.debug;
#   - SHA256SUMS beside them matches both zips;
#   - Manual.html is one file: every picture embedded, every link pointing
#     at a heading inside it; LICENSE names the company, NOTICE every notice,
#     CHANGELOG.md opens with this version;
#   - the DLL carries the version resource with the project's version,
#     names and copyright, exports exactly plugMain and SetLogCallback,
#     imports none of mfplat.dll, mf.dll and mfreadwrite.dll, has no symbol table
#     and no debug sections, names its debug file in .gnu_debuglink, and
#     embeds no path of the build machine;
#   - the debug file holds the debug information.
# The archives are unpacked to build/windows-release/package-check/<name>/,
# where the smoke test then loads the packaged DLL. <version> is the project's version
# (generated plugin/Version.h of the build).
#
#   scripts/check-package.sh
# shellcheck source=scripts/lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
cd "$ZELVANE_ROOT" || exit 1
case "${1:-}" in
-h | --help)
    usage
    exit 0
    ;;
?*) die "unknown option '$1'" ;;
esac

build_dir="$ZELVANE_ROOT/build/windows-release"
objdump=x86_64-w64-mingw32-objdump
passed=0
failed=0

pass() {
    passed=$((passed + 1))
    note "ok: $*"
}

fail() {
    failed=$((failed + 1))
    printf 'error: %s\n' "$*" >&2
}

# check <description> <command...>: one counted check.
check() {
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}

# The generated header holds the version and names the DLL was built with.
header="$build_dir/generated/plugin/Version.h"
[[ -f $header ]] || die "no $header: build the windows-release preset first"
define() {
    sed -nE "s/^#define $1 \"?([^\"]*)\"?$/\1/p" "$header"
}
version=$(define ZELVANE_VERSION_TEXT)
product=$(define ZELVANE_PRODUCT_NAME)
company=$(define ZELVANE_COMPANY)
description=$(define ZELVANE_DESCRIPTION)
copyright=$(define ZELVANE_COPYRIGHT)
base="ZelvaneSDI-$version-win64"
zip="$build_dir/package/$base.zip"
debug_zip="$build_dir/package/$base-debug.zip"
out="$build_dir/package-check"
note "version $version: $base.zip and $base-debug.zip"

check "$base.zip exists" test -f "$zip"
check "$base-debug.zip exists" test -f "$debug_zip"
[[ -f $zip && -f $debug_zip ]] || {
    printf 'package: %d passed, %d failed\n' "$passed" "$failed"
    exit 1
}

# Archive listings: files only, sorted.
listing() {
    unzip -Z1 "$1" | grep -v '/$' | sort
}
# The files sit at the top of each archive, ready to unpack into a folder.
expected=$(printf '%s\n' CHANGELOG.md LICENSE Manual.html NOTICE ZelvaneSDI.dll \
    licenses/GLEW.txt licenses/mingw-w64-runtime.txt licenses/stb.txt | sort)
actual=$(listing "$zip")
note "$base.zip:"
sed 's/^/      /' <<<"$actual"
check "$base.zip holds the DLL, the manual, LICENSE, NOTICE, CHANGELOG.md and the licence notices, nothing else" \
    test "$actual" == "$expected"
actual=$(listing "$debug_zip")
check "$base-debug.zip holds ZelvaneSDI.dll.debug only" test "$actual" == ZelvaneSDI.dll.debug
sums="$build_dir/package/SHA256SUMS"
note "SHA256SUMS:"
sed 's/^/      /' "$sums" 2>/dev/null || true
check_sums() {
    [[ -f $sums ]] || return 1
    [[ $(awk '{ print $2 }' "$sums" | sort | xargs) == "$base-debug.zip $base.zip" ]] || return 1
    (cd "$build_dir/package" && sha256sum --quiet -c SHA256SUMS)
}
check "SHA256SUMS lists both zips with their checksums" check_sums

run rm -rf "$out"
run mkdir -p "$out"
run unzip -q -o "$zip" -d "$out/$base"
run unzip -q -o "$debug_zip" -d "$out/$base-debug"
dll="$out/$base/ZelvaneSDI.dll"
debug="$out/$base-debug/ZelvaneSDI.dll.debug"
[[ -f $dll && -f $debug ]] || {
    fail "unpacking the package"
    printf 'package: %d passed, %d failed\n' "$passed" "$failed"
    exit 1
}
note "ZelvaneSDI.dll: $(stat -c %s "$dll") bytes; ZelvaneSDI.dll.debug: $(stat -c %s "$debug") bytes"

# --- Licence notices, licence, changelog and manual: present and not empty ---
for file in Manual.html LICENSE NOTICE CHANGELOG.md licenses/GLEW.txt licenses/stb.txt \
    licenses/mingw-w64-runtime.txt; do
    check "$file is not empty" test -s "$out/$base/$file"
done
check "LICENSE is in the name of '$company'" grep -qF "$company" "$out/$base/LICENSE"
check "LICENSE carries the resource's copyright '$copyright'" grep -qF "$copyright" "$out/$base/LICENSE"
for file in licenses/GLEW.txt licenses/stb.txt licenses/mingw-w64-runtime.txt; do
    check "NOTICE lists $file" grep -qxF "$file" "$out/$base/NOTICE"
done
changelog_opens_with_version() {
    [[ $(grep -m1 '^## ' "$out/$base/CHANGELOG.md") == "## $version"* ]]
}
check "CHANGELOG.md opens with version $version" changelog_opens_with_version
mingw_notice_trimmed() {
    local notice="$out/$base/licenses/mingw-w64-runtime.txt"
    ! grep -q '^Files:.*mingw-w64-headers' "$notice" && grep -q '^Files: mingw-w64-crt/' "$notice" &&
        grep -q '^Files: mingw-w64-libraries/winpthreads/' "$notice"
}
check "the mingw-w64 notice is trimmed to the runtime (crt, winpthreads; no headers)" mingw_notice_trimmed

# --- The manual: one HTML file ---
manual="$out/$base/Manual.html"
# Every href and src value, one per line.
attribute_values() {
    grep -oE "$1=\"[^\"]*\"" "$manual" | sed -E "s/^$1=\"(.*)\"$/\1/"
}
manual_links_inside() {
    local outside
    outside=$(attribute_values href | grep -v '^#' || true)
    if [[ -n $outside ]]; then
        head -n 10 <<<"$outside" | sed 's/^/      link out of the file: /'
        return 1
    fi
    # Each link names an element of the file.
    local target missing=0
    while read -r target; do
        grep -qE "id=\"${target#\#}\"" "$manual" || {
            printf '      no element with id %s\n' "$target"
            missing=1
        }
    done < <(attribute_values href | sort -u)
    [[ $missing == 0 ]]
}
check "Manual.html: every link leads to a heading inside the file" manual_links_inside
manual_pictures_embedded() {
    local sources total embedded
    sources=$(attribute_values src)
    total=$(grep -c . <<<"$sources" || true)
    embedded=$(grep -c '^data:image/' <<<"$sources" || true)
    note "Manual.html: $total pictures, $embedded embedded; $(stat -c %s "$manual") bytes"
    [[ $total -gt 0 && $total -eq $embedded ]]
}
check "Manual.html: every picture embedded (data: URI)" manual_pictures_embedded

# --- Version resource ---
headers=$($objdump -p "$dll")
# objdump -p prints the resource directory: a type table whose entries are
# the resource types; 0x10 (16) is RT_VERSION.
version_resource() {
    sed -n '/The .rsrc Resource Directory section/,/Resources start at/p' <<<"$headers" |
        awk '/Type Table:/ { types = 1; next } /Name Table:/ { types = 0 }
             types && /Entry: ID: 0x0*10,/ { found = 1 } END { exit !found }'
}
check "objdump -p shows a version resource (type 16)" version_resource
# The resource's strings are UTF-16LE.
wide=$(strings -a -el "$dll")
resource_value() {
    local key=$1 value=$2
    # VS_VERSIONINFO string entries: the key, then its value.
    grep -A1 -xF "$key" <<<"$wide" | tail -n 1 | grep -qxF "$value"
}
check "resource ProductName is '$product'" resource_value ProductName "$product"
check "resource ProductVersion is '$version'" resource_value ProductVersion "$version"
check "resource FileVersion is '$version'" resource_value FileVersion "$version"
check "resource CompanyName is '$company'" resource_value CompanyName "$company"
check "resource LegalCopyright is '$copyright'" resource_value LegalCopyright "$copyright"
check "resource FileDescription is the registration's description" \
    resource_value FileDescription "$description"

# --- Exports ---
exports() {
    local names
    names=$(sed -n '/\[Ordinal\/Name Pointer\] Table/,/^$/p' <<<"$headers" |
        sed -nE 's/^[[:space:]]*\[[[:space:]]*[0-9]+\][[:space:]]+([^[:space:]]+).*/\1/p' | sort | xargs)
    note "exported: ${names:-(none)}"
    [[ $names == "SetLogCallback plugMain" ]]
}
check "exports exactly plugMain and SetLogCallback" exports

# --- Imports: Media Foundation is bound at run time, so the DLL loads on
# Windows N editions, which lack these three DLLs ---
no_media_foundation_imports() {
    local names
    names=$(sed -nE 's/^[[:space:]]*DLL Name: (.*)$/\1/p' <<<"$headers" | sort -f)
    note "imported: $(xargs <<<"$names")"
    ! grep -qixE '(mfplat|mf|mfreadwrite)\.dll' <<<"$names"
}
check "imports none of mfplat.dll, mf.dll, mfreadwrite.dll" no_media_foundation_imports

# --- Stripped, with its debug information beside it ---
sections=$($objdump -h "$dll")
no_symbols() {
    local count
    count=$($objdump -t "$dll" | grep -cE '^\[ *[0-9]+\]' || true)
    note "symbol table entries: $count"
    [[ $count -eq 0 ]]
}
check "no symbol table" no_symbols
# Reproducible builds: the linker and objcopy leave the PE header's
# TimeDateStamp at 0 (objdump prints the epoch).
pe_time_stamp_zero() {
    local stamp
    stamp=$(TZ=UTC $objdump -p "$dll" | sed -nE 's/^Time\/Date[[:space:]]+(.*)$/\1/p' | head -n 1)
    note "PE header Time/Date: $stamp"
    [[ $stamp == "Thu Jan  1 00:00:00 1970" ]]
}
check "no link time in the PE header (TimeDateStamp 0)" pe_time_stamp_zero
check "no debug sections" bash -c '! grep -qE "\.debug_" <<<"$1"' _ "$sections"
debuglink() {
    $objdump -s -j .gnu_debuglink "$dll" 2>/dev/null | grep -q 'ZelvaneSDI.dll.d'
}
check ".gnu_debuglink names ZelvaneSDI.dll.debug" debuglink
check "ZelvaneSDI.dll.debug holds the debug information" \
    bash -c "$objdump -h \"\$1\" | grep -q '\.debug_info'" _ "$debug"

# --- No path of the build machine ---
no_build_path() {
    local hits
    hits=$({ strings -a "$dll"; strings -a -el "$dll"; } |
        grep -F -e "$ZELVANE_ROOT" -e "$build_dir" || true)
    if [[ -n $hits ]]; then
        printf '      %s\n' "$hits" | head -n 10
        return 1
    fi
}
check "strings finds no build path ($ZELVANE_ROOT) in the DLL" no_build_path

# Static initialisers run at LoadLibrary, under the loader lock: listed for
# the log (from the debug file's symbol table), each must only fill records.
note "static initialisers: $(x86_64-w64-mingw32-nm "$debug" | sed -nE 's/.* t _GLOBAL__sub_I_(.*)/\1/p' | xargs)"

printf 'package: %d passed, %d failed\n' "$passed" "$failed"
[[ $failed -eq 0 ]]
