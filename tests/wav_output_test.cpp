// WAV files the programs write, whole or not at all: streams (a pipe, a
// FIFO, standard output) get one header with the card's format and open
// sizes and nothing else; standard output into a file and a named file get
// their exact header; a full disk, a write error and a killed render leave
// no file that claims more than it holds, and an old file stays as it was;
// data past the RIFF limit makes the file RF64. sox and ffprobe, when
// installed, read what goes to a pipe, a file and standard output.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/wav.h"
#include "tests/program_run.h"
#include "tests/test_pc.h"

namespace {

using program_run::kDemo;
using program_run::kModule;
using program_run::kPlayTool;
using program_run::Launch;
using program_run::Outcome;
using testing_pc::TempDir;
using namespace std::chrono_literals;

// The fields of a 44-byte RIFF header.
struct Header {
    // The first four bytes of the file, "RIFF" or "RF64".
    std::string riff;
    std::uint32_t riffSize, channels, rate, dataSize;
};

// Reads fixed offsets, so it fits only a header whose fmt chunk starts at byte 12 and whose data
// chunk starts at byte 36; an RF64 header has its ds64 chunk in between and is checked field by
// field in its own test. Input shorter than a header fails the test and gives a header of zeros,
// and the caller goes on.
Header HeaderOf(const std::string& bytes) {
    if (bytes.size() < host::WavWriter::kHeaderBytes) {
        ADD_FAILURE() << "only " << bytes.size() << " bytes";
        return {};
    }
    // EXPECT and not ASSERT, since a fatal assertion needs a function that returns void. "WAVE"
    // and the id of the first chunk lie side by side and are compared as one string.
    EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
    EXPECT_EQ(bytes.substr(36, 4), "data");
    return {bytes.substr(0, 4), testing_pc::Le32(bytes, 4), testing_pc::Le16(bytes, 22), testing_pc::Le32(bytes, 24),
            testing_pc::Le32(bytes, 40)};
}

// The tool renders a module: the reference that every other way of writing
// the same sound is held against.
std::string Reference(const TempDir& dir, const std::string& card) {
    // The card is part of the name, so references for different cards can lie in one folder. A
    // second call for the same card renders again over the first file.
    const std::string path = (dir.path() / ("reference-" + card + ".wav")).string();
    const Outcome made =
        program_run::Run(Launch{{kPlayTool, kModule, "--card", card, "--seconds", "2", "--wav", path}, {}, {}});
    EXPECT_EQ(made.exitCode(), 0) << made.err;
    const std::string bytes = testing_pc::ReadFile(path);
    const Header h = HeaderOf(bytes);
    EXPECT_EQ(h.dataSize, bytes.size() - host::WavWriter::kHeaderBytes) << "the file's exact size";
    return bytes;
}

// What a writer sends through a FIFO, from when it opens to when it closes,
// without waiting for ever on one that never comes.
std::string ReadFifo(const std::string& path, std::chrono::milliseconds limit) {
    std::string bytes;
    // Without O_NONBLOCK the open itself would wait for a writer, and the time limit below would
    // never be looked at.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const auto end = std::chrono::steady_clock::now() + limit;
    bool opened = false;  // by the writer: before that, a read finds nothing and no end
    // The limit is looked at once a round, and a round waits 100 ms at most in poll. If the open
    // failed, the loop is skipped and the result is empty.
    while (fd >= 0 && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // The result is not needed, since the read tells the three states apart: data, no writer
        // (0), or a writer with nothing to read yet (-1), which just goes round again.
        poll(&p, 1, 100);
        char buffer[65536];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got > 0) {
            bytes.append(buffer, static_cast<std::size_t>(got));
            // Only data shows that a writer has come. One that opens and closes without writing
            // goes unnoticed, and the loop runs to its limit.
            opened = true;
        } else if (got == 0 && opened) {
            break;
        } else if (got == 0) {
            // With no writer there, poll may return at once, so this pause keeps the loop from
            // spinning.
            std::this_thread::sleep_for(10ms);
        }
    }
    if (fd >= 0) {
        close(fd);
    }
    return bytes;
}

