# Installed dependencies: GLEW 2.2, stb_image, OpenGL/EGL (Linux), GoogleTest,
# Google Benchmark. Nothing is vendored.
#
# Provides the imported targets
#   zelvane::glew   GLEW with its GL link (static from source on Windows)
#   zelvane::stb    include path for <stb_image.h>
#   zelvane::egl    EGL (Linux only)

add_library(zelvane_stb INTERFACE)
if(WIN32)
    # The cross build uses the Debian header from the host system without
    # pulling in the rest of /usr/include.
    target_compile_options(zelvane_stb INTERFACE -isystem /usr/include/stb)
else()
    find_path(STB_IMAGE_INCLUDE_DIR stb_image.h PATHS /usr/include/stb REQUIRED)
    target_include_directories(zelvane_stb SYSTEM INTERFACE ${STB_IMAGE_INCLUDE_DIR})
endif()
add_library(zelvane::stb ALIAS zelvane_stb)

if(WIN32)
    # GLEW 2.2 built from Debian's glew source package (scripts/fetch-glew-source.sh).
    set(GLEW_SOURCE_DIR "" CACHE PATH "Unpacked GLEW 2.2 source tree")
    if(NOT EXISTS "${GLEW_SOURCE_DIR}/src/glew.c")
        message(FATAL_ERROR "GLEW_SOURCE_DIR must point at an unpacked GLEW 2.2 source tree "
                            "(run scripts/fetch-glew-source.sh)")
    endif()
    add_library(zelvane_glew STATIC ${GLEW_SOURCE_DIR}/src/glew.c)
    target_include_directories(zelvane_glew SYSTEM PUBLIC ${GLEW_SOURCE_DIR}/include)
    target_compile_definitions(zelvane_glew PUBLIC GLEW_STATIC GLEW_NO_GLU)
    target_compile_options(zelvane_glew PRIVATE -w)
    target_link_libraries(zelvane_glew PUBLIC opengl32)
else()
    find_package(GLEW 2.2 REQUIRED)
    find_package(OpenGL REQUIRED COMPONENTS OpenGL EGL)
    add_library(zelvane_glew INTERFACE)
    target_link_libraries(zelvane_glew INTERFACE GLEW::GLEW OpenGL::OpenGL)
    add_library(zelvane_egl INTERFACE)
    target_link_libraries(zelvane_egl INTERFACE OpenGL::EGL OpenGL::OpenGL)
    add_library(zelvane::egl ALIAS zelvane_egl)
endif()
add_library(zelvane::glew ALIAS zelvane_glew)

find_package(Threads REQUIRED)

if(ZELVANE_BUILD_TESTS AND NOT WIN32)
    find_package(GTest REQUIRED)
endif()
if(ZELVANE_BUILD_BENCHMARKS AND NOT WIN32)
    find_package(benchmark REQUIRED)
endif()
