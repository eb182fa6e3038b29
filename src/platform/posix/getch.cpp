// Stand-in for the Windows run-time's _getch on POSIX systems: waits for one
// key on standard input without echo.

#include <conio.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <iostream>

#include "key_parser.h"
#include "terminal_charset.h"
#include "terminal_mode.h"

namespace {

constexpr int kInput = STDIN_FILENO;

// What NextByte returns when input has ended.
constexpr int kNoByte = -1;

// How long each further byte of a key may take to arrive. Only a bare Esc, a
// control string's introducer alone and a run of bytes that begin no
// character cost this wait: their end is the one that their bytes cannot
// tell.
constexpr int kNextByteMs = 50;

// The same inside a paste or a control string, which have certainly begun:
// their bytes are the terminal's, and a slow link (ssh over a lossy network,
// where a lost packet costs a retransmission of 200 ms and more, or a
// terminal that writes a long paste in pieces) may hold the rest back for
// longer than a person's pause between two keys. A paste whose end mark never
// comes still ends, this long after its last byte.
constexpr int kInsideStringOrPasteMs = 1000;

// For NextBytes: as long as it takes.
constexpr int kNoTimeLimit = -1;

// The most that one read of a key takes: a run of bytes that begin no
// character takes all that has come, in blocks of this size.
constexpr std::size_t kBlockSize = 4096;

using Clock = std::chrono::steady_clock;

enum class Wait : unsigned char {
    kReadable,  // a hang-up and an error too, which read reports
    kTimeUp,
    kFailed,  // with errno
};

// Waits until input is readable, or `deadline` has passed, with `limit_ms`
// kNoTimeLimit for no deadline. A stop signal that comes meanwhile stops the
// program there (see terminal_mode::StopAsAsked), and the wait goes on once
// it continues. A poll that fails for a passing reason (EINTR, EAGAIN) is
// made again.
Wait WaitForInput(int limit_ms, Clock::time_point deadline)
{
    int passing_failures = 0;
    for (;;) {
        int timeout = -1;  // poll's own: no limit
        if (limit_ms != kNoTimeLimit) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            timeout = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
        }
        std::array<pollfd, 2> watched{
            {{kInput, POLLIN, 0}, {terminal_mode::StopSignalsFd(), POLLIN, 0}}};
        const nfds_t count = watched[1].fd < 0 ? 1 : 2;
        const int ready = poll(watched.data(), count, timeout);
        if (ready > 0 && watched[1].revents != 0) {
            terminal_mode::StopAsAsked();
            continue;
        }
        if (ready < 0 && errno == EINTR)
            continue;  // a signal that does not end the program
        if (ready < 0 && errno == EAGAIN && ++passing_failures < terminal_mode::kPassingTries)
            continue;
        if (ready < 0)
            return Wait::kFailed;
        return ready > 0 ? Wait::kReadable : Wait::kTimeUp;
    }
}

// Reads up to `size` bytes of input into `bytes`, once at least one has come
// within `limit_ms`; 0 when none came in time, at end of input, on a hang-up
// or on a read error. A terminal in raw mode returns what it has, so asking
// for more than is there costs no wait. A wait for input that fails is said
// on standard error and is no input, as if the time were up; with no time
// limit, the read that follows waits for input itself, once: a terminal left
// non-blocking, whose reads wait for nothing, then ends the wait.
std::size_t NextBytes(int limit_ms, unsigned char* bytes, std::size_t size)
{
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(limit_ms);
    // With no limit the read alone would wait, but for the stops it cannot.
    bool poll_first = limit_ms != kNoTimeLimit || terminal_mode::StopSignalsFd() >= 0;
    bool wait_failed = false;
    for (;;) {
        const Wait wait = poll_first ? WaitForInput(limit_ms, deadline) : Wait::kReadable;
        if (wait == Wait::kTimeUp)
            return 0;
        if (wait == Wait::kFailed) {
            if (!wait_failed)
                terminal_mode::SayCannot("wait for input", errno);
            if (limit_ms != kNoTimeLimit || wait_failed)
                return 0;
            wait_failed = true;
        }
        const ssize_t count = read(kInput, bytes, size);
        if (count > 0)
            return static_cast<std::size_t>(count);
        if (count < 0 && errno == EINTR)
            continue;
        // Somebody left the terminal non-blocking; its flags are shared with
        // other processes, so wait for input instead of changing them.
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            poll_first = true;
            continue;
        }
        return 0;
    }
}

// The next byte of input, as long as it takes; kNoByte at end of input, on a
// hang-up or on a read error.
int NextByte()
{
    unsigned char byte = 0;
    return NextBytes(kNoTimeLimit, &byte, 1) == 1 ? byte : kNoByte;
}

// One key, all of its bytes and none after it, so that nothing of the key is
// left for whatever reads the terminal next and nothing typed after it is
// lost. Each read asks for as many bytes as the key takes for certain, so a
// long paste costs few reads. A report or a reply that is no key press (a
// key let go, the mouse, the window's focus, what the terminal answers to a
// query) is no key: the wait goes on. Returns the key's first byte.
int ReadKey(const terminal_charset::Charset& charset)
{
    key_parser::KeyParser parser(charset);
    std::array<unsigned char, kBlockSize> block{};
    int first = kNoByte;
    int limit_ms = kNoTimeLimit;
    for (;;) {
        const std::size_t count = NextBytes(
            limit_ms, block.data(), std::min(parser.BytesCertainlyNeeded(), block.size()));
        if (count == 0)
            return first;  // nothing more came in time: the key is what came, a bare Esc say
        if (first == kNoByte)
            first = block[0];
        // The key takes every byte read, so only the last can end it.
        for (std::size_t at = 0; at < count; ++at) {
            switch (parser.Feed(block[at])) {
            case key_parser::KeyProgress::kComplete:
                return first;
            case key_parser::KeyProgress::kNoKeyPress:
                first = kNoByte;
                limit_ms = kNoTimeLimit;
                break;
            case key_parser::KeyProgress::kNeedsByte:
                limit_ms = parser.InsideStringOrPaste() ? kInsideStringOrPasteMs : kNextByteMs;
                break;
            }
        }
    }
}

}  // namespace

extern "C" int _getch(void)
{
    // On its home console what the program wrote is on the screen before the
    // wait; a pipe or a file must have it too. A failed write stays in the
    // stream's state and errno for the caller.
    std::cout.flush();
    const int saved_errno = errno;
    int key;
    if (terminal_mode::EnterRawMode(kInput)) {
        key = ReadKey(terminal_charset::TerminalCharset());
        terminal_mode::LeaveRawMode();
    } else {
        // Not a terminal: exactly one byte, so the rest stays for the next
        // reader. A terminal that could not be had (see EnterRawMode) fails
        // the read, and the wait ends at once.
        key = NextByte();
    }
    errno = saved_errno;
    return key;
}
