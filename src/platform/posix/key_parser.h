#pragma once

// Where one key's bytes end, from the bytes alone: the reader feeds them one
// at a time and stops when the key is complete, so that nothing typed after
// it is taken. No I/O and no timing here; the reader decides how long to wait
// for a byte that a key needs.

#include <string_view>

#include "terminal_charset.h"

namespace key_parser {

enum class KeyProgress : unsigned char {
    kComplete,   // the bytes so far are the whole key
    kNeedsByte,  // the key goes on, or may: a bare Esc, a paste not yet ended
};

// What `bytes`, the key's bytes read so far (at least one), make in
// `charset`. Once it says kComplete, no further byte belongs to the key.
//
// A key is:
// - a byte below 0x80 other than Esc;
// - a character of `charset`: one byte in a single-byte set, as many as the
//   lead byte says in UTF-8, as mbrtowc says in another multibyte set;
// - Esc [ with parameter and intermediate bytes up to a final byte 0x40-0x7E,
//   or up to a '$' after a parameter (rxvt's Shift-Delete is Esc [ 3 $); the
//   Linux console's F1-F5, Esc [ [ A to E;
// - Esc O and its final byte, with parameters before it (Esc O 2 P);
// - a bracketed paste, Esc [ 2 0 0 ~ to Esc [ 2 0 1 ~, all of it;
// - Esc and another key, which is Alt with that key (Esc Esc [ A is
//   Alt-Up); Esc alone, when nothing follows it in time.
// A sequence that a byte cannot continue (a UTF-8 lead byte before a byte
// that is no continuation, Esc [ before a control character) ends before that
// byte; the byte has been read all the same, so it begins a key of its own
// that is taken whole too, and no part of a key is left for the next reader.
KeyProgress ParseKey(std::string_view bytes, const terminal_charset::Charset& charset);

}  // namespace key_parser
