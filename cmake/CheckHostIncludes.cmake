# Fails when a host reaches into the runtime core past its seam: a host's sources may include
# of the core only the seam header, and no source outside the core may include the header of
# the core's own state.
#   cmake -DCORE_DIR=<platform/core> -DSEAM=host.h -DPRIVATE=runtime.h
#         -DHOSTS=<file|file|...> -DOTHERS=<file|file|...> -DSTAMP=<file> -P CheckHostIncludes.cmake
cmake_minimum_required(VERSION 3.25)

get_filename_component(core "${CORE_DIR}" REALPATH)
get_filename_component(platformDir "${core}" DIRECTORY)
string(REPLACE "|" ";" hosts "${HOSTS}")
string(REPLACE "|" ";" others "${OTHERS}")

# The core header a quoted include names, found as the compiler would (beside the source, then
# from platform/), or nothing when it names no header of the core.
function(core_header source header out)
    get_filename_component(folder "${source}" DIRECTORY)
    set(found "")
    foreach(base IN ITEMS "${folder}" "${platformDir}")
        if(NOT found AND EXISTS "${base}/${header}")
            get_filename_component(path "${base}/${header}" REALPATH)
            get_filename_component(pathFolder "${path}" DIRECTORY)
            if(pathFolder STREQUAL core)
                get_filename_component(found "${path}" NAME)
            endif()
        endif()
    endforeach()
    set(${out} "${found}" PARENT_SCOPE)
endfunction()

set(problems "")
foreach(source IN LISTS hosts others)
    set(isHost FALSE)
    if(source IN_LIST hosts)
        set(isHost TRUE)
    endif()
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "\"([^\"]+)\"")
            continue()
        endif()
        core_header("${source}" "${CMAKE_MATCH_1}" header)
        if(header STREQUAL PRIVATE)
            string(APPEND problems "\n  ${source}: includes the core's own state, \"${CMAKE_MATCH_1}\"")
        elseif(isHost AND header AND NOT header STREQUAL SEAM)
            string(APPEND problems "\n  ${source}: a host includes \"${CMAKE_MATCH_1}\"; it sees the core through ${SEAM} alone")
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "A host reaches past its seam into the runtime core:${problems}")
endif()
file(WRITE "${STAMP}" "the hosts include of the core only ${SEAM}\n")
