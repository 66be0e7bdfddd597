// Runs the built tool with pipes for its standard streams: its standard
// input fed from a pipe (or from a file, or not at all), its standard
// output read from a pipe, as a shell pipeline would run it.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tool_harness.h"

namespace tavik::tool {

using Bytes = std::vector<std::uint8_t>;

struct Piped {
    int status = -1;
    Bytes out;
    std::string err;
};

struct PipeSetup {
    // Written into a pipe that the tool reads as `inputFd` (0: standard
    // input; another number: a pipe as `<(...)` gives one, /dev/fd/N).
    std::optional<Bytes> input;
    int inputFd = 0;
    // Else a file opened as standard input (empty: /dev/null).
    std::string stdinFile;
    // Standard output goes to a pipe, unless a file is named here.
    std::string stdoutFile;
    // Run as this user and group (by root only), its streams opened before.
    std::optional<uid_t> user;
};

// A setup that feeds `bytes` through a pipe into standard input.
inline PipeSetup Feed(Bytes bytes) {
    PipeSetup setup;
    setup.input = std::move(bytes);
    return setup;
}

// Writes all of `bytes` to `fd`, stopping quietly where the reader has gone.
inline void WriteAll(int fd, const Bytes& bytes) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        at += static_cast<std::size_t>(n);
    }
}

// Runs the tool with `args`; its stderr goes to `errFile`. A run that does
// not end within a minute is killed, and its status is then -1.
inline Piped RunPiped(const std::vector<std::string>& args, const PipeSetup& setup, const std::string& errFile) {
    // A write to a pipe whose reader has ended must not end the test.
    signal(SIGPIPE, SIG_IGN);
    int in[2] = {-1, -1}, out[2] = {-1, -1};
    Piped r;
    if (setup.input && pipe2(in, O_CLOEXEC) != 0) return r;
    if (setup.stdoutFile.empty() && pipe2(out, O_CLOEXEC) != 0) return r;
    std::vector<char*> argv{const_cast<char*>(TAVIK_CLI)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        alarm(60);  // a tool that hangs (on a pipe that never ends) fails the test instead
        int source = -1;
        if (setup.input) {
            source = in[0];
        } else {
            source = open(setup.stdinFile.empty() ? "/dev/null" : setup.stdinFile.c_str(), O_RDONLY);
        }
        const int sink = setup.stdoutFile.empty() ? out[1] : open(setup.stdoutFile.c_str(), O_WRONLY);
        const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (source < 0 || sink < 0 || err < 0) _exit(127);
        if (setup.input && setup.inputFd != 0) {
            if (dup2(source, setup.inputFd) < 0) _exit(127);
            const int none = open("/dev/null", O_RDONLY);
            if (none < 0 || dup2(none, 0) < 0) _exit(127);
        } else if (dup2(source, 0) < 0) {
            _exit(127);
        }
        if (dup2(sink, 1) < 0 || dup2(err, 2) < 0) _exit(127);
        if (setup.user && (setgroups(0, nullptr) != 0 || setgid(*setup.user) != 0 || setuid(*setup.user) != 0))
            _exit(127);
        execv(TAVIK_CLI, argv.data());
        _exit(127);
    }
    if (setup.input) close(in[0]);
    if (setup.stdoutFile.empty()) close(out[1]);
    std::thread feeder;
    if (setup.input) {
        feeder = std::thread([&] {
            WriteAll(in[1], *setup.input);
            close(in[1]);
        });
    }
    if (setup.stdoutFile.empty()) {
        std::uint8_t buffer[1 << 16];
        for (;;) {
            const ssize_t n = read(out[0], buffer, sizeof buffer);  // ends with the tool, at the latest with its alarm
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            r.out.insert(r.out.end(), buffer, buffer + n);
        }
        close(out[0]);
    }
    if (feeder.joinable()) feeder.join();
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) r.status = WEXITSTATUS(status);
    r.err = ReadText(errFile);
    return r;
}

}  // namespace tavik::tool
