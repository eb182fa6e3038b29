// The program's output against the expected output (tests/expected_output.cmake),
// before every other whole run: a caption changed in src/main.cpp and not
// there, or there and not in src/main.cpp, fails here at once, with both
// texts, instead of in each terminal test after its time limit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "child_process.h"
#include "expected_output.h"
#include "text_oracle.h"

namespace {

using namespace testing_support;

// The text before its first line end, and the text after it.
std::pair<std::string, std::string> SplitAtLineEnd(const std::string& text)
{
    const std::size_t end = text.find('\n');
    if (end == std::string::npos)
        return {text, ""};
    return {text.substr(0, end), text.substr(end + 1)};
}

TEST(ExpectedOutput, IsWhatTheProgramWrites)
{
    const int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(input, 0);
    Pipe out;
    const pid_t pid = Spawn(ProgramPath(), {}, input, out.write, STDERR_FILENO);
    close(input);
    out.CloseWrite();
    const std::string bytes = ReadAll(out.read);
    ASSERT_EQ(Ending(WaitFor(pid)), "exit 0");
    if (bytes == expected_output::kBytes)
        return;

    // CP866 gives every byte a character, so whatever the program wrote reads as text.
    const auto [written_first, written_second] = SplitAtLineEnd(Iconv(bytes, "CP866", "UTF-8"));
    const auto [expected_first, expected_second] =
        SplitAtLineEnd(std::string(expected_output::kText));
    testing::Message message;
    message << "src/main.cpp and tests/expected_output.cmake disagree";
    if (written_first != expected_first) {
        message << "\nfirst line, the program's: [" << written_first << "]"
                << "\n            expected:      [" << expected_first << "]";
    }
    if (written_second != expected_second) {
        message << "\nsecond line, the program's: [" << written_second << "]"
                << "\n             expected:      [" << expected_second << "]";
    }
    message << "\n(" << bytes.size() << " bytes written, " << expected_output::kBytes.size()
            << " expected; the brackets hold each line, a line end between the two)";
    ADD_FAILURE() << message;
}

}  // namespace
