// Whole runs of the program with standard streams on pipes and files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "expected_output.h"

namespace {

using namespace testing_support;

// Both lines as the program writes them to a pipe: CP866 captions, the first
// line with its line end, the second without.
std::string FirstLine()
{
    return std::string(expected_output::kFirstLineBytes);
}

std::string SecondLine()
{
    return std::string(expected_output::kSecondLineBytes);
}

int OpenOrDie(const char* path, int flags)
{
    const int fd = open(path, flags | O_CLOEXEC);
    if (fd < 0)
        std::abort();
    return fd;
}

TEST(Run, WritesBothLinesWhateverTheArguments)
{
    const std::vector<std::vector<std::string>> argument_lists = {
        {}, {"--help"}, {"-x", "two words", "", "Ё"}};
    for (const auto& args : argument_lists) {
        SCOPED_TRACE(testing::Message() << args.size() << " arguments");
        const int input = OpenOrDie("/dev/null", O_RDONLY);
        Pipe out;
        Pipe err;
        const pid_t pid = Spawn(ProgramPath(), args, input, out.write, err.write);
        close(input);
        out.CloseWrite();
        err.CloseWrite();
        EXPECT_EQ(ReadAll(out.read), FirstLine() + SecondLine());
        EXPECT_EQ(ReadAll(err.read), "");
        EXPECT_EQ(Ending(WaitFor(pid)), "exit 0");
    }
}

// Each line goes out in one write, the first at its end, before the
// reversal, and the second as the wait begins: standard output is a pipe in
// packet mode here, where a read takes one write's bytes.
TEST(Run, FirstLineArrivesWhileTheProgramWaitsForItsKey)
{
    Pipe in;
    Pipe out(O_DIRECT);
    const pid_t pid = Spawn(ProgramPath(), {}, in.read, out.write, STDERR_FILENO);
    in.CloseRead();
    out.CloseWrite();
    std::string first(4096, '\0');
    const ssize_t size = read(out.read, first.data(), first.size());
    ASSERT_GT(size, 0);
    EXPECT_EQ(first.substr(0, static_cast<std::size_t>(size)), FirstLine());
    // Asleep in its read of the pipe, with no time limit: not in a poll that
    // one would end.
    EXPECT_TRUE(WaitUntil([&] { return SleepsInRead(pid, STDIN_FILENO); }))
        << "the program must wait for its key in a read";
    EXPECT_TRUE(IsRunning(pid)) << "the program must still wait for its key";
    ASSERT_EQ(write(in.write, "k", 1), 1);
    EXPECT_EQ(ReadAll(out.read), SecondLine());
    EXPECT_EQ(Ending(WaitFor(pid)), "exit 0");
}

// _getch at the end of input, as the C library's getchar: -1, as
// fault_in_wait writes what it returned.
TEST(Run, GetchReturnsMinusOneAtTheEndOfInput)
{
    const int input = OpenOrDie("/dev/null", O_RDONLY);
    Pipe out;
    const pid_t pid = Spawn(FAULT_IN_WAIT_PATH, {"key"}, input, out.write, STDERR_FILENO);
    close(input);
    out.CloseWrite();
    EXPECT_EQ(ReadAll(out.read), "-1\n");
    EXPECT_EQ(Ending(WaitFor(pid)), "exit 0");
}

// Input that is not a terminal gives its key one byte: whatever follows,
// the rest of a character or of an arrow's sequence too, is left for the next
// reader, as for `{ reverse-demo; cat; } < file`.
TEST(Run, TakesExactlyOneByteFromAFileOrAPipe)
{
    const std::string inputs[] = {"abc\n", "\xc3\xa9rest", "\x1b[Ax"};
    for (const std::string& input : inputs) {
        SCOPED_TRACE(testing::PrintToString(input));
        {
            SCOPED_TRACE("a file");
            char path[] = "/tmp/reverse-demo-input-XXXXXX";
            const int file = mkstemp(path);
            ASSERT_GE(file, 0);
            unlink(path);
            ASSERT_EQ(write(file, input.data(), input.size()), static_cast<ssize_t>(input.size()));
            ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
            const int output = OpenOrDie("/dev/null", O_WRONLY);
            const pid_t pid = Spawn(ProgramPath(), {}, file, output, STDERR_FILENO);
            close(output);
            EXPECT_EQ(Ending(WaitFor(pid)), "exit 0");
            // The child shared this descriptor's offset: the rest is left for the next reader.
            EXPECT_EQ(lseek(file, 0, SEEK_CUR), 1);
            EXPECT_EQ(ReadAll(file), input.substr(1));
            close(file);
        }
        {
            SCOPED_TRACE("a pipe");
            Pipe in;
            ASSERT_EQ(write(in.write, input.data(), input.size()),
                      static_cast<ssize_t>(input.size()));
            in.CloseWrite();
            const int output = OpenOrDie("/dev/null", O_WRONLY);
            const pid_t pid = Spawn(ProgramPath(), {}, in.read, output, STDERR_FILENO);
            close(output);
            EXPECT_EQ(Ending(WaitFor(pid)), "exit 0");
            EXPECT_EQ(ReadAll(in.read), input.substr(1));
        }
    }
}

TEST(Run, EndsAtOnceWhenInputHasEndedOrIsMissing)
{
    enum class Input : std::uint8_t { kEmptyFile, kClosedPipe, kClosedDescriptor, kWriteOnly };
    for (const Input input :
         {Input::kEmptyFile, Input::kClosedPipe, Input::kClosedDescriptor, Input::kWriteOnly}) {
        SCOPED_TRACE(static_cast<int>(input));
        Pipe in;
        int stdin_fd = kClosed;
        if (input == Input::kEmptyFile) {
            stdin_fd = OpenOrDie("/dev/null", O_RDONLY);
        } else if (input == Input::kClosedPipe) {
            stdin_fd = in.read;
        } else if (input == Input::kWriteOnly) {
            stdin_fd = OpenOrDie("/dev/null", O_WRONLY);
        }
        in.CloseWrite();
        Pipe out;
        Pipe err;
        const pid_t pid = Spawn(ProgramPath(), {}, stdin_fd, out.write, err.write);
        if (input == Input::kEmptyFile || input == Input::kWriteOnly)
            close(stdin_fd);
        out.CloseWrite();
        err.CloseWrite();
        EXPECT_EQ(ReadAll(out.read), FirstLine() + SecondLine());
        EXPECT_EQ(Ending(WaitFor(pid, std::chrono::seconds(5))), "exit 0")
            << "input that cannot come must not keep the program waiting";
        // No terminal to take: nothing failed, so nothing is said.
        EXPECT_EQ(ReadAll(err.read), "");
    }
}

TEST(Run, ReportsAFailedWriteOnStandardErrorWithStatusOne)
{
    enum class Output : std::uint8_t {
        kFullDevice,
        kClosedDescriptor,
        kBrokenPipe,
        kFileFullAfterTheFirstLine,
    };
    struct Case {
        Output output;
        const char* message;
    };
    const Case cases[] = {
        {Output::kFullDevice, "reverse-demo: write error: No space left on device\n"},
        {Output::kClosedDescriptor, "reverse-demo: write error: Bad file descriptor\n"},
        // With SIGPIPE ignored the write fails instead of ending the program.
        {Output::kBrokenPipe, "reverse-demo: write error: Broken pipe\n"},
        // The first line fits, so the first write that fails is the flush
        // of the second before the wait.
        {Output::kFileFullAfterTheFirstLine, "reverse-demo: write error: File too large\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Pipe out;
        int stdout_fd = kClosed;
        if (c.output == Output::kFullDevice) {
            stdout_fd = OpenOrDie("/dev/full", O_WRONLY);
        } else if (c.output == Output::kBrokenPipe) {
            stdout_fd = out.write;
        } else if (c.output == Output::kFileFullAfterTheFirstLine) {
            char path[] = "/tmp/reverse-demo-output-XXXXXX";
            stdout_fd = mkstemp(path);
            ASSERT_GE(stdout_fd, 0);
            unlink(path);
        }
        out.CloseRead();
        const int input = OpenOrDie("/dev/null", O_RDONLY);
        Pipe err;
        // An ignored signal stays ignored across exec.
        const auto previous = signal(SIGPIPE, SIG_IGN);
        // A file's size limit is inherited too, and with SIGXFSZ ignored a
        // write beyond it fails with EFBIG.
        const auto previous_xfsz = signal(SIGXFSZ, SIG_IGN);
        rlimit file_size = {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &file_size), 0);
        rlimit limited = file_size;
        if (c.output == Output::kFileFullAfterTheFirstLine)
            limited.rlim_cur = FirstLine().size();
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        const pid_t pid = Spawn(ProgramPath(), {}, input, stdout_fd, err.write);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &file_size), 0);
        ASSERT_NE(signal(SIGXFSZ, previous_xfsz), SIG_ERR);
        ASSERT_NE(signal(SIGPIPE, previous), SIG_ERR);
        close(input);
        if (c.output == Output::kFullDevice || c.output == Output::kFileFullAfterTheFirstLine)
            close(stdout_fd);
        err.CloseWrite();
        EXPECT_EQ(ReadAll(err.read), c.message);
        EXPECT_EQ(Ending(WaitFor(pid)), "exit 1");
    }
}

}  // namespace
