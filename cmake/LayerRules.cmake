# The include rules between the folders of src/: one table, and its check.
#
# Included (include(LayerRules)), it defines the table: ZELVANE_LAYER_RULES
# names the rules; for a rule R, ZELVANE_LAYER_R_FOLDER is its folder below
# src/ ("." for all of src/), ZELVANE_LAYER_R_TOP_ONLY whether only the
# folder's own files count (not its subfolders), ZELVANE_LAYER_R_FORBIDS the
# include prefixes none of those files may use, ZELVANE_LAYER_R_EXCEPT the
# allowed exceptions ("<file below the folder> -> <include>") and
# ZELVANE_LAYER_R_WHY the reason. zelvane_check_layers() checks a tree.
#
# Run as a script, it checks a tree and fails on any offence:
#   cmake -DSOURCE_DIR=<src> [-DRULES=<rule;...>] [-DSTRICT=ON] [-DSTAMP=<file>]
#         -P LayerRules.cmake
# STRICT makes a rule whose folder is missing an offence (the build and
# scripts/check-code.sh); without it such a rule is skipped (the tests check
# copies of single folders). STAMP is written when the tree passes.
#
# A prefix matches an include path at its start or after a "/", ignoring case
# ("capture/mf/" matches "capture/mf/MFSource.h" and "../capture/mf/X.h";
# "mfapi.h" matches <mfapi.h> and <Mfapi.h>).
include_guard(GLOBAL)

set(ZELVANE_LAYER_RULES "")
set(zelvane_media_foundation_headers mfapi.h mfidl.h mfreadwrite.h mfobjects.h mferror.h)

macro(zelvane_layer_rule name)
    cmake_parse_arguments(zelvane_rule "TOP_ONLY" "FOLDER;WHY" "FORBIDS;EXCEPT" ${ARGN})
    list(APPEND ZELVANE_LAYER_RULES ${name})
    set(ZELVANE_LAYER_${name}_FOLDER "${zelvane_rule_FOLDER}")
    set(ZELVANE_LAYER_${name}_TOP_ONLY ${zelvane_rule_TOP_ONLY})
    set(ZELVANE_LAYER_${name}_FORBIDS "${zelvane_rule_FORBIDS}")
    set(ZELVANE_LAYER_${name}_EXCEPT "${zelvane_rule_EXCEPT}")
    set(ZELVANE_LAYER_${name}_WHY "${zelvane_rule_WHY}")
endmacro()

# ------------------------------------------------------------------ the table
zelvane_layer_rule(common FOLDER common
    FORBIDS capture/ ffgl/ mfsim/ plugin/ render/
    WHY "src/common is below every other layer")
zelvane_layer_rule(ffgl FOLDER ffgl
    FORBIDS capture/ render/ plugin/ mfsim/
    WHY "the FFGL layer knows no capture, rendering or plugin")
zelvane_layer_rule(capture FOLDER capture TOP_ONLY
    FORBIDS capture/mf/ mfsim/ ${zelvane_media_foundation_headers} plugin/ render/ ffgl/
    WHY "the hub and the capture model are backend-neutral: backends are injected by the library")
zelvane_layer_rule(capture-mf FOLDER capture/mf
    FORBIDS plugin/ render/ ffgl/
    WHY "a backend knows the capture model, not its users")
zelvane_layer_rule(render FOLDER render
    FORBIDS plugin/ capture/mf/ mfsim/ ${zelvane_media_foundation_headers}
    WHY "the renderer is below the plugin shell and sees capture only through the model")
zelvane_layer_rule(plugin FOLDER plugin
    FORBIDS capture/mf/ mfsim/ ${zelvane_media_foundation_headers}
    # The library's composition root names the backends it builds the hub with.
    EXCEPT "library/BackendFactories.cpp -> capture/mf/MFBackend.h"
    WHY "the plugin shell never names Media Foundation or its stand-in")
