// Writes the characters that reverse-demo shows on a UTF-8 terminal, in UTF-8
// directly with iostream: the floor for a whole run on a terminal.

#include <iostream>

int main()
{
    std::cout << "Исходная последовательность: 0 1 2 3 4 5 6 7 8 9 \n"
                 "Реверсированная последовательность: 9 8 7 6 5 4 3 2 1 0 ";
}
