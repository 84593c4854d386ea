# The layer rule of one source folder: none of its files may include a header
# of a layer above it. Run as a script:
#   cmake -DFOLDER=<dir> -DFORBIDDEN=<prefix;...> [-DSTAMP=<file>] -P LayerIncludes.cmake
# FORBIDDEN lists include prefixes such as "plugin/". Prints every offending
# line and fails when there is one; writes STAMP when there is none.
if(NOT FOLDER OR NOT FORBIDDEN)
    message(FATAL_ERROR "LayerIncludes.cmake needs FOLDER and FORBIDDEN")
endif()
file(GLOB_RECURSE layer_files "${FOLDER}/*.h" "${FOLDER}/*.cpp")
set(offences "")
foreach(file IN LISTS layer_files)
    file(STRINGS "${file}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line IN LISTS includes)
        foreach(prefix IN LISTS FORBIDDEN)
            if(line MATCHES "[<\"]${prefix}")
                string(APPEND offences "\n  ${file}: ${line}")
            endif()
        endforeach()
    endforeach()
endforeach()
if(offences)
    message(FATAL_ERROR "${FOLDER} includes headers of a layer above it (${FORBIDDEN}):${offences}")
endif()
if(STAMP)
    file(WRITE "${STAMP}" "")
endif()
