// libFuzzer target for the key parser. The first byte of an input picks the
// character set (or KEY_PARSER_FUZZ_SET does: utf-8, single-byte, euc-jp,
// gb18030, and euc-kr and big5, which the C library decodes); the rest is fed
// a byte at a time, as the key reader feeds it. Checked for every input:
// - at every byte, the parser answers what the model of the rules
//   (key_model.h, written from key_parser.h alone) answers for the bytes of
//   the key so far, and says it is inside a paste or a control string where
//   the model does;
// - the bytes that the parser says the key certainly needs are at least one,
//   and no more than the key takes: a reader that reads them at once reads
//   no byte past the key;
// - the same bytes give the same answers;
// - once a key is complete, the rest splits into the same keys as when it is
//   fed alone;
// - at the start of a key, a well-formed UTF-8 character (RFC 3629) is a key
//   of its own length; in a single-byte set each byte from 0x80 on is a key;
//   in EUC-JP and GB18030 a character of two bytes or more that mbrtowc
//   decodes, in EUC-KR and Big5 any that it decodes, is a key of the length
//   mbrtowc says;
// - feeding takes no memory: the parser's state is of a fixed size, and no
//   allocation happens while the bytes are fed.

#include <sanitizer/allocator_interface.h>

#include <clocale>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "key_model.h"
#include "key_parser.h"
#include "terminal_charset.h"

namespace {

using key_parser::KeyParser;
using key_parser::KeyProgress;
using terminal_charset::Charset;

// A state of fixed size, copied as bytes and owning nothing: the cost of a
// byte cannot grow with the key.
static_assert(std::is_trivially_copyable_v<KeyParser> &&
              std::is_trivially_destructible_v<KeyParser>);

enum class Set : unsigned char { kUtf8, kSingleByte, kEucJp, kGb18030, kEucKr, kBig5 };

struct SetInfo {
    const char* name;  // for KEY_PARSER_FUZZ_SET
    const char* locale;
    const char* codeset;  // what the locale must name, or the checks mean nothing
};

constexpr SetInfo kSets[] = {
    {"utf-8", "C.UTF-8", "UTF-8"},
    {"single-byte", "ru_RU.KOI8-R", "KOI8-R"},
    {"euc-jp", "ja_JP.EUC-JP", "EUC-JP"},
    {"gb18030", "zh_CN.GB18030", "GB18030"},
    {"euc-kr", "ko_KR.EUC-KR", "EUC-KR"},
    {"big5", "zh_TW.BIG5", "BIG5"},
};

[[noreturn]] void Fail(const char* what, const uint8_t* data, std::size_t size, std::size_t at)
{
    std::fprintf(stderr, "key_parser_fuzz: %s, at byte %zu of:", what, at);
    for (std::size_t i = 0; i < size; ++i)
        std::fprintf(stderr, " %02x", data[i]);
    std::fprintf(stderr, "\n");
    std::abort();
}

const Charset& CharsetOf(Set set)
{
    static const Charset charsets[] = {
        Charset(kSets[0].locale),
        Charset(kSets[1].locale),
        Charset(kSets[2].locale),
        Charset(kSets[3].locale),
        Charset(kSets[4].locale),
        Charset(kSets[5].locale),
    };
    static_assert(std::size(charsets) == std::size(kSets));
    return charsets[static_cast<std::size_t>(set)];
}

// The set that the environment forces, or -1.
int ForcedSet()
{
    static const int forced = [] {
        const char* name = std::getenv("KEY_PARSER_FUZZ_SET");
        if (name == nullptr)
            return -1;
        for (std::size_t i = 0; i < std::size(kSets); ++i) {
            if (std::strcmp(name, kSets[i].name) == 0)
                return static_cast<int>(i);
        }
        std::fprintf(stderr, "key_parser_fuzz: unknown KEY_PARSER_FUZZ_SET %s\n", name);
        std::exit(2);
    }();
    return forced;
}

// Allocations since the count was last read, from the sanitizers' hooks.
std::size_t allocations = 0;
void OnMalloc(const volatile void* /*pointer*/, std::size_t /*size*/)
{
    ++allocations;
}
void OnFree(const volatile void* /*pointer*/) {}

// What the parser said after each byte.
struct Fed {
    std::vector<KeyProgress> answers;
    std::vector<std::size_t> needed;  // BytesCertainlyNeeded
    std::vector<bool> inside;         // InsideStringOrPaste

