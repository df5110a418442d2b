# The Windows program's desktop cases (wine_cases.py): picoran.exe under Wine on its own Xvfb,
# openbox and tint2 panel. The cases, their limits and labels are listed by wine_cases.py. They
# share one Wine prefix in the build folder, made once by the case wine.prefix, and take turns
# with it, since a Wine session serves one display only.
find_program(WINE_PROGRAM wine)
if(NOT WINE_PROGRAM)
    message(STATUS "wine is not installed: the Windows desktop cases are left out")
    return()
endif()

set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS wine_cases.py)
picoran_list_desktop_cases(wine_cases.py lines)
set(winePrefix ${PROJECT_BINARY_DIR}/wine-desktop)
foreach(line IN LISTS lines)
    string(REPLACE "|" ";" fields "${line}")
    list(GET fields 0 case)
    list(GET fields 1 limit)
    list(GET fields 2 labels)
    string(REPLACE "," ";" labels "${labels}")
    add_test(NAME desktop.${case}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine_cases.py ${case}
                     --prefix ${winePrefix}
                     --picoran $<TARGET_FILE:picoran>
                     --assets ${PROJECT_SOURCE_DIR}/assets
                     --work ${CMAKE_CURRENT_BINARY_DIR}/work/${case}
                     --limit ${limit})
    math(EXPR timeout "${limit} + 20")
    set_tests_properties(desktop.${case} PROPERTIES
                         LABELS "${labels}" TIMEOUT ${timeout} RESOURCE_LOCK wine-desktop-prefix)
    if(case STREQUAL "wine.prefix")
        set_tests_properties(desktop.${case} PROPERTIES FIXTURES_SETUP wine-desktop-prefix)
    else()
        set_tests_properties(desktop.${case} PROPERTIES FIXTURES_REQUIRED wine-desktop-prefix)
    endif()
endforeach()
