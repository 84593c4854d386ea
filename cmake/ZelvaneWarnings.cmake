# Warnings as errors on our own code. Targets opt in with zelvane_warnings().
function(zelvane_warnings target)
    target_compile_options(${target} PRIVATE
        -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wold-style-cast
        -Wcast-align -Woverloaded-virtual -Wnull-dereference -Wformat=2
        -Wimplicit-fallthrough -Werror)
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        target_compile_options(${target} PRIVATE -Wthread-safety)
    endif()
endfunction()

# zelvane_add_library(<name> STATIC|SHARED <sources...>)
# Like add_library, but a folder whose sources do not exist yet still yields
# a linkable (empty) library, so the tree configures while parts are built up.
function(zelvane_add_library name type)
    set(sources ${ARGN})
    if(NOT sources)
        set(placeholder ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
        file(WRITE ${placeholder} "// No sources yet.\n")
        set(sources ${placeholder})
    endif()
    add_library(${name} ${type} ${sources})
endfunction()
