#pragma once

// Where one key's bytes end, from the bytes alone: the reader feeds them one
// at a time and stops when the key is complete, so that nothing typed after
// it is taken. No I/O and no timing here; the reader decides how long to wait
// for a byte that a key needs.

#include <array>
#include <cstddef>
#include <cwchar>

#include "terminal_charset.h"

namespace key_parser {

enum class KeyProgress : unsigned char {
    kComplete,    // the bytes so far are the whole key
    kNeedsByte,   // the key goes on, or may: a bare Esc, a paste not yet ended
    kNoKeyPress,  // complete, but no key: a report or a reply (see below)
};

// The rules, by what begins a piece of a key:
//
//   begins with        takes, and ends at                          is
//   -----------------  ------------------------------------------  -----------
//   a byte < 0x80,     that byte                                   a key
//     not Esc
//   a byte >= 0x80     a character of the charset (below)          a key
//   a byte that        every byte after it: nothing but the time   a key
//     begins no          tells where such a burst ends (vim's
//     character          terminal sends Shift-Delete as
//                        FD BF BF BC AF 96)
//   Esc, nothing       Esc alone                                   a key
//     after it
//   Esc Esc ...        the Escs and the piece after the last one   Alt with it
//   Esc O              parameter bytes, a final byte (Esc O 2 P)   a key
//   Esc [ [            a letter A-E: the Linux console's F1-F5     a key
//   Esc [ M            exactly three bytes of any value            no key press
//                        (an X10 or normal mouse report)
//   Esc [              a control sequence: a private marker        (table
//                        (< = > ?) as its first byte, parameter      below)
//                        bytes (digits, ':' and ';'), intermediate
//                        bytes (0x20-0x2F), a final byte
//                        (0x40-0x7E); or a '$' after exactly one
//                        parameter of digits alone (rxvt's Shift-
//                        Delete, Esc [ 3 $)
//   Esc [ 2 0 0 ~      all bytes up to Esc [ 2 0 1 ~: a paste      a key
//   Esc ]              a control string (OSC), up to BEL or ST     no key press
//                        (Esc \)
//   Esc P              a device control string (DCS): a header of  no key press
//                        parameter, intermediate and final bytes,
//                        then any bytes, up to ST
//   Esc X, Esc ^,      a control string (SOS, PM, APC), up to ST   no key press
//     Esc _
//   Esc ], Esc P,      the introducer, when nothing follows it     Alt with ],
//     ... alone          in time                                     P, ...
//
// A control sequence, at its final byte:
//
//   with                                                           is
//   -------------------------------------------------------------  -----------
//   a private marker: SGR mouse (Esc [ < 0 ; 20 ; 5 M, m when let   no key press
//     go), device attributes (Esc [ ? 62 ; 22 c, Esc [ > 41 ; 379
//     ; 0 c), a private mode's state (Esc [ ? 2004 ; 1 $ y), the
//     kitty keyboard flags (Esc [ ? 0 u)
//   the intermediate '$' and the final 'y': a mode's state          no key press
//     (Esc [ 4 ; 2 $ y)
//   no parameter and the final I or O: focus in, focus out          no key press
//   three plain parameters and M: urxvt's mouse (Esc [ 32;20;5 M)   no key press
//   the final u, ~ or A-Z, and an event type (the second sub-       no key press
//     parameter of the second parameter) of 3: a key let go, as
//     the kitty keyboard protocol reports it (Esc [ 13 ; 1 : 3 u)
//   the final u and a key code of 57358-57360 (Caps, Scroll, Num    no key press
//     Lock) or 57441-57454 (Shift, Control, Alt, Super, Hyper,
//     Meta, ISO Level 3 and 5 Shift): a modifier or lock alone
//   the one parameter 200 and the final ~                           a paste's start
//                                                                    (above)
//   anything else: an arrow, a function key, a cursor position      a key
//     report (Esc [ 12 ; 40 R, which no byte tells from Shift-F3,
//     Esc [ 1 ; 2 R), a sequence whose bytes come out of order
//     (a parameter byte after an intermediate, a private marker
//     after a parameter: taken up to its final byte all the same)
//
// A character of the charset is one byte in a single-byte set; in UTF-8 as
// many as the lead byte says; in EUC-JP and GB18030 as the byte ranges of the
// set say, whether or not the C library has the character; in another
// multibyte set as mbrtowc says. A byte that begins none is, in UTF-8, 80-C1
// and F5-FF; in EUC-JP A0 and FF (80-9F being C1 controls of one byte); in
// GB18030 80 and FF; in another multibyte set what mbrtowc refuses at once.
//
// A piece that a byte cannot continue (a UTF-8 lead byte before a byte that
// is no continuation, Esc [ before a control character) ends before that
// byte, which begins another piece of the same key; the key is complete when
// its last piece is. An Esc inside a control string that no '\' follows ends
// the string, and the Esc begins the next piece as at the start of a key. A
// report, a reply or a control string after an Esc or after another piece is
// taken with it, and the key is what came before: Esc pressed while the mouse
// moves is Esc.
//
// No key press is what the Windows console's _getch never takes for a key:
// the reports that a program left on without taking back what it asked of
// the terminal, and the replies to what a program asked just before and did
// not stay to read. A key ends at its last byte. Only the time tells the end
// of a bare Esc, an introducer alone and a run that a byte beginning no
// character starts, and of a paste or a control string whose end never
// comes: the reader ends them when no byte comes in time. Each takes every
// byte up to its end, so that nothing of a key is left for the next reader,
// at the same cost per byte however long it grows.
//
// The UTF-8 mouse encoding (1005) cannot be told from X10's by its bytes: it
// writes a coordinate above 95 as two bytes, where X10 writes one byte from
// 0x80 on, C2-DF among them. So the report ends after three bytes, as X10's;
// the rest of a 1005 report with such a coordinate is a byte that begins no
// character, and so a key. A terminal's own keys that look like reports
// (FreeBSD's cons25 sends F1 as Esc [ M and PgUp as Esc [ I) are no key
// either, unless nothing follows Esc [ M in time.
class KeyParser {
public:
    explicit KeyParser(const terminal_charset::Charset& charset);

