#pragma once

// The key rules of key_parser.h read a second time, for the fuzz target to
// hold the parser to. Where the parser reads a key a byte at a time in a state
// of fixed size, this model is given all the bytes of the key so far and
// works the answer out from them afresh, in plain functions that follow the
// header's wording: slow, but easy to check against the rules by eye. It
// shares no code with the parser.

#include <string_view>

#include "key_parser.h"
#include "terminal_charset.h"

namespace key_model {

struct Answer {
    key_parser::KeyProgress progress;
    // With kNeedsByte: the key is inside a paste or a control string that a
    // byte after its introducer has begun.
    bool inside_string_or_paste;
};

// What the parser must answer to the last byte of `key`, the bytes of one key
// so far, each byte before the last having been answered kNeedsByte.
Answer Classify(const terminal_charset::Charset& charset, std::string_view key);

}  // namespace key_model
