# CPack post-build script of the Windows package (CPACK_POST_BUILD_SCRIPTS):
# rewrites every zip CPack made so that two builds of one commit give the
# same bytes, then writes SHA256SUMS beside them.
#
# CPack's zips carry each file's modification time (the build's) and the
# extra fields of its writer. Here each archive is unpacked and written again
# by Info-ZIP's zip with
#   - every file's time set to SOURCE_DATE_EPOCH when it is set, otherwise to
#     the commit time of the source tree (git), stored in UTC;
#   - no extra fields (-X: no Unix owner, no extended times) and no folder
#     entries (-D);
#   - the files in byte order of their paths, each with mode 0644.
# SHA256SUMS lists both zips in the form "sha256sum -c" reads.

if(NOT CPACK_PACKAGE_FILES)
    message(FATAL_ERROR "CPack passed no package files to ${CMAKE_CURRENT_LIST_FILE}")
endif()

# The time stamp of every file in the archives.
if(DEFINED ENV{SOURCE_DATE_EPOCH} AND "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
    set(epoch "$ENV{SOURCE_DATE_EPOCH}")
    set(epoch_from "SOURCE_DATE_EPOCH")
else()
    execute_process(COMMAND git -C "${CPACK_ZELVANE_SOURCE_DIR}" log -1 --format=%ct
                    OUTPUT_VARIABLE epoch OUTPUT_STRIP_TRAILING_WHITESPACE
                    RESULT_VARIABLE rc ERROR_QUIET)
    set(epoch_from "the commit time")
    if(NOT rc EQUAL 0 OR NOT epoch MATCHES "^[0-9]+$")
        # No git history (an unpacked source archive): a fixed time, 2026-01-01.
        set(epoch 1767225600)
        set(epoch_from "a fixed time (no SOURCE_DATE_EPOCH, no git history)")
    endif()
endif()
# A zip stores times from 1980 on.
if(epoch LESS 315619200)
    set(epoch 315619200)
endif()
message(STATUS "Zip entries dated ${epoch} (${epoch_from})")

set(work "${CPACK_TOPLEVEL_DIRECTORY}/zelvane-repack")
set(sums "")
set(names "")
foreach(zip IN LISTS CPACK_PACKAGE_FILES)
    get_filename_component(name "${zip}" NAME)
    if(NOT name MATCHES "\\.zip$")
        continue()
    endif()
    set(tree "${work}/${name}")
    file(REMOVE_RECURSE "${tree}")
    file(MAKE_DIRECTORY "${tree}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf "${zip}" WORKING_DIRECTORY "${tree}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cannot unpack ${zip}")
    endif()
    file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE "${tree}" "${tree}/*")
    list(SORT files COMPARE STRING CASE SENSITIVE)
    set(listing "")
    foreach(file IN LISTS files)
        file(CHMOD "${tree}/${file}" FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
        string(APPEND listing "${file}\n")
    endforeach()
    execute_process(COMMAND touch -h -d "@${epoch}" ${files} WORKING_DIRECTORY "${tree}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "cannot set the times of the files of ${name}")
    endif()
    file(WRITE "${work}/${name}.list" "${listing}")
    file(REMOVE "${zip}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E env TZ=UTC --unset=ZIPOPT
                            "${CPACK_ZELVANE_ZIP}" -X -D -q -9 "${zip}" -@
                    INPUT_FILE "${work}/${name}.list" WORKING_DIRECTORY "${tree}"
                    RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
        message(FATAL_ERROR "zip failed writing ${zip}")
    endif()
    file(SHA256 "${zip}" hash)
    list(APPEND names "${name}")
    set(hash_${name} "${hash}")
    message(STATUS "${name}: sha256 ${hash}")
endforeach()

list(SORT names)
foreach(name IN LISTS names)
    string(APPEND sums "${hash_${name}}  ${name}\n")
endforeach()
file(WRITE "${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS" "${sums}")
message(STATUS "Written ${CPACK_PACKAGE_DIRECTORY}/SHA256SUMS")