    // Takes the key's next byte. After kComplete or kNoKeyPress the next byte
    // begins a new key.
    KeyProgress Feed(unsigned char byte);

    // For a reader that takes no byte past the key: how many more bytes the
    // key takes whatever they are, so that they can be read at once. One
    // wherever the next byte may end the key; the rest of a mouse report; in
    // a paste, the rest of its end mark; in a control string that only ST
    // ends, the two bytes of ST; every byte that comes after a byte that
    // begins no character (kEveryByte).
    [[nodiscard]] std::size_t BytesCertainlyNeeded() const;

    static constexpr std::size_t kEveryByte = static_cast<std::size_t>(-1);

    // Whether a paste or a control string has certainly begun: the bytes to
    // come are the terminal's, which a slow link may hold back for a while,
    // not a person's. Not yet after an introducer alone (Esc ]), which is Alt
    // with its key when nothing follows it.
    [[nodiscard]] bool InsideStringOrPaste() const { return inside_string_or_paste_; }

private:
    // After the state diagram of DEC's parser for its terminals' input, with
    // the key's own pieces beside it.
    enum class State : unsigned char {
        kStart,            // no byte of the key yet
        kEscape,           // after one or more Escs
        kCsiEntry,         // after Esc [
        kCsiParameter,     // after a control sequence's marker or parameter byte
        kCsiIntermediate,  // after its intermediate byte
        kCsiIgnore,        // after its bytes came out of order: up to the final byte
        kLinuxFunction,    // after Esc [ [
        kMouseReport,      // after Esc [ M
        kPaste,            // inside a bracketed paste
        kSs3,              // after Esc O
        kOscString,        // after Esc ]
        kDcsEntry,         // after Esc P
        kDcsParameter,     // after a parameter byte of a DCS's header
        kDcsIntermediate,  // after an intermediate byte of it
        kDcsPassthrough,   // after the header's final byte: the string's text
        kDcsIgnore,        // after a header out of order: the text, up to ST
        kSosPmApcString,   // after Esc X, Esc ^ or Esc _
        kStringEscape,     // after an Esc inside a control string: ST, or its end
        kCharacter,        // inside a character of the charset, by byte ranges
        kMultibyte,        // inside a character that mbrtowc decodes
        kMalformed,        // after a byte that begins no character
    };

    // How the charset tells a character's length from its bytes.
    enum class Lengths : unsigned char {
        kSingleByte,  // every byte a character
        kUtf8,
        kEucJp,
        kGb18030,
        kDecoded,  // as mbrtowc decodes the locale's set
    };

    // One of the first two parameters of a control sequence: of its
    // sub-parameters (separated by ':'), the first two values.
    struct Parameter {
        unsigned first = 0;
        unsigned second = 0;
        unsigned char digits = 0;  // in all its sub-parameters
        unsigned char parts = 0;   // its sub-parameters
    };

    // A control sequence as its bytes come, for the final byte to tell what
    // it is. The counts stop at kCountCap and the values at kValueCap, above
    // every count and value that the rules name.
    struct Sequence {
        unsigned char marker = 0;         // < = > ? as the first byte, or none
        unsigned char parameters = 0;     // separated by ';'
        unsigned char intermediates = 0;  // bytes 0x20-0x2F
        unsigned char intermediate = 0;   // the first of them
        bool sub_parameters = false;      // a ':' came
        std::array<Parameter, 2> kept{};  // the first two parameters
    };

    static Lengths LengthsOf(const terminal_charset::Charset& charset);

    KeyProgress Begin(unsigned char byte);
    KeyProgress AfterEscape(unsigned char byte);
    KeyProgress BeginCharacter(unsigned char byte);
    KeyProgress ContinueCharacter(unsigned char byte);
    KeyProgress Multibyte(unsigned char byte, bool first);
    KeyProgress Malformed();
    KeyProgress ControlSequence(unsigned char byte);
    void TakeParameter(unsigned char byte);
    KeyProgress AtFinalByte(unsigned char byte);
    KeyProgress DcsHeader(unsigned char byte);
    KeyProgress StringByte(unsigned char byte);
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

    // kCsiEntry to kCsiIgnore: the control sequence so far.
    Sequence sequence_;

    // kPaste: how much of the end mark has come.
    unsigned char end_matched_ = 0;

    // The key has bytes before the Esc that began its last piece: an Esc, or
    // a piece that the Esc could not continue.
    bool after_key_bytes_ = false;

    // See InsideStringOrPaste.
    bool inside_string_or_paste_ = false;
};

}  // namespace key_parser
