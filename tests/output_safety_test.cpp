// What the programs must never do to their inputs and outputs: write onto
// the module, leave a cut or stale output under a name, hang or crash on a
// file of the wrong kind, play silence under a card's name, or end a write
// error with exit code 0. Each case with its exit code and its lines.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/player_fixture.h"
#include "tests/program_run.h"
#include "tests/test_pc.h"

namespace {

using player_fixture::FixtureModule;
using program_run::kDemo;
using program_run::kPlayTool;
using program_run::Launch;
using program_run::Outcome;
using testing_pc::Replace;

const std::string kLong(300, 'n');  // longer than a folder takes a name

struct Case {
    std::vector<std::string> args;  // "{dir}" stands for the fixtures' folder, "{long}" for kLong
    int exitCode;
    std::string err;  // all of stderr
    std::vector<std::string> env = {};
    std::string stdoutFile = "";
    std::string noFile = "";  // a name that must not come to be
};

std::vector<std::string> Names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

void RunCases(const std::string& program, const testing_pc::TempDir& dir, const std::vector<Case>& cases) {
    const std::string d = dir.path().string();
    for (const Case& t : cases) {
        Launch launch{{program}, t.env, t.stdoutFile};
        for (const std::string& arg : t.args) {
            launch.args.push_back(Replace(Replace(arg, "{dir}", d), "{long}", kLong));
        }
        SCOPED_TRACE(testing::PrintToString(launch.args));
        const Outcome outcome = program_run::Run(launch);
        EXPECT_EQ(outcome.exitCode(), t.exitCode);
        EXPECT_EQ(outcome.err, Replace(Replace(t.err, "{dir}", d), "{long}", kLong));
        if (!t.noFile.empty()) {
            EXPECT_FALSE(std::filesystem::exists(Replace(t.noFile, "{dir}", d))) << t.noFile;
        }
    }
}

TEST(DemoOutputSafety, OutputsOntoTheModuleAndFilesOfTheWrongKindAreRefusedBeforeTheRun) {
    testing_pc::TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat"));
    const std::filesystem::path& d = dir.path();
    std::filesystem::create_symlink(d / "zorpa.dat", d / "link.mkv");
    std::filesystem::create_directories(d / "fifo");
    mkfifo((d / "fifo" / "zorpa.dat").c_str(), 0600);
    std::filesystem::create_directories(d / "folder" / "zorpa.dat");
    std::filesystem::create_directories(d / "old");
    dir.write("old/keep", "kept");
    const std::string zindelor = "zindelor: ";
    const std::vector<Case> cases = {
        {{"--headless", "--dir", "{dir}", "--frame-hashes", "{dir}/zorpa.dat"},
         2,
         zindelor + "--frame-hashes: '{dir}/zorpa.dat' is the program's module itself\n"},
        {{"--headless", "--dir", "{dir}", "--record", "{dir}/link.mkv"},
         2,
         zindelor + "--record: '{dir}/link.mkv' is the program's module itself\n"},
        {{"--headless", "--dir", "{dir}", "--record", "{dir}", "--replace"},
         2,
         zindelor + "--record: '{dir}' holds the program's module\n"},
        {{"--headless", "--dir", "{dir}", "--record", "{dir}/old"},
         2,
         zindelor + "--record: '{dir}/old' holds files already: name a new or empty folder, or give --replace\n"},
        {{"--headless", "--dir", "{dir}/{long}"},
         2,
         zindelor +
             "--dir: '{dir}/{long}' is not a directory (File name too long)\nRun 'zindelor --help' for the options.\n"},
        {{"--headless", "--dir", "{dir}/fifo"},
         2,
         zindelor + "cannot read '{dir}/fifo/zorpa.dat': it is a FIFO, not a module file\n"},
        {{"--headless", "--dir", "{dir}/folder"},
         2,
         zindelor + "cannot read '{dir}/folder/zorpa.dat': it is a directory, not a module file\n"},
        {{"--headless", "--dir", "{dir}", "--wav", "{dir}/{long}.wav"},
         2,
         zindelor + "--wav: cannot write '{dir}/{long}.wav': a part of the name is longer than the 255 bytes a folder "
                    "takes\n"},
        {{"--headless", "--dir", "{dir}", "--frame-hashes", "{dir}/none/hashes"},
         2,
         zindelor + "--frame-hashes: cannot write '{dir}/none/hashes': there is no folder '{dir}/none'\n",
         {},
         "",
         "{dir}/none"},
        {{"--headless", "--dir", "{dir}", "--press-esc-at", "5"},
         2,
         zindelor + "writing standard output failed: No space left on device\n",
         {},
         "/dev/full"},
        {{"--headless", "--dir", "{dir}", "--press-esc-at", "5"},
         0,
         zindelor + "ULTRASND '270,1,1,11,5': no UltraSound can be set to port 270 (210 to 260 only): no sound card\n",
         {"ULTRASND=270,1,1,11,5"},
         "/dev/null"},
    };
    RunCases(kDemo, dir, cases);
    EXPECT_EQ(testing_pc::ReadFile(d / "zorpa.dat"), testing_pc::ReadAsset("zorpa.dat"));
    EXPECT_EQ(testing_pc::ReadFile(d / "old" / "keep"), "kept");
    EXPECT_EQ(Names(d), (std::vector<std::string>{"fifo", "folder", "link.mkv", "old", "zorpa.dat"}));
}

// A run killed half way leaves no file and no folder under its names, and
// the old ones as they were; the next run to the same name clears what the
// killed one left on its way.
TEST(DemoOutputSafety, AKilledRunLeavesTheOldOutputsOrNone) {
    testing_pc::TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat"));
    const std::filesystem::path& d = dir.path();
    dir.write("hashes", "the old hashes\n");
    dir.write("show.mkv", "the old show");
    {
        program_run::Running demo({{kDemo, "--headless", "--seed", "1", "--dir", d.string(), "--frame-hashes",
                                    (d / "hashes").string(), "--record", (d / "show.mkv").string()},
                                   {},
                                   "/dev/null"});
        program_run::Running folder(
            {{kDemo, "--headless", "--seed", "1", "--dir", d.string(), "--record", (d / "rec").string()},
             {},
             "/dev/null"});
        ASSERT_TRUE(demo.started() && folder.started());
        // Killed once the folder recording is on its way (a whole show takes well under a second).
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        auto started = [&] {
            return std::any_of(std::filesystem::directory_iterator(d), std::filesystem::directory_iterator(),
                               [](const auto& e) { return e.path().filename().string().starts_with(".rec."); });
        };
        while (!started() && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        demo.send(SIGKILL);
        folder.send(SIGKILL);
    }
    EXPECT_EQ(testing_pc::ReadFile(d / "hashes"), "the old hashes\n");
    EXPECT_EQ(testing_pc::ReadFile(d / "show.mkv"), "the old show");
    EXPECT_FALSE(std::filesystem::exists(d / "rec"));

    // The next recording into the folder is whole, and nothing of the killed one stays.
    const Outcome again = program_run::Run(
        {{kDemo, "--headless", "--dir", d.string(), "--press-esc-at", "3", "--record", (d / "rec").string()},
         {},
         "/dev/null"});
    EXPECT_EQ(again.exitCode(), 0) << again.err;
    EXPECT_EQ(Names(d), (std::vector<std::string>{"hashes", "rec", "show.mkv", "zorpa.dat"}));
    EXPECT_TRUE(std::filesystem::exists(d / "rec" / "sound.wav"));

    // Replaced, the folder holds only the new run's frames.
    // (a faster processor makes a shorter show)
    ASSERT_TRUE(std::filesystem::exists(d / "rec" / "frame-000700.png"));
    const Outcome shorter =
        program_run::Run({{kDemo, "--headless", "--dir", d.string(), "--press-esc-at", "3", "--cpu", "pentium100",
                           "--record", (d / "rec").string(), "--replace", "--hold-end", "0"},
                          {},
                          "/dev/null"});
    EXPECT_EQ(shorter.exitCode(), 0) << shorter.err;
    EXPECT_TRUE(std::filesystem::exists(d / "rec" / "frame-000300.png"));
    EXPECT_FALSE(std::filesystem::exists(d / "rec" / "frame-000700.png")) << "a stale frame of the run before";
    EXPECT_EQ(Names(d), (std::vector<std::string>{"hashes", "rec", "show.mkv", "zorpa.dat"}));
}

// A module the user may not read ends both programs with one line; as root,
// which reads every file, the programs run as nobody.
TEST(DemoOutputSafety, AnUnreadableModuleEndsTheRunWithOneLine) {
    testing_pc::TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat"));
    const std::filesystem::path module = dir.path() / "zorpa.dat";
    std::filesystem::permissions(module, std::filesystem::perms::none);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::vector<std::string> as;
    if (geteuid() == 0) {
        if (!std::filesystem::exists("/usr/bin/setpriv")) {
            GTEST_SKIP() << "root reads every file, and setpriv is not there to run as nobody";
        }
        as = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    struct RunCase {
        std::vector<std::string> args;
        int exitCode;
        std::string err;
    };
    const std::string m = module.string();
    const RunCase cases[] = {
        {{kDemo, "--headless", "--dir", dir.path().string()},
         2,
         "zindelor: cannot read '" + m + "': Permission denied\n"},
        {{kPlayTool, "--info", m}, 1, "zindelor-play: cannot load " + m + ": Permission denied\n"},
    };
    for (const RunCase& c : cases) {
        std::vector<std::string> args = as;
        args.insert(args.end(), c.args.begin(), c.args.end());
        const Outcome outcome = program_run::Run({args, {}, "/dev/null"});
        EXPECT_EQ(outcome.exitCode(), c.exitCode) << c.args[0];
        EXPECT_EQ(outcome.err, c.err);
    }
}

TEST(DemoOutputSafety, TwoRecordingsOfOneSeedAreTheSameBytes) {
    testing_pc::TempDir dir;
    ASSERT_TRUE(dir.copyAsset("zorpa.dat"));
    for (const std::string name : {"a.mkv", "b.mkv"}) {
        const Outcome run = program_run::Run({{kDemo, "--headless", "--seed", "1", "--dir", dir.path().string(),
                                               "--press-esc-at", "30", "--record", (dir.path() / name).string()},
                                              {},
                                              "/dev/null"});
        ASSERT_EQ(run.exitCode(), 0) << run.err;
    }
    const std::string a = testing_pc::ReadFile(dir.path() / "a.mkv");
    EXPECT_GT(a.size(), 1000u);
    EXPECT_TRUE(a == testing_pc::ReadFile(dir.path() / "b.mkv")) << "the container's metadata differ";
}

TEST(PlayToolOutputSafety, SettingsWithoutACardNamesTooLongAndFullOutputsEachGetOneLine) {
    testing_pc::TempDir dir;
    FixtureModule good;
    good.sample(1).lengthWords = 16;
    good.sample(1).data.assign(32, 0x40);
    good.cell(0, 0, 0, 428, 1, 0, 0);
    dir.write("good.mod", good.bytes());
    std::filesystem::create_directories(dir.path() / "out");
    dir.write("out/good.wav", good.bytes());  // a module whose name is another's output
    FixtureModule empty = good;
    empty.songLength = 0;
    dir.write("empty.mod", empty.bytes());
    dir.write("cut.mod", good.bytes().substr(0, good.bytes().size() - 1));
    const std::string p = "zindelor-play: ";
    const std::vector<Case> cases = {
        {{"{dir}/good.mod", "--wav", "{dir}/a.wav"},
         2,
         p + "ULTRASND '270,1,1,11,5': no UltraSound can be set to port 270 (210 to 260 only): no sound card\n",
         {"ULTRASND=270,1,1,11,5"},
         "",
         "{dir}/a.wav"},
        {{"{dir}/good.mod", "--wav", "{dir}/a.wav"},
         2,
         p + "ULTRASND '240,1,1,1,5': interrupt line 1 is the keyboard's, which no card can have: no sound card\n",
         {"ULTRASND=240,1,1,1,5"},
         "",
         "{dir}/a.wav"},
        {{"{dir}/good.mod", "--wav", "{dir}/a.wav"},
         2,
         p + "BLASTER 'A220 I1 D1 T1': it describes no card the PC can carry (a port of 210 to 260, an interrupt line "
             "of 2 to 9, 8-bit DMA 1 to 3, a 16-bit DMA of 5 to 7): no sound card\n",
         {"BLASTER=A220 I1 D1 T1"},
         "",
         "{dir}/a.wav"},
        {{"{dir}/empty.mod", "--wav", "{dir}/a.wav"},
         1,
         p + "cannot play {dir}/empty.mod: its song length is 0 (no order positions)\n",
         {},
         "",
         "{dir}/a.wav"},
        {{"{dir}/cut.mod", "--card", "sb", "--seconds", "0.5", "--wav", "{dir}/cut.wav"},
         0,
         p + "{dir}/cut.mod ends 1 byte short of its last sample's 32: sample 1 plays cut to 31 bytes\n"},
        {{"{dir}/good.mod", "--wav", "{dir}/{long}.wav"},
         2,
         p + "--wav: cannot write '{dir}/{long}.wav': a part of the name is longer than the 255 bytes a folder "
             "takes\n"},
        {{"{dir}/good.mod", "{dir}/out/good.wav", "--wav", "{dir}/out"},
         2,
         p + "--wav: '{dir}/out/good.wav' is the module file '{dir}/out/good.wav'\n" + p +
             "--wav: '{dir}/out/good.wav' is the module file itself\n"},
        {{"--info", "{dir}/good.mod"},
         2,
         p + "writing standard output failed: No space left on device\n",
         {},
         "/dev/full"},
        {{"--trace", "{dir}/good.mod"},
         2,
         p + "writing standard output failed: No space left on device\n",
         {},
         "/dev/full"},
    };
    RunCases(kPlayTool, dir, cases);
    EXPECT_EQ(testing_pc::ReadFile(dir.path() / "out" / "good.wav"), good.bytes());
}

}  // namespace
