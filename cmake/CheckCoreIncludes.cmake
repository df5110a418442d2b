# Fails when a source of the runtime core, or a header of the runtime's contract, includes
# anything but the C++ standard library, the core's own headers and the contract's: the core
# must build for every host, with no toolkit, window-system or operating-system header in reach.
# The contract is platform.h and the headers of contract/ beside it.
#   cmake -DCORE_DIR=<platform/core> -DCONTRACT=<platform/platform.h> -DSTAMP=<file> -P CheckCoreIncludes.cmake
cmake_minimum_required(VERSION 3.25)

set(standard
    algorithm any array atomic bit bitset cassert cctype cerrno cfloat charconv chrono cinttypes
    climits clocale cmath compare complex concepts cstddef cstdint cstdio cstdlib cstring ctime
    cwchar cwctype deque exception filesystem format forward_list functional initializer_list
    iomanip ios iosfwd iostream istream iterator limits list locale map memory new numbers
    numeric optional ostream queue random ranges ratio set span sstream stack stdexcept
    string string_view system_error tuple type_traits typeinfo unordered_map unordered_set
    utility valarray variant vector)
get_filename_component(core "${CORE_DIR}" REALPATH)
get_filename_component(contract "${CONTRACT}" REALPATH)
get_filename_component(platformDir "${contract}" DIRECTORY)
set(contractDir "${platformDir}/contract")
file(GLOB sources "${core}/*.h" "${core}/*.cpp" "${contractDir}/*.h")
list(APPEND sources "${contract}")

# Whether a quoted include, found as the compiler would (beside the source, then from
# platform/), is a header of the core or of the contract.
function(allowed_header source header out)
    get_filename_component(folder "${source}" DIRECTORY)
    set(found FALSE)
    foreach(base IN ITEMS "${folder}" "${platformDir}")
        if(NOT found AND EXISTS "${base}/${header}")
            get_filename_component(path "${base}/${header}" REALPATH)
            get_filename_component(pathFolder "${path}" DIRECTORY)
            if(path STREQUAL contract OR pathFolder STREQUAL core OR pathFolder STREQUAL contractDir)
                set(found TRUE)
            endif()
        endif()
    endforeach()
    set(${out} ${found} PARENT_SCOPE)
endfunction()

set(problems "")
foreach(source IN LISTS sources)
    file(STRINGS "${source}" lines REGEX "^[ \t]*#[ \t]*include")
    foreach(line IN LISTS lines)
        if(line MATCHES "<([^>]+)>")
            if(NOT CMAKE_MATCH_1 IN_LIST standard)
                string(APPEND problems "\n  ${source}: <${CMAKE_MATCH_1}> is not the standard library's")
            endif()
        elseif(line MATCHES "\"([^\"]+)\"")
            set(header "${CMAKE_MATCH_1}")
            allowed_header("${source}" "${header}" allowed)
            if(NOT allowed)
                string(APPEND problems "\n  ${source}: \"${header}\" is not a header of the core or of the contract")
            endif()
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "The runtime core reaches outside itself:${problems}")
endif()
file(WRITE "${STAMP}" "the core includes only the standard library and itself\n")
