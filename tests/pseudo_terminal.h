#pragma once

// The program and shells on pseudo-terminals, as a person at a terminal runs
// them: what the screen shows, what the terminal's settings are, and what is
// left of the typed input.

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child_process.h"
#include "expected_output.h"
#include "terminal_settings.h"

namespace testing_support {

using terminal_settings::SameSettings;

// What a UTF-8 terminal receives: the terminal turns the line end into CR LF.
inline constexpr std::string_view kScreen = expected_output::kScreen;

// What the program asks of a terminal that TERM names while it waits for the
// key: to mark a paste's start and end, and after the key no more.
inline constexpr std::string_view kBracketPastes = "\x1b[?2004h";
inline constexpr std::string_view kNoMoreBrackets = "\x1b[?2004l";

// The screen during the wait, as the program wrote it in `codeset`.
std::string ScreenDuringTheWait(const char* codeset = "UTF-8");

// `piece` again and again, to at least `total` bytes: a long run to type.
std::string Repeated(const std::string& piece, std::size_t total);

// A pseudo-terminal of 24 by 80, both ends closed on exec. This side types and
// reads the screen on the master, and reads the settings and what is left
// queued on the slave, which it keeps open.
class PseudoTerminal {
public:
    PseudoTerminal();
    ~PseudoTerminal();
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    [[nodiscard]] int Master() const { return master_; }
    [[nodiscard]] int Slave() const { return slave_; }

    [[nodiscard]] termios Settings() const;
    void SetSettings(const termios& settings);

    // True once the terminal reads single keys (raw) or lines (not raw),
    // within the time limit.
    bool WaitForRawMode(bool raw);

    // How long from `since` until the terminal holds `settings`, or the time
    // limit if it never does.
    std::chrono::milliseconds UntilSettings(const termios& settings,
                                            std::chrono::steady_clock::time_point since);

    void Type(const std::string& keys);

    // Ctrl-S: the terminal holds its output until Ctrl-Q.
    void HoldOutput();

    // Everything shown so far: at least `size` bytes, or what came within the limit.
    std::string Screen(std::size_t size);

    // Whatever more has been shown up to now: a mark written after it on the
    // slave ends it, so that nothing needs a quiet time. "More" is what came
    // after the previous call's mark, or after what had been read at the
    // first call, so that calls in a row lose nothing between them.
    std::string ShownSoFar();

    // Reads the screen until `text` appears after the previous match; returns
    // what was shown from there up to and including `text`. A text that never
    // comes fails the test.
    std::string ShownUntil(const std::string& text);

    // Bytes typed but never read, left for whatever reads the terminal next.
    std::string LeftOver();

    // How many of them there are, without reading them.
    [[nodiscard]] int Queued() const;

    // The terminal's foreground process group, as the master side sees it.
    [[nodiscard]] pid_t ForegroundGroup() const;

    void Resize(unsigned short rows, unsigned short columns);

    // Closes the master: the slave's session gets a hang-up.
    void HangUp();

private:
    bool ReadShown(std::chrono::milliseconds limit);

    int master_ = -1;
    int slave_ = -1;
    std::string shown_;
    std::size_t matched_ = 0;                     // where ShownUntil goes on from
    std::size_t after_mark_ = std::string::npos;  // where the last ShownSoFar's mark was
};

// Which terminal is the program's controlling terminal.
enum class Controlling : unsigned char {
    kThisTerminal,     // the one it reads and writes: job control applies
    kNone,             // a session without one
    kAnotherTerminal,  // a second terminal, which gets its standard error
};

struct Options {
    std::string program;                        // the program under test when empty
    std::vector<std::string> args;              // the program's arguments
    std::string locale = "C.UTF-8";             // LC_ALL; unset when empty
    std::optional<std::string> term = "xterm";  // TERM; unset when none
    std::vector<std::string> environment;       // more variables, after LC_ALL
    std::string typed_ahead;                    // typed before the program starts
    std::vector<int> ignored_signals;           // ignored from the start, as under nohup
    bool non_blocking = false;                  // the terminal's file description left O_NONBLOCK
    bool output_held = false;                   // Ctrl-S typed before the program starts
    bool input_from_pipe = false;               // standard input a pipe instead of the terminal
    bool output_to_pipe = false;                // standard output a pipe instead of the terminal
    Controlling controlling = Controlling::kThisTerminal;
};

// True once process `pid`, reading `terminal`, is back at the start of a key
// with nothing taken, within the time limit: it has read at least
// `bytes_read` bytes in all (see BytesRead), so that what was typed has
// reached it, nothing typed is left queued, and it sleeps where the key wait
// goes only for a key's first byte, with no time limit (see
// SleepsInTheWaitForAKey; for the rest of a key it polls with one). False at
// once when it has ended.
bool WaitUntilAtTheStartOfAKey(pid_t pid, const PseudoTerminal& terminal, long long bytes_read = 0);

// The program in a session of its own on a new pseudo-terminal, which is its
// controlling terminal and, unless a pipe takes their place, all three
// standard streams.
class TerminalRun {
public:
    explicit TerminalRun(const Options& options = {});
    ~TerminalRun();
    TerminalRun(const TerminalRun&) = delete;
    TerminalRun& operator=(const TerminalRun&) = delete;

