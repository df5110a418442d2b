# Fails when a source of the runtime core includes anything but the C++ standard library and
# the core's own headers: the core must build for every host, with no toolkit, window-system or
# operating-system header in reach.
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
file(GLOB sources "${CORE_DIR}/*.h" "${CORE_DIR}/*.cpp")
list(APPEND sources "${CONTRACT}")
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
            if(NOT EXISTS "${CORE_DIR}/${header}" AND NOT header STREQUAL "platform.h")
                string(APPEND problems "\n  ${source}: \"${header}\" is not a header of the core")
            endif()
        endif()
    endforeach()
endforeach()
if(problems)
    message(FATAL_ERROR "The runtime core reaches outside itself:${problems}")
endif()
file(WRITE "${STAMP}" "the core includes only the standard library and itself\n")
