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
constexpr unsigned short kPasteStart = 200;
constexpr unsigned char kPasteStartBytes = 3;

// The kitty keyboard protocol's event type for a key let go.
constexpr unsigned short kReleased = 3;

// A parameter's value stops growing here: enough to tell 200 and 3 apart
// from anything else.
constexpr unsigned short kValueCap = 1000;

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

}  // namespace

KeyParser::KeyParser(const Charset& charset) : charset_(&charset), lengths_(Lengths::kDecoded)
{
    switch (charset.CharacterWidth()) {
    case Width::kSingleByte:
        lengths_ = Lengths::kSingleByte;
        break;
    case Width::kUtf8:
        lengths_ = Lengths::kUtf8;
        break;
    case Width::kMultibyte:
        // Both sets' lengths follow from the byte ranges alone, also for the
        // characters that the C library's tables lack but a terminal may
        // send (NEC's row 13 in EUC-JP, say).
        if (charset.Codeset() == "EUC-JP")
            lengths_ = Lengths::kEucJp;
        else if (charset.Codeset() == "GB18030")
            lengths_ = Lengths::kGb18030;
        break;
    }
}

KeyProgress KeyParser::Feed(unsigned char byte)
{
    switch (state_) {
    case State::kStart:
        return Begin(byte);
    case State::kEscape:
        if (byte == '[') {
            state_ = State::kCsi;
            intermediates_ = false;
            after_parameter_ = false;
            private_ = false;
            parameter_bytes_ = 0;
            field_ = 0;
            sub_field_ = 0;
            value_ = 0;
            event_type_ = 0;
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
    case State::kPaste:
        if (byte == static_cast<unsigned char>(kPasteEnd[end_matched_])) {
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

// The first byte of a key, or of another piece of it: a byte that the piece
// before could not take.
KeyProgress KeyParser::Begin(unsigned char byte)
{
    if (byte == kEsc) {
        state_ = State::kEscape;
        return KeyProgress::kNeedsByte;
    }
    if (byte < 0x80)
        return Done(KeyProgress::kComplete);
    return BeginCharacter(byte);
}

KeyProgress KeyParser::BeginCharacter(unsigned char byte)
{
    step_ = 0;
    remaining_ = 0;
    switch (lengths_) {
    case Lengths::kSingleByte:
        break;
    case Lengths::kUtf8:
        // Well-formed UTF-8: after the lead byte, each byte in the range that
        // its place allows (E0 A0-BF, ED 80-9F, F0 90-BF and F4 80-8F first,
        // 80-BF otherwise).
        low_ = 0x80;
        high_ = 0xBF;
        if (InRange(byte, 0xC2, 0xDF)) {
            remaining_ = 1;
        } else if (InRange(byte, 0xE0, 0xEF)) {
            remaining_ = 2;
            low_ = byte == 0xE0 ? 0xA0 : low_;
            high_ = byte == 0xED ? 0x9F : high_;
        } else if (InRange(byte, 0xF0, 0xF4)) {
            remaining_ = 3;
            low_ = byte == 0xF0 ? 0x90 : low_;
            high_ = byte == 0xF4 ? 0x8F : high_;
        }
        break;
    case Lengths::kEucJp:
        // JIS X 0208 in two bytes A1-FE, half-width katakana after SS2
        // (8E A1-DF), JIS X 0212 in two bytes A1-FE after SS3 (8F).
        low_ = 0xA1;
        high_ = byte == 0x8E ? 0xDF : 0xFE;
        if (byte == 0x8E || InRange(byte, 0xA1, 0xFE))
            remaining_ = 1;
        else if (byte == 0x8F)
            remaining_ = 2;
        break;
    case Lengths::kGb18030:
        // A lead byte 81-FE; then a byte 40-7E or 80-FE, or 30-39 for a
        // four-byte character, whose third byte is 81-FE and fourth 30-39.
        if (InRange(byte, 0x81, 0xFE)) {
            remaining_ = 1;
            low_ = 0x30;
            high_ = 0xFE;
        }
        break;
    case Lengths::kDecoded:
        decoding_ = std::mbstate_t{};
        return Multibyte(byte, true);
    }
    if (remaining_ == 0)
        return Done(KeyProgress::kComplete);  // a character of one byte, or a byte that begins none
    state_ = State::kCharacter;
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
        if (step_ == 1 && byte >= 0x40)
            remaining_ = 0;
        else if (step_ == 1)
            remaining_ = 2;
        low_ = step_ == 1 ? 0x81 : 0x30;
        high_ = step_ == 1 ? 0xFE : 0x39;
    } else if (lengths_ == Lengths::kUtf8) {
        low_ = 0x80;
        high_ = 0xBF;
    }
    return remaining_ == 0 ? Done(KeyProgress::kComplete) : KeyProgress::kNeedsByte;
}

// As the C library decodes the locale's set, one byte at a time: the state
// holds what came before. A byte that cannot begin a character is a key by
// itself; one that cannot continue it begins another piece.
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
    if (result == static_cast<std::size_t>(-1) && !first) {
        decoding_ = std::mbstate_t{};
        return Begin(byte);
    }
    return Done(KeyProgress::kComplete);
}

// After Esc [: parameters, intermediates, a final byte.
KeyProgress KeyParser::ControlSequence(unsigned char byte)
{
    const bool first = parameter_bytes_ == 0 && !intermediates_;
    if (first && byte == '[') {
        // The Linux console's F1-F5: Esc [ [ and one letter.
        state_ = State::kLinuxFunction;
        return KeyProgress::kNeedsByte;
    }
    if (IsParameter(byte)) {
        if (intermediates_)
            return Begin(byte);
        after_parameter_ = true;
        if (parameter_bytes_ < kPasteStartBytes + 1)
            ++parameter_bytes_;
        if (byte <= '9') {
            value_ = static_cast<unsigned short>(value_ * 10 + (byte - '0'));
            if (value_ > kValueCap)
                value_ = kValueCap;
        } else if (byte == ':' || byte == ';') {
            EndSubParameter();
            if (byte == ':') {
                sub_field_ = static_cast<unsigned char>(sub_field_ < 2 ? sub_field_ + 1 : 2);
            } else {
                field_ = static_cast<unsigned char>(field_ < 2 ? field_ + 1 : 2);
                sub_field_ = 0;
            }
        } else {
            private_ = true;
        }
        return KeyProgress::kNeedsByte;
    }
    if (IsIntermediate(byte)) {
        // rxvt ends its shifted editing keys with '$': Esc [ 3 $ is Shift-Delete.
        if (byte == '$' && after_parameter_)
            return Done(KeyProgress::kComplete);
        intermediates_ = true;
        after_parameter_ = false;
        return KeyProgress::kNeedsByte;
    }
    if (!IsFinal(byte))
        return Begin(byte);
    const bool paste_start = byte == '~' && parameter_bytes_ == kPasteStartBytes && field_ == 0 &&
                             sub_field_ == 0 && value_ == kPasteStart;
    EndSubParameter();
    const bool plain = !intermediates_ && !private_;
    if (plain && paste_start) {
        // The terminal marks a paste, so that its text is not taken for
        // keys: it is one key, however long, up to the mark at its end.
        state_ = State::kPaste;
        end_matched_ = 0;
        return KeyProgress::kNeedsByte;
    }
    if (plain && IsKeyReportFinal(byte) && event_type_ == kReleased)
        return Done(KeyProgress::kRelease);
    return Done(KeyProgress::kComplete);
}

// The event type is the second sub-parameter of the second parameter: the
// 3 of Esc [ 97 ; 1 : 3 u.
void KeyParser::EndSubParameter()
{
    if (field_ == 1 && sub_field_ == 1)
        event_type_ = value_;
    value_ = 0;
}

KeyProgress KeyParser::Done(KeyProgress progress)
{
    state_ = State::kStart;
    return progress;
}

}  // namespace key_parser
