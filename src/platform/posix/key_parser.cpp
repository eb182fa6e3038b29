#include "key_parser.h"

#include <clocale>
#include <cstddef>
#include <cwchar>
#include <string_view>

namespace key_parser {

namespace {

using terminal_charset::Charset;
using terminal_charset::Width;

constexpr char kEsc = '\x1b';

// The length of a key in bytes, or this when it needs another byte first.
constexpr std::size_t kIncomplete = 0;

constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

unsigned Byte(std::string_view bytes, std::size_t at)
{
    return static_cast<unsigned char>(bytes[at]);
}

std::size_t KeyLength(std::string_view bytes, const Charset& charset);

// The key that `bytes` begins ends before byte `at`, which cannot continue it;
// that byte begins the next key, taken whole as well.
std::size_t EndsBefore(std::string_view bytes, std::size_t at, const Charset& charset)
{
    const std::size_t next = KeyLength(bytes.substr(at), charset);
    return next == kIncomplete ? kIncomplete : at + next;
}

// Well-formed UTF-8: after the lead byte, each byte in the range that its
// place allows (E0 A0-BF, ED 80-9F, F0 90-BF and F4 80-8F first, 80-BF
// otherwise). A byte that cannot lead a character is a key by itself.
std::size_t Utf8Length(std::string_view bytes, const Charset& charset)
{
    const unsigned lead = Byte(bytes, 0);
    std::size_t length = 1;
    unsigned low = 0x80;
    unsigned high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    }
    for (std::size_t at = 1; at < length; ++at) {
        if (at == bytes.size())
            return kIncomplete;
        const unsigned byte = Byte(bytes, at);
        if (byte < low || byte > high)
            return EndsBefore(bytes, at, charset);
        low = 0x80;
        high = 0xBF;
    }
    return length;
}

// As the C library decodes the locale's set. A byte that cannot begin a
// character is a key by itself.
std::size_t MultibyteLength(std::string_view bytes, const Charset& charset)
{
    const locale_t previous = uselocale(charset.Locale());
    auto result = static_cast<std::size_t>(-2);
    std::size_t read = 0;
    while (result == static_cast<std::size_t>(-2) && read < bytes.size()) {
        ++read;
        std::mbstate_t state{};
        wchar_t character = 0;
        // NOLINTNEXTLINE(bugprone-suspicious-stringview-data-usage): it reads `read` bytes at most
        result = std::mbrtowc(&character, bytes.data(), read, &state);
    }
    uselocale(previous);
    if (result == static_cast<std::size_t>(-2))
        return kIncomplete;
    if (result == static_cast<std::size_t>(-1) && read > 1)
        return EndsBefore(bytes, read - 1, charset);
    return read;
}

std::size_t CharacterLength(std::string_view bytes, const Charset& charset)
{
    if (Byte(bytes, 0) < 0x80)
        return 1;
    switch (charset.CharacterWidth()) {
    case Width::kSingleByte:
        return 1;
    case Width::kUtf8:
        return Utf8Length(bytes, charset);
    case Width::kMultibyte:
        return MultibyteLength(bytes, charset);
    }
    return 1;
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

// Parameter and intermediate bytes from `at` on, up to the final byte.
std::size_t ThroughFinalByte(std::string_view bytes, std::size_t at, const Charset& charset)
{
    for (std::size_t next = at; next < bytes.size(); ++next) {
        const unsigned byte = Byte(bytes, next);
        if (IsFinal(byte))
            return next + 1;
        // rxvt ends its shifted editing keys with '$': Esc [ 3 $ is Shift-Delete.
        if (byte == '$' && next > at && IsParameter(Byte(bytes, next - 1)))
            return next + 1;
        if (!IsParameter(byte) && !IsIntermediate(byte))
            return EndsBefore(bytes, next, charset);
    }
    return kIncomplete;
}

// The terminal marks a paste, so that its text is not taken for keys: it is
// one key, however long, up to the mark at its end.
std::size_t PasteLength(std::string_view bytes)
{
    const bool ended = bytes.size() >= kPasteStart.size() + kPasteEnd.size() &&
                       bytes.substr(bytes.size() - kPasteEnd.size()) == kPasteEnd;
    return ended ? bytes.size() : kIncomplete;
}

// After Esc [.
std::size_t ControlSequenceLength(std::string_view bytes, const Charset& charset)
{
    if (bytes.substr(0, kPasteStart.size()) == kPasteStart)
        return PasteLength(bytes);
    if (bytes.size() < 3)
        return kIncomplete;
    if (bytes[2] != '[')
        return ThroughFinalByte(bytes, 2, charset);
    // The Linux console's F1-F5: Esc [ [ and one letter.
    if (bytes.size() < 4)
        return kIncomplete;
    return IsFinal(Byte(bytes, 3)) ? 4 : EndsBefore(bytes, 3, charset);
}

std::size_t AfterEscape(std::string_view bytes, const Charset& charset, bool alt_allowed)
{
    if (bytes.size() < 2)
        return kIncomplete;
    if (bytes[1] == '[')
        return ControlSequenceLength(bytes, charset);
    if (bytes[1] == 'O')
        return ThroughFinalByte(bytes, 2, charset);
    // Alt with the key that follows, which may begin with Esc itself (Alt-Up).
    const std::string_view key = bytes.substr(1);
    const std::size_t length = bytes[1] == kEsc && alt_allowed ? AfterEscape(key, charset, false)
                                                               : CharacterLength(key, charset);
    return length == kIncomplete ? kIncomplete : 1 + length;
}

std::size_t KeyLength(std::string_view bytes, const Charset& charset)
{
    return bytes[0] == kEsc ? AfterEscape(bytes, charset, true) : CharacterLength(bytes, charset);
}

}  // namespace

KeyProgress ParseKey(std::string_view bytes, const terminal_charset::Charset& charset)
{
    if (bytes.empty() || KeyLength(bytes, charset) == kIncomplete)
        return KeyProgress::kNeedsByte;
    return KeyProgress::kComplete;
}

}  // namespace key_parser
