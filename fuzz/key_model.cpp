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
    kMalformed,   // a byte that begins no character: the key takes all that follows
};

struct Piece {
    Status status;
    std::size_t end;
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

// A control sequence Esc [ `parameters` `final_byte`, without intermediate
// bytes: a key, or a report that is no key press.
Status ControlSequence(std::string_view parameters, unsigned final_byte)
{
    // SGR mouse. The '<' marks it: no key is sent as Esc [ < ... M, whatever
    // the fields after it.
    if (!parameters.empty() && parameters[0] == '<')
        return final_byte == 'M' || final_byte == 'm' ? Status::kNoKeyPress : Status::kComplete;
    for (const char c : parameters) {
        if (IsPrivate(static_cast<unsigned char>(c)))
            return Status::kComplete;
    }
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
    if (first == 'I' || first == 'O')  // focus
        return {Status::kNoKeyPress, at + 1};
    std::size_t end = at;
    while (end < key.size() && In(At(key, end), 0x30, 0x3F))
        ++end;
    const std::string_view parameters = key.substr(at, end - at);
    if (end < key.size() && At(key, end) == '$' && !parameters.empty())
        return {Status::kComplete, end + 1};  // rxvt's Esc [ 3 $
    const std::size_t intermediates = end;
    while (end < key.size() && In(At(key, end), 0x20, 0x2F))
        ++end;
    if (end == key.size())
        return {Status::kOpen, end};
    const unsigned final_byte = At(key, end);
    if (!In(final_byte, 0x40, 0x7E))
        return {Status::kCut, end};
    if (end != intermediates)
        return {Status::kComplete, end + 1};
    if (parameters == "200" && final_byte == '~') {  // a paste, up to its end mark
        const std::size_t mark = key.find("\x1b[201~", end + 1);
        return mark == std::string_view::npos ? Piece{Status::kOpen, key.size()}
                                              : Piece{Status::kComplete, mark + 6};
    }
    return {ControlSequence(parameters, final_byte), end + 1};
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
    if (At(key, after) == '[') {
        // A report after an Esc is taken with it, and the key is the Esc.
        const Piece piece = ControlSequencePiece(key, after + 1);
        return piece.status == Status::kNoKeyPress && after - at > 1
                   ? Piece{Status::kComplete, piece.end}
                   : piece;
    }
    if (At(key, after) == 'O')
        return Ss3Piece(key, after + 1);
    return PieceAt(charset, key, after);
}

}  // namespace

KeyProgress Classify(const terminal_charset::Charset& charset, std::string_view key)
{
    std::size_t at = 0;
    while (at < key.size()) {
        const Piece piece = PieceAt(charset, key, at);
        switch (piece.status) {
        case Status::kOpen:
        case Status::kMalformed:
            return KeyProgress::kNeedsByte;
        case Status::kCut:
            at = piece.end;
            break;
        case Status::kComplete:
        case Status::kNoKeyPress:
            if (piece.end != key.size())
                std::abort();  // the key ended before its last byte
            // A report after another piece is taken with it, and the key is
            // what came before.
            return piece.status == Status::kComplete || at > 0 ? KeyProgress::kComplete
                                                               : KeyProgress::kNoKeyPress;
        }
    }
    std::abort();  // no bytes
}

}  // namespace key_model
