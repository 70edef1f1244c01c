/*
 * Renders several files at once, one forked child per file, while the output still appears in file
 * order. Each child writes into two memory files, which the parent copies to its own standard
 * output and error once all earlier files are out. The parent's loop launches up to the job limit,
 * reaps ended children, prints what is ready, passes a stop signal on, then sleeps until something
 * changes. A file that gets no child is rendered in the parent itself.
 */
#include "side_by_side.h"

#include <sched.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "progress.h"
#include "stop_signals.h"

namespace play_tool {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::seconds kProgressEvery{1};
constexpr long kWakeNanoseconds = 100'000'000;

struct Item {
    pid_t pid = -1;
    int out = -1;  // what the child printed, in memory files
    int err = -1;
    bool done = false;
    int code = 0;
};

void CloseFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        // The -1 makes a second close harmless and tells printDone that there is nothing to copy.
        fd = -1;
    }
}

// Everything in `from`, from its start, onto `to`.
void CopyOut(int from, int to) {
    // The child wrote through the same open file, so the shared offset stands at the end and has
    // to go back first.
    if (::lseek(from, 0, SEEK_SET) != 0) {
        return;
    }
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(from, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        // A write may take only part of the buffer, so the rest is offered again from where it
        // stopped.
        for (ssize_t put = 0; put < n;) {
            const ssize_t w = ::write(to, buffer + put, static_cast<std::size_t>(n - put));
            if (w < 0 && errno == EINTR) {
                continue;
            }
            if (w <= 0) {
                return;
            }
            put += w;
        }
    }
}

// Turns a wait status into an exit code. A child killed by a signal gives 128 plus its number, as
// shells do: signal 15 becomes 143. Files count from 1 in the message.
int CodeOf(int status, std::size_t index) {
    if (WIFEXITED(status)) {
        return WEXITSTATUS(status);
    }
    if (WIFSIGNALED(status)) {
        std::fprintf(stderr, "zindelor-play: the render of file %zu ended on signal %d\n", index + 1, WTERMSIG(status));
        return 128 + WTERMSIG(status);
    }
    return 2;
}

// The child's side: its output into the memory files, the render, and out.
[[noreturn]] void RunChild(const Item& item, std::size_t index, const std::function<int(std::size_t)>& render,
                           const sigset_t& mask) {
    // The parent forks with SIGCHLD blocked, and a child inherits that mask, so the caller's mask
    // is put back before rendering.
    sigprocmask(SIG_SETMASK, &mask, nullptr);
    ::dup2(item.out, STDOUT_FILENO);
    ::dup2(item.err, STDERR_FILENO);
    // Stays 2 when render throws a std::exception.
    int code = 2;
    try {
        code = render(index);
    } catch (const std::exception& e) {
        std::cerr << "zindelor-play: " << e.what() << '\n';
    }
    // _exit skips the usual flushing and the exit handlers inherited from the parent, so buffered
    // text must be pushed out here or it is lost.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    ::_exit(code);
}

class FilesProgress {
public:
    explicit FilesProgress(std::size_t files) : terminal_(isatty(STDERR_FILENO) != 0), files_(files) {}
    void update(std::size_t done) {
        const Clock::time_point now = Clock::now();
        if (!terminal_ || now - last_ < kProgressEvery) {
            return;
        }
        last_ = now;
        const double spent = std::chrono::duration<double>(now - start_).count();
        // Assumes the remaining files take as long on average as the finished ones: 12 of 30 done
        // in 4 seconds leaves 4 * 18 / 12 = 6 seconds. With none done there is no estimate, and 0
        // is shown.
        const double left = done > 0 ? spent * static_cast<double>(files_ - done) / static_cast<double>(done) : 0.0;
        std::fprintf(stderr, "\r%s\x1b[K", FilesProgressText(done, files_, left).c_str());
        std::fflush(stderr);
        shown_ = true;
    }
    // Off the line before other text goes out.
    void clear() {
        if (shown_) {
            std::fputs("\r\x1b[K", stderr);
            std::fflush(stderr);
            shown_ = false;
            // Backdated so that the next update redraws the line at once instead of waiting out a
            // second.
            last_ = Clock::now() - kProgressEvery;
        }
    }

private:
    bool terminal_;
    bool shown_ = false;
    std::size_t files_;
    Clock::time_point start_ = Clock::now();
    Clock::time_point last_ = Clock::now();
};

}  // namespace

// Counts the cores this process may run on, which can be fewer than the machine has. The fallback
// may report 0 for unknown, so the result is raised to at least 1.
unsigned AvailableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
        return static_cast<unsigned>(CPU_COUNT(&set));
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

