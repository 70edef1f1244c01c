// The built programs as a user starts them: zindelor-play playing aloud ends
// on SIGINT and SIGTERM, and when its audio device stops taking sound; the
// windowed demo ends on both signals; without a display the demo runs
// headless and ends by itself. Each test starts the program of its own build folder
// (the sanitizer build tests its own binaries) with SDL's disk audio driver,
// which plays into a file at the pace of a real device, and the offscreen
// video driver, so that no display or sound card is needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const std::string kPlayTool = ZINDELOR_BINARY_DIR "/tools/play/zindelor-play";
const std::string kDemo = ZINDELOR_BINARY_DIR "/zindelor";
const std::string kModule = ZINDELOR_BINARY_DIR "/zorpa.dat";

// Long enough for a sanitizer build to start and load the module.
constexpr auto kStartTime = 30s;
// How soon a signal stops the tool: within a block of sound and its exit in a
// release build; a sanitizer build's exit checks take longer on a busy machine.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto kPlayToolStopTime = 3000ms;
#else
constexpr auto kPlayToolStopTime = 500ms;
#endif
// The live line, rewritten in place on stderr.
constexpr const char* kLiveLine = "\rorder ";
constexpr const char* kDeviceStoppedLine = "zindelor-play: the audio device stopped taking sound\n";

// What the programs may see of the test's environment: the sanitizers'
// settings. No sound card setting or display reaches them.
constexpr const char* kPassedVariables[] = {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH", "HOME"};

class TempDir {
public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "zindelor-stop-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const char* name) const { return (path_ / name).string(); }
    bool ok() const { return !path_.empty(); }

private:
    std::filesystem::path path_;
};

// A started program, its stderr read through a pipe. However a test ends,
// the program does not outlive it: the destructor kills and reaps it.
class Child {
public:
    // Standard output goes to the file `out`.
    Child(const std::vector<std::string>& args, const std::vector<std::string>& settings,
          const std::string& out = "/dev/null") {
        int pipeEnds[2];
        if (pipe2(pipeEnds, O_CLOEXEC) != 0) {
            return;
        }
        stderr_ = pipeEnds[0];
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDERR_FILENO);
        // The test runner may have been started with the signals ignored or
        // blocked (a background job ignores SIGINT); the program must not be.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t signals;
        sigemptyset(&signals);
        posix_spawnattr_setsigmask(&attributes, &signals);
        sigaddset(&signals, SIGINT);
        sigaddset(&signals, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &signals);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

        std::vector<std::string> environment = settings;
        for (const char* name : kPassedVariables) {
            if (const char* value = std::getenv(name); value != nullptr && !Names(settings, name)) {
                environment.push_back(std::string(name) + "=" + value);
            }
        }
        std::vector<char*> argv = Pointers(args);
        std::vector<char*> envp = Pointers(environment);
        if (posix_spawn(&pid_, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0) {
            pid_ = -1;
        }
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        close(pipeEnds[1]);
    }
    ~Child() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (stderr_ >= 0) {
            close(stderr_);
        }
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    bool running() { return !exited(); }
    // Only to a program not reaped yet: kill(-1) would reach every process.
    void send(int signal) const {
        if (pid_ > 0) {
            kill(pid_, signal);
        }
    }
    const std::string& err() const { return err_; }

    // Reads stderr until `done` holds or the time is up; `alongside` runs
    // between reads. False when the time ran out or the program ended first.
    bool waitFor(
        const std::function<bool()>& done, Clock::duration limit, const std::function<void()>& alongside = [] {}) {
        const Clock::time_point end = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= end || (!readErr(10ms) && exited())) {
                return done();
            }
            alongside();
        }
        return true;
    }

    // The wait status once the program has ended within `limit`.
    std::optional<int> waitExit(
        Clock::duration limit, const std::function<void()>& alongside = [] {}) {
        waitFor([this] { return exited(); }, limit, alongside);
        while (exited() && readErr(0ms)) {
        }
        return status_;
    }

