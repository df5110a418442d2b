# Fails when a host or a system file reaches into the runtime core past its seam: a host's
# sources may include of the core only the seam header, the test host's also the test host's
# header, and the system files the seam and the settings file's headers; no source outside the
# core may include the header of the core's own state.
#   cmake -DCORE_DIR=<platform/core> -DSEAM=host.h -DTEST_SEAM=test_host.h
#         -DSYSTEM_SEAM=<header|header|...> -DPRIVATE=runtime.h -DHOSTS=<file|file|...>
#         -DTEST_HOSTS=<file|file|...> -DOTHERS=<file|file|...> -DSTAMP=<file>
#         -P CheckHostIncludes.cmake
cmake_minimum_required(VERSION 3.25)

get_filename_component(core "${CORE_DIR}" REALPATH)
get_filename_component(platformDir "${core}" DIRECTORY)
string(REPLACE "|" ";" hosts "${HOSTS}")
string(REPLACE "|" ";" testHosts "${TEST_HOSTS}")
string(REPLACE "|" ";" others "${OTHERS}")
string(REPLACE "|" ";" systemSeam "${SYSTEM_SEAM}")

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
foreach(source IN LISTS hosts testHosts others)
    if(source IN_LIST testHosts)
        set(allowed "${SEAM};${TEST_SEAM}")
        set(seen "the test host sees the core through ${SEAM} and ${TEST_SEAM} alone")
    elseif(source IN_LIST hosts)
        set(allowed "${SEAM}")
        set(seen "a host sees the core through ${SEAM} alone")
    else()
        set(allowed "${SEAM};${systemSeam}")
        list(JOIN allowed ", " names)
        set(seen "a system file reaches of the core ${names} alone")
    endif()
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "\"([^\"]+)\"")
            continue()
        endif()
        core_header("${source}" "${CMAKE_MATCH_1}" header)
        if(header STREQUAL PRIVATE)
            string(APPEND problems "\n  ${source}: includes the core's own state, \"${CMAKE_MATCH_1}\"")
        elseif(header AND NOT header IN_LIST allowed)
            string(APPEND problems "\n  ${source}: includes \"${CMAKE_MATCH_1}\"; ${seen}")
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "A source reaches past its seam into the runtime core:${problems}")
endif()
list(JOIN systemSeam ", " systemNames)
file(WRITE "${STAMP}" "the hosts include of the core only ${SEAM} (the test host also ${TEST_SEAM}), "
                      "the system files only ${SEAM}, ${systemNames}\n")
