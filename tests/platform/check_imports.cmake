# Fails when the program imports from a DLL that is not part of Windows itself, so that it
# would need a file beside it.
#   cmake -DPROGRAM=<picoran.exe> -DOBJDUMP=<objdump> -P check_imports.cmake
cmake_minimum_required(VERSION 3.25)

set(system ADVAPI32.dll COMCTL32.dll GDI32.dll KERNEL32.dll msvcrt.dll ole32.dll SHCORE.dll SHELL32.dll
           USER32.dll VERSION.dll)
execute_process(COMMAND ${OBJDUMP} -p ${PROGRAM} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
    message(FATAL_ERROR "${OBJDUMP} could not read ${PROGRAM}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
set(found "")
foreach(line IN LISTS lines)
    string(REPLACE "DLL Name: " "" name "${line}")
    list(APPEND found ${name})
    if(NOT name IN_LIST system)
        message(FATAL_ERROR "${PROGRAM} needs ${name}, which Windows does not bring")
    endif()
endforeach()
if(NOT found)
    message(FATAL_ERROR "no imports found in ${PROGRAM}: not a Windows program?")
endif()
message(STATUS "imports only system DLLs: ${found}")
