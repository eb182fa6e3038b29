#include "key_parser.h"

#include <algorithm>
#include <clocale>
#include <cstddef>
#include <cwchar>
#include <string_view>

namespace key_parser {

namespace {

using terminal_charset::Charset;
using terminal_charset::Width;

constexpr unsigned char kEsc = 0x1b;

constexpr unsigned char kBel = 0x07;

constexpr std::string_view kPasteEnd = "\x1b[201~";

// The paste's start, Esc [ 2 0 0 ~, as its parameter reads.
constexpr unsigned kPasteStart = 200;
constexpr unsigned char kPasteStartDigits = 3;

// ST, which ends every control string: Esc \.
constexpr std::size_t kStBytes = 2;

// The kitty keyboard protocol's event type for a key let go.
constexpr unsigned kReleased = 3;

// A mouse report in the X10 and normal encodings: Esc [ M, then the button,
// the column and the row, one byte each.
constexpr unsigned char kMouseReportBytes = 3;

// urxvt's mouse report: Esc [ button ; column ; row M.
constexpr unsigned char kUrxvtMouseParameters = 3;

// A count of a control sequence's bytes stops here, and a value there, above
// every count and value that the rules name.
constexpr unsigned char kCountCap = 255;
constexpr unsigned kValueCap = 100000;

void CountUp(unsigned char& count)
{
    if (count < kCountCap)
        ++count;
}

void AddDigit(unsigned& value, unsigned char digit)
{
    value = std::min((value * 10) + (digit - '0'), kValueCap);
}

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

bool IsPrivateMarker(unsigned byte)
{
    return byte >= 0x3C && byte <= 0x3F;  // < = > ?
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
        return AfterEscape(byte);
    case State::kCsiEntry:
    case State::kCsiParameter:
    case State::kCsiIntermediate:
    case State::kCsiIgnore:
        return ControlSequence(byte);
    case State::kLinuxFunction:
        return InRange(byte, 'A', 'E') ? Done(KeyProgress::kComplete) : Begin(byte);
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
    case State::kSs3:
        if (IsParameter(byte))
            return KeyProgress::kNeedsByte;
        return IsFinal(byte) ? Done(KeyProgress::kComplete) : Begin(byte);
    case State::kDcsEntry:
    case State::kDcsParameter:
    case State::kDcsIntermediate:
        return DcsHeader(byte);
    case State::kOscString:
    case State::kDcsPassthrough:
    case State::kDcsIgnore:
    case State::kSosPmApcString:
        return StringByte(byte);
    case State::kStringEscape:
        if (byte == '\\')
            return Done(KeyProgress::kNoKeyPress);
        // No ST: the string ends, and its Esc begins the next piece.
        inside_string_or_paste_ = false;
        return AfterEscape(byte);
    case State::kCharacter:
        return ContinueCharacter(byte);
    case State::kMultibyte:
        return Multibyte(byte, false);
    case State::kMalformed:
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
    case State::kDcsEntry:
    case State::kDcsParameter:
    case State::kDcsIntermediate:
    case State::kDcsPassthrough:
    case State::kDcsIgnore:
    case State::kSosPmApcString:
        return kStBytes;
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

// The byte after an Esc: a control sequence, SS3 or a control string
// begins, or Alt with the key that follows, which may be Alt with another.
KeyProgress KeyParser::AfterEscape(unsigned char byte)
{
    switch (byte) {
    case '[':
        state_ = State::kCsiEntry;
        sequence_ = Sequence{};
        return KeyProgress::kNeedsByte;
    case 'O':
        state_ = State::kSs3;
        return KeyProgress::kNeedsByte;
    case ']':
        state_ = State::kOscString;
        return KeyProgress::kNeedsByte;
    case 'P':
        state_ = State::kDcsEntry;
        return KeyProgress::kNeedsByte;
    case 'X':
    case '^':
    case '_':
        state_ = State::kSosPmApcString;
        return KeyProgress::kNeedsByte;
    default:
        return Begin(byte);
    }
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

// After Esc [: a private marker, parameters, intermediates and a final
// byte, in that order, as DEC's parser takes them; or a byte that ends the
// piece and begins another.
KeyProgress KeyParser::ControlSequence(unsigned char byte)
{
    Sequence& sequence = sequence_;
    const State state = state_;
    if (state == State::kCsiEntry) {
        if (byte == '[') {
            // The Linux console's F1-F5: Esc [ [ and one letter.
            state_ = State::kLinuxFunction;
            return KeyProgress::kNeedsByte;
        }
        if (byte == 'M') {
            // A mouse report's three bytes may be any at all, Esc and bytes
            // from 0x80 on among them.
            state_ = State::kMouseReport;
            remaining_ = kMouseReportBytes;
            return KeyProgress::kNeedsByte;
        }
        if (IsPrivateMarker(byte)) {
            sequence.marker = byte;
            state_ = State::kCsiParameter;
            return KeyProgress::kNeedsByte;
        }
    }
    if (IsFinal(byte))
        return state == State::kCsiIgnore ? Done(KeyProgress::kComplete) : AtFinalByte(byte);
    if (state == State::kCsiIgnore)
        return IsParameter(byte) || IsIntermediate(byte) ? KeyProgress::kNeedsByte : Begin(byte);
    if (IsParameter(byte)) {
        // A marker after the first byte, or a parameter after an
        // intermediate: out of order.
        if (state == State::kCsiIntermediate || IsPrivateMarker(byte)) {
            state_ = State::kCsiIgnore;
            return KeyProgress::kNeedsByte;
        }
        state_ = State::kCsiParameter;
        TakeParameter(byte);
        return KeyProgress::kNeedsByte;
    }
    if (IsIntermediate(byte)) {
        // rxvt ends its shifted editing keys with '$' after one plain
        // parameter: Esc [ 3 $ is Shift-Delete.
        if (byte == '$' && state == State::kCsiParameter && sequence.marker == 0 &&
            sequence.parameters == 1 && !sequence.sub_parameters && sequence.kept[0].digits > 0)
            return Done(KeyProgress::kComplete);
        if (sequence.intermediates == 0)
            sequence.intermediate = byte;
        CountUp(sequence.intermediates);
        state_ = State::kCsiIntermediate;
        return KeyProgress::kNeedsByte;
    }
    return Begin(byte);
}

// A digit, ':' or ';', into the record of the first two parameters.
void KeyParser::TakeParameter(unsigned char byte)
{
    Sequence& sequence = sequence_;
    if (sequence.parameters == 0) {
        sequence.parameters = 1;
        sequence.kept[0].parts = 1;
    }
    if (byte == ';') {
        CountUp(sequence.parameters);
        if (sequence.parameters <= sequence.kept.size())
            sequence.kept[sequence.parameters - 1].parts = 1;
        return;
    }
    if (byte == ':')
        sequence.sub_parameters = true;
    if (sequence.parameters > sequence.kept.size())
        return;
    Parameter& parameter = sequence.kept[sequence.parameters - 1];
    if (byte == ':') {
        CountUp(parameter.parts);
        return;
    }
    CountUp(parameter.digits);
    if (parameter.parts == 1) {
        AddDigit(parameter.first, byte);
    } else if (parameter.parts == 2) {
        AddDigit(parameter.second, byte);
    }
}

// What the control sequence is, from its record and its final byte: a key,
// a report or a reply that is no key press, or a paste's start.
KeyProgress KeyParser::AtFinalByte(unsigned char byte)
{
    const Sequence& sequence = sequence_;
    const Parameter& first = sequence.kept[0];
    const Parameter& second = sequence.kept[1];
    // Only a terminal's replies and the SGR mouse reports have a marker.
    if (sequence.marker != 0)
        return Done(KeyProgress::kNoKeyPress);
    if (sequence.intermediates != 0) {
        const bool mode_report =
            sequence.intermediates == 1 && sequence.intermediate == '$' && byte == 'y';
        return Done(mode_report ? KeyProgress::kNoKeyPress : KeyProgress::kComplete);
    }
    if (sequence.parameters == 0 && (byte == 'I' || byte == 'O'))
        return Done(KeyProgress::kNoKeyPress);  // focus in and out
    if (byte == '~' && sequence.parameters == 1 && !sequence.sub_parameters &&
        first.digits == kPasteStartDigits && first.first == kPasteStart) {
        // The terminal marks a paste, so that its text is not taken for
        // keys: it is one key, however long, up to the mark at its end.
        state_ = State::kPaste;
        end_matched_ = 0;
        inside_string_or_paste_ = true;
        return KeyProgress::kNeedsByte;
    }
    if (byte == 'M' && sequence.parameters == kUrxvtMouseParameters && !sequence.sub_parameters)
        return Done(KeyProgress::kNoKeyPress);
    if (IsKeyReportFinal(byte) && second.parts >= 2 && second.second == kReleased)
        return Done(KeyProgress::kNoKeyPress);
    if (byte == 'u' && IsModifierOrLock(first.first))
        return Done(KeyProgress::kNoKeyPress);
    return Done(KeyProgress::kComplete);
}

// After Esc P: parameter bytes, intermediate bytes and a final byte, in that
// order, and then the string's text; or, out of order, the text to ignore.
// Both end at ST, and neither is a key press.
KeyProgress KeyParser::DcsHeader(unsigned char byte)
{
    inside_string_or_paste_ = true;
    if (byte == kEsc) {
        state_ = State::kStringEscape;
    } else if (IsFinal(byte)) {
        state_ = State::kDcsPassthrough;
    } else if (IsIntermediate(byte)) {
        state_ = State::kDcsIntermediate;
    } else if (IsParameter(byte) && state_ != State::kDcsIntermediate) {
        state_ = State::kDcsParameter;
    } else {
        state_ = State::kDcsIgnore;
    }
    return KeyProgress::kNeedsByte;
}

// A byte of a control string's text: any but Esc, which may begin ST, and
// for OSC BEL, which ends it too.
KeyProgress KeyParser::StringByte(unsigned char byte)
{
    inside_string_or_paste_ = true;
    if (byte == kBel && state_ == State::kOscString)
        return Done(KeyProgress::kNoKeyPress);
    if (byte == kEsc)
        state_ = State::kStringEscape;
    return KeyProgress::kNeedsByte;
}

KeyProgress KeyParser::Done(KeyProgress progress)
{
    const bool key_before = after_key_bytes_;
    state_ = State::kStart;
    after_key_bytes_ = false;
    inside_string_or_paste_ = false;
    return progress == KeyProgress::kNoKeyPress && key_before ? KeyProgress::kComplete : progress;
}

}  // namespace key_parser
