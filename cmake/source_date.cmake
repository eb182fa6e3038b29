# The time that goes into the packages (file times in the .deb and the .zip,
# the .exe's time stamp), so that a rebuild of the same source gives the same
# bytes: SOURCE_DATE_EPOCH from the environment when it is set at configure
# time (a distribution rebuilding the package passes its own), else the date
# of the newest entry in doc/changelog. The changelog is part of the source,
# so a git checkout and an unpacked archive of one commit give the same time,
# .git or not.

# Sets <out_var> to that time, in seconds since 1970-01-01 00:00 UTC.
function(reverse_demo_source_date_epoch out_var)
    set(changelog ${PROJECT_SOURCE_DIR}/doc/changelog)
    # A new changelog entry gives a new time: configure again when it changes.
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})

    if(DEFINED ENV{SOURCE_DATE_EPOCH})
        if(NOT "$ENV{SOURCE_DATE_EPOCH}" MATCHES "^[0-9]+$")
            message(FATAL_ERROR "SOURCE_DATE_EPOCH is not a number of seconds: '$ENV{SOURCE_DATE_EPOCH}'")
        endif()
        set(${out_var} $ENV{SOURCE_DATE_EPOCH} PARENT_SCOPE)
        return()
    endif()

    # The newest entry comes first; its trailer line ends in an RFC 5322 date:
    #  -- the reverse-demo authors <reverse-demo@example.org>  Tue, 22 Dec 2026 00:00:00 +0000
    file(STRINGS ${changelog} trailer REGEX "^ -- .*>  " LIMIT_COUNT 1)
    if(NOT trailer MATCHES
       ">  [A-Z][a-z][a-z], ([0-9]?[0-9]) ([A-Z][a-z][a-z]) ([0-9][0-9][0-9][0-9]) ([0-9][0-9]):([0-9][0-9]):([0-9][0-9]) ([-+])([0-9][0-9])([0-9][0-9])$")
        message(FATAL_ERROR "doc/changelog: no date in the newest entry's trailer line: '${trailer}'")
    endif()
    set(numbers day=${CMAKE_MATCH_1} year=${CMAKE_MATCH_3} hour=${CMAKE_MATCH_4}
        minute=${CMAKE_MATCH_5} second=${CMAKE_MATCH_6}
        offset_hours=${CMAKE_MATCH_8} offset_minutes=${CMAKE_MATCH_9})
    set(month_name ${CMAKE_MATCH_2})
    set(offset_sign 1)
    if(CMAKE_MATCH_7 STREQUAL "-")
        set(offset_sign -1)
    endif()
    # Leading zeros off: math() would read 08 and 09 as octal.
    foreach(number IN LISTS numbers)
        string(REGEX MATCH "^([a-z_]+)=0*(.+)$" number ${number})
        set(${CMAKE_MATCH_1} ${CMAKE_MATCH_2})
    endforeach()
    set(months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
    list(FIND months ${month_name} month)
    if(month EQUAL -1)
        message(FATAL_ERROR "doc/changelog: no month '${month_name}' in '${trailer}'")
    endif()
    math(EXPR month "${month} + 1")

    # Days since 1970-01-01 of a date in the Gregorian calendar: the year
    # counted from March, so that the leap day comes last, in 400-year cycles
    # of 146097 days.
    if(month LESS_EQUAL 2)
        math(EXPR year "${year} - 1")
        math(EXPR month_from_march "${month} + 9")
    else()
        math(EXPR month_from_march "${month} - 3")
    endif()
    math(EXPR era "${year} / 400")
    math(EXPR year_of_era "${year} - ${era} * 400")
    math(EXPR day_of_year "(153 * ${month_from_march} + 2) / 5 + ${day} - 1")
    math(EXPR day_of_era
         "${year_of_era} * 365 + ${year_of_era} / 4 - ${year_of_era} / 100 + ${day_of_year}")
    math(EXPR days "${era} * 146097 + ${day_of_era} - 719468")

    math(EXPR epoch "${days} * 86400 + ${hour} * 3600 + ${minute} * 60 + ${second}
                     - ${offset_sign} * (${offset_hours} * 3600 + ${offset_minutes} * 60)")
    set(${out_var} ${epoch} PARENT_SCOPE)
endfunction()
