// The programs as installed: every option of --help has its entry in the
// manual page and every entry there is an option of --help; an install into a
// fresh prefix runs from any folder, the demo finding its module and the video
// encoder in the data and module folders; the demo's folder without --dir.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "host/install_paths.h"
#include "program_run.h"
#include "test_pc.h"

namespace {

using program_run::Launch;

std::set<std::string> HelpOptions(const std::string& program) {
    const program_run::Outcome help = program_run::Run(Launch{{program, "--help"}, {}, ""});
    EXPECT_EQ(help.exitCode(), 0) << help.err;
    std::set<std::string> options;
    const std::regex line(R"(^ +(--[a-z0-9-]+))");
    std::istringstream in(help.out);
    for (std::string text; std::getline(in, text);) {
        if (std::smatch m; std::regex_search(text, m, line)) {
            options.insert(m[1]);
        }
    }
    return options;
}

// The options a page describes: the tag of each .TP entry that is an option.
std::set<std::string> PageOptions(const std::string& page) {
    std::ifstream in(std::string(ZINDELOR_SOURCE_DIR) + "/packaging/man/" + page);
    EXPECT_TRUE(in) << page;
    std::set<std::string> options;
    const std::regex tag(R"(^\.BI? +((\\-)+[a-z0-9\\-]+))");
    bool afterTp = false;
    for (std::string text; std::getline(in, text);) {
        if (std::smatch m; afterTp && std::regex_search(text, m, tag)) {
            options.insert(std::regex_replace(m[1].str(), std::regex(R"(\\-)"), "-"));
        }
        afterTp = text == ".TP";
    }
    return options;
}

struct PageCase {
    const char* name;
    const char* program;
    const char* page;
};

void PrintTo(const PageCase& c, std::ostream* os) { *os << c.page; }

class ManualPageTest : public testing::TestWithParam<PageCase> {};

TEST_P(ManualPageTest, DescribesEveryOptionOfHelpAndNoOther) {
    const std::set<std::string> help = HelpOptions(GetParam().program);
    const std::set<std::string> page = PageOptions(GetParam().page);
    ASSERT_GT(help.size(), 5u);
    for (const std::string& option : help) {
        EXPECT_TRUE(page.contains(option)) << option << " is in --help but not in " << GetParam().page;
    }
    for (const std::string& option : page) {
        EXPECT_TRUE(help.contains(option)) << option << " is in " << GetParam().page << " but not in --help";
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, ManualPageTest,
                         testing::Values(PageCase{"Demo", program_run::kDemo.c_str(), "zindelor.6"},
                                         PageCase{"PlayTool", program_run::kPlayTool.c_str(), "zindelor-play.1"}),
                         [](const auto& param) { return std::string(param.param.name); });

// Runs in `dir` and comes back, whatever the test does.
class InFolder {
public:
    explicit InFolder(const std::filesystem::path& dir) : before_(std::filesystem::current_path()) {
        std::filesystem::current_path(dir);
    }
    ~InFolder() { std::filesystem::current_path(before_); }
    InFolder(const InFolder&) = delete;
    InFolder& operator=(const InFolder&) = delete;

private:
    std::filesystem::path before_;
};

TEST(DemoDirectoryTest, TheCurrentFolderFirstThenTheDataFolder) {
    const testing_pc::TempDir root;
    const std::filesystem::path games = root.path() / "prefix" / "games";
    const std::filesystem::path data = root.path() / "prefix" / "share" / "games" / "zindelor";
    const std::filesystem::path elsewhere = root.path() / "elsewhere";
    std::filesystem::create_directories(games);
    std::filesystem::create_directories(elsewhere);
    {
        const InFolder in(elsewhere);
        EXPECT_EQ(host::DemoDirectory(games), ".") << "no module anywhere: the current folder reports it missing";
    }
    std::filesystem::create_directories(data);
    std::ofstream(data / "zorpa.dat") << "x";
    {
        const InFolder in(elsewhere);
        EXPECT_EQ(std::filesystem::path(host::DemoDirectory(games)), data);
    }
    std::ofstream(elsewhere / "zorpa.dat") << "y";
    {
        const InFolder in(elsewhere);
        EXPECT_EQ(host::DemoDirectory(games), ".") << "a module in the current folder comes first, as on DOS";
    }
}

// Installs this build folder into a fresh prefix and runs the installed
// programs from the root folder, as a user with them on the PATH would.
TEST(InstalledProgramsTest, RunFromAnyFolderAndFindWhatTheyCarry) {
    const testing_pc::TempDir root;
    const std::string prefix = (root.path() / "usr").string();
    const program_run::Outcome install = program_run::Run(
        Launch{{ZINDELOR_CMAKE_COMMAND, "--install", ZINDELOR_BINARY_DIR, "--prefix", prefix}, {}, ""});
    ASSERT_EQ(install.exitCode(), 0) << install.out << install.err;
    for (const char* file :
         {"games/zindelor", "bin/zindelor-play", "lib/zindelor/libzindelor_video.so", "share/games/zindelor/zorpa.dat",
          "share/man/man6/zindelor.6.gz", "share/man/man1/zindelor-play.1.gz", "share/applications/zindelor.desktop",
          "share/bash-completion/completions/zindelor", "share/doc/zindelor/copyright"}) {
        EXPECT_TRUE(std::filesystem::exists(prefix + "/" + file)) << file;
    }
    const InFolder in("/");
    const std::string video = (root.path() / "show.mkv").string();
    const program_run::Outcome demo = program_run::Run(Launch{
        {prefix + "/games/zindelor", "--headless", "--seed", "1", "--press-esc-at", "30", "--record", video}, {}, ""});
    EXPECT_EQ(demo.exitCode(), 0) << demo.err;
    EXPECT_EQ(demo.err.find("no zorpa.dat"), std::string::npos) << demo.err;
    EXPECT_NE(demo.out.find("Sound device"), std::string::npos) << demo.out;
    EXPECT_GT(std::filesystem::file_size(video), 1000u) << "the video needs the encoder module of lib/zindelor";

    const program_run::Outcome info = program_run::Run(
        Launch{{prefix + "/bin/zindelor-play", "--info", prefix + "/share/games/zindelor/zorpa.dat"}, {}, ""});
    EXPECT_EQ(info.exitCode(), 0) << info.err;
    EXPECT_NE(info.out.find("channels:"), std::string::npos) << info.out;
}

}  // namespace