zelvane_layer_rule(mfsim FOLDER mfsim
    FORBIDS capture/ ffgl/ plugin/ render/
    # The Windows cross build's check compiles the backend's platform header
    # against the system headers and the stand-in's published values.
    EXCEPT "wincheck/CaptureCallsCheck.cpp -> capture/mf/MFPlatform.h"
           "wincheck/PublishedValuesCheck.cpp -> capture/mf/MFPlatform.h"
           "wincheck/WinCheckMain.cpp -> capture/mf/MFPlatform.h"
    WHY "the stand-in plays the operating system: it knows none of our layers")
zelvane_layer_rule(shipped FOLDER .
    FORBIDS demo/ tests/ support/ bench/ stress/ fuzz/ testhost/
    WHY "shipped code includes nothing of the demo, tests, benchmarks or stress runs")

# ------------------------------------------------------------------ the check
# Appends one line per offence of `rules` (default: all) in the tree at
# `source_dir` to the list named by `out`. A missing folder is an offence
# when `strict` is true, else its rule is skipped.
function(zelvane_check_layers source_dir rules strict out)
    if(NOT rules)
        set(rules ${ZELVANE_LAYER_RULES})
    endif()
    set(offences "")
    foreach(rule IN LISTS rules)
        if(NOT DEFINED ZELVANE_LAYER_${rule}_FOLDER)
            list(APPEND offences "unknown rule '${rule}'")
            continue()
        endif()
        set(folder "${source_dir}/${ZELVANE_LAYER_${rule}_FOLDER}")
        cmake_path(NORMAL_PATH folder)
        string(REGEX REPLACE "/$" "" folder "${folder}")
        if(NOT IS_DIRECTORY "${folder}")
            if(strict)
                list(APPEND offences "rule ${rule}: folder ${folder} is missing")
            endif()
            continue()
        endif()
        if(ZELVANE_LAYER_${rule}_TOP_ONLY)
            file(GLOB files "${folder}/*.h" "${folder}/*.cpp")
        else()
            file(GLOB_RECURSE files "${folder}/*.h" "${folder}/*.cpp")
        endif()
        list(SORT files)
        foreach(file IN LISTS files)
            file(RELATIVE_PATH relative "${folder}" "${file}")
            file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
            foreach(line IN LISTS lines)
                string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[<\"]([^>\"]*).*$" "\\1" path
                                     "${line}")
                string(TOLOWER "${path}" lowered)
                foreach(prefix IN LISTS ZELVANE_LAYER_${rule}_FORBIDS)
                    string(TOLOWER "${prefix}" pattern)
                    string(REPLACE "." "\\." pattern "${pattern}")
                    if(NOT lowered MATCHES "(^|/)${pattern}")
                        continue()
                    endif()
                    set(allowed FALSE)
                    foreach(exception IN LISTS ZELVANE_LAYER_${rule}_EXCEPT)
                        if(exception STREQUAL "${relative} -> ${path}")
                            set(allowed TRUE)
                        endif()
                    endforeach()
                    if(NOT allowed)
                        list(APPEND offences
                             "rule ${rule}: ${file}: ${line}  (${ZELVANE_LAYER_${rule}_WHY})")
                    endif()
                    break()
                endforeach()
            endforeach()
        endforeach()
    endforeach()
    set(${out} "${offences}" PARENT_SCOPE)
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    if(NOT SOURCE_DIR)
        message(FATAL_ERROR "LayerRules.cmake needs SOURCE_DIR")
    endif()
    zelvane_check_layers("${SOURCE_DIR}" "${RULES}" "${STRICT}" offences)
    if(offences)
        list(JOIN offences "\n  " text)
        message(FATAL_ERROR "include rules broken (cmake/LayerRules.cmake):\n  ${text}")
    endif()
    if(STAMP)
        file(WRITE "${STAMP}" "")
    endif()
endif()
