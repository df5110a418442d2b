# What a Windows player downloads, made in the build folder beside picoran.exe:
#   picoran-VERSION-windows-x64.zip  the portable game: a folder with picoran.exe, LICENSE.txt
#                                    and README.txt, its best score kept beside the exe
#   picoran-VERSION-x64.msi          the installer, made with wixl (picoran.wxs.in)
# Their texts have Windows' line ends and their files the time of the release.
set(stage ${CMAKE_CURRENT_BINARY_DIR}/windows/Picoran)
set(zip ${PROJECT_BINARY_DIR}/picoran-${PROJECT_VERSION}-windows-x64.zip)
set(msi ${PROJECT_BINARY_DIR}/picoran-${PROJECT_VERSION}-x64.msi)
set(PICORAN_LICENSE_TXT ${CMAKE_CURRENT_BINARY_DIR}/windows/LICENSE.txt)
set(PICORAN_README_TXT ${CMAKE_CURRENT_BINARY_DIR}/windows/README.txt)
set(PICORAN_MARK ${CMAKE_CURRENT_SOURCE_DIR}/windows/picoran.installed)
set(PICORAN_ICON ${CMAKE_CURRENT_BINARY_DIR}/windows/picoran.ico)
configure_file(${PROJECT_SOURCE_DIR}/LICENSE ${PICORAN_LICENSE_TXT} @ONLY NEWLINE_STYLE CRLF)
configure_file(windows/README.txt.in ${PICORAN_README_TXT} @ONLY NEWLINE_STYLE CRLF)

add_custom_command(OUTPUT ${zip}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${stage}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${stage}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:picoran> ${PICORAN_LICENSE_TXT}
            ${PICORAN_README_TXT} ${stage}
    COMMAND ${CMAKE_COMMAND} -E tar cf ${zip} --format=zip "--mtime=${PICORAN_RELEASE_STAMP}"
            -- Picoran
    WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/windows
    DEPENDS picoran ${PICORAN_LICENSE_TXT} ${PICORAN_README_TXT}
    COMMENT "Making ${zip}"
    VERBATIM)

find_program(WIXL wixl)
if(NOT WIXL)
    message(STATUS "wixl (Debian package wixl) is not installed: no installer is made")
    add_custom_target(picoran_release ALL DEPENDS ${zip})
    return()
endif()
# wixl takes the files by names relative to where it runs: they are gathered there.
set(files ${CMAKE_CURRENT_BINARY_DIR}/windows/msi)
configure_file(windows/picoran.wxs.in ${files}/picoran.wxs @ONLY)
add_custom_command(OUTPUT ${msi}
    COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:picoran> $<TARGET_FILE:picoran_installer>
            ${PICORAN_MARK} ${PICORAN_ICON} ${PICORAN_LICENSE_TXT} ${PICORAN_README_TXT} ${files}
    COMMAND ${WIXL} --arch x64 --output ${msi} picoran.wxs
    WORKING_DIRECTORY ${files}
    DEPENDS picoran picoran_installer ${files}/picoran.wxs ${PICORAN_MARK} ${PICORAN_LICENSE_TXT}
            ${PICORAN_README_TXT}
    COMMENT "Making ${msi}"
    VERBATIM)
add_custom_target(picoran_release ALL DEPENDS ${zip} ${msi})
set(PICORAN_MSI ${msi} PARENT_SCOPE)
set(PICORAN_ZIP ${zip} PARENT_SCOPE)
