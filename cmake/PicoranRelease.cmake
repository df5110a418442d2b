# The game's version and release date, read from the newest entry of debian/changelog, where a
# release is recorded once; the manual page, the metainfo, the Windows resource and installer,
# --version and the version box are made from what this sets:
#   PICORAN_RELEASE_VERSION  the upstream version, "1.0.0"
#   PICORAN_RELEASE_DATE     the day of the release, "2026-12-20"
#   PICORAN_RELEASE_STAMP    its time, "2026-12-20 08:00:00 +0000", for the stamps of archives
# and the fact every one of them names alike:
#   PICORAN_AUTHOR           who makes the game, as its copyright notice names it
# The game has no home page yet; none is named until there is one.
set(PICORAN_AUTHOR "Picoran team")
set(changelog ${CMAKE_CURRENT_LIST_DIR}/../debian/changelog)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})
file(STRINGS ${changelog} heading LIMIT_COUNT 1 REGEX "^[a-z0-9][a-z0-9.+-]* \\(")
file(STRINGS ${changelog} trailer LIMIT_COUNT 1 REGEX "^ -- ")
# An epoch ("1:") and a Debian revision ("-1") are the package's, not the game's.
if(NOT heading MATCHES "^[^ ]+ \\(([0-9]+:)?([0-9][0-9A-Za-z.+~]*)(-[0-9A-Za-z.+~]+)?\\)")
    message(FATAL_ERROR "${changelog}: no version in its first line: ${heading}")
endif()
set(PICORAN_RELEASE_VERSION ${CMAKE_MATCH_2})
if(NOT trailer MATCHES ">  [A-Z][a-z][a-z], ([0-9][0-9]?) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9:]+) ([-+][0-9][0-9][0-9][0-9])$")
    message(FATAL_ERROR "${changelog}: no date in the newest entry's last line: ${trailer}")
endif()
set(day ${CMAKE_MATCH_1})
set(year ${CMAKE_MATCH_3})
set(time "${CMAKE_MATCH_4} ${CMAKE_MATCH_5}")
set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
list(FIND months ${CMAKE_MATCH_2} month)
if(month LESS 0)
    message(FATAL_ERROR "${changelog}: no month ${CMAKE_MATCH_2}")
endif()
math(EXPR month "${month} + 1")
foreach(part month day)
    string(LENGTH ${${part}} length)
    if(length EQUAL 1)
        set(${part} 0${${part}})
    endif()
endforeach()
set(PICORAN_RELEASE_DATE ${year}-${month}-${day})
set(PICORAN_RELEASE_STAMP "${PICORAN_RELEASE_DATE} ${time}")
unset(months)
unset(changelog)
unset(heading)
unset(trailer)
