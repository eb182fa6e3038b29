#pragma once

// Where one key's bytes end, from the bytes alone: the reader feeds them one
// at a time and stops when the key is complete, so that nothing typed after
// it is taken. No I/O and no timing here; the reader decides how long to wait
// for a byte that a key needs.

#include <cstddef>
#include <cwchar>

#include "terminal_charset.h"

namespace key_parser {

enum class KeyProgress : unsigned char {
    kComplete,    // the bytes so far are the whole key
    kNeedsByte,   // the key goes on, or may: a bare Esc, a paste not yet ended
    kNoKeyPress,  // a report that is no key press (see below): complete, but no key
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
//   [ A is Alt-Up); Esc alone, when nothing follows it in time;
// - a byte that begins no character of the charset (in UTF-8 80-C1 and
//   F5-FF; in EUC-JP A0 and FF, 80-9F being C1 controls of one byte; in
//   GB18030 80 and FF; in another multibyte set what mbrtowc refuses at
//   once), with every byte after it:
//   such bytes come from a terminal or a keyboard set up for another charset,
//   in one burst (vim's terminal sends Shift-Delete as FD BF BF BC AF 96), and
//   nothing tells where the burst ends but the time, so the key never
//   completes and the reader ends it when no byte comes in time, as it ends
//   a bare Esc.
//
// These are kNoKeyPress, as the Windows console's _getch takes none of them
// for a key; a program that ended without taking back what it asked of the
// terminal leaves them on:
// - kitty keyboard protocol: a key let go, a control sequence whose event
//   type is 3 (Esc [ 13 ; 1 : 3 u, or with the final byte ~ or a capital
//   letter); a modifier or lock key pressed alone, a final byte u after a key
//   code of 57358-57360 (Caps, Scroll and Num Lock) or 57441-57454 (Shift,
//   Control, Alt, Super, Hyper, Meta, ISO Level 3 and 5 Shift);
// - mouse reports: X10 and normal, Esc [ M and exactly three bytes of any
//   value; SGR, Esc [ < b ; x ; y and M, or m for a button let go, whatever
//   the parameters after the '<'; urxvt, Esc [ b ; x ; y M with three plain
//   parameters, digits or none;
// - focus reports, Esc [ I and Esc [ O.
// Such a report right after an Esc, or after another piece of a key, is
// taken with it, and the key is what came before the report: Esc pressed
// while the mouse moves is Esc.
// The UTF-8 mouse encoding (1005) cannot be told from X10's by its bytes: it
// writes a coordinate above 95 as two bytes, where X10 writes one byte from
// 0x80 on, C2-DF among them. So the report ends after three bytes, as X10's;
// the rest of a 1005 report with such a coordinate is a byte that begins no
// character, and so a key. A terminal's own keys that look like these reports
// (FreeBSD's cons25 sends F1 as Esc [ M and PgUp as Esc [ I) are no key
// either, unless nothing follows Esc [ M in time.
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
// bytes, Esc [ [ ended at any final byte; a key release was a key, as was a
// modifier alone, and so were mouse and focus reports; and a byte that begins
// no character was a key of one byte.
class KeyParser {
public:
    explicit KeyParser(const terminal_charset::Charset& charset);

    // Takes the key's next byte. After kComplete or kNoKeyPress the next byte
    // begins a new key.
    KeyProgress Feed(unsigned char byte);

    // For a reader that takes no byte past the key: how many more bytes the
    // key takes whatever they are, so that they can be read at once. One at
    // the start of a key and wherever the next byte decides; the rest of a
    // mouse report; in a paste, the rest of its end mark; every byte that
    // comes after a byte that begins no character (kEveryByte).
    [[nodiscard]] std::size_t BytesCertainlyNeeded() const;

    static constexpr std::size_t kEveryByte = static_cast<std::size_t>(-1);

private:
    enum class State : unsigned char {
        kStart,          // no byte of the key yet
        kEscape,         // after one or more Escs
        kCsi,            // after Esc [
        kLinuxFunction,  // after Esc [ [
        kSs3,            // after Esc O
        kCharacter,      // inside a character of the charset, by byte ranges
        kMultibyte,      // inside a character that mbrtowc decodes
        kMalformed,      // after a byte that begins no character
        kMouseReport,    // after Esc [ M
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
    KeyProgress Malformed();
    KeyProgress ControlSequence(unsigned char byte);
    [[nodiscard]] bool IsMouseOrFocusReport(unsigned char final_byte) const;
    KeyProgress Parameter(unsigned char byte);
    void EndSubParameter();
    KeyProgress Done(KeyProgress progress);

    const terminal_charset::Charset* charset_;
    Lengths lengths_;
    State state_ = State::kStart;

    // kCharacter: the bytes still to come, and the range of the next one;
    // kMouseReport: the bytes still to come.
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
        bool sgr_marker = false;       // the first parameter byte is '<': an SGR mouse report
        bool sub_parameters = false;   // a ':' came
        unsigned char parameter_bytes = 0;
        unsigned char field = 0;      // parameters, separated by ';', counted up to 3
        unsigned char sub_field = 0;  // sub-parameters within one, separated by ':'
        unsigned value = 0;           // of the sub-parameter being read
        unsigned key_code = 0;        // the first sub-parameter of the first parameter
        unsigned event_type = 0;
    };
    Sequence sequence_;

    // kPaste: how much of the end mark has come.
    unsigned char end_matched_ = 0;

    // The key has bytes before the Esc that began its last piece: an Esc, or
    // a piece that the Esc could not continue.
    bool after_key_bytes_ = false;
};

}  // namespace key_parser
