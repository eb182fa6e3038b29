/*
 * Runs a program or an interactive shell on a pseudo-terminal and plays the user at its keyboard
 * and screen. Keys are written to the master and reach the child through the slave. What the child
 * shows is read back from the master into shown_, which the screen methods search from positions
 * they remember. The slave stays open here too, so that settings and unread input can be examined
 * after the child has ended. Waits poll against a deadline, since the child runs at its own pace.
 */
#include "pseudo_terminal.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "text_oracle.h"

namespace testing_support {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A zero timeout makes this a question about the present moment, which HoldOutput repeats until
// the answer changes.
bool Writable(int fd)
{
    pollfd ready{fd, POLLOUT, 0};
    return poll(&ready, 1, 0) > 0 && (ready.revents & POLLOUT) != 0;
}

}  // namespace

// Only whole pieces are added, so the result may run past `total`: a five-byte piece asked for
// 8192 bytes gives 1639 pieces, 8195 bytes. `piece` must not be empty, or the size would never
// grow.
std::string Repeated(const std::string& piece, std::size_t total)
{
    std::string bytes;
    bytes.reserve(total + piece.size());
    while (bytes.size() < total)
        bytes += piece;
    return bytes;
}

std::string ScreenDuringTheWait(const char* codeset)
{
    return Iconv(std::string(kScreen), "UTF-8", codeset) + std::string(kBracketPastes);
}

PseudoTerminal::PseudoTerminal()
{
    winsize size{24, 80, 0, 0};
    if (openpty(&master_, &slave_, nullptr, nullptr, &size) != 0)
        throw std::runtime_error("openpty failed");
    // A child that inherited the master would keep the terminal alive after HangUp closes it here.
    fcntl(master_, F_SETFD, FD_CLOEXEC);
    fcntl(slave_, F_SETFD, FD_CLOEXEC);
}

PseudoTerminal::~PseudoTerminal()
{
    HangUp();
    close(slave_);
}

// Read afresh from the slave at each call, so a change made by the child shows at once.
termios PseudoTerminal::Settings() const
{
    termios settings{};
    tcgetattr(slave_, &settings);
    return settings;
}

void PseudoTerminal::SetSettings(const termios& settings)
{
    tcsetattr(slave_, TCSANOW, &settings);
}

bool PseudoTerminal::WaitForRawMode(bool raw)
{
    const auto deadline = Clock::now() + kTimeLimit;
    while (Clock::now() < deadline) {
        // Raw here means just that ICANON is off; echo and the other flags are not looked at.
        if (((Settings().c_lflag & ICANON) == 0) == raw)
            return true;
        std::this_thread::sleep_for(2ms);
    }
    return false;
}

// The time counts from `since`, which may lie before the call. Running out of time is no failure
// here: the caller sees it as a result of about kTimeLimit or more.
std::chrono::milliseconds PseudoTerminal::UntilSettings(const termios& settings,
                                                        Clock::time_point since)
{
    while (!SameSettings(Settings(), settings) && Clock::now() - since < kTimeLimit)
        std::this_thread::sleep_for(1ms);
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
}

