#include "key_parser.h"

#include <clocale>
#include <cstddef>
#include <cwchar>
#include <string_view>

namespace key_parser {

namespace {

using terminal_charset::Charset;
using terminal_charset::Width;

constexpr unsigned char kEsc = 0x1b;

constexpr std::string_view kPasteEnd = "\x1b[201~";

// The paste's start, Esc [ 2 0 0 ~, as its parameter reads.
constexpr unsigned kPasteStart = 200;
constexpr unsigned char kPasteStartBytes = 3;

// The kitty keyboard protocol's event type for a key let go.
constexpr unsigned kReleased = 3;

// A mouse report in the X10 and normal encodings: Esc [ M, then the button,
// the column and the row, one byte each.
constexpr unsigned char kMouseReportBytes = 3;

// urxvt's mouse report: Esc [ button ; column ; row M.
constexpr unsigned char kUrxvtMouseFields = 3;

// A parameter's value stops growing here, above every value that matters.
constexpr unsigned kValueCap = 100000;

// The kitty keyboard protocol's codes of the keys that are no key alone:
// Caps, Scroll and Num Lock; Shift, Control, Alt, Super, Hyper and Meta, left
// and right; ISO Level 3 and 5 Shift.
bool IsModifierOrLock(unsigned key_code)
{
    return (key_code >= 57358 && key_code <= 57360) || (key_code >= 57441 && key_code <= 57454);
}

bool IsParameter(unsigned byte)
{
    return byte >= 0x30 && byte <= 0x3F;
}

bool IsIntermediate(unsigned byte)
{
    return byte >= 0x20 && byte <= 0x2F;
}

bool IsFinal(unsigned byte)
{
    return byte >= 0x40 && byte <= 0x7E;
}

bool InRange(unsigned byte, unsigned low, unsigned high)
{
    return byte >= low && byte <= high;
}

// The final bytes of the key reports that carry an event type.
bool IsKeyReportFinal(unsigned byte)
{
    return byte == 'u' || byte == '~' || InRange(byte, 'A', 'Z');
}

// What a character's first byte says of the bytes that must follow it: how
// many, and the range of the next one. None for a character of one byte, or
// a byte that begins no character.
struct Lead {
    unsigned char remaining = 0;
    unsigned char low = 0;
    unsigned char high = 0;
    bool begins_none = false;
};

constexpr Lead kBeginsNone{0, 0, 0, true};

// Well-formed UTF-8: after the lead byte, each byte in the range that its
// place allows (E0 A0-BF, ED 80-9F, F0 90-BF and F4 80-8F first, 80-BF
// otherwise).
Lead Utf8Lead(unsigned byte)
{
    if (InRange(byte, 0xC2, 0xDF))
        return {1, 0x80, 0xBF};
    if (byte == 0xE0)
        return {2, 0xA0, 0xBF};
    if (byte == 0xED)
        return {2, 0x80, 0x9F};
    if (InRange(byte, 0xE1, 0xEF))
        return {2, 0x80, 0xBF};
    if (byte == 0xF0)
        return {3, 0x90, 0xBF};
    if (byte == 0xF4)
        return {3, 0x80, 0x8F};
    if (InRange(byte, 0xF1, 0xF3))
        return {3, 0x80, 0xBF};
    return kBeginsNone;
}

// JIS X 0208 in two bytes A1-FE, half-width katakana after SS2 (8E A1-DF),
// JIS X 0212 in two bytes A1-FE after SS3 (8F); the other bytes from 80 to
// 9F are C1 controls, of one byte.
Lead EucJpLead(unsigned byte)
{
    if (byte == 0x8E)
        return {1, 0xA1, 0xDF};
    if (byte == 0x8F)
        return {2, 0xA1, 0xFE};
    if (InRange(byte, 0xA1, 0xFE))
        return {1, 0xA1, 0xFE};
    return byte <= 0x9F ? Lead{} : kBeginsNone;
}

// A lead byte 81-FE; then a byte 40-FE for two bytes, or 30-39 for four,
// whose third byte is 81-FE and fourth 30-39.
Lead Gb18030Lead(unsigned byte)
{
    if (InRange(byte, 0x81, 0xFE))
        return {1, 0x30, 0xFE};
    return kBeginsNone;
}

}  // namespace

KeyParser::KeyParser(const Charset& charset) : charset_(&charset), lengths_(LengthsOf(charset)) {}

KeyParser::Lengths KeyParser::LengthsOf(const Charset& charset)
{
    switch (charset.CharacterWidth()) {
    case Width::kSingleByte:
        return Lengths::kSingleByte;
    case Width::kUtf8:
        return Lengths::kUtf8;
    case Width::kMultibyte:
        break;
    }
    // Both sets' lengths follow from the byte ranges alone, also for the
    // characters that the C library's tables lack but a terminal may send
    // (NEC's row 13 in EUC-JP, say).
    if (charset.Codeset() == "EUC-JP")
        return Lengths::kEucJp;
    if (charset.Codeset() == "GB18030")
        return Lengths::kGb18030;
    return Lengths::kDecoded;
}

KeyProgress KeyParser::Feed(unsigned char byte)
{
    switch (state_) {
    case State::kStart:
        return Begin(byte);
    case State::kEscape:
        if (byte == '[') {
            state_ = State::kCsi;
            sequence_ = Sequence{};
            return KeyProgress::kNeedsByte;
        }
        if (byte == 'O') {
            state_ = State::kSs3;
            return KeyProgress::kNeedsByte;
        }
        // Alt with the key that follows, which may be Alt with another.
        return Begin(byte);
    case State::kCsi:
        return ControlSequence(byte);
    case State::kLinuxFunction:
        return InRange(byte, 'A', 'E') ? Done(KeyProgress::kComplete) : Begin(byte);
    case State::kSs3:
        if (IsParameter(byte))
            return KeyProgress::kNeedsByte;
        return IsFinal(byte) ? Done(KeyProgress::kComplete) : Begin(byte);
    case State::kCharacter:
        return ContinueCharacter(byte);
    case State::kMultibyte:
        return Multibyte(byte, false);
    case State::kMalformed:
        return KeyProgress::kNeedsByte;
    case State::kMouseReport:
        return --remaining_ == 0 ? Done(KeyProgress::kNoKeyPress) : KeyProgress::kNeedsByte;
    case State::kPaste:
        if (end_matched_ < kPasteEnd.size() &&
            byte == static_cast<unsigned char>(kPasteEnd[end_matched_])) {
            ++end_matched_;
            return end_matched_ == kPasteEnd.size() ? Done(KeyProgress::kComplete)
                                                    : KeyProgress::kNeedsByte;
        }
        // Esc begins the end mark and comes nowhere else in it.
        end_matched_ = byte == kEsc ? 1 : 0;
        return KeyProgress::kNeedsByte;
    }
    return Done(KeyProgress::kComplete);
}

std::size_t KeyParser::BytesCertainlyNeeded() const
{
    switch (state_) {
    case State::kMalformed:
        return kEveryByte;
    case State::kMouseReport:
        return remaining_;
    case State::kPaste:
        return kPasteEnd.size() - end_matched_;
    default:
        return 1;
    }
}

// The first byte of a key, or of another piece of it: a byte that the piece
// before could not take.
KeyProgress KeyParser::Begin(unsigned char byte)
{
    if (byte == kEsc) {
        // An Esc after another, or after a piece: if a report follows, the
        // key is what came before it.
        after_key_bytes_ = after_key_bytes_ || state_ != State::kStart;
        state_ = State::kEscape;
        return KeyProgress::kNeedsByte;
    }
    if (byte < 0x80)
        return Done(KeyProgress::kComplete);
    return BeginCharacter(byte);
}

KeyProgress KeyParser::BeginCharacter(unsigned char byte)
{
    Lead lead;
    switch (lengths_) {
    case Lengths::kSingleByte:
        return Done(KeyProgress::kComplete);
    case Lengths::kUtf8:
        lead = Utf8Lead(byte);
        break;
    case Lengths::kEucJp:
        lead = EucJpLead(byte);
        break;
    case Lengths::kGb18030:
        lead = Gb18030Lead(byte);
        break;
    case Lengths::kDecoded:
        decoding_ = std::mbstate_t{};
        return Multibyte(byte, true);
    }
    if (lead.begins_none)
        return Malformed();
    if (lead.remaining == 0)
        return Done(KeyProgress::kComplete);
    state_ = State::kCharacter;
    step_ = 0;
    remaining_ = lead.remaining;
    low_ = lead.low;
    high_ = lead.high;
    return KeyProgress::kNeedsByte;
}

KeyProgress KeyParser::ContinueCharacter(unsigned char byte)
{
    const bool gb18030 = lengths_ == Lengths::kGb18030;
    // GB18030's second byte is 30-39 for four bytes, 40-FE for two (7F
    // among them: no character, but the key is complete after it either way).
    if (!InRange(byte, low_, high_) || (gb18030 && step_ == 0 && InRange(byte, 0x3A, 0x3F)))
        return Begin(byte);
    ++step_;
    --remaining_;
    if (gb18030) {
        if (step_ == 1)
            remaining_ = byte >= 0x40 ? 0 : 2;
        low_ = step_ == 1 ? 0x81 : 0x30;
        high_ = step_ == 1 ? 0xFE : 0x39;
    } else if (lengths_ == Lengths::kUtf8) {
        low_ = 0x80;
        high_ = 0xBF;
    }
    return remaining_ == 0 ? Done(KeyProgress::kComplete) : KeyProgress::kNeedsByte;
}

// As the C library decodes the locale's set, one byte at a time: the state
// holds what came before. A byte that cannot begin a character makes the key
// malformed; one that cannot continue it begins another piece.
KeyProgress KeyParser::Multibyte(unsigned char byte, bool first)
{
    const locale_t previous = uselocale(charset_->Locale());
    wchar_t character = 0;
    const auto in = static_cast<char>(byte);
    const std::size_t result = std::mbrtowc(&character, &in, 1, &decoding_);
    uselocale(previous);
    if (result == static_cast<std::size_t>(-2)) {
        state_ = State::kMultibyte;
        return KeyProgress::kNeedsByte;
    }
    if (result == static_cast<std::size_t>(-1)) {
        decoding_ = std::mbstate_t{};
        return first ? Malformed() : Begin(byte);
    }
    return Done(KeyProgress::kComplete);
}

// A byte that begins no character: what follows cannot be told from the rest
// of whatever sent it (vim's terminal sends Shift-Delete as FD BF BF BC AF 96),
// so the key takes every byte that comes in time.
KeyProgress KeyParser::Malformed()
{
    state_ = State::kMalformed;
    return KeyProgress::kNeedsByte;
}

// After Esc [: parameters, intermediates, a final byte.
KeyProgress KeyParser::ControlSequence(unsigned char byte)
{
    Sequence& sequence = sequence_;
    const bool first = sequence.parameter_bytes == 0 && !sequence.intermediates;
    if (first && byte == '[') {
        // The Linux console's F1-F5: Esc [ [ and one letter.
        state_ = State::kLinuxFunction;
        return KeyProgress::kNeedsByte;
    }
    if (first && byte == 'M') {
        // A mouse report's three bytes may be any at all, Esc and bytes from
        // 0x80 on among them.
        state_ = State::kMouseReport;
        remaining_ = kMouseReportBytes;
        return KeyProgress::kNeedsByte;
    }
    if (IsParameter(byte))
        return sequence.intermediates ? Begin(byte) : Parameter(byte);
    if (IsIntermediate(byte)) {
        // rxvt ends its shifted editing keys with '$': Esc [ 3 $ is Shift-Delete.
        if (byte == '$' && sequence.after_parameter)
            return Done(KeyProgress::kComplete);
        sequence.intermediates = true;
        sequence.after_parameter = false;
        return KeyProgress::kNeedsByte;
    }
    if (!IsFinal(byte))
        return Begin(byte);
    const bool paste_start = byte == '~' && sequence.parameter_bytes == kPasteStartBytes &&
                             sequence.field == 0 && sequence.sub_field == 0 &&
                             sequence.value == kPasteStart;
    EndSubParameter();
    const bool plain = !sequence.intermediates && !sequence.is_private;
    if (plain && paste_start) {
        // The terminal marks a paste, so that its text is not taken for
        // keys: it is one key, however long, up to the mark at its end.
        state_ = State::kPaste;
        end_matched_ = 0;
        return KeyProgress::kNeedsByte;
    }
    if (plain && IsKeyReportFinal(byte) && sequence.event_type == kReleased)
        return Done(KeyProgress::kNoKeyPress);
    if (plain && byte == 'u' && IsModifierOrLock(sequence.key_code))
        return Done(KeyProgress::kNoKeyPress);
    if (IsMouseOrFocusReport(byte))
        return Done(KeyProgress::kNoKeyPress);
    return Done(KeyProgress::kComplete);
}

// Reports of the mouse and of the window's focus, which a program that ended
// without taking them back leaves on: SGR's Esc [ < b ; x ; y M (m when let
// go), urxvt's Esc [ b ; x ; y M, and focus in and out, Esc [ I and Esc [ O.
bool KeyParser::IsMouseOrFocusReport(unsigned char final_byte) const
{
    const Sequence& sequence = sequence_;
    if (sequence.intermediates)
        return false;
    if (sequence.parameter_bytes == 0)
        return final_byte == 'I' || final_byte == 'O';
    if (sequence.sgr_marker)
        return final_byte == 'M' || final_byte == 'm';
    return final_byte == 'M' && !sequence.is_private && !sequence.sub_parameters &&
           sequence.field + 1 == kUrxvtMouseFields;
}

// Parameters, sub-parameters and a private marker, as far as a paste's start,
// a key release and a mouse report need them.
KeyProgress KeyParser::Parameter(unsigned char byte)
{
    Sequence& sequence = sequence_;
    sequence.after_parameter = true;
    if (sequence.parameter_bytes == 0 && byte == '<')
        sequence.sgr_marker = true;
    if (sequence.parameter_bytes <= kPasteStartBytes)
        ++sequence.parameter_bytes;
    if (byte <= '9') {
        sequence.value = (sequence.value * 10) + (byte - '0');
        sequence.value = sequence.value > kValueCap ? kValueCap : sequence.value;
    } else if (byte == ':') {
        EndSubParameter();
        sequence.sub_parameters = true;
        sequence.sub_field =
            static_cast<unsigned char>(sequence.sub_field < 2 ? sequence.sub_field + 1 : 2);
    } else if (byte == ';') {
        EndSubParameter();
        // Counted up to one past urxvt's mouse report, enough to tell it.
        sequence.field = static_cast<unsigned char>(
            sequence.field < kUrxvtMouseFields ? sequence.field + 1 : kUrxvtMouseFields);
        sequence.sub_field = 0;
    } else {
        sequence.is_private = true;  // < = > ?
    }
    return KeyProgress::kNeedsByte;
}

// The event type is the second sub-parameter of the second parameter: the
// 3 of Esc [ 97 ; 1 : 3 u.
void KeyParser::EndSubParameter()
{
    Sequence& sequence = sequence_;
    if (sequence.field == 1 && sequence.sub_field == 1)
        sequence.event_type = sequence.value;
    if (sequence.field == 0 && sequence.sub_field == 0)
        sequence.key_code = sequence.value;
    sequence.value = 0;
}

KeyProgress KeyParser::Done(KeyProgress progress)
{
    const bool key_before = after_key_bytes_;
    state_ = State::kStart;
    after_key_bytes_ = false;
    return progress == KeyProgress::kNoKeyPress && key_before ? KeyProgress::kComplete : progress;
}

}  // namespace key_parser
