// The player tool's keys end to end: the tool plays aloud in a
// pseudo-terminal through SDL's disk audio driver (which plays into a file
// at a real device's pace), the test types keys and reads the screen and the
// sound the device took: the next-order key moves the position, muting
// silences the one channel that sounds, a pause plays silence, q quits; the
// terminal is out of raw mode afterwards, also after a stop signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/player_fixture.h"
#include "tests/program_run.h"
#include "tests/test_pc.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Long enough for a sanitizer build to start and load the module.
constexpr auto kStartTime = 30s;
// Far more than the sound queued ahead of the device: what the device takes
// reflects a key by then.
constexpr auto kKeyHeard = 10s;

// Three orders of pattern 0, rows of 31 ticks at tempo 32 (2.4 s a row):
// the position only moves when a key moves it. Channel 1 sounds a looped
// square tone from the first row on.
std::string LongToneModule() {
    player_fixture::FixtureModule m;
    m.songLength = 3;
    m.sample(1).lengthWords = 32;
    m.sample(1).loopLengthWords = 32;
    m.sample(1).data.assign(32, 0x60);
    m.sample(1).data.resize(64, 0xA0);
    m.cell(0, 0, 0, 428, 1, 0xF, 31);
    m.cell(0, 0, 1, 0, 0, 0xF, 32);
    return m.bytes();
}

class PtyPlay {
public:
    PtyPlay(const std::vector<std::string>& args, const std::string& soundFile) {
        std::vector<std::string> env = {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + soundFile, "TERM=xterm"};
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "PATH", "HOME"}) {
            if (const char* value = std::getenv(name); value != nullptr) {
                env.push_back(std::string(name) + "=" + value);
            }
        }
        std::vector<char*> argv;
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (const std::string& e : env) {
            envp.push_back(const_cast<char*>(e.c_str()));
        }
        envp.push_back(nullptr);
        winsize size{};
        size.ws_row = 30;
        size.ws_col = 100;
        pid_ = forkpty(&master_, nullptr, nullptr, &size);
        if (pid_ == 0) {
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);
            signal(SIGINT, SIG_DFL);
            signal(SIGTERM, SIG_DFL);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }
    ~PtyPlay() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (master_ >= 0) {
            close(master_);
        }
    }
    PtyPlay(const PtyPlay&) = delete;
    PtyPlay& operator=(const PtyPlay&) = delete;

    bool started() const { return pid_ > 0 && master_ >= 0; }
    const std::string& screen() const { return screen_; }
    void type(const std::string& keys) const {
        EXPECT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    void send(int signal) const { kill(pid_, signal); }

    // Reads what the tool writes until `done` holds or the time is up.
    bool readUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
            if (left.count() <= 0) {
                return false;
            }
            pollfd fd{master_, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left.count())) > 0) {
                char buffer[512];
                const ssize_t got = read(master_, buffer, sizeof buffer);
                if (got <= 0) {
                    return done();
                }
                screen_.append(buffer, static_cast<std::size_t>(got));
            }
        }
        return true;
    }
    bool see(const std::string& text, std::chrono::milliseconds limit = 3000ms) {
        const std::size_t from = seen_;
        const bool found = readUntil([&] { return screen_.find(text, from) != std::string::npos; }, limit);
        if (found) {
            seen_ = screen_.find(text, from) + text.size();
        }
        return found;
    }
    // The exit status once the tool has ended, or -1.
    int waitExit(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            readUntil([] { return false; }, 20ms);
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return status;
            }
        }
        return -1;
    }
    // The terminal's settings as the tool left them.
    tcflag_t localFlags() const {
        termios t{};
        tcgetattr(master_, &t);
        return t.c_lflag;
    }

private:
    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
    std::size_t seen_ = 0;
};

std::string ReadFrom(const std::string& path, std::size_t from) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(from));
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t SizeOf(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::size_t>(size);
}

enum class Heard { Sound, Silence };

// Whether the sound the device takes turns to `heard` within `limit`: some
// of it not silence, or all of it silence over 100 ms.
bool SoundTurnsTo(Heard heard, const std::string& path, std::chrono::milliseconds limit) {
    const auto end = Clock::now() + limit;
    std::size_t from = SizeOf(path);
    while (Clock::now() < end) {
        std::this_thread::sleep_for(100ms);
        const std::string taken = ReadFrom(path, from);
        from += taken.size();
        if (taken.size() < 1000) {
            continue;  // the device takes sound in blocks
        }
        if ((taken.find_first_not_of('\0') != std::string::npos) == (heard == Heard::Sound)) {
            return true;
        }
    }
    return false;
}

