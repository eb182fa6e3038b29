// Writes the characters that reverse-demo shows on a UTF-8 terminal, in UTF-8
// directly with iostream: the floor for a whole run on a terminal.

#include <iostream>

#include "expected_output.h"

int main()
{
    std::cout << expected_output::kText;
}
