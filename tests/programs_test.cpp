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

#include "tests/program_run.h"
#include "tests/test_pc.h"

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

using testing_pc::TempDir;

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
    const std::string sound = dir.file("sound.raw");
    program_run::Running play(program_run::Launch{{kPlayTool, kModule}, DiskAudio(sound), "/dev/null"});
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
    program_run::Running& play, const std::function<void()>& alongside = [] {}) {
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
    program_run::Running play(program_run::Launch{{kPlayTool, kModule}, DiskAudio("/dev/full"), "/dev/null"});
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
    const std::string fifo = dir.file("sound.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Open for reading first, so that the device's open does not wait for a reader.
    const ReadEnd reader{open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    ASSERT_GE(reader.fd, 0);
    program_run::Running play(program_run::Launch{{kPlayTool, kModule}, DiskAudio(fifo), "/dev/null"});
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
    const std::string sound = dir.file("sound.raw");
    std::vector<std::string> settings = DiskAudio(sound);
    settings.push_back("SDL_VIDEODRIVER=offscreen");
    settings.push_back(WithoutLeakCheck());
    program_run::Running demo(program_run::Launch{{kDemo, "--dir", ZINDELOR_BINARY_DIR}, settings, "/dev/null"});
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
    const std::string out = dir.file("out.txt");
    program_run::Running demo(program_run::Launch{{kDemo, "--dir", ZINDELOR_BINARY_DIR}, {WithoutLeakCheck()}, out});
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
