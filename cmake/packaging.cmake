# Installed files beyond the program, and the packages made from them with
# CPack: a Debian package from the native build, a .zip from the Windows one.

include(GNUInstallDirs)

set(CPACK_PACKAGE_NAME ${PROJECT_NAME})
set(CPACK_PACKAGE_VENDOR "the reverse-demo authors")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "shows a sequence of integers being reversed in place")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_STRIP_FILES ON)

# One time for everything in the packages, from the source (see
# cmake/source_date.cmake), put in CPack's environment as SOURCE_DATE_EPOCH
# by a file that CPack reads before it packages. CPack then gives it to every
# file in the archives (tar and zip members; the gzip headers get none), and
# strip, which CPack runs on the programs, writes it into the .exe's header
# in place of the time of stripping. A zip member's time is a local time:
# the time in UTC, wherever the archive is made.
include(cmake/source_date.cmake)
reverse_demo_source_date_epoch(REVERSE_DEMO_SOURCE_DATE_EPOCH)
file(CONFIGURE OUTPUT CPackProjectConfig.cmake CONTENT [[
set(ENV{SOURCE_DATE_EPOCH} @REVERSE_DEMO_SOURCE_DATE_EPOCH@)
set(ENV{TZ} UTC)
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/CPackProjectConfig.cmake)
set(CPACK_PRE_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_staging.cmake)

if(WIN32)
    # The program sits in bin\ as installed; the archive adds how to run it
    # and the licence, with Windows line ends.
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME ${PROJECT_NAME}-${PROJECT_VERSION}-win32)
    set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/package_zip_order.cmake)
    configure_file(doc/README-windows.txt.in README.txt @ONLY NEWLINE_STYLE CRLF)
    configure_file(LICENSE LICENSE.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${PROJECT_BINARY_DIR}/README.txt ${PROJECT_BINARY_DIR}/LICENSE.txt
        DESTINATION .)
else()
    # Debian wants manual pages and changelogs compressed with gzip -9,
    # without a timestamp.
    find_program(GZIP gzip REQUIRED)
    foreach(doc IN ITEMS reverse-demo.1 changelog)
        add_custom_command(OUTPUT ${doc}.gz
            COMMAND ${GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/doc/${doc} > ${doc}.gz
            DEPENDS doc/${doc}
            COMMENT "Compressing doc/${doc}")
    endforeach()
    add_custom_target(compressed_docs ALL DEPENDS reverse-demo.1.gz changelog.gz)
    install(FILES ${PROJECT_BINARY_DIR}/reverse-demo.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

    # The licence in Debian's machine-readable copyright format, made from
    # LICENSE: its text from "Permission" on, the title and the copyright line
    # having fields of their own.
    file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE license_lines)
    set(license_body "")
    set(in_text OFF)
    foreach(line IN LISTS license_lines)
        if(line MATCHES "^Permission")
            set(in_text ON)
        endif()
        if(NOT in_text)
            continue()
        elseif(line STREQUAL "")
            string(APPEND license_body " .\n")
        else()
            string(APPEND license_body " ${line}\n")
        endif()
    endforeach()
    file(WRITE ${PROJECT_BINARY_DIR}/copyright
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: ${PROJECT_NAME}\n"
        "\n"
        "Files: *\n"
        "Copyright: 2026 the reverse-demo authors\n"
        "License: Expat\n"
        "${license_body}")
    install(FILES README.md ${PROJECT_BINARY_DIR}/copyright ${PROJECT_BINARY_DIR}/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER "the reverse-demo authors <reverse-demo@example.org>"
        CACHE STRING "Maintainer field of the Debian package")
    set(CPACK_DEBIAN_PACKAGE_SECTION misc)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # One string; CPack indents its lines and marks the empty one as Debian wants.
    set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "\
The program builds the integers 0 to 9, writes a Russian caption and the
numbers, reverses them by exchanging elements from both ends towards the
middle, writes a second caption and the reversed numbers, then waits for
one key press.

The captions are written in code page 866, as on a Russian Windows
console; on a terminal they are shown in the locale's character set.")
endif()

include(CPack)