void PseudoTerminal::Type(const std::string& keys)
{
    ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

// Ctrl-S stops output only while the terminal has IXON set. The slave is polled until it refuses
// output, so that whatever is started next finds it already held.
void PseudoTerminal::HoldOutput()
{
    Type("\x13");
    const auto deadline = Clock::now() + kTimeLimit;
    while (Writable(slave_) && Clock::now() < deadline)
        std::this_thread::sleep_for(1ms);
    ASSERT_FALSE(Writable(slave_)) << "Ctrl-S did not hold the output";
}

// Returns everything gathered from the start, not just what is new, and possibly more than `size`
// bytes. On a timeout the shorter text is returned for the caller to compare.
std::string PseudoTerminal::Screen(std::size_t size)
{
    const auto deadline = Clock::now() + kTimeLimit;
    while (shown_.size() < size && Clock::now() < deadline)
        ReadShown(50ms);
    return shown_;
}

std::string PseudoTerminal::ShownSoFar()
{
    // Written after all that the programs on the slave have written, and
    // shown after it: nothing that they write has these bytes.
    constexpr std::string_view kMark = "<shown so far>";
    // Kept within shown_, because substr throws for a start past the end.
    const std::size_t before = std::min(after_mark_, shown_.size());
    EXPECT_EQ(write(slave_, kMark.data(), kMark.size()), static_cast<ssize_t>(kMark.size()));
    const auto deadline = Clock::now() + kTimeLimit;
    std::size_t mark = shown_.find(kMark, before);
    while (mark == std::string::npos && Clock::now() < deadline) {
        ReadShown(50ms);
        mark = shown_.find(kMark, before);
    }
    if (mark == std::string::npos) {
        ADD_FAILURE() << "the mark written on the slave was never shown";
        return shown_.substr(before);
    }
    // The mark is cut out, so Screen and ShownUntil do not meet it, and the next call starts where
    // it stood. With "ab" shown before the mark, after_mark_ becomes 2 and a later "cd" is
    // returned alone.
    shown_.erase(mark, kMark.size());
    after_mark_ = mark;
    return shown_.substr(before, mark - before);
}

std::string PseudoTerminal::ShownUntil(const std::string& text)
{
    const auto deadline = Clock::now() + kTimeLimit;
    std::size_t found = shown_.find(text, matched_);
    while (found == std::string::npos && Clock::now() < deadline) {
        ReadShown(50ms);
        found = shown_.find(text, matched_);
    }
    if (found == std::string::npos) {
        ADD_FAILURE() << "never shown: " << text << "\nthe screen after the last match:\n"
                      << shown_.substr(matched_);
    }
    // On failure the rest of the screen counts as matched, so a later call does not search the
    // same text again.
    const std::size_t end = found == std::string::npos ? shown_.size() : found + text.size();
    std::string shown = shown_.substr(matched_, end - matched_);
    matched_ = end;
    return shown;
}

// Without ICANON a read returns bytes that no newline has ended, and with VMIN and VTIME zero it
// returns at once even if nothing is queued. TCSANOW matters: TCSAFLUSH would discard the very
// input sought. The bytes are consumed, up to 64 in a call.
std::string PseudoTerminal::LeftOver()
{
    const termios settings = Settings();
    termios peek = settings;
    peek.c_lflag &= ~static_cast<tcflag_t>(ICANON);
    peek.c_cc[VMIN] = 0;
    peek.c_cc[VTIME] = 0;
    tcsetattr(slave_, TCSANOW, &peek);
    char queued[64];
    const ssize_t count = read(slave_, queued, sizeof queued);
    tcsetattr(slave_, TCSANOW, &settings);
    return count > 0 ? std::string(queued, static_cast<std::size_t>(count)) : std::string();
}

int PseudoTerminal::Queued() const
{
    // A failed ioctl leaves -1, which no caller can mistake for an empty queue.
    int queued = -1;
    ioctl(slave_, FIONREAD, &queued);
    return queued;
}

// An empty queue or a sleeping program proves little alone: it may not have woken for the last
// bytes yet, or may still be working on them. All three conditions must hold together. A program
// that ends stops the wait early, and the result is then false.
bool WaitUntilAtTheStartOfAKey(pid_t pid, const PseudoTerminal& terminal, long long bytes_read)
{
    bool ended = false;
    return WaitUntil([&] {
               ended = Ended(pid);
               return ended || (BytesRead(pid) >= bytes_read && terminal.Queued() == 0 &&
                                SleepsInTheWaitForAKey(pid));
           }) &&
           !ended;
}

// Asked of the master, since on the slave the call fails for a process whose controlling terminal
// it is not.
pid_t PseudoTerminal::ForegroundGroup() const
{
    return tcgetpgrp(master_);
}

// The kernel sends SIGWINCH to the foreground group if the size changes.
void PseudoTerminal::Resize(unsigned short rows, unsigned short columns)
{
    winsize size{rows, columns, 0, 0};
    ioctl(master_, TIOCSWINSZ, &size);
}

void PseudoTerminal::HangUp()
{
    // Setting -1 makes a second call harmless, as when the destructor follows an explicit hang-up,
    // and tells ReadShown that there is nothing to read.
    if (master_ >= 0)
        close(master_);
    master_ = -1;
}

bool PseudoTerminal::ReadShown(std::chrono::milliseconds limit)
{
    if (master_ < 0)
        return false;
    pollfd ready{master_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(limit.count())) <= 0)
        return false;
    char chunk[1024];
    const ssize_t count = read(master_, chunk, sizeof chunk);
    if (count <= 0)
        return false;
    shown_.append(chunk, static_cast<std::size_t>(count));
    return true;
}

TerminalRun::TerminalRun(const Options& options)
{
    const int slave = terminal_.Slave();
    if (options.non_blocking)
        fcntl(slave, F_SETFL, fcntl(slave, F_GETFL) | O_NONBLOCK);
    // Saved before the child starts, so that it is the state the child must give back.
    tcgetattr(slave, &initial_);
    if (!options.typed_ahead.empty())
        Type(options.typed_ahead);
    if (options.output_held)
        HoldOutput();

    ChildSetup setup;
    setup.environment = EnvironmentWithLocale(options.locale, options.term);
    setup.environment.insert(
        setup.environment.end(), options.environment.begin(), options.environment.end());
    // Only a session leader without a controlling terminal can acquire one.
    setup.new_session = true;
    setup.ignored_signals = options.ignored_signals;
    int error_output = slave;
    switch (options.controlling) {
    case Controlling::kThisTerminal:
        // A piped input leaves the terminal to the child's standard error.
        setup.controlling_terminal = options.input_from_pipe ? STDERR_FILENO : STDIN_FILENO;
        break;
    case Controlling::kNone:
        break;
    case Controlling::kAnotherTerminal:
        error_output = other_terminal_.emplace().Slave();
        setup.controlling_terminal = STDERR_FILENO;
        break;
    }
    const int input = options.input_from_pipe ? input_.read : slave;
    const int output = options.output_to_pipe ? output_.write : slave;
    const std::string& program = options.program.empty() ? ProgramPath() : options.program;
    pid_ = Spawn(program, options.args, input, output, error_output, setup);
    // With these copies left open, a reader of the output pipe would never see its end, and a
    // write to the input pipe would not fail once the child is gone.
    input_.CloseRead();
    output_.CloseWrite();
}

