#pragma once

// Names for the enums that the tests' tables compare, so that a failing row
// prints kNeedsByte against kComplete rather than the raw byte of each.
// GoogleTest finds a PrintTo in the namespace of its type.

#include <ostream>

#include "key_parser.h"
#include "terminal_charset.h"

namespace key_parser {

inline void PrintTo(KeyProgress progress, std::ostream* out)
{
    switch (progress) {
    case KeyProgress::kComplete:
        *out << "kComplete";
        return;
    case KeyProgress::kNeedsByte:
        *out << "kNeedsByte";
        return;
    case KeyProgress::kNoKeyPress:
        *out << "kNoKeyPress";
        return;
    }
    *out << "KeyProgress(" << static_cast<int>(progress) << ")";
}

}  // namespace key_parser

namespace terminal_charset {

inline void PrintTo(Width width, std::ostream* out)
{
    switch (width) {
    case Width::kSingleByte:
        *out << "kSingleByte";
        return;
    case Width::kUtf8:
        *out << "kUtf8";
        return;
    case Width::kMultibyte:
        *out << "kMultibyte";
        return;
    }
    *out << "Width(" << static_cast<int>(width) << ")";
}

}  // namespace terminal_charset
