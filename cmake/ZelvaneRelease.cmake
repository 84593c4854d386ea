# The release side of the plugin library. The version lives in one place, the
# project() call of the top-level CMakeLists.txt; from it and the names set
# there come
#   - plugin/Version.h (generated): the registration record's version and
#     strings, read by the C++ sources and the Windows resource script;
#   - on Windows, the DLL's version resource (src/plugin/ZelvaneSDI.rc);
#   - the package name, ZelvaneSDI-<version>-win64.zip (CPack, ZIP).
#
# The Windows DLL is built with debug information, which a post-build step
# moves into ZelvaneSDI.dll.debug beside it: the DLL itself keeps neither
# symbol table nor debug sections, only a .gnu_debuglink naming that file.
# Source and build paths are mapped to relative ones, so the DLL embeds no
# path of the build machine.

set(ZELVANE_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/ZelvaneVersion.h.in
               ${ZELVANE_GENERATED_DIR}/plugin/Version.h @ONLY)

if(WIN32)
    # Debug information for the separate file; the last map that matches wins
    # (GCC tries them newest first), so the build folder, which may lie inside
    # the source folder, comes last. It is mapped without its final slash so
    # that the compile folder itself (DW_AT_comp_dir) becomes "." as well: the
    # debug file, and with it the DLL's .gnu_debuglink checksum, is then the
    # same whichever folder the build runs in.
    add_compile_options(-g "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
                        "-ffile-prefix-map=${PROJECT_BINARY_DIR}=.")
    # Reproducible: ld writes no link time into the PE file header nor the
    # export directory, so two builds of one commit give the same DLL.
    add_link_options(LINKER:--no-insert-timestamp)
endif()

# zelvane_version_header(<target>)
# Puts the generated plugin/Version.h on <target>'s (public) include path.
function(zelvane_version_header target)
    target_include_directories(${target} PUBLIC ${ZELVANE_GENERATED_DIR})
endfunction()

# zelvane_release_library(<target> <resource script>)
# On Windows: compiles the version resource into <target>, splits its debug
# information off after every link and installs both files (components
# "plugin" and "debug"). Does nothing elsewhere.
function(zelvane_release_library target resource)
    if(NOT WIN32)
        return()
    endif()
    target_sources(${target} PRIVATE ${resource})
    if(NOT CMAKE_OBJCOPY)
        message(FATAL_ERROR "objcopy of the Windows toolchain not found (CMAKE_OBJCOPY)")
    endif()
    # --add-gnu-debuglink records the file name only, so it runs next to the file.
    # objcopy writes the current time into the PE header of what it writes
    # unless SOURCE_DATE_EPOCH is set: 0, as the linker leaves it
    # (--no-insert-timestamp), keeps both files free of a build time.
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=0 ${CMAKE_OBJCOPY})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE_NAME:${target}>
                $<TARGET_FILE_NAME:${target}>.debug
        COMMAND ${objcopy} --strip-all $<TARGET_FILE_NAME:${target}>
        COMMAND ${objcopy} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
                $<TARGET_FILE_NAME:${target}>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        COMMENT "Splitting the debug information of ${target} into $<TARGET_FILE_NAME:${target}>.debug"
        VERBATIM)
    install(FILES $<TARGET_FILE:${target}> DESTINATION . COMPONENT plugin)
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION . COMPONENT debug)
endfunction()