// The target is passed to --wav as it stands, except "fifo", which stands for a FIFO the test
// makes itself.
struct StreamCase {
    const char* target;  // "-", "/dev/stdout" or "fifo"
    const char* card;
};

TEST(WavOutput, StreamsCarryOneHeaderWithTheCardsFormatAndOpenSizesAndNothingElse) {
    TempDir dir;
    const StreamCase cases[] = {{"-", "gus"}, {"-", "sb16"}, {"/dev/stdout", "sbpro"}, {"fifo", "gus"}};
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(std::string(c.target) + " " + c.card);
        // The same module, card and length as the stream below, so the two can be compared byte
        // for byte.
        const std::string reference = Reference(dir, c.card);
        const bool fifo = std::string(c.target) == "fifo";
        const std::string fifoPath = (dir.path() / "stream.fifo").string();
        std::string streamed;
        Outcome outcome;
        if (fifo) {
            ASSERT_EQ(mkfifo(fifoPath.c_str(), 0600), 0);
            // The tool has to run beside the reader: opening a FIFO for writing waits for a
            // reader, and a FIFO holds only a limited amount. Calling finish() before ReadFifo()
            // would leave both sides waiting for each other.
            program_run::Running tool(
                Launch{{kPlayTool, kModule, "--card", c.card, "--seconds", "2", "--wav", fifoPath}, {}, {}});
            streamed = ReadFifo(fifoPath, 60s);
            outcome = tool.finish();
            // mkfifo fails on a path that exists, so the name is cleared for any later FIFO case.
            std::filesystem::remove(fifoPath);
        } else {
            outcome = program_run::Run(
                Launch{{kPlayTool, kModule, "--card", c.card, "--seconds", "2", "--wav", c.target}, {}, {}});
            streamed = outcome.out;
            EXPECT_NE(outcome.err.find("device:"), std::string::npos) << "the tool's text goes to stderr";
        }
        EXPECT_EQ(outcome.exitCode(), 0) << outcome.err;
        const Header got = HeaderOf(streamed);
        const Header want = HeaderOf(reference);
        EXPECT_EQ(got.riff, "RIFF");
        EXPECT_EQ(got.channels, want.channels);
        EXPECT_EQ(got.rate, want.rate);
        // A stream cannot be wound back to fill in the sizes once the sound has ended, so both
        // fields keep the open value from start to finish.
        EXPECT_EQ(got.riffSize, host::WavWriter::kOpenSize);
        EXPECT_EQ(got.dataSize, host::WavWriter::kOpenSize);
        // Fatal, since the comparison below starts at byte 44 and would throw on a string shorter
        // than that.
        ASSERT_EQ(streamed.size(), reference.size()) << "one header, then the sound, and nothing more";
        // The headers differ in their size fields, so only what follows byte 44 can be equal.
        EXPECT_TRUE(streamed.compare(44, std::string::npos, reference, 44) == 0) << "the same sound";
    }
}

// Standard output that is a regular file can be wound back, unlike a pipe, so here the header must
// match too and the whole files are compared.
TEST(WavOutput, StandardOutputIntoAFileGetsTheExactHeader) {
    TempDir dir;
    const std::string reference = Reference(dir, "gus");
    const std::string out = (dir.path() / "stdout.wav").string();
    // The last member of Launch names the file that standard output goes to.
    const Outcome outcome =
        program_run::Run(Launch{{kPlayTool, kModule, "--card", "gus", "--seconds", "2", "--wav", "-"}, {}, out});
    EXPECT_EQ(outcome.exitCode(), 0) << outcome.err;
    EXPECT_TRUE(testing_pc::ReadFile(out) == reference) << "the same bytes as the file the tool names itself";
}