private:
    static bool Names(const std::vector<std::string>& settings, const std::string& name) {
        for (const std::string& setting : settings) {
            if (setting.starts_with(name + "=")) {
                return true;
            }
        }
        return false;
    }

    static std::vector<char*> Pointers(const std::vector<std::string>& strings) {
        std::vector<char*> pointers;
        for (const std::string& s : strings) {
            pointers.push_back(const_cast<char*>(s.c_str()));
        }
        pointers.push_back(nullptr);
        return pointers;
    }

    // False when nothing came within `wait`, the pipe's end included.
    bool readErr(std::chrono::milliseconds wait) {
        pollfd fd{stderr_, POLLIN, 0};
        if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0) {
            return false;
        }
        char buffer[4096];
        const ssize_t got = read(stderr_, buffer, sizeof buffer);
        if (got <= 0) {
            std::this_thread::sleep_for(wait);
            return false;
        }
        err_.append(buffer, static_cast<std::size_t>(got));
        return true;
    }

    bool exited() {
        if (!status_ && pid_ > 0) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                status_ = status;
                pid_ = -1;
            }
        }
        return status_.has_value();
    }

    pid_t pid_ = -1;
    int stderr_ = -1;
    std::string err_;
    std::optional<int> status_;
};

std::uintmax_t FileSize(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

std::vector<std::string> DiskAudio(const std::string& file) {
    return {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + file};
}

std::string Describe(int status) {
    if (WIFEXITED(status)) {
        return "exit code " + std::to_string(WEXITSTATUS(status));
    }
    return WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status)) : "stopped";
}

struct SignalCase {
    int signal;
    const char* name;
    int exitCode;
};

constexpr SignalCase kSignals[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}};
// Every signal that would end the tool ends it in order, the terminal put back.
constexpr SignalCase kToolSignals[] = {{SIGINT, "SIGINT", 130},
                                       {SIGTERM, "SIGTERM", 143},
                                       {SIGHUP, "SIGHUP", 129},
                                       {SIGQUIT, "SIGQUIT", 131},
                                       {SIGUSR1, "SIGUSR1", 138}};

class PlayToolSignalTest : public testing::TestWithParam<SignalCase> {};

TEST_P(PlayToolSignalTest, StopsPlayingAloudPromptly) {
    const SignalCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string sound = dir.file("sound.raw");
    Child play({kPlayTool, kModule}, DiskAudio(sound));
    ASSERT_TRUE(play.started());
    // Playing: the device has taken sound.
    ASSERT_TRUE(play.waitFor([&] { return FileSize(sound) > 0; }, kStartTime)) << play.err();
    ASSERT_TRUE(play.running()) << play.err();

    const Clock::time_point sent = Clock::now();
    play.send(c.signal);
    const std::optional<int> status = play.waitExit(kPlayToolStopTime);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    ASSERT_TRUE(status) << c.name << " did not stop the tool within " << kPlayToolStopTime.count() << " ms";
    RecordProperty("stop_ms", static_cast<int>(took.count()));
    EXPECT_EQ(Describe(*status), "exit code " + std::to_string(c.exitCode));
    // Standard error is no terminal: no live line, and nothing after the facts.
    EXPECT_EQ(play.err().find(kLiveLine), std::string::npos) << play.err();
}

