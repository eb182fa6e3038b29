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
set(expected
    "88e1e5aea4ada0ef20afaee1aba5a4aea2a0e2a5abecadaee1e2ec3a20"
    "30203120322033203420352036203720382039200d0a"
    "90a5a2a5e0e1a8e0aea2a0adada0ef20afaee1aba5a4aea2a0e2a5abecadaee1e2ec3a20"
    "3920382037203620352034203320322031203020")
string(JOIN "" expected ${expected})

file(READ ${OUTPUT} actual HEX)
message(STATUS "exit status: ${status}")
message(STATUS "output (hex): ${actual}")
if(NOT status STREQUAL "0")
    message(FATAL_ERROR "exit status ${status}, expected 0; standard error:\n${errors}")
endif()
if(NOT actual STREQUAL expected)
    message(FATAL_ERROR "output differs\nexpected: ${expected}\nactual:   ${actual}")
endif()
string(LENGTH "${actual}" digits)
math(EXPR bytes "${digits} / 2")
message(STATUS "the ${bytes} bytes are as expected")