TerminalRun::~TerminalRun()
{
    // A reaped pid may already belong to another process, so it must not be signalled.
    if (pid_ > 0 && !reaped_) {
        KillProcessTree(pid_);
        waitpid(pid_, nullptr, 0);
    }
}

int TerminalRun::FileStatusFlags() const
{
    return fcntl(terminal_.Slave(), F_GETFL);
}

std::string TerminalRun::Piped(std::size_t size)
{
    // Both lines on a pipe end with a space: the last byte the program writes.
    constexpr char kLastByte = ' ';
    std::string piped;
    while (piped.size() < size) {
        const std::string more = ReadThrough(output_.read, kLastByte);
        if (more.empty())
            break;
        piped += more;
    }
    return piped;
}

bool TerminalRun::TypeAndWaitForTheStartOfAKey(const std::string& keys)
{
    // Counted before typing, as the program may read the keys at once. For a three-byte report the
    // wait is for `before` + 3.
    const long long before = BytesRead(pid_);
    return before >= 0 && TypeAll(keys) &&
           WaitUntilAtTheStartOfAKey(pid_, terminal_, before + static_cast<long long>(keys.size()));
}

// The master is made non-blocking, so a program that stops reading cannot hang the test: a full
// queue leads to a poll of at most 50 ms, then the deadline and the program are checked again. The
// pause is measured between successful writes: at 0, 3 and 60 ms, the longest is 57 ms.
bool TerminalRun::TypeAll(const std::string& bytes, std::chrono::milliseconds limit,
                          std::chrono::milliseconds* longest_pause)
{
    const int master = terminal_.Master();
    const int flags = fcntl(master, F_GETFL);
    fcntl(master, F_SETFL, flags | O_NONBLOCK);
    const auto deadline = Clock::now() + limit;
    std::chrono::milliseconds longest{};
    auto last_write = Clock::now();
    std::size_t typed = 0;
    while (typed < bytes.size() && Clock::now() < deadline && Running()) {
        const ssize_t count = write(master, bytes.data() + typed, bytes.size() - typed);
        if (count > 0) {
            const auto now = Clock::now();
            if (typed > 0) {
                longest = std::max(
                    longest,
                    std::chrono::duration_cast<std::chrono::milliseconds>(now - last_write));
            }
            last_write = now;
            typed += static_cast<std::size_t>(count);
        } else if (count < 0 && errno != EAGAIN && errno != EINTR) {
            break;
        } else {
            pollfd ready{master, POLLOUT, 0};
            poll(&ready, 1, 50);
        }
    }
    // Type expects one write to take everything, so the blocking mode is put back.
    fcntl(master, F_SETFL, flags);
    if (longest_pause != nullptr)
        *longest_pause = longest;
    return typed == bytes.size();
}

void TerminalRun::TypeToPipe(const std::string& keys)
{
    ASSERT_EQ(write(input_.write, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

void TerminalRun::Signal(int signal_number)
{
    kill(pid_, signal_number);
}

std::optional<int> TerminalRun::Wait(std::chrono::milliseconds limit)
{
    const auto status = WaitFor(pid_, limit);
    reaped_ = true;
    return status;
}

const Shell& Bash()
{
    // Without line editing, bash leaves the terminal's line mode and echo alone between commands.
    static const Shell bash{"/bin/bash", {"--norc", "--noprofile", "--noediting", "-i"}};
    return bash;
}

const Shell& Dash()
{
    static const Shell dash{"/bin/dash", {"-i"}};
    return dash;
}

ShellRun::ShellRun(const Shell& shell)
{
    ChildSetup setup;
    setup.environment = EnvironmentWithLocale("C.UTF-8");
    // Command waits for this prompt to know that the shell is ready again.
    setup.environment.emplace_back("PS1=$ ");
    setup.new_session = true;
    setup.controlling_terminal = STDIN_FILENO;
    const int slave = terminal_.Slave();
    pid_ = Spawn(shell.path, shell.args, slave, slave, slave, setup);
}

// The shell's jobs too, and whatever else is left in its session: killed with
// the shell, a job would go on, and one that spins would spin on.
ShellRun::~ShellRun()
{
    KillProcessTree(pid_);
    KillSession(pid_);
    waitpid(pid_, nullptr, 0);
}

// The terminal echoes the typed line, which holds the sum unevaluated, so "end-42" can come only
// from the shell running it. After a closing "&" a semicolon would be a syntax error, hence the
// space. The text returned includes the echo, the end mark and the next prompt.
std::string ShellRun::Command(const std::string& line)
{
    const char* separator = !line.empty() && line.back() == '&' ? " " : "; ";
    Type((line.empty() ? "" : line + separator) + "echo \"end-$((6 * 7))\"\n");
    std::string shown = ShownUntil("end-42\r\n");
    return shown + ShownUntil("$ ");
}

}  // namespace testing_support
