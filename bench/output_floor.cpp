// Writes exactly what reverse-demo writes to a file, and nothing else.

#include <iostream>

#include "expected_output.h"

int main()
{
    std::cout << expected_output::kBytes;
}
