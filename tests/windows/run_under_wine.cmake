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
    execute_process(COMMAND ${REVERSE_DEMO_ICONV} -f CP866 -t UTF-8 INPUT_FILE ${OUTPUT} OUTPUT_VARIABLE text)
    message(FATAL_ERROR "output differs from tests/expected_output.cmake\n"
        "expected: ${expected}\nactual:   ${actual}\n"
        "expected as text:\n${REVERSE_DEMO_FIRST_CAPTION}${REVERSE_DEMO_FIRST_NUMBERS}\n"
        "${REVERSE_DEMO_SECOND_CAPTION}${REVERSE_DEMO_SECOND_NUMBERS}\n"
        "actual as text:\n${text}")
endif()
string(LENGTH "${actual}" digits)
math(EXPR bytes "${digits} / 2")
message(STATUS "the ${bytes} bytes are as expected")
