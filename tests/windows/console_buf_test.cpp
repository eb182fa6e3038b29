// The console stream buffer against a stand-in for WriteConsoleW: what it
// decodes, how it continues short writes, and how a failed write fails the
// stream.

#include <cerrno>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "console_display.h"

namespace {

// What the stand-in console has been given, and how it behaves.
struct FakeConsole {
    std::wstring screen;
    DWORD most_per_call = 0xFFFFFFFF;
    bool fails = false;
    bool writes_nothing = false;
    int calls = 0;
    std::vector<DWORD> asked;  // the count of each call, in order
};
FakeConsole console;

BOOL WINAPI FakeWriteConsole(HANDLE /*console*/, const VOID* buffer, DWORD count, LPDWORD written,
                             LPVOID /*reserved*/)
{
    ++console.calls;
    console.asked.push_back(count);
    *written = 0;
    if (console.fails)
        return FALSE;
    if (console.writes_nothing)
        return TRUE;
    *written = count < console.most_per_call ? count : console.most_per_call;
    console.screen.append(static_cast<const wchar_t*>(buffer), *written);
    return TRUE;
}

int failures = 0;

void Expect(bool condition, const char* name, const char* what)
{
    if (!condition) {
        std::printf("FAIL %s: %s\n", name, what);
        ++failures;
    }
}

struct DecodeCase {
    const char* name;
    UINT code_page;
    DWORD most_per_call;
    // Each piece goes to the stream in one write; a piece of one byte through put().
    std::vector<std::string> pieces;
    std::wstring before_last;  // on the screen before the last piece
    std::wstring screen;       // on the screen at the end
};

void RunDecodeCase(const DecodeCase& test)
{
    console = FakeConsole{};
    console.most_per_call = test.most_per_call;
    console_display::ConsoleBuf buffer(nullptr, test.code_page, FakeWriteConsole);
    std::ostream out(&buffer);
    for (std::size_t i = 0; i < test.pieces.size(); ++i) {
        if (i + 1 == test.pieces.size())
            Expect(console.screen == test.before_last, test.name, "screen before the last piece");
        const std::string& piece = test.pieces[i];
        if (piece.size() == 1) {
            out.put(piece[0]);
        } else {
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
    }
    Expect(out.good(), test.name, "the stream failed");
    Expect(console.screen == test.screen, test.name, "screen at the end");
}

// A console that fails, or that reports success but takes nothing, fails the
// stream with errno EIO, through write() and through put().
void RunFailureCase(const char* name, bool fails, bool bulk)
{
    console = FakeConsole{};
    console.fails = fails;
    console.writes_nothing = !fails;
    console_display::ConsoleBuf buffer(nullptr, 866, FakeWriteConsole);
    std::ostream out(&buffer);
    errno = 0;
    if (bulk) {
        out << "0 1 2 ";
    } else {
        out.put('0');
    }
    Expect(out.bad(), name, "the stream did not fail");
    Expect(errno == EIO, name, "errno is not EIO");
    Expect(console.calls == 1, name, "not exactly one attempt");
}

// How many characters each call to the console asks it to take: what is left
// after a short write, and never more than one chunk, however long the write.
void RunWriteSizesCase(const char* name, DWORD most_per_call, const std::string& bytes,
                       const std::vector<DWORD>& asked)
{
    console = FakeConsole{};
    console.most_per_call = most_per_call;
    console_display::ConsoleBuf buffer(nullptr, 866, FakeWriteConsole);
    std::ostream out(&buffer);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    Expect(out.good(), name, "the stream failed");
    Expect(console.asked == asked, name, "the counts asked of the console");
}

}  // namespace

int main()
{
    std::vector<DecodeCase> cases = {
        // "Исходная" in CP866, then a line feed, which goes out as CR LF.
        {"cp866 caption",
         866,
         0xFFFFFFFF,
         {"\x88\xE1\xE5\xAE\xA4\xAD\xA0\xEF", "\n"},
         L"\u0418\u0441\u0445\u043E\u0434\u043D\u0430\u044F",
         L"\u0418\u0441\u0445\u043E\u0434\u043D\u0430\u044F\r\n"},
        // The console takes three characters at a time; the rest is written again.
        {"short writes",
         866,
         3,
         {"\x90\xA5\xA2\xA5\xE0\xE1 9 8 7\n", "0 "},
         L"\u0420\u0435\u0432\u0435\u0440\u0441 9 8 7\r\n",
         L"\u0420\u0435\u0432\u0435\u0440\u0441 9 8 7\r\n0 "},
        // Shift-JIS: a lead byte waits for its trail byte.
        {"cp932 split", 932, 0xFFFFFFFF, {"a\x93", "\xFA"}, L"a", L"a\u65E5"},
        // UTF-8: a character split after its first and after its third byte.
        {"utf-8 split",
         CP_UTF8,
         0xFFFFFFFF,
         {"\xE2", "\x82\xAC\xF0\x9F\x98", "\x80"},
         L"\u20AC",
         L"\u20AC\U0001F600"},
        // ... and after its second byte.
        {"utf-8 split after two bytes",
         CP_UTF8,
         0xFFFFFFFF,
         {"a\xE2\x82", "\xAC"},
         L"a",
         L"a\u20AC"},
        // A continuation byte with no lead byte is no character's start: it
        // is shown at once, as the code page's replacement, and holds nothing back.
        {"lone utf-8 continuation byte", CP_UTF8, 0xFFFFFFFF, {"\x80", "b"}, L"\uFFFD", L"\uFFFDb"},
        {"continuation byte after a letter",
         CP_UTF8,
         0xFFFFFFFF,
         {"a\x80", "b"},
         L"a\uFFFD",
         L"a\uFFFDb"},
    };
    // One write longer than the buffer decodes at once, split inside a character.
    std::string long_text = "a";
    std::wstring long_screen = L"a";
    for (int i = 0; i < 2500; ++i) {
        long_text += "\xD0\x96";
        long_screen += L'\u0416';
    }
    cases.push_back({"long utf-8 write",
                     CP_UTF8,
                     0xFFFFFFFF,
                     {long_text, "."},
                     long_screen,
                     long_screen + L"."});
    for (const DecodeCase& test : cases)
        RunDecodeCase(test);
    // "Реверс 9\n": ten characters with the CR, three at a time.
    RunWriteSizesCase("short writes", 3, "\x90\xA5\xA2\xA5\xE0\xE1 9\n", {10, 7, 4, 1});
    RunWriteSizesCase(
        "a write longer than a chunk", 0xFFFFFFFF, std::string(5000, '0'), {4096, 904});
    RunFailureCase("failed write", true, true);
    RunFailureCase("failed put", true, false);
    RunFailureCase("nothing written", false, true);

    std::printf("%s\n", failures == 0 ? "all cases passed" : "some cases failed");
    return failures == 0 ? 0 : 1;
}
