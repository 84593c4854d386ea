# zelvane_embed_file(<target> <input file> <symbol>)
# Generates a C++ source that holds the bytes of <input file> as
#   extern const unsigned char <symbol>[]; extern const unsigned long long <symbol>_size;
# and adds it to <target>. The conversion runs at build time, so editing the
# input file rebuilds the array.
set(_ZELVANE_EMBED_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/EmbedFileScript.cmake)

function(zelvane_embed_file target input symbol)
    set(output ${CMAKE_CURRENT_BINARY_DIR}/embedded_${symbol}.cpp)
    add_custom_command(
        OUTPUT ${output}
        COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
                -P ${_ZELVANE_EMBED_SCRIPT}
        DEPENDS ${input} ${_ZELVANE_EMBED_SCRIPT}
        COMMENT "Embedding ${input} as ${symbol}"
        VERBATIM)
    target_sources(${target} PRIVATE ${output})
endfunction()