INSTANTIATE_TEST_SUITE_P(Signals, PlayToolSignalTest, testing::ValuesIn(kToolSignals),
                         [](const testing::TestParamInfo<SignalCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

// A device that stops taking sound ends playback with one line after the
// ended live line, and the exit code of a missing device.
void ExpectDeviceStopped(
    Child& play, const std::function<void()>& alongside = [] {}) {
    const std::optional<int> status = play.waitExit(kStartTime, alongside);
    ASSERT_TRUE(status) << "the tool waits on a device that takes no sound: " << play.err();
    EXPECT_EQ(Describe(*status), "exit code 2");
    EXPECT_TRUE(play.err().ends_with(kDeviceStoppedLine)) << play.err();
    EXPECT_EQ(play.err().find(kLiveLine), std::string::npos) << "no live line off a terminal: " << play.err();
}

// Writing to /dev/full fails, and SDL then reports the device gone.
TEST(PlayToolDeviceTest, StopsWhenTheDeviceIsGone) {
    if (!std::filesystem::exists("/dev/full")) {
        GTEST_SKIP() << "no /dev/full";
    }
    Child play({kPlayTool, kModule}, DiskAudio("/dev/full"));
    ASSERT_TRUE(play.started());
    ExpectDeviceStopped(play);
}

// Declared before the program, closed after it has been reaped.
struct ReadEnd {
    int fd;
    ~ReadEnd() {
        if (fd >= 0) {
            close(fd);
        }
    }
};

// A pipe that nobody reads fills, and the device hangs in its write while
// SDL still calls it playing: only the queue that no longer moves tells.
// Once the tool has given up, the pipe is read again so that the device can
// be closed.
TEST(PlayToolDeviceTest, StopsWhenTheQueueStopsMoving) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string fifo = dir.file("sound.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Open for reading first, so that the device's open does not wait for a reader.
    const ReadEnd reader{open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    ASSERT_GE(reader.fd, 0);
    Child play({kPlayTool, kModule}, DiskAudio(fifo));
    ASSERT_TRUE(play.started());
    ExpectDeviceStopped(play, [&] {
        if (play.err().find(kDeviceStoppedLine) != std::string::npos) {
            char buffer[65536];
            while (read(reader.fd, buffer, sizeof buffer) > 0) {
            }
        }
    });
}

// The demo in its window turns either signal into a closed window, after
// which the rest of the show runs unpaced: it ends within a second, not in
// the minutes the show lasts. Measured a second into the show: 70-80 ms
// (release), 190-220 ms (sanitizers).
constexpr auto kDemoStopTime = 15s;

// The graphics libraries SDL loads for its window keep memory that they
// still point to when SDL unloads them at the window's close; the leak check
// then finds it unreferenced. The demo's own memory is checked by the tests
// that run it in this process.
std::string WithoutLeakCheck() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options != nullptr ? std::string(options) + ":" : "") + "detect_leaks=0";
}

class DemoSignalTest : public testing::TestWithParam<SignalCase> {};

TEST_P(DemoSignalTest, WindowedDemoStops) {
    const SignalCase& c = GetParam();
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string sound = dir.file("sound.raw");
    std::vector<std::string> settings = DiskAudio(sound);
    settings.push_back("SDL_VIDEODRIVER=offscreen");
    settings.push_back(WithoutLeakCheck());
    Child demo({kDemo, "--dir", ZINDELOR_BINARY_DIR}, settings);
    ASSERT_TRUE(demo.started());
    // About a second into the show, with sound going to the device.
    ASSERT_TRUE(demo.waitFor([&] { return FileSize(sound) > 0; }, kStartTime)) << demo.err();
    demo.waitFor([] { return false; }, 1s);
    ASSERT_EQ(demo.err().find("No display"), std::string::npos) << "the demo did not open its window";
    ASSERT_TRUE(demo.running()) << demo.err();

    const Clock::time_point sent = Clock::now();
    demo.send(c.signal);
    const std::optional<int> status = demo.waitExit(kDemoStopTime);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent);
    ASSERT_TRUE(status) << c.name << " did not stop the demo within " << kDemoStopTime.count() << " s";
    RecordProperty("stop_ms", static_cast<int>(took.count()));
    EXPECT_EQ(Describe(*status), "exit code 0") << demo.err();
}

INSTANTIATE_TEST_SUITE_P(Signals, DemoSignalTest, testing::ValuesIn(kSignals),
                         [](const testing::TestParamInfo<SignalCase>& testInfo) {
                             return std::string(testInfo.param.name);
                         });

// With no display to be had, SDL falls back to a video driver that draws
// into memory only; the demo then runs headless, as fast as it can, and ends
// by itself after its report and the end screen on the terminal, instead of
// playing unseen and waiting for a key that cannot come.
TEST(DemoWithoutADisplay, RunsHeadlessAndEnds) {
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    const std::string out = dir.file("out.txt");
    Child demo({kDemo, "--dir", ZINDELOR_BINARY_DIR}, {WithoutLeakCheck()}, out);
    ASSERT_TRUE(demo.started());
    const std::optional<int> status = demo.waitExit(60s);
    ASSERT_TRUE(status) << "the demo did not end within a minute: " << demo.err();
    EXPECT_EQ(Describe(*status), "exit code 0");
    EXPECT_EQ(demo.err(), "No display: running headless\n");
    std::ifstream file(out);
    const std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    EXPECT_TRUE(text.starts_with("Zindelor - a Quimbo production, 1996\n")) << text;
    EXPECT_NE(text.find("Sound device: 1\n"), std::string::npos) << text;
    EXPECT_NE(text.find("keep the scene alive"), std::string::npos) << "no end screen: " << text;
}

}  // namespace
