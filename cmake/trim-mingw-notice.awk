# Trims Debian's copyright file of the mingw-w64 toolchain (DEP-5 format) to
# the parts that cover the runtime linked into the DLL: the header, the
# project-wide stanza ("Files: *"), the stanzas of the C runtime
# (mingw-w64-crt/, without the profiling start-up code in profile/, which
# only -pg links) and of the threads library (mingw-w64-libraries/winpthreads/,
# without its tests),
# and the licence texts those stanzas name. Headers, tools and the other
# libraries of the toolchain are not in the DLL and are left out.
#
#   awk -f trim-mingw-notice.awk copyright copyright
#
# The file is read twice: first to learn which licences the kept stanzas
# name, then to print.
function runtime_file(pattern) {
    if (pattern == "*") return 1
    if (pattern ~ /^mingw-w64-crt\/profile\// || pattern ~ /\/tests_pthread\//) return 0
    return pattern ~ /^mingw-w64-crt\// || pattern ~ /^mingw-w64-libraries\/winpthreads\//
}
function flush(   i, n, names, keep, name) {
    if (count == 0) return
    keep = 0
    if (kind == "header") keep = 1
    else if (kind == "files") keep = files_kept
    else if (kind == "license") keep = (license_name in wanted)
    if (pass == 1 && kind == "files" && files_kept && license_line != "") {
        n = split(license_line, names, /[ \t]+(and|or)[ \t]+|,[ \t]*/)
        for (i = 1; i <= n; i++) {
            name = names[i]
            gsub(/^[ \t]+|[ \t]+$/, "", name)
            if (name != "") wanted[name] = 1
        }
    }
    if (pass == 2 && keep) {
        if (printed) print ""
        for (i = 1; i <= count; i++) print para[i]
        printed = 1
    }
    count = 0; kind = ""; files_kept = 0; in_files = 0; license_line = ""; license_name = ""
}
FNR == 1 { flush(); pass++ }
/^[ \t]*$/ { flush(); next }
{
    para[++count] = $0
    if (count == 1) {
        if ($0 ~ /^Format:/) kind = "header"
        else if ($0 ~ /^Files:/) kind = "files"
        else if ($0 ~ /^License:/) {
            kind = "license"
            license_name = $0
            sub(/^License:[ \t]*/, "", license_name)
            sub(/[ \t]+$/, "", license_name)
        }
    }
    if ($0 ~ /^Files:/) {
        in_files = 1
        line = $0
        sub(/^Files:[ \t]*/, "", line)
    } else if (in_files && $0 ~ /^[ \t]/) {
        line = $0
    } else {
        in_files = 0
        line = ""
    }
    if (line != "") {
        n = split(line, patterns, /[ \t]+/)
        for (i = 1; i <= n; i++) if (patterns[i] != "" && runtime_file(patterns[i])) files_kept = 1
    }
    if ($0 ~ /^License:/ && kind == "files") {
        license_line = $0
        sub(/^License:[ \t]*/, "", license_line)
    }
}
END { flush() }
