# The flags that Debian builds its packages with, as dpkg-buildflags gives
# them with every hardening feature on: _FORTIFY_SOURCE, the stack
# protector, format checks, relro and immediate binding (PIE is the
# compiler's default on Debian). They go before the project's own flags, so
# that the build type's optimisation (-O3 for Release) comes after
# dpkg-buildflags' -O2 and wins. dpkg-buildflags maps the directory it runs
# in to "." in file names (debug information, __FILE__), so it runs in the
# source tree, which holds the build trees of the presets: two copies of the
# tree at different paths then compile alike.

find_program(DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT DPKG_BUILDFLAGS)
    message(NOTICE "dpkg-buildflags not found: building without Debian's hardening flags "
                   "(_FORTIFY_SOURCE, stack protector, format checks, relro, immediate binding)")
    return()
endif()

foreach(flags IN ITEMS CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(
        COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                ${DPKG_BUILDFLAGS} --get ${flags}
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE debian_${flags}
        OUTPUT_STRIP_TRAILING_WHITESPACE
        RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        message(FATAL_ERROR "${DPKG_BUILDFLAGS} --get ${flags} failed: ${status}")
    endif()
endforeach()
message(STATUS "Debian's build flags: ${debian_CPPFLAGS} ${debian_CXXFLAGS} ${debian_LDFLAGS}")
string(PREPEND CMAKE_CXX_FLAGS "${debian_CPPFLAGS} ${debian_CXXFLAGS} ")
string(PREPEND CMAKE_EXE_LINKER_FLAGS "${debian_LDFLAGS} ")