# zelvane_manual_html(<output>)
# The operator's manual as one HTML file, pictures embedded as data: URIs,
# made by pandoc from docs/manual.md (the source). Links that lead out of the
# manual (the README, the maintainer's guide) become plain text, so every
# link left points inside the file. Built with "all", so the package target,
# which builds "all" first, always ships the manual of its commit.
function(zelvane_manual_html output)
    find_program(ZELVANE_PANDOC pandoc)
    if(NOT ZELVANE_PANDOC)
        message(FATAL_ERROR "the package needs pandoc for the HTML manual "
                            "(scripts/install-deps.sh --windows installs it)")
    endif()
    execute_process(COMMAND ${ZELVANE_PANDOC} --version OUTPUT_VARIABLE text
                    RESULT_VARIABLE rc)
    string(REGEX MATCH "^pandoc[^ ]* ([0-9]+(\\.[0-9]+)*)" _ "${text}")
    set(pandoc_version "${CMAKE_MATCH_1}")
    if(NOT rc EQUAL 0 OR pandoc_version STREQUAL "")
        message(FATAL_ERROR "cannot read the version of ${ZELVANE_PANDOC}")
    endif()
    # pandoc 2.19 renamed --self-contained to --embed-resources --standalone.
    if(pandoc_version VERSION_GREATER_EQUAL 2.19)
        set(embed --embed-resources --standalone)
    else()
        set(embed --self-contained)
    endif()
    message(STATUS "HTML manual: pandoc ${pandoc_version} (${embed})")
    set(docs ${PROJECT_SOURCE_DIR}/docs)
    file(GLOB pictures CONFIGURE_DEPENDS ${docs}/images/*.png)
    set(filter ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ManualLinks.lua)
    add_custom_command(
        OUTPUT ${output}
        # Relative image paths are resolved from docs/, as on the repository's
        # web view; GitHub's heading identifiers keep the anchors working.
        COMMAND ${ZELVANE_PANDOC} --from=gfm --to=html5 ${embed} --lua-filter=${filter}
                --metadata "pagetitle=${ZELVANE_PRODUCT_NAME} ${PROJECT_VERSION}: operator's manual"
                --resource-path=${docs} --output=${output} ${docs}/manual.md
        DEPENDS ${docs}/manual.md ${pictures} ${filter}
        WORKING_DIRECTORY ${docs}
        COMMENT "Manual.html from docs/manual.md with its pictures (pandoc ${pandoc_version})"
        VERBATIM)
    add_custom_target(zelvane_manual_html ALL DEPENDS ${output})
endfunction()

# zelvane_package()
# The Windows package: ZelvaneSDI-<version>-win64.zip with the DLL, the manual
# (Manual.html), LICENSE, NOTICE, CHANGELOG.md and the licence notices of what
# the DLL links in (licenses/), and ZelvaneSDI-<version>-win64-debug.zip with
# the DLL's debug information; beside them SHA256SUMS. Built by the "package"
# target (cmake --build --preset windows-release --target package), written
# to <build>/package. cmake/ZelvanePackagePost.cmake rewrites both zips so
# that two builds of one commit give the same bytes.
function(zelvane_package)
    if(NOT WIN32)
        return()
    endif()
    set(base ZelvaneSDI-${PROJECT_VERSION}-win64)

    set(manual ${PROJECT_BINARY_DIR}/manual/Manual.html)
    zelvane_manual_html(${manual})
    install(FILES ${manual} DESTINATION . COMPONENT plugin)
    foreach(file LICENSE NOTICE CHANGELOG.md)
        install(FILES ${PROJECT_SOURCE_DIR}/${file} DESTINATION . COMPONENT plugin)
    endforeach()

    # Licence notices of what the DLL links in (NOTICE is their index): GLEW
    # (its own source tree), stb_image (Debian's copyright file of the header
    # package) and the mingw-w64 runtime with its threads library (Debian's
    # copyright file of the toolchain's runtime package, trimmed to the
    # runtime libraries: its headers are not in the DLL). libgcc and
    # libstdc++ are under the GCC Runtime Library Exception, which asks no
    # notice of a binary.
    set(mingw_copyright /usr/share/doc/mingw-w64-x86-64-dev/copyright)
    set(mingw_notice ${PROJECT_BINARY_DIR}/licenses/mingw-w64-runtime.txt)
    set(trim ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/trim-mingw-notice.awk)
    foreach(file ${GLEW_SOURCE_DIR}/LICENSE.txt /usr/share/doc/libstb-dev/copyright
                 ${mingw_copyright})
        if(NOT EXISTS ${file})
            message(FATAL_ERROR "licence notice ${file} not found")
        endif()
    endforeach()
    add_custom_command(
        OUTPUT ${mingw_notice}
        COMMAND awk -f ${trim} ${mingw_copyright} ${mingw_copyright} > ${mingw_notice}
        DEPENDS ${mingw_copyright} ${trim}
        COMMENT "licenses/mingw-w64-runtime.txt: the runtime's parts of ${mingw_copyright}"
        VERBATIM)
    add_custom_target(zelvane_notices ALL DEPENDS ${mingw_notice})
    install(FILES ${GLEW_SOURCE_DIR}/LICENSE.txt DESTINATION licenses RENAME GLEW.txt
            COMPONENT plugin)
    install(FILES /usr/share/doc/libstb-dev/copyright DESTINATION licenses RENAME stb.txt
            COMPONENT plugin)
    install(FILES ${mingw_notice} DESTINATION licenses COMPONENT plugin)

    find_program(ZELVANE_ZIP zip)
    if(NOT ZELVANE_ZIP)
        message(FATAL_ERROR "the package needs Info-ZIP's zip (scripts/install-deps.sh --windows)")
    endif()

    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_NAME ZelvaneSDI)
    set(CPACK_PACKAGE_VENDOR "${ZELVANE_COMPANY}")
    set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
    set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
    set(CPACK_SYSTEM_NAME win64)
    set(CPACK_PACKAGE_FILE_NAME ${base})
    set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
    set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
    set(CPACK_COMPONENTS_ALL plugin debug)
    set(CPACK_ARCHIVE_PLUGIN_FILE_NAME ${base})
    set(CPACK_ARCHIVE_DEBUG_FILE_NAME ${base}-debug)
    # Read by the post-build script (CPack passes on CPACK_* variables).
    set(CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/ZelvanePackagePost.cmake)
    set(CPACK_ZELVANE_SOURCE_DIR ${PROJECT_SOURCE_DIR})
    set(CPACK_ZELVANE_ZIP ${ZELVANE_ZIP})
    include(CPack)
endfunction()
