// Command lines the programs refuse, and modules the player tool cannot
// play: each with its exit code and its one line on stderr, and nothing
// written or opened for it. Also names the virtual DOS would refuse, which
// the tool opens as the user's own files.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/player_fixture.h"
#include "tests/program_run.h"
#include "tests/test_pc.h"

namespace {

using player_fixture::FixtureModule;
using program_run::Launch;
using program_run::Outcome;
using testing_pc::Replace;

// The modules of the cases, each showing one cause.
void WriteModules(const testing_pc::TempDir& dir) {
    // The base module the option cases load: one sample of 16 words (32 bytes) and one note in
    // pattern 0, row 0, channel 0. The song length stays at the fixture's default, so the song
    // ends at order position 0; the cases that refuse --start 1 and --start 3 depend on that.
    FixtureModule good;
    good.sample(1).lengthWords = 16;
    good.sample(1).data.assign(32, 0x40);
    good.cell(0, 0, 0, 428, 1, 0, 0);
    const std::string goodBytes = good.bytes();
    dir.write("good.mod", goodBytes);
    // The same bytes under names with two dots, a colon and a backslash. These cases must succeed,
    // so the name is the one thing that could make them fail.
    dir.write("song..final.mod", goodBytes);
    dir.write("a:b\\c.mod", goodBytes);
    // 500 bytes is under the 1084 of a module's head, so the length alone decides and the content
    // does not matter.
    dir.write("short.mod", std::string(500, 'x'));
    // Keeps the 1084-byte head and the first 100 bytes of pattern 0. A four-channel pattern takes
    // 64 rows * 4 channels * 4 bytes = 1024 bytes, so the patterns should end at 1084 + 1024 =
    // 2108, the number the expected message gives.
    dir.write("cut.mod", goodBytes.substr(0, 1184));
    // 24 bytes of XM heading and 400 zeros make 424 bytes, which is also too short for a MOD. The
    // expected message names the XM format, so that test has to come before the length test.
    dir.write("xm.mod", "Extended Module: a song\x1a" + std::string(400, '\0'));

    // A copy of the good module in which the signature alone changes. The two counts, 33 and 0,
    // lie just outside each end of the range 1 to 32.
    FixtureModule wide = good;
    wide.signature = "33CH";
    dir.write("33ch.mod", wide.bytes());
    wide.signature = "0CHN";
    dir.write("0chn.mod", wide.bytes());

    FixtureModule badOrder;
    // Four orders make position 3 the last one of the song, so the bad entry set next is one the
    // song would reach.
    badOrder.songLength = 4;
    badOrder.order[3] = 200;
    // Pattern 200 would call for 201 patterns, far more than 4000 bytes hold. The case expects the
    // order entry to be named, not the short file, so the order list must be checked before the
    // pattern data is measured.
    dir.write("order.mod", badOrder.bytes().substr(0, 4000));

    FixtureModule old;
    // An old module has a 600-byte head and no signature. Offset 1080, where a newer module keeps
    // its signature, falls inside the first pattern here, which is why the expected message shows
    // '....' and then tells how the file was read.
    old.fifteenSamples = true;
    // 130 is past the highest pattern number, 127. The song length is left at its default, so
    // entry 5 lies after the end of the song and must be refused all the same.
    old.order[5] = 130;
    dir.write("old.mod", old.bytes().substr(0, 2000));

    // 100 patterns of 32 channels: more than extended memory's pattern block holds.
    FixtureModule many;
    // The signature and the channel count are set together, so that the patterns written have the
    // size the signature promises: 64 * 32 * 4 = 8192 bytes each. A hundred take 800 KB, and the
    // 75 named in the message take 600 KB.
    many.signature = "32CH";
    many.channels = 32;
    many.songLength = 100;
    for (int i = 0; i < 100; ++i) {
        // Each order names a new pattern, 0 to 99, which makes the pattern count 100.
        many.order[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
    }
    dir.write("many.mod", many.bytes());

    // Nine samples of 128 KB: more than the UltraSound's 1 MB.
    FixtureModule big;
    for (int n = 1; n <= 9; ++n) {
        // 65535 words is the most a 16-bit length can say: 131070 bytes. Nine samples make 1179630
        // bytes, just under 1152 KB, while eight would stay 16 bytes below 1 MB. The message says
        // 1153 KB, so the tool counts a little more than the bare sample bytes.
        big.sample(n).lengthWords = 65535;
        big.sample(n).data.assign(131070, 0x10);
    }
    dir.write("big.mod", big.bytes());

    std::filesystem::create_directory(dir.path() / "folder");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here. The
    // tool has to look at the file's type first, or this case would hang instead of failing.
    mkfifo((dir.path() / "fifo.mod").c_str(), 0600);
}

// One run and all that is expected of it. The last two fields have defaults, so a row that needs
// noFile must also spell out an empty `out` before it.
struct Case {
    std::vector<std::string> args;  // "{dir}" stands for the fixtures' folder
    int exitCode;
    std::string err;  // all of stderr
    // In the player's table an empty text with exit code 0 means "some output, whatever it is";
    // with another exit code it means no output at all. The demo's table compares it exactly in
    // both cases.
    std::string out = "";
    std::string noFile = "";  // a file that must not come to be
};

// All cases share one folder and run in table order. Several check that a.wav is absent, so a case
// that wrongly creates it also fails the later ones that look for it; read the first failure
// first.
TEST(PlayToolRefusals, EachCommandLineGetsItsExitCodeAndItsOneLine) {
    testing_pc::TempDir dir;
    WriteModules(dir);
    const std::string p = "zindelor-play: ";
    // Still holds the placeholder; the loop puts in the real folder when it compares stderr.
    const std::string c = "zindelor-play: cannot load {dir}/";
    // Exit code 2 is for a command line that cannot be obeyed, even where the module must be
    // loaded to know it, as with --start 1 or --solo 9; exit code 1 is for a module that cannot be
    // loaded or played. --solo 9 leaves no channel to hear and --solo 1,7 still leaves channel 1,
    // hence their different messages.
    const Case cases[] = {
        // Options.
        {{"--version"}, 0, "", "zindelor-play 1.0\n"},
        {{"{dir}/good.mod", "--stats", "--stats"}, 2, p + "--stats is given more than once\n"},
        {{"{dir}/good.mod", "--wav", "{dir}/a.wav", "--wav", "{dir}/b.wav"},
         2,
         p + "--wav is given more than once\n",
         "",
         "a.wav"},
        {{"--trace", "{dir}/good.mod", "--trace"}, 2, p + "--trace is given more than once\n"},
        {{"--info", "{dir}/good.mod", "--trace"}, 2, p + "only one command at a time\n"},
        {{"{dir}/good.mod", "--rows", "4"}, 2, p + "--rows goes only with --trace\n"},
        {{"--info", "{dir}/good.mod", "--wav", "{dir}/a.wav"},
         2,
         p + "--wav cannot go with --info, which plays nothing\n",
         "",
         "a.wav"},
        {{"--trace", "{dir}/good.mod", "--seconds", "5"},
         2,
         p + "--seconds cannot go with --trace, which plays nothing\n"},
        {{"{dir}/good.mod", "--seconds", "-1"}, 2, p + "--seconds: -1 is not more than 0 and at most 86400 (a day)\n"},
        {{"{dir}/good.mod", "--seconds", "0"}, 2, p + "--seconds: 0 is not more than 0 and at most 86400 (a day)\n"},
        {{"{dir}/good.mod", "--seconds", "86401"},
         2,
         p + "--seconds: 86401 is not more than 0 and at most 86400 (a day)\n"},
        {{"{dir}/good.mod", "--seconds", "ten"}, 2, p + "--seconds: 'ten' is not a number of seconds\n"},
        {{"{dir}/good.mod", "--seconds", "nan"}, 2, p + "--seconds: 'nan' is not a number of seconds\n"},
        {{"{dir}/good.mod", "--card", "none", "--wav", "{dir}/a.wav"},
         2,
         p + "--card none plays nothing: --wav needs a card\n",
         "",
         "a.wav"},
        {{"{dir}/good.mod", "--card", "adlib"}, 2, p + "--card: 'adlib' is not one of sb, sbpro, sb16, gus, none\n"},
        {{"--info", "{dir}/good.mod", "{dir}/short.mod"},
         2,
         p + "--info takes one module file: {dir}/short.mod is a second\n"},
        {{"{dir}/good.mod", "--repeat", "-2"},
         2,
         p + "--repeat: '-2' is not -1 (for ever) or a count from 0 to 1000\n"},
        {{"{dir}/good.mod", "--repeat", "-1", "--wav", "{dir}/a.wav"},
         2,
         p + "--repeat -1 plays for ever: it cannot go with --wav\n",
         "",
         "a.wav"},
        {{"{dir}/good.mod", "--repeat", "1", "--seconds", "2"},
         2,
         p + "--seconds and --repeat both set how long the song plays: give one\n"},
        {{"{dir}/good.mod", "--start", "128"}, 2, p + "--start: '128' is not an order position from 0 to 127\n"},
        {{"--info", "{dir}/good.mod", "--start", "1"},
         2,
         p + "--start cannot go with --info, whose playing time starts at order 0\n"},
        {{"{dir}/good.mod", "--start", "1", "--wav", "{dir}/a.wav"},
         2,
         p + "--start 1: the song of {dir}/good.mod ends at order position 0\n",
         "",
         "a.wav"},
        {{"--trace", "{dir}/good.mod", "--start", "3"},
         2,
         p + "--start 3: the song of {dir}/good.mod ends at order position 0\n"},
        {{"{dir}/good.mod", "--fade", "-1"}, 2, p + "--fade: '-1' is not a number of seconds from 0 to 60\n"},
        {{"{dir}/good.mod", "--gain", "31"}, 2, p + "--gain: '31' is not a number of decibels from -60 to 30\n"},
        {{"{dir}/good.mod", "--mute", "0"}, 2, p + "--mute: '0' is not a list of channels from 1 to 32 (as 1,3,5-8)\n"},
        {{"{dir}/good.mod", "--solo", "3-40"},
         2,
         p + "--solo: '3-40' is not a list of channels from 1 to 32 (as 1,3,5-8)\n"},
        {{"{dir}/good.mod", "--mute", "1", "--solo", "2"}, 2, p + "--mute and --solo cannot go together\n"},
        // Channels the module does not have.
        {{"{dir}/good.mod", "--solo", "9", "--wav", "{dir}/a.wav"},
         2,
         p + "--solo: channel 9 is beyond the 4 channels of {dir}/good.mod: nothing would be heard\n",
         "",
         "a.wav"},
        {{"{dir}/good.mod", "--solo", "1,7", "--card", "sb", "--wav", "{dir}/a.wav"},
         2,
         p + "--solo: channel 7 is beyond the 4 channels of {dir}/good.mod\n",
         "",
         "a.wav"},
        {{"{dir}/good.mod", "--mute", "2,5-6", "--wav", "{dir}/a.wav"},
         2,
         p + "--mute: channel 6 is beyond the 4 channels of {dir}/good.mod\n",
         "",
         "a.wav"},
        {{"{dir}/good.mod", "--shuffle", "--wav", "{dir}/a.wav"},
         2,
         p + "--shuffle goes only with playing aloud: --wav writes one file for each module\n",
         "",
         "a.wav"},
        {{"{dir}/good.mod", "{dir}/good.mod", "--wav", "-"},
         2,
         p + "--wav -: several files cannot go to standard output; give a folder\n"},
        {{"--trace", "{dir}/good.mod", "--gain", "3"}, 2, p + "--gain cannot go with --trace, which plays nothing\n"},
        {{"{dir}/good.mod", "{dir}/good.mod", "--wav", "{dir}/a.wav"},
         2,
         p + "--wav {dir}/a.wav: several files go into a folder, one WAV file each, and this is none\n",
         "",
         "a.wav"},
        {{"{dir}/good.mod", "--wav", "{dir}/good.mod"}, 2, p + "--wav: '{dir}/good.mod' is the module file itself\n"},
        // Modules.
        {{"{dir}/none.mod", "--wav", "{dir}/a.wav"}, 1, c + "none.mod: no such file\n", "", "a.wav"},
        {{"--info", "{dir}/folder"}, 1, c + "folder: a directory, not a regular file\n"},
        {{"--trace", "{dir}/fifo.mod"}, 1, c + "fifo.mod: not a regular file\n"},
        {{"{dir}/short.mod", "--wav", "{dir}/a.wav"},
         1,
         c + "short.mod: too short: 500 bytes, where the head of a module alone has 1084\n",
         "",
         "a.wav"},
        {{"--info", "{dir}/xm.mod"},
         1,
         c + "xm.mod: an extended module (XM), not a MOD-family module, which is all the player reads\n"},
        {{"--info", "{dir}/33ch.mod"},
         1,
         c + "33ch.mod: bad channel count: the signature '33CH' gives 33 channels, where 1 to 32 play\n"},
        {{"{dir}/0chn.mod", "--wav", "{dir}/a.wav"},
         1,
         c + "0chn.mod: bad channel count: the signature '0CHN' gives 0 channels, where 1 to 32 play\n",
         "",
         "a.wav"},
        {{"--info", "{dir}/order.mod"},
         1,
         c + "order.mod: order entry 3 is pattern 200, beyond the 128 patterns a module can have\n"},
        {{"--info", "{dir}/old.mod"},
         1,
         c + "old.mod: unknown signature '....'; read as an old 15-sample module, order entry 5 is pattern 130, "
             "beyond the 128 patterns a module can have\n"},
        {{"--info", "{dir}/many.mod"},
         1,
         c + "many.mod: 100 patterns of 32 channels do not fit pattern memory, which holds 75\n"},
        {{"--info", "{dir}/cut.mod"},
         1,
         c + "cut.mod: the file ends inside its patterns (1184 bytes; the patterns end at byte 2108)\n"},
        {{"{dir}/big.mod", "--card", "gus", "--wav", "{dir}/a.wav"},
         1,
         c + "big.mod: the samples need 1153 KB, more than the card's 1024 KB of sound memory\n",
         "",
         "a.wav"},
        // Names the virtual DOS keeps from its program.
        {{"--trace", "{dir}/song..final.mod", "--rows", "1"}, 0, ""},
        {{"{dir}/a:b\\c.mod", "--card", "sb", "--seconds", "0.5", "--wav", "{dir}/named.wav"}, 0, ""},
    };
    for (const Case& t : cases) {
        Launch launch{{program_run::kPlayTool}, {}, {}};
        for (const std::string& arg : t.args) {
            launch.args.push_back(Replace(arg, "{dir}", dir.path().string()));
        }
        // Puts the full command line into each failure message below, since the checks' own line
        // numbers are the same for every case.
        SCOPED_TRACE(testing::PrintToString(launch.args));
        const Outcome outcome = program_run::Run(launch);
        EXPECT_EQ(outcome.exitCode(), t.exitCode);
        // Compares the whole of stderr, so an extra warning fails the case, and the successful
        // ones must leave it empty.
        EXPECT_EQ(outcome.err, Replace(t.err, "{dir}", dir.path().string()));
        if (t.exitCode != 0 || !t.out.empty()) {
            EXPECT_EQ(outcome.out, t.out);
        } else {
            // The trace and the finished render print text that this table does not spell out; it
            // is enough that there is some.
            EXPECT_FALSE(outcome.out.empty());
        }
        if (!t.noFile.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir.path() / t.noFile)) << t.noFile;
        }
    }
    // Both files were written from the same bytes, and one case gives good.mod as its own --wav
    // output. The other file was never named as an output, so it serves as the reference.
    EXPECT_EQ(testing_pc::ReadFile(dir.path() / "good.mod"), testing_pc::ReadFile(dir.path() / "song..final.mod"))
        << "the module named as the output is untouched";
    // A plain PCM WAV header takes 44 bytes; anything beyond it shows that the oddly named module
    // loaded and was rendered.
    EXPECT_GT(std::filesystem::file_size(dir.path() / "named.wav"), 44u);
}

