#include "key_model.h"

#include <array>
#include <clocale>
#include <cstddef>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

namespace key_model {

namespace {

using key_parser::KeyProgress;

constexpr unsigned kEsc = 0x1b;

// How one piece of a key stands, read from its first byte.
enum class Status : unsigned char {
    kComplete,    // a whole key, ending at `end`
    kNoKeyPress,  // a whole report that is no key press, ending at `end`
    kOpen,        // the bytes ran out before the piece ended
    kCut,         // the byte at `end` cannot continue the piece: it begins another
    kAborted,     // a control string that the Esc at `end` ends without ST
    kMalformed,   // a byte that begins no character: the key takes all that follows
};

struct Piece {
    Status status;
    std::size_t end;
    bool inside = false;     // kOpen: inside a paste, or a control string begun
    bool key_bytes = false;  // kAborted: Escs before the string's introducer
};

unsigned At(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

bool In(unsigned byte, unsigned low, unsigned high)
{
    return byte >= low && byte <= high;
}

// How far the bytes of a character at the start of `prefix` go: all of them
// and more to come, all of them and no more, or the last one cannot be in it.
enum class Character : unsigned char { kGoesOn, kWhole, kNotIn, kBeginsNone };

// The character rules of each set, for the bytes of a character so far.
Character Utf8(std::string_view prefix)
{
    const unsigned lead = At(prefix, 0);
    // The range of each byte after the lead (RFC 3629's table).
    struct Range {
        unsigned low, high;
    };
    constexpr Range kAny = {0x80, 0xBF};
    std::array<Range, 3> after = {kAny, kAny, kAny};
    std::size_t length = 0;
    if (In(lead, 0xC2, 0xDF)) {
        length = 2;
    } else if (In(lead, 0xE0, 0xEF)) {
        length = 3;
        if (lead == 0xE0)
            after[0] = {0xA0, 0xBF};
        if (lead == 0xED)
            after[0] = {0x80, 0x9F};
    } else if (In(lead, 0xF0, 0xF4)) {
        length = 4;
        if (lead == 0xF0)
            after[0] = {0x90, 0xBF};
        if (lead == 0xF4)
            after[0] = {0x80, 0x8F};
    } else {
        return Character::kBeginsNone;  // 80-C1, F5-FF
    }
    for (std::size_t i = 1; i < prefix.size(); ++i) {
        if (!In(At(prefix, i), after[i - 1].low, after[i - 1].high))
            return Character::kNotIn;
    }
    return prefix.size() == length ? Character::kWhole : Character::kGoesOn;
}

Character EucJp(std::string_view prefix)
{
    const unsigned lead = At(prefix, 0);
    unsigned low = 0xA1;
    unsigned high = 0xFE;
    std::size_t length = 2;
    if (lead == 0x8E) {  // SS2: a half-width katakana
        high = 0xDF;
    } else if (lead == 0x8F) {  // SS3: JIS X 0212, two bytes after it
        length = 3;
    } else if (In(lead, 0x80, 0x9F)) {  // a C1 control, of one byte
        return prefix.size() == 1 ? Character::kWhole : Character::kNotIn;
    } else if (!In(lead, 0xA1, 0xFE)) {
        return Character::kBeginsNone;  // A0, FF
    }
    for (std::size_t i = 1; i < prefix.size(); ++i) {
        if (!In(At(prefix, i), low, high))
            return Character::kNotIn;
    }
    return prefix.size() == length ? Character::kWhole : Character::kGoesOn;
}

Character Gb18030(std::string_view prefix)
{
    if (!In(At(prefix, 0), 0x81, 0xFE))
        return Character::kBeginsNone;  // 80, FF
    if (prefix.size() == 1)
        return Character::kGoesOn;
    const unsigned second = At(prefix, 1);
    if (In(second, 0x40, 0x7E) || In(second, 0x80, 0xFE))
        return prefix.size() == 2 ? Character::kWhole : Character::kNotIn;
    if (!In(second, 0x30, 0x39))
        return Character::kNotIn;
    if (prefix.size() == 2)
        return Character::kGoesOn;
    if (!In(At(prefix, 2), 0x81, 0xFE))
        return Character::kNotIn;
    if (prefix.size() == 3)
        return Character::kGoesOn;
    if (!In(At(prefix, 3), 0x30, 0x39))
        return Character::kNotIn;
    return prefix.size() == 4 ? Character::kWhole : Character::kNotIn;
}

// Any other multibyte set: what the C library's mbrtowc makes of the bytes,
// each time from a fresh state.
Character Decoded(const terminal_charset::Charset& charset, std::string_view prefix)
{
    const locale_t previous = uselocale(charset.Locale());
    std::mbstate_t state{};
    wchar_t character = 0;
    const std::size_t result = std::mbrtowc(&character, prefix.data(), prefix.size(), &state);
    uselocale(previous);
    if (result == static_cast<std::size_t>(-2))
        return Character::kGoesOn;
    if (result == static_cast<std::size_t>(-1))
        return prefix.size() == 1 ? Character::kBeginsNone : Character::kNotIn;
    if (result != prefix.size())
        std::abort();  // a shorter prefix would have been whole already
    return Character::kWhole;
}

Character CharacterOf(const terminal_charset::Charset& charset, std::string_view prefix)
{
    switch (charset.CharacterWidth()) {
    case terminal_charset::Width::kSingleByte:
        return prefix.size() == 1 ? Character::kWhole : Character::kNotIn;
    case terminal_charset::Width::kUtf8:
        return Utf8(prefix);
    case terminal_charset::Width::kMultibyte:
        if (charset.Codeset() == "EUC-JP")
            return EucJp(prefix);
        if (charset.Codeset() == "GB18030")
            return Gb18030(prefix);
        return Decoded(charset, prefix);
    }
    std::abort();
}

// A character of the set beginning at `at`, whose first byte is from 0x80 on.
Piece CharacterPiece(const terminal_charset::Charset& charset, std::string_view key, std::size_t at)
{
    for (std::size_t end = at + 1; end <= key.size(); ++end) {
        switch (CharacterOf(charset, key.substr(at, end - at))) {
        case Character::kGoesOn:
            break;
        case Character::kWhole:
            return {Status::kComplete, end};
        case Character::kNotIn:
            return {Status::kCut, end - 1};
        case Character::kBeginsNone:
            return {Status::kMalformed, end};
        }
    }
    return {Status::kOpen, key.size()};
}

bool IsPrivate(unsigned byte)
{
    return In(byte, 0x3C, 0x3F);  // < = > ?
}

// `text` split at each `separator`.
std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    for (;;) {
        const std::size_t to = text.find(separator, from);
        parts.push_back(text.substr(from, to == std::string_view::npos ? to : to - from));
        if (to == std::string_view::npos)
            return parts;
        from = to + 1;
    }
}

bool AllDigits(std::string_view text)
{
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
    }
    return true;
}

// Three plain parameters, b ; x ; y: digits alone, an empty one standing for
// its default.
bool ThreeNumbers(std::string_view parameters)
{
    const std::vector<std::string_view> fields = Split(parameters, ';');
    if (fields.size() != 3)
        return false;
    for (const std::string_view field : fields) {
        if (!AllDigits(field))
            return false;
    }
    return true;
}

// A parameter's value; any value too large for a key code counts as one
// larger than all the codes that the rules name.
unsigned long Value(std::string_view digits)
{
    unsigned long value = 0;
    for (const char c : digits) {
        value = value * 10 + static_cast<unsigned long>(c - '0');
        if (value > 1000000)
            return 1000000;
    }
    return value;
}

bool IsModifierOrLock(unsigned long key_code)
{
    return (key_code >= 57441 && key_code <= 57454) ||  // Shift ... ISO Level 5 Shift
           (key_code >= 57358 && key_code <= 57360);    // Caps, Scroll and Num Lock
}

// A control sequence Esc [ `marker` `parameters` `intermediates`
// `final_byte`, its bytes in that order: a key, a report or a reply that is
// no key press, or a paste's start (kOpen).
Status ControlSequence(char marker, std::string_view parameters, std::string_view intermediates,
                       unsigned final_byte)
{
    if (marker != 0)  // replies, and the SGR mouse reports
        return Status::kNoKeyPress;
    if (!intermediates.empty())  // a mode's state, Esc [ 4 ; 2 $ y
        return intermediates == "$" && final_byte == 'y' ? Status::kNoKeyPress : Status::kComplete;
    if (parameters.empty() && (final_byte == 'I' || final_byte == 'O'))  // focus
        return Status::kNoKeyPress;
    if (parameters == "200" && final_byte == '~')
        return Status::kOpen;
    if (final_byte == 'M' && ThreeNumbers(parameters))  // urxvt mouse
        return Status::kNoKeyPress;
    // kitty: key code[:shifted key...] ; modifiers[:event type] ; text
    const std::vector<std::string_view> fields = Split(parameters, ';');
    const std::vector<std::string_view> key = Split(fields[0], ':');
    // The letters that end kitty's reports of the legacy keys are capitals
    // (Esc [ 1 ; 1 : 3 A, Esc [ 1 ; 2 : 3 Z); 'u' is a final of its own.
    const bool letter = In(final_byte, 'A', 'Z');
    if (fields.size() > 1) {
        const std::vector<std::string_view> modifiers = Split(fields[1], ':');
        if (modifiers.size() > 1 && Value(modifiers[1]) == 3 &&
            (letter || final_byte == 'u' || final_byte == '~'))
            return Status::kNoKeyPress;  // let go
    }
    if (final_byte == 'u' && IsModifierOrLock(Value(key[0])))
        return Status::kNoKeyPress;
    return Status::kComplete;
}

// How many bytes from `from` on lie within low-high.
std::size_t RunOf(std::string_view key, std::size_t from, unsigned low, unsigned high)
{
    std::size_t end = from;
    while (end < key.size() && In(At(key, end), low, high))
        ++end;
    return end - from;
}

// After Esc [ at `at`.
Piece ControlSequencePiece(std::string_view key, std::size_t at)
{
    if (at == key.size())
        return {Status::kOpen, at};
    const unsigned first = At(key, at);
    if (first == '[') {  // the Linux console's F1-F5
        if (at + 1 == key.size())
            return {Status::kOpen, at + 1};
        return In(At(key, at + 1), 'A', 'E') ? Piece{Status::kComplete, at + 2}
                                             : Piece{Status::kCut, at + 1};
    }
    if (first == 'M')  // X10 mouse: three bytes of any value
        return key.size() - (at + 1) >= 3 ? Piece{Status::kNoKeyPress, at + 4}
                                          : Piece{Status::kOpen, key.size()};
    // rxvt's Esc [ 3 $: one plain parameter, digits alone.
    const std::size_t digits = RunOf(key, at, '0', '9');
    if (digits > 0 && at + digits < key.size() && At(key, at + digits) == '$')
        return {Status::kComplete, at + digits + 1};
    // The bytes before the final one: parameter and intermediate bytes, in
    // any order.
    const std::size_t end = at + RunOf(key, at, 0x20, 0x3F);
    if (end == key.size())
        return {Status::kOpen, end};
    const unsigned final_byte = At(key, end);
    if (!In(final_byte, 0x40, 0x7E))
        return {Status::kCut, end};
    // In order: a marker, parameters (digits, ':', ';'), intermediates.
    const std::size_t marker = IsPrivate(first) ? 1 : 0;
    const std::size_t parameters = RunOf(key, at + marker, '0', ';');
    const std::size_t intermediates = RunOf(key, at + marker + parameters, 0x20, 0x2F);
    if (at + marker + parameters + intermediates != end)
        return {Status::kComplete, end + 1};  // out of order: a key all the same
    const Status status = ControlSequence(marker != 0 ? key[at] : '\0',
                                          key.substr(at + marker, parameters),
                                          key.substr(at + marker + parameters, intermediates),
                                          final_byte);
    if (status != Status::kOpen)
        return {status, end + 1};
    // A paste, up to its end mark.
    const std::size_t mark = key.find("\x1b[201~", end + 1);
    return mark == std::string_view::npos ? Piece{Status::kOpen, key.size(), true}
                                          : Piece{Status::kComplete, mark + 6};
}

// A control string whose introducer is at `at`: an OSC (Esc ]) ends at BEL
// or ST, the others (DCS, SOS, PM, APC) at ST alone.
Piece ControlStringPiece(std::string_view key, std::size_t at)
{
    const bool osc = At(key, at) == ']';
    for (std::size_t i = at + 1; i < key.size(); ++i) {
        if (osc && At(key, i) == 0x07)
            return {Status::kNoKeyPress, i + 1};
        if (At(key, i) != kEsc)
            continue;
        if (i + 1 == key.size())
            return {Status::kOpen, key.size(), true};
        if (key[i + 1] == '\\')
            return {Status::kNoKeyPress, i + 2};
        return {Status::kAborted, i};
    }
    // Begun once a byte follows the introducer.
    return {Status::kOpen, key.size(), key.size() > at + 1};
}

// After Esc O at `at`: parameter bytes and a final byte.
Piece Ss3Piece(std::string_view key, std::size_t at)
{
    std::size_t end = at;
    while (end < key.size() && In(At(key, end), 0x30, 0x3F))
        ++end;
    if (end == key.size())
        return {Status::kOpen, end};
    return In(At(key, end), 0x40, 0x7E) ? Piece{Status::kComplete, end + 1}
                                        : Piece{Status::kCut, end};
}

// The piece of a key that begins at `at`.
Piece PieceAt(const terminal_charset::Charset& charset, std::string_view key, std::size_t at)
{
    const unsigned first = At(key, at);
    if (first >= 0x80)
        return CharacterPiece(charset, key, at);
    if (first != kEsc)
        return {Status::kComplete, at + 1};
    // Escs, and the key they give Alt to.
    std::size_t after = at;
    while (after < key.size() && At(key, after) == kEsc)
        ++after;
    if (after == key.size())
        return {Status::kOpen, after};
    const unsigned introducer = At(key, after);
    if (introducer == '[' || introducer == ']' || introducer == 'P' || introducer == 'X' ||
        introducer == '^' || introducer == '_') {
        Piece piece = introducer == '[' ? ControlSequencePiece(key, after + 1)
                                        : ControlStringPiece(key, after);
        // A report after an Esc is taken with it, and the key is the Esc.
        if (piece.status == Status::kNoKeyPress && after - at > 1)
            piece.status = Status::kComplete;
        piece.key_bytes = after - at > 1;
        return piece;
    }
    if (At(key, after) == 'O')
        return Ss3Piece(key, after + 1);
    return PieceAt(charset, key, after);
}

}  // namespace

Answer Classify(const terminal_charset::Charset& charset, std::string_view key)
{
    std::size_t at = 0;
    // Pieces before the last that are the key's bytes: a report after them
    // is taken with them, and the key is what they are.
    bool key_before = false;
    while (at < key.size()) {
        const Piece piece = PieceAt(charset, key, at);
        switch (piece.status) {
        case Status::kOpen:
            return {KeyProgress::kNeedsByte, piece.inside};
        case Status::kMalformed:
            return {KeyProgress::kNeedsByte, false};
        case Status::kCut:
            key_before = true;
            at = piece.end;
            break;
        case Status::kAborted:
            // The string is no part of the key; its Escs before it are.
            key_before = key_before || piece.key_bytes;
            at = piece.end;
            break;
        case Status::kComplete:
        case Status::kNoKeyPress:
            if (piece.end != key.size())
                std::abort();  // the key ended before its last byte
            return {piece.status == Status::kComplete || key_before ? KeyProgress::kComplete
                                                                    : KeyProgress::kNoKeyPress,
                    false};
        }
    }
    std::abort();  // no bytes
}

}  // namespace key_model
