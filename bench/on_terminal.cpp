// Runs a command with standard output on a new pseudo-terminal (standard input
// and error stay this process's) and copies what the terminal shows to a file.
// Ends with the command's exit status.
//
//   on_terminal OUTPUT COMMAND [ARG...]

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: on_terminal OUTPUT COMMAND [ARG...]\n");
        return 2;
    }
    const int output = open(argv[1], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int master = -1;
    int slave = -1;
    winsize size{24, 80, 0, 0};
    if (output < 0 || openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        std::fprintf(stderr, "on_terminal: %s\n", std::strerror(errno));
        return 2;
    }
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(slave, STDOUT_FILENO);
        close(slave);
        close(master);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    close(slave);
    // Once the command and everything it started have closed the terminal,
    // reading the master fails with EIO: all output has been copied.
    char buffer[4096];
    for (;;) {
        const ssize_t count = read(master, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        if (write(output, buffer, static_cast<std::size_t>(count)) != count) {
            std::fprintf(stderr, "on_terminal: %s\n", std::strerror(errno));
            return 2;
        }
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return 2;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