int RunSideBySide(std::size_t count, unsigned jobs, const std::function<int(std::size_t)>& render) {
    std::vector<Item> items(count);
    // A child's end is waited for with its signal held back, so that the
    // wait wakes at once and a stop signal still breaks in.
    sigset_t childEnded;
    sigemptyset(&childEnded);
    sigaddset(&childEnded, SIGCHLD);
    sigset_t before;
    sigprocmask(SIG_BLOCK, &childEnded, &before);

    FilesProgress progress(count);
    std::size_t next = 0;
    std::size_t printed = 0;
    std::size_t running = 0;
    std::size_t finished = 0;
    int passedOn = 0;
    // The files done so far go out in their order.
    const auto printDone = [&] {
        // Stops at the first unfinished file: if file 3 ends before file 2, its output waits in
        // memory until file 2 has been printed.
        for (; printed < next && items[printed].done; ++printed) {
            progress.clear();
            Item& item = items[printed];
            if (item.out >= 0) {
                CopyOut(item.out, STDOUT_FILENO);
                CopyOut(item.err, STDERR_FILENO);
            }
            CloseFd(item.out);
            CloseFd(item.err);
        }
    };
    // Marks the children that have ended; `block`: waits for one at least.
    const auto reap = [&](bool block) {
        bool reaped = false;
        int status = 0;
        // Only the first wait may block; once one child is reaped, the others that have already
        // ended are collected without waiting. An interrupted wait returns -1 and ends the loop,
        // so a blocking call can come back with nothing reaped.
        for (pid_t ended = 0; running > 0 && (ended = waitpid(-1, &status, block && !reaped ? 0 : WNOHANG)) > 0;) {
            for (std::size_t i = 0; i < items.size(); ++i) {
                // The system may reuse the pid of a reaped child, so finished items must not match
                // again.
                if (items[i].pid == ended && !items[i].done) {
                    items[i].code = CodeOf(status, i);
                    items[i].done = true;
                    --running;
                    ++finished;
                    reaped = true;
                }
            }
        }
        return reaped;
    };
    const auto launch = [&](std::size_t index) {
        Item& item = items[index];
        item.out = memfd_create("zindelor-play-out", MFD_CLOEXEC);
        item.err = memfd_create("zindelor-play-err", MFD_CLOEXEC);
        // Text still buffered at the fork would be duplicated into the child and come out a second
        // time with its output.
        std::cout.flush();
        std::cerr.flush();
        std::fflush(nullptr);
        item.pid = item.out >= 0 && item.err >= 0 ? fork() : -1;
        if (item.pid == 0) {
            RunChild(item, index, render, before);
        }
        if (item.pid > 0) {
            ++running;
            return;
        }
        // No process for it: it renders here once those before it are out.
        CloseFd(item.out);
        CloseFd(item.err);
        // Repeated because a signal can cut a wait short. Rendering here writes straight to the
        // real output, so all earlier files must have ended and been printed first.
        while (running > 0) {
            reap(true);
        }
        printDone();
        progress.clear();
        item.code = render(index);
        item.done = true;
        ++finished;
    };
    for (;;) {
        while (running < jobs && next < count && StopSignal() == 0) {
            launch(next++);
        }
        const bool reaped = reap(false);
        printDone();
        // The signal goes out once, and only to children not yet reaped. The pid check keeps -1
        // away from kill, where it would address every process it may signal.
        if (StopSignal() != 0 && passedOn == 0) {
            passedOn = StopSignal();
            for (std::size_t i = 0; i < next; ++i) {
                if (items[i].pid > 0 && !items[i].done) {
                    kill(items[i].pid, passedOn);
                }
            }
        }
        // All done, or stopped: the files not started stay unrendered.
        if (running == 0 && (next == count || StopSignal() != 0)) {
            break;
        }
        progress.update(finished);
        // After a reap the loop goes round at once to fill the free slot. Otherwise it sleeps: a
        // child that ended since the last reap has left SIGCHLD pending, which ends the wait
        // immediately, and the timeout of a tenth of a second bounds the delay for a stop signal
        // that came just before it.
        if (!reaped) {
            const timespec wake{0, kWakeNanoseconds};
            sigtimedwait(&childEnded, nullptr, &wake);
        }
    }
    progress.clear();
    sigprocmask(SIG_SETMASK, &before, nullptr);
    // A stop outranks the files' own codes. Without one, the first failure in file order counts,
    // not the first in time.
    if (StopSignal() != 0) {
        return 128 + StopSignal();
    }
    for (const Item& item : items) {
        if (item.code != 0) {
            return item.code;
        }
    }
    return 0;
}

}  // namespace play_tool