TEST(PlayTerminal, KeysMoveMuteAndPauseAndTheTerminalComesBack) {
    testing_pc::TempDir dir;
    dir.write("tone.mod", LongToneModule());
    const std::string sound = (dir.path() / "sound.raw").string();
    PtyPlay play({program_run::kPlayTool, (dir.path() / "tone.mod").string(), "--card", "gus"}, sound);
    ASSERT_TRUE(play.started());
    // The terminal is 100 columns wide: the live view, in the alternate screen.
    ASSERT_TRUE(play.see("\x1b[?1049h", kStartTime)) << play.screen();
    ASSERT_TRUE(play.see(" order   0/3")) << play.screen();
    EXPECT_EQ(play.localFlags() & (ICANON | ECHO), 0u) << "raw mode while playing";
    EXPECT_TRUE(SoundTurnsTo(Heard::Sound, sound, kKeyHeard)) << "the tone plays";

    play.type("\x1b[C");
    EXPECT_TRUE(play.see(" order   1/3")) << play.screen();
    play.type("\x1b[D\x1b[D");
    EXPECT_TRUE(play.see(" order   2/3")) << "left from order 0 goes round to the last: " << play.screen();

    play.type("1");
    ASSERT_TRUE(play.see("mute 1")) << play.screen();
    EXPECT_TRUE(SoundTurnsTo(Heard::Silence, sound, kKeyHeard)) << "channel 1 muted: silence";
    play.type("1");
    EXPECT_TRUE(SoundTurnsTo(Heard::Sound, sound, kKeyHeard)) << "and back";

    play.type(" ");
    ASSERT_TRUE(play.see("[paused]")) << play.screen();
    EXPECT_TRUE(SoundTurnsTo(Heard::Silence, sound, kKeyHeard)) << "a pause plays silence";
    play.type(" ");
    EXPECT_TRUE(SoundTurnsTo(Heard::Sound, sound, kKeyHeard)) << "and resumes";

    play.type("0");  // channel 10 of a four-channel module
    play.type("\x1b[A");
    EXPECT_TRUE(play.see("vol +2 dB")) << play.screen();
    EXPECT_EQ(play.screen().find("mute 10"), std::string::npos) << "a channel the module lacks: " << play.screen();
    play.type("?");
    EXPECT_TRUE(play.see("space pause")) << play.screen();

    play.type("q");
    const int status = play.waitExit(3000ms);
    ASSERT_TRUE(WIFEXITED(status)) << play.screen();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Back on the normal screen, the single line tells where the song ended.
    EXPECT_TRUE(play.see("\x1b[?25h\x1b[?1049l\rorder   2/3")) << play.screen();
    EXPECT_EQ(play.localFlags() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO)) << "the terminal is back";
}

TEST(PlayTerminal, NextAndPreviousFile) {
    testing_pc::TempDir dir;
    dir.write("first.mod", LongToneModule());
    player_fixture::FixtureModule second;
    second.songLength = 2;
    second.cell(0, 0, 0, 0, 0, 0xF, 31);
    dir.write("second.mod", second.bytes());
    const std::string sound = (dir.path() / "sound.raw").string();
    // --quiet: the single line, in a terminal too.
    PtyPlay play(
        {program_run::kPlayTool, (dir.path() / "first.mod").string(), (dir.path() / "second.mod").string(), "--quiet"},
        sound);
    ASSERT_TRUE(play.started());
    ASSERT_TRUE(play.see("orders:    3", kStartTime)) << play.screen();
    ASSERT_TRUE(play.see("\rorder   0/3")) << play.screen();
    play.type("n");
    EXPECT_TRUE(play.see("orders:    2")) << play.screen();
    ASSERT_TRUE(play.see("\rorder   0/2")) << play.screen();
    play.type("p");
    EXPECT_TRUE(play.see("orders:    3")) << play.screen();
    ASSERT_TRUE(play.see("\rorder   0/3")) << play.screen();
    play.type("\x1b");
    const int status = play.waitExit(3000ms);
    ASSERT_TRUE(WIFEXITED(status)) << play.screen();
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(PlayTerminal, AStopSignalLeavesTheTerminalAsItWas) {
    testing_pc::TempDir dir;
    dir.write("tone.mod", LongToneModule());
    const std::string sound = (dir.path() / "sound.raw").string();
    PtyPlay play({program_run::kPlayTool, (dir.path() / "tone.mod").string()}, sound);
    ASSERT_TRUE(play.started());
    ASSERT_TRUE(play.see("\x1b[?1049h", kStartTime)) << play.screen();
    ASSERT_TRUE(play.see(" order   0/3")) << play.screen();
    EXPECT_EQ(play.localFlags() & (ICANON | ECHO), 0u);
    play.send(SIGTERM);
    const int status = play.waitExit(3000ms);
    ASSERT_TRUE(WIFEXITED(status)) << play.screen();
    EXPECT_EQ(WEXITSTATUS(status), 143);
    EXPECT_TRUE(play.see("\x1b[?1049l\rorder ")) << "the view's screen is left: " << play.screen();
    EXPECT_EQ(play.localFlags() & (ICANON | ECHO), static_cast<tcflag_t>(ICANON | ECHO));
}

}  // namespace
