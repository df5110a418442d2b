# What a Windows player downloads: the zip holds the game, its licence and its notes; the
# installer, run silently under Wine in a fresh prefix, installs the game for the user alone,
# which then plays and keeps its best score in %APPDATA%, and uninstalling leaves only that.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
add_test(NAME windows.zip
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/check_release.py ${PICORAN_ZIP}
                 $<TARGET_FILE:picoran> ${PROJECT_BINARY_DIR}/dist/windows/picoran.ico
                 ${PROJECT_SOURCE_DIR})
set_tests_properties(windows.zip PROPERTIES LABELS "unit;windows" TIMEOUT 30)
find_program(WINE_PROGRAM wine)
if(NOT PICORAN_MSI OR NOT WINE_PROGRAM)
    message(STATUS "no installer or no wine: the installer's case is left out")
    return()
endif()
add_test(NAME windows.msi
         COMMAND ${Python3_EXECUTABLE} ${CMAKE_CURRENT_SOURCE_DIR}/msi_test.py
                 --picoran ${PICORAN_MSI}
                 --build ${PROJECT_BINARY_DIR}
                 --icon ${PROJECT_BINARY_DIR}/dist/windows/msi/picoran.ico
                 --assets ${PROJECT_SOURCE_DIR}/assets
                 --work ${CMAKE_CURRENT_BINARY_DIR}/msi
                 --limit 600)
set_tests_properties(windows.msi PROPERTIES LABELS "desktop;wine" TIMEOUT 620)
