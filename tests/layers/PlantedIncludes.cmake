# One rule of cmake/LayerRules.cmake against planted includes:
#   cmake -DRULE=<rule> -DSOURCE_DIR=<src> -DWORK_DIR=<empty dir> -P PlantedIncludes.cmake
# Copies the rule's folder of the real tree into WORK_DIR/src, then for every
# forbidden prefix plants one file including it (in a subfolder when the rule
# covers subfolders, so that the rule is seen to reach them) and expects the
# check to name this rule and that file; for every allowed exception, plants
# another forbidden include into the excepted file and expects it caught. The
# copy itself must pass, and the check run as a script must fail on a planted
# include. Fails with every miss listed.
include(${CMAKE_CURRENT_LIST_DIR}/../../cmake/LayerRules.cmake)

if(NOT RULE OR NOT SOURCE_DIR OR NOT WORK_DIR)
    message(FATAL_ERROR "PlantedIncludes.cmake needs RULE, SOURCE_DIR and WORK_DIR")
endif()
if(NOT DEFINED ZELVANE_LAYER_${RULE}_FOLDER)
    message(FATAL_ERROR "no rule '${RULE}' in cmake/LayerRules.cmake")
endif()

set(folder ${ZELVANE_LAYER_${RULE}_FOLDER})
set(tree ${WORK_DIR}/src)
set(copy ${tree}/${folder})
cmake_path(NORMAL_PATH copy)
string(REGEX REPLACE "/$" "" copy "${copy}")
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${copy})
file(COPY ${SOURCE_DIR}/${folder}/ DESTINATION ${copy})

set(misses "")
zelvane_check_layers(${tree} ${RULE} TRUE offences)
if(offences)
    list(APPEND misses "the unplanted copy fails: ${offences}")
endif()

# Where the planted file goes: a subfolder for rules that cover them.
set(plant_dir ${copy})
if(NOT ZELVANE_LAYER_${RULE}_TOP_ONLY)
    file(GLOB children LIST_DIRECTORIES true ${copy}/*)
    list(SORT children)
    foreach(child IN LISTS children)
        if(IS_DIRECTORY ${child})
            set(plant_dir ${child})
            break()
        endif()
    endforeach()
endif()

# The include line for a prefix: a folder gets a header inside it, a header
# name stands for itself (as a system header).
function(planted_line prefix out)
    if(prefix MATCHES "/$")
        set(${out} "#include \"${prefix}Planted.h\"" PARENT_SCOPE)
    else()
        set(${out} "#include <${prefix}>" PARENT_SCOPE)
    endif()
endfunction()

# Expects the check of the tree to report this rule for `file`.
function(expect_caught file what)
    zelvane_check_layers(${tree} ${RULE} TRUE offences)
    set(found FALSE)
    foreach(offence IN LISTS offences)
        string(FIND "${offence}" "rule ${RULE}: ${file}: " at)
        if(at EQUAL 0)
            set(found TRUE)
        endif()
    endforeach()
    if(NOT found)
        set(misses "${misses};not caught: ${what}" PARENT_SCOPE)
    endif()
endfunction()

set(planted ${plant_dir}/Planted.cpp)
foreach(prefix IN LISTS ZELVANE_LAYER_${RULE}_FORBIDS)
    planted_line(${prefix} line)
    file(WRITE ${planted} "// planted\n${line}\n")
    expect_caught(${planted} "${line} in ${planted}")
    # Reached through a relative path and spelled in capitals (Windows file
    # names ignore case): caught all the same.
    string(TOUPPER "${prefix}" shouted)
    set(line "#include \"../${shouted}Planted.h\"")
    file(WRITE ${planted} "${line}\n")
    expect_caught(${planted} "${line} in ${planted}")
endforeach()

# The check as the build runs it fails on the last planted file.
execute_process(
    COMMAND ${CMAKE_COMMAND} -DSOURCE_DIR=${tree} -DRULES=${RULE}
            -P ${CMAKE_CURRENT_LIST_DIR}/../../cmake/LayerRules.cmake
    RESULT_VARIABLE result OUTPUT_QUIET ERROR_VARIABLE errors)
if(result EQUAL 0)
    list(APPEND misses "the check script passed a planted include")
elseif(NOT errors MATCHES "rule ${RULE}: ")
    list(APPEND misses "the check script failed without naming rule ${RULE}: ${errors}")
endif()
file(REMOVE ${planted})

# An exception allows its one include, not the file: another forbidden
# include there is caught.
list(GET ZELVANE_LAYER_${RULE}_FORBIDS 0 first_prefix)
planted_line(${first_prefix} line)
foreach(exception IN LISTS ZELVANE_LAYER_${RULE}_EXCEPT)
    string(REGEX REPLACE " -> .*$" "" excepted "${exception}")
    set(target ${copy}/${excepted})
    if(NOT EXISTS ${target})
        list(APPEND misses "exception names a missing file: ${exception}")
        continue()
    endif()
    file(READ ${target} original)
    file(APPEND ${target} "${line}\n")
    expect_caught(${target} "${line} in excepted ${excepted}")
    file(WRITE ${target} "${original}")
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
list(FILTER misses EXCLUDE REGEX "^$")
if(misses)
    list(JOIN misses "\n  " text)
    message(FATAL_ERROR "rule ${RULE}:\n  ${text}")
endif()
