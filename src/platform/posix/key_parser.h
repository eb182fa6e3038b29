#pragma once

// Where one key's bytes end, from the bytes alone: the reader feeds them one
// at a time and stops when the key is complete, so that nothing typed after
// it is taken. No I/O and no timing here; the reader decides how long to wait
// for a byte that a key needs.

#include <cwchar>

#include "terminal_charset.h"

namespace key_parser {

enum class KeyProgress : unsigned char {
    kComplete,    // the bytes so far are the whole key
    kNeedsByte,   // the key goes on, or may: a bare Esc, a paste not yet ended
    kNoKeyPress,  // a report of a key let go, or of a modifier alone: complete, but no key
};

// A key is:
// - a byte below 0x80 other than Esc;
// - a character of the charset: one byte in a single-byte set; in UTF-8 as
//   many as the lead byte says; in EUC-JP and GB18030 as the byte ranges of
//   the set say, whether or not the C library has the character; in another
//   multibyte set as mbrtowc says;
// - Esc [, parameter bytes (0x30-0x3F), intermediate bytes (0x20-0x2F) and a
//   final byte (0x40-0x7E), in that order; or up to a '$' right after a
//   parameter (rxvt's Shift-Delete is Esc [ 3 $); the Linux console's F1-F5,
//   Esc [ [ A to E;
// - Esc O, parameter bytes and a final byte (Esc O 2 P);
// - a bracketed paste, Esc [ 2 0 0 ~ to Esc [ 2 0 1 ~, all of it;
// - any number of Escs and another key, which is Alt with that key (Esc Esc
//   [ A is Alt-Up); Esc alone, when nothing follows it in time.
// Two reports of the kitty keyboard protocol are kNoKeyPress, as the Windows
// console's _getch takes neither for a key: a key let go, a control sequence
// whose event type is 3 (Esc [ 13 ; 1 : 3 u, or with the final byte ~ or a
// letter); and a modifier or lock key pressed alone (Shift is Esc [ 57441 u,
// Caps Lock Esc [ 57358 u).
//
// A piece that a byte cannot continue (a UTF-8 lead byte before a byte that
// is no continuation, Esc [ before a control character) ends before that
// byte; the byte has been read all the same, so it begins another piece of
// the same key, and the key is complete when its last piece is. A run of such
// pieces is one key for as long as its bytes keep coming, at the same cost
// per byte however long it grows, and no part of a key is left for the next
// reader.
//
// Where these rules differ from the reader before this one, which measured
// the bytes read so far anew at each byte: Alt went one Esc deep (Esc Esc Esc
// was a key, and the [ A after it the shell's); EUC-JP and GB18030 lengths
// were mbrtowc's, so a pair that glibc lacks ended a byte late; SS3 took
// intermediate bytes, a control sequence took parameters after intermediate
// bytes, Esc [ [ ended at any final byte; and a key release was a key, as was
// a modifier alone.
class KeyParser {
public:
    explicit KeyParser(const terminal_charset::Charset& charset);

    // Takes the key's next byte. After kComplete or kNoKeyPress the next byte
    // begins a new key.
    KeyProgress Feed(unsigned char byte);

private:
    enum class State : unsigned char {
        kStart,          // no byte of the key yet
        kEscape,         // after one or more Escs
        kCsi,            // after Esc [
        kLinuxFunction,  // after Esc [ [
        kSs3,            // after Esc O
        kCharacter,      // inside a character of the charset, by byte ranges
        kMultibyte,      // inside a character that mbrtowc decodes
        kPaste,          // inside a bracketed paste
    };

    // How the charset tells a character's length from its bytes.
    enum class Lengths : unsigned char {
        kSingleByte,  // every byte a character
        kUtf8,
        kEucJp,
        kGb18030,
        kDecoded,  // as mbrtowc decodes the locale's set
    };

    static Lengths LengthsOf(const terminal_charset::Charset& charset);

    KeyProgress Begin(unsigned char byte);
    KeyProgress BeginCharacter(unsigned char byte);
    KeyProgress ContinueCharacter(unsigned char byte);
    KeyProgress Multibyte(unsigned char byte, bool first);
    KeyProgress ControlSequence(unsigned char byte);
    KeyProgress Parameter(unsigned char byte);
    void EndSubParameter();
    KeyProgress Done(KeyProgress progress);

    const terminal_charset::Charset* charset_;
    Lengths lengths_;
    State state_ = State::kStart;

    // kCharacter: the bytes still to come, and the range of the next one.
    unsigned char remaining_ = 0;
    unsigned char low_ = 0;
    unsigned char high_ = 0;
    unsigned char step_ = 0;  // continuation bytes taken so far

    // kMultibyte: what mbrtowc has seen of the character.
    std::mbstate_t decoding_{};

    // kCsi: enough of the parameters to tell a paste's start and a release.
    struct Sequence {
        bool intermediates = false;    // an intermediate byte came: no more parameters
        bool after_parameter = false;  // the last byte was a parameter byte
        bool is_private = false;       // a private parameter (< = > ?): no keyboard report
        unsigned char parameter_bytes = 0;
        unsigned char field = 0;      // parameters, separated by ';'
        unsigned char sub_field = 0;  // sub-parameters within one, separated by ':'
        unsigned value = 0;           // of the sub-parameter being read
        unsigned key_code = 0;        // the first sub-parameter of the first parameter
        unsigned event_type = 0;
    };
    Sequence sequence_;

    // kPaste: how much of the end mark has come.
    unsigned char end_matched_ = 0;
};

}  // namespace key_parser
