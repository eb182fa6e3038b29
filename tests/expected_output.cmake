# What the program writes, as a person reads it: the one place that the tests,
# the benchmarks' floors and the package check take the expected output from.
# src/main.cpp holds the same two captions as Windows-1251 bytes; a change to a
# caption is made there and here (CONTRIBUTING.md, "Changing a caption").
# tests/expected_forms.cmake makes the CP1251 and CP866 forms, sizes and
# checksums from these lines.

# Each caption ends with a colon and one space, as in src/main.cpp.
set(REVERSE_DEMO_FIRST_CAPTION "Исходная последовательность: ")
set(REVERSE_DEMO_SECOND_CAPTION "Реверсированная последовательность: ")

# The numbers after each caption, with the space that follows each of them.
set(REVERSE_DEMO_FIRST_NUMBERS "0 1 2 3 4 5 6 7 8 9 ")
set(REVERSE_DEMO_SECOND_NUMBERS "9 8 7 6 5 4 3 2 1 0 ")
