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
    # the source folder, comes last.
    add_compile_options(-g "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/="
                        "-ffile-prefix-map=${PROJECT_BINARY_DIR}/=")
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
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
                $<TARGET_FILE_NAME:${target}>.debug
        COMMAND ${CMAKE_OBJCOPY} --strip-all $<TARGET_FILE_NAME:${target}>
        COMMAND ${CMAKE_OBJCOPY} --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
                $<TARGET_FILE_NAME:${target}>
        WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
        COMMENT "Splitting the debug information of ${target} into $<TARGET_FILE_NAME:${target}>.debug"
        VERBATIM)
    install(FILES $<TARGET_FILE:${target}> DESTINATION . COMPONENT plugin)
    install(FILES $<TARGET_FILE:${target}>.debug DESTINATION . COMPONENT debug)
endfunction()

# zelvane_package()
# The Windows package: ZelvaneSDI-<version>-win64.zip with the DLL, the manual
# and the licence notices of the libraries linked into it, and
# ZelvaneSDI-<version>-win64-debug.zip with the DLL's debug information.
# Built by the "package" target (cmake --build --preset windows-release
# --target package), written to <build>/package.
function(zelvane_package)
    if(NOT WIN32)
        return()
    endif()
    set(base ZelvaneSDI-${PROJECT_VERSION}-win64)

    # The manual as one file; its pictures are described in its text.
    set(manual ${PROJECT_SOURCE_DIR}/docs/manual.md)
    if(NOT EXISTS ${manual})
        message(FATAL_ERROR "the package needs the manual, ${manual}")
    endif()
    install(FILES ${manual} DESTINATION . RENAME Manual.md COMPONENT plugin)

    # Licence notices of what the DLL links in: GLEW (its own source tree),
    # stb_image (Debian's copyright file of the header package) and the
    # mingw-w64 runtime with its threads library (Debian's copyright file of
    # the toolchain's runtime package). libgcc and libstdc++ are under the
    # GCC Runtime Library Exception, which asks no notice of a binary.
    set(notices
        "${GLEW_SOURCE_DIR}/LICENSE.txt|GLEW.txt"
        "/usr/share/doc/libstb-dev/copyright|stb.txt"
        "/usr/share/doc/mingw-w64-x86-64-dev/copyright|mingw-w64-runtime.txt")
    foreach(entry IN LISTS notices)
        string(REPLACE "|" ";" parts "${entry}")
        list(GET parts 0 file)
        list(GET parts 1 name)
        if(NOT EXISTS ${file})
            message(FATAL_ERROR "licence notice ${file} not found")
        endif()
        install(FILES ${file} DESTINATION licenses RENAME ${name} COMPONENT plugin)
    endforeach()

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
    include(CPack)
endfunction()
