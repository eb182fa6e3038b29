// Whole runs of the program with standard streams on pipes and files.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <string>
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

TEST(Run, FirstLineArrivesWhileTheProgramWaitsForItsKey)
{
    Pipe in;
    Pipe out;
    const pid_t pid = Spawn(ProgramPath(), {}, in.read, out.write, STDERR_FILENO);
    in.CloseRead();
    out.CloseWrite();
    EXPECT_EQ(ReadThrough(out.read, '\n'), FirstLine());
    EXPECT_TRUE(IsRunning(pid)) << "the program must still wait for its key";
    ASSERT_EQ(write(in.write, "k", 1), 1);
    EXPECT_EQ(ReadAll(out.read), SecondLine());
    EXPECT_EQ(Ending(WaitFor(pid)), "exit 0");
}

TEST(Run, TakesExactlyOneByteFromAFile)
{
    char path[] = "/tmp/reverse-demo-input-XXXXXX";
    const int file = mkstemp(path);
    ASSERT_GE(file, 0);
    unlink(path);
    ASSERT_EQ(write(file, "abc\n", 4), 4);
    ASSERT_EQ(lseek(file, 0, SEEK_SET), 0);
    const int output = OpenOrDie("/dev/null", O_WRONLY);
    const pid_t pid = Spawn(ProgramPath(), {}, file, output, STDERR_FILENO);
    close(output);
    EXPECT_EQ(Ending(WaitFor(pid)), "exit 0");
    // The child shared this descriptor's offset: the rest is left for the next reader.
    EXPECT_EQ(lseek(file, 0, SEEK_CUR), 1);
    close(file);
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
        const pid_t pid = Spawn(ProgramPath(), {}, stdin_fd, out.write, STDERR_FILENO);
        if (input == Input::kEmptyFile || input == Input::kWriteOnly)
            close(stdin_fd);
        out.CloseWrite();
        EXPECT_EQ(ReadAll(out.read), FirstLine() + SecondLine());
        EXPECT_EQ(Ending(WaitFor(pid, std::chrono::seconds(5))), "exit 0")
            << "input that cannot come must not keep the program waiting";
    }
}

TEST(Run, ReportsAFailedWriteOnStandardErrorWithStatusOne)
{
    enum class Output : std::uint8_t { kFullDevice, kClosedDescriptor, kBrokenPipe };
    struct Case {
        Output output;
        const char* message;
    };
    const Case cases[] = {
        {Output::kFullDevice, "reverse-demo: write error: No space left on device\n"},
        {Output::kClosedDescriptor, "reverse-demo: write error: Bad file descriptor\n"},
        // With SIGPIPE ignored the write fails instead of ending the program.
        {Output::kBrokenPipe, "reverse-demo: write error: Broken pipe\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        Pipe out;
        int stdout_fd = kClosed;
        if (c.output == Output::kFullDevice) {
            stdout_fd = OpenOrDie("/dev/full", O_WRONLY);
        } else if (c.output == Output::kBrokenPipe) {
            stdout_fd = out.write;
        }
        out.CloseRead();
        const int input = OpenOrDie("/dev/null", O_RDONLY);
        Pipe err;
        // An ignored signal stays ignored across exec.
        const auto previous = signal(SIGPIPE, SIG_IGN);
        const pid_t pid = Spawn(ProgramPath(), {}, input, stdout_fd, err.write);
        ASSERT_NE(signal(SIGPIPE, previous), SIG_ERR);
        close(input);
        if (c.output == Output::kFullDevice)
            close(stdout_fd);
        err.CloseWrite();
        EXPECT_EQ(ReadAll(err.read), c.message);
        EXPECT_EQ(Ending(WaitFor(pid)), "exit 1");
    }
}

}  // namespace