    bool operator==(const Fed& other) const
    {
        return answers == other.answers && needed == other.needed && inside == other.inside;
    }
    bool operator!=(const Fed& other) const { return !(*this == other); }
};

Fed FeedAll(const Charset& charset, const uint8_t* bytes, std::size_t size)
{
    Fed fed{
        std::vector<KeyProgress>(size), std::vector<std::size_t>(size), std::vector<bool>(size)};
    KeyParser parser(charset);
    const std::size_t before = allocations;
    for (std::size_t at = 0; at < size; ++at) {
        fed.answers[at] = parser.Feed(bytes[at]);
        fed.needed[at] = parser.BytesCertainlyNeeded();
        fed.inside[at] = parser.InsideStringOrPaste();
    }
    if (allocations != before)
        Fail("feeding allocated memory", bytes, size, 0);
    return fed;
}

bool Ends(KeyProgress progress)
{
    return progress != KeyProgress::kNeedsByte;
}

// The length of the well-formed UTF-8 character of two to four bytes at
// `bytes`, or 0: decoded to its code point, which must need that many bytes,
// lie within Unicode and be no surrogate.
std::size_t Rfc3629Length(const uint8_t* bytes, std::size_t size)
{
    const unsigned lead = bytes[0];
    std::size_t length = 0;
    if (lead >= 0xC0 && lead < 0xE0)
        length = 2;
    else if (lead >= 0xE0 && lead < 0xF0)
        length = 3;
    else if (lead >= 0xF0 && lead < 0xF8)
        length = 4;
    if (length == 0 || size < length)
        return 0;
    uint32_t code_point = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((bytes[i] & 0xC0) != 0x80)
            return 0;
        code_point = code_point << 6 | (bytes[i] & 0x3Fu);
    }
    constexpr uint32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code_point < kLeast[length] || code_point > 0x10FFFF ||
        (code_point >= 0xD800 && code_point <= 0xDFFF))
        return 0;
    return length;
}

const char* NameOf(KeyProgress progress)
{
    switch (progress) {
    case KeyProgress::kComplete:
        return "kComplete";
    case KeyProgress::kNeedsByte:
        return "kNeedsByte";
    case KeyProgress::kNoKeyPress:
        return "kNoKeyPress";
    }
    return "?";
}

// The model's answer at every byte: the bytes since the last key ended are
// the key so far.
void CheckAgainstModel(const Charset& charset, const uint8_t* bytes, std::size_t size,
                       const Fed& fed)
{
    const std::vector<KeyProgress>& answers = fed.answers;
    std::size_t key_start = 0;
    for (std::size_t at = 0; at < size; ++at) {
        const std::string_view key(reinterpret_cast<const char*>(bytes) + key_start,  // NOLINT
                                   at + 1 - key_start);
        const key_model::Answer model = key_model::Classify(charset, key);
        const KeyProgress expected = model.progress;
        if (answers[at] != expected) {
            char what[96];
            std::snprintf(what,
                          sizeof what,
                          "the parser answered %s where the rules say %s",
                          NameOf(answers[at]),
                          NameOf(expected));
            Fail(what, bytes, size, at);
        }
        if (!Ends(expected) && fed.inside[at] != model.inside_string_or_paste)
            Fail(model.inside_string_or_paste
                     ? "the parser is not inside the paste or string"
                     : "the parser is inside a paste or string where none is",
                 bytes,
                 size,
                 at);
        if (Ends(expected))
            key_start = at + 1;
    }
}

// After each byte that did not end the key, the bytes that the parser asks
// for: at least one, and, where the key ends within the input, no byte past
// its end.
void CheckBytesNeeded(const uint8_t* bytes, std::size_t size, const Fed& fed)
{
    std::size_t key_end = size;  // the index of the last byte of the key, size for none
    for (std::size_t at = size; at-- > 0;) {
        if (Ends(fed.answers[at])) {
            key_end = at;
            continue;
        }
        const std::size_t needed = fed.needed[at];
        if (needed == 0)
            Fail("the parser needs no byte where the key goes on", bytes, size, at);
        if (key_end != size && needed != KeyParser::kEveryByte && needed > key_end - at)
            Fail("the parser asks for a byte past the key", bytes, size, at);
        if (key_end != size && needed == KeyParser::kEveryByte)
            Fail("the parser asks for every byte of a key that ends", bytes, size, at);
    }
}