// A tmpfs of 1 MB, where there is the right to mount one.
class SmallDisk {
public:
    // Mounting needs privileges. A refusal is no error here: the directory stays an ordinary one
    // and mounted() tells the test to skip.
    explicit SmallDisk(const std::filesystem::path& at) : path_(at) {
        std::filesystem::create_directories(at);
        mounted_ = mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") == 0;
    }
    ~SmallDisk() {
        if (mounted_) {
            // MNT_DETACH takes the mount out of the tree even when something still holds a file
            // open on it.
            umount2(path_.c_str(), MNT_DETACH);
        }
    }
    // A copy would unmount the same path a second time.
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;
    bool mounted() const { return mounted_; }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

// Sorted, because a directory iterator gives no fixed order. Hidden names are listed as well, so a
// temporary file left behind shows up in the comparison.
std::vector<std::string> Names(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(WavOutput, AFullDiskLeavesTheOldFileOrNoneAndSaysSo) {
    TempDir dir;
    // Declared after dir and so destroyed before it: the tmpfs is unmounted while its mount point
    // still exists.
    const SmallDisk disk(dir.path() / "small");
    if (!disk.mounted()) {
        GTEST_SKIP() << "no right to mount a tmpfs";
    }
    const std::filesystem::path old = dir.path() / "small" / "old.wav";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the tool starts.
    std::ofstream(old) << "the old render";
    // Once over a file that exists and once to a new name. Sixty seconds overrun 1 MB at anything
    // above some 17.5 KB of sound a second.
    for (const std::string name : {"old.wav", "new.wav"}) {
        const std::string path = (dir.path() / "small" / name).string();
        const Outcome outcome =
            program_run::Run(Launch{{kPlayTool, kModule, "--card", "sb16", "--seconds", "60", "--wav", path}, {}, {}});
        EXPECT_EQ(outcome.exitCode(), 2) << name;
        // The whole of stderr is compared, so the message must be the only thing there.
        EXPECT_EQ(outcome.err, "zindelor-play: --wav: writing '" + path +
                                   "' failed: No space left on device (no file written; '" + path +
                                   "' is as it was)\n");
    }
    EXPECT_EQ(testing_pc::ReadFile(old), "the old render");
    // The exact listing shows that neither new.wav nor a partial file under another name is left.
    EXPECT_EQ(Names(dir.path() / "small"), std::vector<std::string>{"old.wav"});
}

// /dev/full opens like any device, but each write to it fails with "No space left on device",
// which gives the error without a mount.
TEST(WavOutput, AWriteErrorOnAStreamEndsTheRunWithAMessage) {
    for (const std::string& program : {kPlayTool, kDemo}) {
        const std::vector<std::string> args =
            program == kPlayTool
                ? std::vector<std::string>{kPlayTool, kModule, "--seconds", "60", "--wav", "/dev/full"}
                : std::vector<std::string>{kDemo, "--headless", "--dir",    ZINDELOR_BINARY_DIR, "--press-esc-at",
                                           "300", "--wav",      "/dev/full"};
        const Outcome outcome = program_run::Run(Launch{args, {}, {}});
        EXPECT_EQ(outcome.exitCode(), 2) << program;
        // Searched for and not compared whole, because with a stream as the target the tool's
        // other text goes to stderr too.
        EXPECT_NE(
            outcome.err.find("--wav: writing '/dev/full' failed: No space left on device (the sound stops there)\n"),
            std::string::npos)
            << outcome.err;
    }
}

// Whether `done` came true within `limit`, looked at every 10 ms.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    // The condition is tried before the clock, so one that is already true passes even with a
    // limit of zero, and it gets a last try after the final sleep.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end) {
            return false;
        }
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// The size of the largest file in `folder` that process `pid` holds open,
// named or not yet.
std::uintmax_t LargestOpenFileIn(pid_t pid, const std::filesystem::path& folder) {
    std::uintmax_t largest = 0;
    std::error_code error;
    const std::filesystem::path fds = "/proc/" + std::to_string(pid) + "/fd";
    // If the process is gone, the error_code form gives an end iterator, so the loop does not run
    // and the result is 0.
    for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
        const std::filesystem::path target = std::filesystem::read_symlink(fd.path(), error);
        // The added slash keeps a sibling out: for "/tmp/a", "/tmp/ab/x" does not match. Pipes and
        // sockets have targets such as "pipe:[123]" and drop out as well.
        if (!error && target.string().starts_with(folder.string() + "/")) {
            // The size is asked through the /proc entry, which leads to the open file itself. The
            // link's text would not do, since for a file without a name it is no path that can be
            // opened.
            largest = std::max(largest, std::filesystem::file_size(fd.path(), error));
        }
    }
    return largest;
}