    [[nodiscard]] PseudoTerminal& Terminal() { return terminal_; }

    [[nodiscard]] termios Settings() const { return terminal_.Settings(); }
    [[nodiscard]] const termios& InitialSettings() const { return initial_; }
    void SetSettings(const termios& settings) { terminal_.SetSettings(settings); }
    [[nodiscard]] int FileStatusFlags() const;

    // True once the program has switched the terminal to read single keys.
    bool WaitForKeyWait() { return terminal_.WaitForRawMode(true); }

    // True once the program waits for a key's first byte (see WaitUntilAtTheStartOfAKey).
    bool WaitForTheStartOfAKey() { return WaitUntilAtTheStartOfAKey(pid_, terminal_); }

    // Types `keys` (see TypeAll), which must be no whole key, and returns true
    // once the program has taken them and waits for a key's first byte again.
    bool TypeAndWaitForTheStartOfAKey(const std::string& keys);

    // Types `bytes` as fast as the program reads them, for as long as it runs
    // and at most `limit`; true when all were typed. A long run fills the
    // terminal's buffer, so one write may not take it; the master is made
    // non-blocking for it, so that a program that stops reading cannot hang
    // the test. `longest_pause`, when given, gets the longest time between two
    // writes that took bytes: with the first write taking them all, none.
    bool TypeAll(const std::string& bytes, std::chrono::milliseconds limit = kTimeLimit,
                 std::chrono::milliseconds* longest_pause = nullptr);

    // How long from `since` until the terminal has its settings back, as the
    // wait ends; the exit after it is slow under the sanitizers on a loaded machine.
    std::chrono::milliseconds UntilRestored(std::chrono::steady_clock::time_point since)
    {
        return terminal_.UntilSettings(initial_, since);
    }

    void HoldOutput() { terminal_.HoldOutput(); }
    std::string Screen(std::size_t size) { return terminal_.Screen(size); }
    std::string ShownSoFar() { return terminal_.ShownSoFar(); }

    // What the program has written to its output pipe so far, up to `size` bytes.
    std::string Piped(std::size_t size);

    void Type(const std::string& keys) { terminal_.Type(keys); }
    void TypeToPipe(const std::string& keys);
    void Signal(int signal_number);
    void Resize(unsigned short rows, unsigned short columns) { terminal_.Resize(rows, columns); }
    void HangUp() { terminal_.HangUp(); }

    std::optional<int> Wait(std::chrono::milliseconds limit = kTimeLimit);
    [[nodiscard]] bool Running() const { return IsRunning(pid_); }
    [[nodiscard]] pid_t Pid() const { return pid_; }

    std::string LeftOver() { return terminal_.LeftOver(); }

private:
    PseudoTerminal terminal_;
    std::optional<PseudoTerminal> other_terminal_;
    Pipe input_;
    Pipe output_;
    pid_t pid_ = -1;
    bool reaped_ = false;
    termios initial_{};
};

// An interactive shell on its own pseudo-terminal, with job control: it runs
// the program as a job of its own process group, as a person's shell does.
struct Shell {
    const char* path;
    std::vector<std::string> args;
};

// bash without line editing, which keeps the terminal's cooked settings at its
// prompt, and without the user's start-up files.
const Shell& Bash();
const Shell& Dash();

class ShellRun {
public:
    explicit ShellRun(const Shell& shell);
    ~ShellRun();
    ShellRun(const ShellRun&) = delete;
    ShellRun& operator=(const ShellRun&) = delete;

    [[nodiscard]] PseudoTerminal& Terminal() { return terminal_; }

    void Type(const std::string& keys) { terminal_.Type(keys); }

    // Runs `line` (nothing when empty), and returns what was shown up to the
    // prompt after it. The end is marked by what the shell computes, so that
    // the terminal's echo of the typed line cannot pass for it; the shell may
    // report a job's change between that and its prompt.
    std::string Command(const std::string& line);

    std::string ShownUntil(const std::string& text) { return terminal_.ShownUntil(text); }

    [[nodiscard]] termios Settings() const { return terminal_.Settings(); }
    bool WaitForRawMode(bool raw) { return terminal_.WaitForRawMode(raw); }
    [[nodiscard]] pid_t ForegroundGroup() const { return terminal_.ForegroundGroup(); }
    [[nodiscard]] pid_t ShellPid() const { return pid_; }

private:
    PseudoTerminal terminal_;
    pid_t pid_ = -1;
};

}  // namespace testing_support
