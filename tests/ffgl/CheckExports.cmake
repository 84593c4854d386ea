# Script mode: LIBRARY. Fails unless the library's dynamic symbol table
# defines exactly plugMain and SetLogCallback.
find_program(NM_TOOL NAMES nm REQUIRED)
execute_process(COMMAND ${NM_TOOL} -D --defined-only ${LIBRARY}
                OUTPUT_VARIABLE listing RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(names "")
foreach(line IN LISTS lines)
    # "<address> <kind> <name>"
    if(line MATCHES "^[0-9a-fA-F]+ [A-Za-z] (.+)$")
        list(APPEND names "${CMAKE_MATCH_1}")
    endif()
endforeach()
list(SORT names)
if(NOT names STREQUAL "SetLogCallback;plugMain")
    message(FATAL_ERROR "${LIBRARY} exports [${names}], expected exactly [SetLogCallback;plugMain]")
endif()
message(STATUS "exports: ${names}")