// The header and some 176 KB of sound.
constexpr std::uintmax_t kWellIntoTheRender = 176400 + host::WavWriter::kHeaderBytes;

// Killed, the render leaves the old file as it was and nothing else; stopped
// by SIGTERM, it finishes a true file up to there.
TEST(WavOutput, AKilledRenderLeavesTheOldFileAndAStoppedOneATrueFile) {
    TempDir dir;
    const std::filesystem::path out = dir.path() / "render.wav";
    // SIGKILL cannot be caught, so nothing the tool does on its way out can help: the old file
    // survives only if the new one does not touch it while it is being written.
    for (const int signal : {SIGKILL, SIGTERM}) {
        SCOPED_TRACE(signal);
        // Written anew for each signal, so each pass starts from the same 14 bytes.
        std::ofstream(out) << "the old render";
        // A day of sound, so that the render is still going when the signal arrives.
        program_run::Running tool(
            Launch{{kPlayTool, kModule, "--card", "sb16", "--seconds", "86400", "--wav", out.string()}, {}, {}});
        // With a named file as the target this text goes to standard output, not to stderr as it
        // does for a stream.
        ASSERT_TRUE(tool.readUntil([&] { return tool.out().find("device:") != std::string::npos; }, 30s));
        // The output path itself shows no progress, since it keeps the old contents until the end;
        // the growing file is found among the tool's open ones.
        ASSERT_TRUE(WaitUntil([&] { return LargestOpenFileIn(tool.pid(), dir.path()) > kWellIntoTheRender; }, 30s))
            << "the render never got going";
        tool.send(signal);
        const Outcome outcome = tool.finish();
        const std::uintmax_t size = std::filesystem::file_size(out);
        // Filled with zeros first, as the old file gives only 14 of the 44 bytes; the comparison
        // below cuts the string to the file's size.
        std::string head(host::WavWriter::kHeaderBytes, '\0');
        std::ifstream(out, std::ios::binary).read(head.data(), static_cast<std::streamsize>(head.size()));
        if (signal == SIGKILL) {
            EXPECT_EQ(outcome.signal(), SIGKILL);
            EXPECT_EQ(head.substr(0, size), "the old render");
            EXPECT_EQ(size, 14u);
        } else {
            // 128 plus the signal number, here 143, is the shell's convention, but the tool exits
            // with it by itself: a process ended by the signal would have no exit code.
            EXPECT_EQ(outcome.exitCode(), 128 + SIGTERM) << outcome.err;
            // Fatal, since the subtraction below is unsigned and would wrap on a shorter file.
            ASSERT_GT(size, host::WavWriter::kHeaderBytes) << "the render was under way";
            EXPECT_EQ(HeaderOf(head).dataSize, size - host::WavWriter::kHeaderBytes);
            // The RIFF size leaves out the eight bytes of the id and of the size field itself.
            EXPECT_EQ(HeaderOf(head).riffSize, size - 8);
        }
        EXPECT_EQ(Names(dir.path()), std::vector<std::string>{"render.wav"});
    }
}

// ------------------------------------------------------------------ RF64

constexpr std::uint64_t kSmallLimit = 4000;

// A stereo ramp of `frames` frames at 32000 Hz through a writer whose RIFF
// limit is small, so that the file passes it.
std::string WriteRamp(const std::filesystem::path& path, std::size_t frames) {
    host::WavWriter wav(path.string());
    wav.setRiffDataLimit(kSmallLimit);
    EXPECT_EQ(wav.open(), "");
    std::vector<std::int16_t> samples(frames * 2);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Each sample holds its index plus one, so a lost or doubled sample shifts every value
        // after it. The 10000 samples of the largest ramp here stay below 32767.
        samples[i] = static_cast<std::int16_t>(i + 1);
    }
    wav.play(samples.data(), frames, 2, 32000);
    // The file is read only after finish(), when its header has the final sizes.
    EXPECT_EQ(wav.finish(), "");
    return testing_pc::ReadFile(path);
}