// A file that is not there is reported before the audio device opens: the
// disk audio driver would create its file on opening.
TEST(PlayToolRefusals, AMissingFileIsReportedBeforeTheAudioDeviceOpens) {
    testing_pc::TempDir dir;
    const std::string device = (dir.path() / "device.raw").string();
    // No --wav is given, so this run would play aloud. The environment sends SDL's sound to a
    // file, whose existence then tells whether the device was opened.
    const Outcome outcome = program_run::Run({{program_run::kPlayTool, (dir.path() / "gone.mod").string()},
                                              {"SDL_AUDIODRIVER=disk", "SDL_DISKAUDIOFILE=" + device},
                                              {}});
    EXPECT_EQ(outcome.exitCode(), 1);
    EXPECT_EQ(outcome.err, "zindelor-play: cannot load " + (dir.path() / "gone.mod").string() + ": no such file\n");
    EXPECT_FALSE(std::filesystem::exists(device));
}

TEST(DemoRefusals, EachCommandLineGetsItsExitCodeAndItsMessage) {
    testing_pc::TempDir dir;
    // Stops the test here on failure: without the module, the cases that expect it in the folder
    // would fail for the wrong reason.
    ASSERT_TRUE(dir.copyAsset("zorpa.dat"));
    // One call prepares two cases: `rec` has no zorpa.dat, for the missing-module case, and is not
    // empty, for --record. Its one entry is a directory, which must count as content too.
    std::filesystem::create_directories(dir.path() / "rec" / "sound.wav");
    const std::string d = dir.path().string();
    // These rows join the real folder in directly, so the loop below replaces nothing. The missing
    // module gives two lines on stderr: the module's own, and one saying that --wav has nothing to
    // write.
    const Case cases[] = {
        {{"--version"}, 0, "", "zindelor 1.0\n"},
        {{"--headless", "--dir", d, "--wav", d + "/zorpa.dat"},
         2,
         "zindelor: --wav: '" + d + "/zorpa.dat' is the program's module itself\n"},
        {{"--headless", "--dir", d + "/rec", "--wav", d + "/out.wav"},
         2,
         "zindelor: no zorpa.dat in '" + d +
             "/rec': the demo needs zorpa.dat there (run it from the build folder, "
             "or give --dir)\nzindelor: --wav: no sound to write without the module\n",
         "",
         "out.wav"},
        {{"--headless", "--dir", d, "--record", d + "/rec"},
         2,
         "zindelor: --record: '" + d + "/rec' holds files already: name a new or empty folder, or give --replace\n"},
    };
    for (const Case& t : cases) {
        Launch launch{{program_run::kDemo}, {}, {}};
        launch.args.insert(launch.args.end(), t.args.begin(), t.args.end());
        SCOPED_TRACE(testing::PrintToString(launch.args));
        const Outcome outcome = program_run::Run(launch);
        EXPECT_EQ(outcome.exitCode(), t.exitCode);
        EXPECT_EQ(outcome.err, t.err);
        EXPECT_EQ(outcome.out, t.out);
        if (!t.noFile.empty()) {
            EXPECT_FALSE(std::filesystem::exists(dir.path() / t.noFile)) << t.noFile;
        }
    }
    // The first refused --wav named this file. Opening it for output would have cut it to nothing,
    // so its size is compared with the asset's.
    EXPECT_EQ(std::filesystem::file_size(dir.path() / "zorpa.dat"), testing_pc::ReadAsset("zorpa.dat").size());
}

}  // namespace
