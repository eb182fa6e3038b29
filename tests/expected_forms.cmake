# The forms of the expected output (tests/expected_output.cmake) that the checks
# compare with: the captions in UTF-8, Windows-1251 and CP866, and the whole
# output as a terminal, a pipe and a Windows file get it. iconv makes them,
# the same oracle that the tests use for the character sets.
#
# Included by the build (tests and benchmarks) or by a test's script, it sets
# the REVERSE_DEMO_<name>_HEX variables, writes expected_output.h for C++ and adds the interface library
# expected_output that puts it on the include path. Run as a script
# (cmake -P tests/expected_forms.cmake), it prints the size and the sha256 of
# the bytes that the Linux program writes to a pipe, for tools/package_check.sh.
include(${CMAKE_CURRENT_LIST_DIR}/expected_output.cmake)

find_program(REVERSE_DEMO_ICONV iconv)
find_program(REVERSE_DEMO_OD od)
if(NOT REVERSE_DEMO_ICONV OR NOT REVERSE_DEMO_OD)
    message(FATAL_ERROR "The tests' expected output is made with iconv and od (Debian's libc-bin and coreutils)")
endif()

# Sets OUT to the bytes of TEXT in CHARSET, as lower-case hex digits.
function(reverse_demo_encode out text charset)
    execute_process(
        COMMAND printf %s "${text}"
        COMMAND ${REVERSE_DEMO_ICONV} -f UTF-8 -t ${charset}
        COMMAND ${REVERSE_DEMO_OD} -An -v -tx1
        OUTPUT_VARIABLE hex
        RESULTS_VARIABLE results)
    if(NOT results MATCHES "^0;0;0$")
        message(FATAL_ERROR "tests/expected_output.cmake: \"${text}\" cannot be written in ${charset}")
    endif()
    string(REGEX REPLACE "[ \n]" "" hex "${hex}")
    set(${out} "${hex}" PARENT_SCOPE)
endfunction()

set(first_line "${REVERSE_DEMO_FIRST_CAPTION}${REVERSE_DEMO_FIRST_NUMBERS}")
set(second_line "${REVERSE_DEMO_SECOND_CAPTION}${REVERSE_DEMO_SECOND_NUMBERS}")
# name, text, character set: the names are those of expected_output.h.
set(forms
    kFirstCaption "${REVERSE_DEMO_FIRST_CAPTION}" UTF-8
    kSecondCaption "${REVERSE_DEMO_SECOND_CAPTION}" UTF-8
    kFirstCaptionCp1251 "${REVERSE_DEMO_FIRST_CAPTION}" CP1251
    kSecondCaptionCp1251 "${REVERSE_DEMO_SECOND_CAPTION}" CP1251
    kFirstCaptionCp866 "${REVERSE_DEMO_FIRST_CAPTION}" CP866
    kSecondCaptionCp866 "${REVERSE_DEMO_SECOND_CAPTION}" CP866
    # What a terminal is sent in its own character set (here UTF-8): the
    # terminal itself turns the line end into CR LF on the screen.
    kText "${first_line}\n${second_line}" UTF-8
    kScreen "${first_line}\r\n${second_line}" UTF-8
    # What a pipe or a file gets from the Linux program, whole and by line.
    kBytes "${first_line}\n${second_line}" CP866
    kFirstLineBytes "${first_line}\n" CP866
    kSecondLineBytes "${second_line}" CP866
    # What a file gets from the Windows program, whose text mode writes CR LF.
    kWindowsBytes "${first_line}\r\n${second_line}" CP866)

set(declarations "")
while(forms)
    list(POP_FRONT forms name text charset)
    reverse_demo_encode(hex "${text}" ${charset})
    set(REVERSE_DEMO_${name}_HEX "${hex}")
    string(REGEX REPLACE "(..)" "\\\\x\\1" escaped "${hex}")
    string(APPEND declarations "inline constexpr std::string_view ${name} = \"${escaped}\";\n")
endwhile()

string(LENGTH "${REVERSE_DEMO_kBytes_HEX}" digits)
math(EXPR REVERSE_DEMO_BYTES_SIZE "${digits} / 2")
execute_process(
    COMMAND printf %s "${first_line}\n${second_line}"
    COMMAND ${REVERSE_DEMO_ICONV} -f UTF-8 -t CP866
    COMMAND sha256sum
    OUTPUT_VARIABLE sha256)
string(REGEX MATCH "^[0-9a-f]+" REVERSE_DEMO_BYTES_SHA256 "${sha256}")

# In a script of the tests (run_under_wine.cmake), the variables are all it needs.
if(CMAKE_SCRIPT_MODE_FILE)
    if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
        execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${REVERSE_DEMO_BYTES_SIZE} ${REVERSE_DEMO_BYTES_SHA256}")
    endif()
    return()
endif()

set(header ${PROJECT_BINARY_DIR}/expected_output/expected_output.h)
file(CONFIGURE OUTPUT ${header} @ONLY CONTENT [[
// Written by tests/expected_forms.cmake, which describes the names, from
// tests/expected_output.cmake: change that file, not this one.
#pragma once

#include <string_view>

namespace expected_output {

@declarations@
}  // namespace expected_output
]])
add_library(expected_output INTERFACE)
target_include_directories(expected_output INTERFACE ${PROJECT_BINARY_DIR}/expected_output)