TEST(WavOutput, PastTheRiffLimitTheFileBecomesRf64WithItsSizesInDs64) {
    TempDir dir;
    // 1000 frames of 4 bytes are exactly 4000, so this checks that the limit itself still counts
    // as RIFF.
    const std::string small = WriteRamp(dir.path() / "small.wav", kSmallLimit / 4);
    EXPECT_EQ(small.substr(0, 4), "RIFF") << "at the limit the file stays RIFF";
    EXPECT_EQ(small.size(), host::WavWriter::kHeaderBytes + kSmallLimit);

    constexpr std::size_t kFrames = 5000;
    const std::string big = WriteRamp(dir.path() / "big.wav", kFrames);
    // 20000 bytes of sound after 80 of header: 12 for the RF64 start, 36 for ds64, 24 for fmt and
    // 8 for the data chunk's id and size.
    ASSERT_EQ(big.size(), host::WavWriter::kRf64HeaderBytes + kFrames * 4);
    EXPECT_EQ(big.substr(0, 4), "RF64");
    // All ones in a 32-bit size field sends the reader to the ds64 chunk for the true size.
    EXPECT_EQ(testing_pc::Le32(big, 4), 0xFFFFFFFFu);
    EXPECT_EQ(big.substr(8, 8), "WAVEds64");
    // The body of ds64: three 64-bit numbers and a 32-bit table length, 3 * 8 + 4 = 28.
    EXPECT_EQ(testing_pc::Le32(big, 16), 28u);
    EXPECT_EQ(testing_pc::Le64(big, 20), big.size() - 8) << "RIFF size";
    EXPECT_EQ(testing_pc::Le64(big, 28), kFrames * 4) << "data size";
    // Counted in frames: 5000, not the 10000 samples of both channels.
    EXPECT_EQ(testing_pc::Le64(big, 36), kFrames) << "sample count";
    EXPECT_EQ(big.substr(48, 4), "fmt ");
    EXPECT_EQ(testing_pc::Le16(big, 58), 2) << "channels";
    EXPECT_EQ(testing_pc::Le32(big, 60), 32000u);
    EXPECT_EQ(big.substr(72, 4), "data");
    EXPECT_EQ(testing_pc::Le32(big, 76), 0xFFFFFFFFu) << "the data size is the ds64's";
    // The step is odd, so the samples looked at alternate between left and right.
    for (std::size_t i = 0; i < kFrames * 2; i += 997) {
        EXPECT_EQ(static_cast<std::int16_t>(testing_pc::Le16(big, 80 + 2 * i)), static_cast<std::int16_t>(i + 1)) << i;
    }
}

// ------------------------------------------------------------------ readers

bool Installed(const char* program) {
    // The name goes into the shell command unquoted, so it must be a plain word.
    return std::system((std::string("command -v ") + program + " >/dev/null 2>&1").c_str()) == 0;
}

// Returns standard output only, so a command whose stderr matters has to redirect it. The exit
// status is dropped and a failed popen gives an empty string; callers notice either by the facts
// missing from the text.
std::string Shell(const std::string& command) {
    std::string out;
    if (std::FILE* pipe = popen(command.c_str(), "r"); pipe != nullptr) {
        char buffer[4096];
        for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
            out.append(buffer, n);
        }
        pclose(pipe);
    }
    return out;
}

// The first match counts, and the pattern needs one group of digits. Without a match the result is
// 0, which then fails the caller's comparison.
std::uint64_t Field(const std::string& text, const std::string& pattern) {
    std::smatch m;
    return std::regex_search(text, m, std::regex(pattern)) ? std::stoull(m[1]) : 0;
}

struct Facts {
    std::uint64_t rate, channels, frames;
};