// What a character beginning at `bytes` must be, in bytes: 0 for no claim.
std::size_t ExpectedLength(Set set, const Charset& charset, const uint8_t* bytes, std::size_t size)
{
    if (bytes[0] < 0x80)
        return 0;
    switch (set) {
    case Set::kUtf8:
        return Rfc3629Length(bytes, size);
    case Set::kSingleByte:
        return 1;
    case Set::kEucJp:
    case Set::kGb18030:
    case Set::kEucKr:
    case Set::kBig5: {
        const locale_t previous = uselocale(charset.Locale());
        std::mbstate_t state{};
        wchar_t character = 0;
        const std::size_t result =
            std::mbrtowc(&character, reinterpret_cast<const char*>(bytes), size, &state);  // NOLINT
        uselocale(previous);
        // In EUC-JP and GB18030 the byte ranges decide, and a byte that
        // mbrtowc takes alone from 0x80 on (a C1 control) begins no character.
        const std::size_t least = set == Set::kEucJp || set == Set::kGb18030 ? 2 : 1;
        return result >= least && result <= 4 ? result : 0;
    }
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/)
{
    __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree);
    ForcedSet();
    for (std::size_t i = 0; i < std::size(kSets); ++i) {
        if (CharsetOf(static_cast<Set>(i)).Codeset() != kSets[i].codeset) {
            std::fprintf(stderr,
                         "key_parser_fuzz: locale %s is not installed (localedef)\n",
                         kSets[i].locale);
            std::exit(2);
        }
        // The C library loads a set's converter the first time it decodes:
        // an allocation that is no parser's.
        KeyParser parser(CharsetOf(static_cast<Set>(i)));
        for (const char byte : std::string_view("\xa4\xa2\x81\x30\x81\x30"))
            parser.Feed(static_cast<unsigned char>(byte));
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size)
{
    if (size < 2)
        return 0;
    const int forced = ForcedSet();
    const std::size_t picked =
        forced >= 0 ? static_cast<std::size_t>(forced) : data[0] % std::size(kSets);
    const auto set = static_cast<Set>(picked);
    const Charset& charset = CharsetOf(set);
    const uint8_t* bytes = data + 1;
    const std::size_t count = size - 1;

    const Fed fed = FeedAll(charset, bytes, count);
    if (FeedAll(charset, bytes, count) != fed)
        Fail("the same bytes gave other answers", bytes, count, 0);
    CheckAgainstModel(charset, bytes, count, fed);
    CheckBytesNeeded(bytes, count, fed);
    const std::vector<KeyProgress>& answers = fed.answers;

    // The rest after the first key, fed alone.
    std::size_t first_end = 0;
    while (first_end < count && !Ends(answers[first_end]))
        ++first_end;
    if (first_end + 1 < count) {
        const std::size_t rest = first_end + 1;
        const std::vector<KeyProgress> alone = FeedAll(charset, bytes + rest, count - rest).answers;
        for (std::size_t at = 0; at < alone.size(); ++at) {
            if (alone[at] != answers[rest + at])
                Fail(
                    "the rest after a key split otherwise when fed alone", bytes, count, rest + at);
        }
    }

    // Characters at the start of each key.
    bool key_start = true;
    for (std::size_t at = 0; at < count; ++at) {
        if (key_start) {
            const std::size_t length = ExpectedLength(set, charset, bytes + at, count - at);
            for (std::size_t i = 0; i < length; ++i) {
                const KeyProgress expected =
                    i + 1 == length ? KeyProgress::kComplete : KeyProgress::kNeedsByte;
                if (answers[at + i] != expected)
                    Fail("a character is not a key of its own length", bytes, count, at + i);
            }
        }
        key_start = Ends(answers[at]);
    }
    return 0;
}
