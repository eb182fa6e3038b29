# Runs PROGRAM, under EMULATOR when one is given, with standard input at its end, so that _getch
# returns at once, and compares what it wrote with the expected bytes.
execute_process(
    COMMAND ${EMULATOR} ${PROGRAM} ignored arguments
    INPUT_FILE /dev/null
    OUTPUT_FILE ${OUTPUT}
    ERROR_VARIABLE errors
    RESULT_VARIABLE status
    TIMEOUT 60)

# CP866 captions and the numbers, as on Linux, except that the run-time's
# text mode writes the line end as CR LF.
include(${CMAKE_CURRENT_LIST_DIR}/../expected_forms.cmake)
set(expected ${REVERSE_DEMO_kWindowsBytes_HEX})

file(READ ${OUTPUT} actual HEX)
message(STATUS "exit status: ${status}")
message(STATUS "output (hex): ${actual}")
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "exit status ${status}, expected 0; standard error:\n${errors}")
endif()
if(NOT actual STREQUAL expected)
    # Both as text too, one line at a time (message's own layout would wrap them).
    execute_process(COMMAND ${REVERSE_DEMO_ICONV} -f CP866 -t UTF-8 INPUT_FILE ${OUTPUT} OUTPUT_VARIABLE text)
    string(REPLACE "\r" "" text "${text}")
    string(REPLACE "\n" ";" lines "${text}")
    message(STATUS "expected (hex): ${expected}")
    message(STATUS "expected: ${REVERSE_DEMO_FIRST_CAPTION}${REVERSE_DEMO_FIRST_NUMBERS}")
    message(STATUS "          ${REVERSE_DEMO_SECOND_CAPTION}${REVERSE_DEMO_SECOND_NUMBERS}")
    set(label "written: ")
    foreach(line IN LISTS lines)
        message(STATUS "${label} ${line}")
        set(label "         ")
    endforeach()
    message(FATAL_ERROR "the output differs from tests/expected_output.cmake")
endif()
string(LENGTH "${actual}" digits)
math(EXPR bytes "${digits} / 2")
message(STATUS "the ${bytes} bytes are as expected")