// What sox reads from `source` (a shell command's output, or a file).
Facts SoxReads(const std::string& input) {
    // The type is given because standard input has no file name to tell it from. sox prints its
    // report on stderr, hence the redirection, which applies to sox alone and not to the command
    // before the pipe.
    const std::string text = Shell(input + " | sox -V3 -t wav - -n stat 2>&1");
    const Facts f{Field(text, R"(Sample Rate\s*:\s*(\d+))"), Field(text, R"(Channels\s*:\s*(\d+))"),
                  Field(text, R"(Samples read:\s*(\d+))")};
    // sox counts the samples of all channels together: 10000 samples in 2 channels are 5000
    // frames. Unread channels give 0 frames instead of a division by zero.
    return {f.rate, f.channels, f.channels == 0 ? 0 : f.frames / f.channels};
}

// Adds up the packets' durations, which for PCM in a WAV file count frames. That measures the
// sound that was there, where a stream's header has only an open size.
Facts FfprobeReads(const std::string& input) {
    const std::string text = Shell(input +
                                   " | ffprobe -v error -show_entries stream=sample_rate,channels:packet=duration "
                                   "-of compact - 2>&1");
    std::uint64_t frames = 0;
    const std::regex packet(R"(packet\|duration=(\d+))");
    for (auto it = std::sregex_iterator(text.begin(), text.end(), packet); it != std::sregex_iterator(); ++it) {
        frames += std::stoull((*it)[1]);
    }
    return {Field(text, R"(sample_rate=(\d+))"), Field(text, R"(channels=(\d+))"), frames};
}

TEST(WavOutput, SoxAndFfprobeReadWhatGoesToAPipeAFileAndStandardOutput) {
    // A missing reader fails the test and does not skip it.
    ASSERT_TRUE(Installed("sox") && Installed("ffprobe"))
        << "sox or ffprobe is missing (tools/setup.sh --tests installs them)";
    TempDir dir;
    const std::string d = dir.path().string();
    // Ends in "--card ", so that the card's name and the target can be appended. The quotes keep
    // paths with spaces in one piece.
    const std::string tool = "'" + kPlayTool + "' '" + kModule + "' --seconds 2 --card ";
    for (const char* card : {"gus", "sb"}) {
        SCOPED_TRACE(card);
        const std::string reference = Reference(dir, card);
        const Header h = HeaderOf(reference);
        // Two bytes a sample: at 2 channels, 4 bytes make a frame.
        const Facts want{h.rate, h.channels, (reference.size() - 44) / (2 * h.channels)};
        // At least 1.9 seconds, so that agreement on an almost empty file does not pass.
        ASSERT_GT(want.frames, 19u * want.rate / 10) << "two seconds";
        ASSERT_EQ(std::system((tool + card + " --wav '" + d + "/file.wav' >/dev/null").c_str()), 0);
        ASSERT_EQ(std::system((tool + card + " --wav - > '" + d + "/stdout.wav' 2>/dev/null").c_str()), 0);
        const std::string sources[] = {tool + card + " --wav - 2>/dev/null", "cat '" + d + "/file.wav'",
                                       "cat '" + d + "/stdout.wav'"};
        for (const std::string& source : sources) {
            SCOPED_TRACE(source);
            for (const Facts& got : {SoxReads(source), FfprobeReads(source)}) {
                EXPECT_EQ(got.rate, want.rate);
                EXPECT_EQ(got.channels, want.channels);
                EXPECT_EQ(got.frames, want.frames);
            }
        }
    }
    // The demo's sound through a pipe, and the RF64 form.
    const std::string demo = "'" + kDemo + "' --headless --seed 1 --dir '" ZINDELOR_BINARY_DIR "' --wav - 2>/dev/null";
    // The length of the show is not fixed here, so this asks only for more than thirty seconds.
    for (const Facts& got : {SoxReads(demo), FfprobeReads(demo)}) {
        EXPECT_GT(got.rate, 0u);
        EXPECT_GT(got.frames, 30u * got.rate) << "the whole show";
    }
    WriteRamp(dir.path() / "rf64.wav", 5000);
    for (const Facts& got : {SoxReads("cat '" + d + "/rf64.wav'"), FfprobeReads("cat '" + d + "/rf64.wav'")}) {
        EXPECT_EQ(got.rate, 32000u);
        EXPECT_EQ(got.channels, 2u);
        EXPECT_EQ(got.frames, 5000u);
    }
}

}  // namespace
