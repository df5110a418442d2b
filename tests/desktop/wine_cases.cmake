# The Windows program's desktop cases (wine_cases.py): picoran.exe under Wine on its own Xvfb,
# openbox and tint2 panel. The cases share one Wine prefix in the build folder, made once by the
# first of them; they take turns with it, since a Wine session serves one display only.
find_program(WINE_PROGRAM wine)
if(NOT WINE_PROGRAM)
    message(STATUS "wine is not installed: the Windows desktop cases are left out")
    return()
endif()

set(winePrefix ${PROJECT_BINARY_DIR}/wine-desktop)
set(wineCases prefix:180 startup:60 press-through:60 capture:60 menu:60 best-score:120)
foreach(entry IN LISTS wineCases)
    string(REPLACE ":" ";" entry "${entry}")
    list(GET entry 0 case)
    list(GET entry 1 limit)
    add_test(NAME desktop.wine.${case}
             COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/wine_cases.py ${case}
                     --picoran $<TARGET_FILE:picoran>
                     --assets ${PROJECT_SOURCE_DIR}/assets
                     --work ${CMAKE_CURRENT_BINARY_DIR}/work/wine-${case}
                     --prefix ${winePrefix}
                     --limit ${limit})
    math(EXPR timeout "${limit} + 20")
    set_tests_properties(desktop.wine.${case} PROPERTIES
                         LABELS "desktop;wine" TIMEOUT ${timeout} RESOURCE_LOCK wine-desktop-prefix)
    if(case STREQUAL "prefix")
        set_tests_properties(desktop.wine.${case} PROPERTIES FIXTURES_SETUP wine-desktop-prefix)
    else()
        set_tests_properties(desktop.wine.${case} PROPERTIES FIXTURES_REQUIRED wine-desktop-prefix)
    endif()
endforeach()
