// Starting the built programs of this build folder as a user would, with
// their standard output and error read through pipes (or standard output
// sent to a file), for tests of what they write and how they exit.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace program_run {

// The directory macro must expand to a string literal, because the compiler joins it to the text
// that follows.
inline const std::string kPlayTool = ZINDELOR_BINARY_DIR "/tools/play/zindelor-play";
inline const std::string kDemo = ZINDELOR_BINARY_DIR "/zindelor";
inline const std::string kModule = ZINDELOR_BINARY_DIR "/zorpa.dat";

// The first argument is the program's path as well as its argv[0]. It is handed to execve, which
// does not search PATH, so the list must not be empty.
struct Launch {
    std::vector<std::string> args;
    std::vector<std::string> env;  // added to the sanitizers' settings, PATH and HOME
    std::string stdoutFile;        // empty: standard output is read through a pipe
};

// The status is the raw wait status, to be read through the two methods. On Linux an exit with
// code 2 is stored as 0x200, and exitCode() turns it back into 2. The initial -1 counts as neither
// an exit nor a signal, giving -1 and 0.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
    int exitCode() const { return WIFEXITED(status) ? WEXITSTATUS(status) : -1; }
    int signal() const { return WIFSIGNALED(status) ? WTERMSIG(status) : 0; }
};

// A started program. However a test ends, the program does not outlive it.
class Running {
public:
    explicit Running(const Launch& launch) {
        int out[2] = {-1, -1};
        int err[2] = {-1, -1};
        // Close-on-exec keeps the original pipe ends out of the started program; the copies dup2
        // makes lack the flag and stay open.
        if (pipe2(err, O_CLOEXEC) != 0 || (launch.stdoutFile.empty() && pipe2(out, O_CLOEXEC) != 0)) {
            return;
        }
        std::vector<std::string> environment = launch.env;
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH", "HOME"}) {
            if (const char* value = std::getenv(name); value != nullptr) {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        // Both arrays are built before the fork: in a child forked from a threaded process,
        // allocating memory could hang on a lock another thread held.
        std::vector<char*> argv = Pointers(launch.args);
        std::vector<char*> envp = Pointers(environment);
        pid_ = fork();
        if (pid_ == 0) {
            const int in = open("/dev/null", O_RDONLY);
            const int stdoutFd = launch.stdoutFile.empty()
                                     ? out[1]
                                     : open(launch.stdoutFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(in, STDIN_FILENO);
            dup2(stdoutFd, STDOUT_FILENO);
            dup2(err[1], STDERR_FILENO);
            // Blocked and ignored signals survive execve, so without this reset a signal sent by a
            // test might have no effect.
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            signal(SIGPIPE, SIG_DFL);
            execve(argv[0], argv.data(), envp.data());
            // _exit skips the test runner's exit handlers and buffered output, which belong to the
            // parent. A failed execve therefore shows as exit code 127, with started() still true.
            _exit(127);
        }
        // While the parent held a write end, reading would never reach the end of the pipe.
        close(err[1]);
        err_ = err[0];
        if (out[1] >= 0) {
            close(out[1]);
            out_ = out[0];
        }
    }
    ~Running() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (const int fd : {out_, err_}) {
            if (fd >= 0) {
                close(fd);
            }
        }
    }
    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }
    void send(int signal) const {
        if (pid_ > 0) {
            kill(pid_, signal);
        }
    }
    const std::string& out() const { return outcome_.out; }
    const std::string& err() const { return outcome_.err; }

    // Reads until `done` holds, the pipes close or the time is up.
    bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(static_cast<int>(left.count()))) {
                return done();
            }
        }
        return true;
    }

    // Reads everything and reaps the program.
    Outcome finish(std::chrono::milliseconds limit = std::chrono::milliseconds(120000)) {
        // The pipes are drained before the wait, since a program blocked on a full pipe could not
        // exit.
        readUntil([] { return false; }, limit);
        if (pid_ > 0) {
            waitpid(pid_, &outcome_.status, 0);
            // Once reaped, the number may be given to another process, so the destructor and
            // send() must no longer use it.
            pid_ = -1;
        }
        return outcome_;
    }

private:
    // The pointers refer into the given strings, which must outlive the call that uses them
    // unchanged. The closing null ends the list for execve.
    static std::vector<char*> Pointers(const std::vector<std::string>& strings) {
        std::vector<char*> pointers;
        for (const std::string& s : strings) {
            pointers.push_back(const_cast<char*>(s.c_str()));
        }
        pointers.push_back(nullptr);
        return pointers;
    }

    // False once both pipes have closed or nothing came in time.
    bool readSome(int waitMs) {
        pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
        // poll skips negative descriptors, so one closed pipe does no harm; with both closed it
        // would merely sleep out the time.
        if ((out_ < 0 && err_ < 0) || poll(fds, 2, waitMs) <= 0) {
            return false;
        }
        int* ends[2] = {&out_, &err_};
        std::string* into[2] = {&outcome_.out, &outcome_.err};
        for (int i = 0; i < 2; ++i) {
            // Any event leads to a read, not just POLLIN: a closed, empty pipe may report only
            // POLLHUP, and the read returning 0 is what retires it.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            char buffer[65536];
            const ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                close(*ends[i]);
                *ends[i] = -1;
            } else {
                into[i]->append(buffer, static_cast<std::size_t>(got));
            }
        }
        return true;
    }

    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    Outcome outcome_;
};

inline Outcome Run(const Launch& launch) { return Running(launch).finish(); }

}  // namespace program_run
