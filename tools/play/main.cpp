// zindelor-play: the module player outside the demo. Loads a MOD-family
// file with the player's own loader on a virtual PC and, without sound,
// prints its tick trace or its facts and playing time.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include "host/config/options.h"
#include "host/files/output_file.h"
#include "host/play/module_file.h"
#include "host/play/options.h"
#include "host/play/song_plan.h"
#include "platform/pc.h"
#include "playback.h"
#include "player/session.h"
#include "player_state/player.h"
#include "replay/song_length.h"
#include "replay/trace.h"

namespace {

class StderrTerminal : public platform::Terminal {
public:
    void out(std::string_view text) override { std::cerr << text; }
    void err(std::string_view text) override { std::cerr << text; }
};

std::string TimeText(double seconds) {
    char time[48];
    const auto minutes = static_cast<unsigned>(seconds / 60);
    std::snprintf(time, sizeof time, "%.3f s (%u:%06.3f)", seconds, minutes, seconds - 60.0 * minutes);
    return time;
}

// "81.231 s (1:21.231), 720 rows, 4224 ticks; ..." and how the song ends.
std::string LengthText(const play_tool::SongPlan& plan) {
    char counts[64];
    std::snprintf(counts, sizeof counts, ", %u rows, %u ticks", plan.rows, plan.ticks);
    const std::string time = TimeText(plan.seconds) + counts;
    char end[96] = {};
    switch (plan.end) {
        case replay::SongEnd::Repeats:
            std::snprintf(end, sizeof end, "the song comes round again at order %u row %u", unsigned{plan.endOrder},
                          unsigned{plan.endRow});
            break;
        case replay::SongEnd::Frozen:
            std::snprintf(end, sizeof end, "the song stops on speed 0");
            break;
        case replay::SongEnd::NoEnd:
            return "more than " + time + "; the song has not come round again";
    }
    return time + "; " + end;
}

// The time each card kind plays the song in, where it is not the replayer's
// own to the millisecond shown.
std::string CardTimesText(const play_tool::SongPlan& plan) {
    if (plan.end == replay::SongEnd::NoEnd) {
        return {};
    }
    const std::string own = TimeText(plan.seconds);
    std::string text;
    for (const auto& [card, seconds] :
         {std::pair{"UltraSound", plan.ultraSoundSeconds}, std::pair{"Sound Blaster", plan.blasterSeconds}}) {
        if (const std::string time = TimeText(seconds); time != own) {
            text += (text.empty() ? "" : ", ") + std::string(card) + " " + time;
        }
    }
    return text;
}

void PrintInfo(player::Player& player, const play_tool::SongPlan& plan, std::ostream& out) {
    const player::Song& song = player.song;
    const player::SongHeader& header = song.header;
    out << "title:     " << play_tool::PrintableName(header.title.data(), header.title.size()) << '\n';
    out << "signature: " << play_tool::PrintableName(header.signature.data(), header.signature.size()) << '\n';
    out << "channels:  " << header.channelCount << '\n';
    out << "orders:    " << header.songLength << '\n';
    out << "patterns:  " << song.patternCount << '\n';
    int withData = 0;
    for (int n = 1; n <= header.sampleCount && n < player::kMaxChannels; ++n) {
        const player::SampleInfo& s = song.samples[static_cast<std::size_t>(n)];
        withData += s.used && s.length > 0 ? 1 : 0;
    }
    out << "samples:   " << header.sampleCount << " (" << withData << " with data)\n";
    for (int n = 1; n <= header.sampleCount && n < player::kMaxChannels; ++n) {
        const player::SampleInfo& s = song.samples[static_cast<std::size_t>(n)];
        if (!s.used || s.length == 0) {
            continue;
        }
        char line[128];
        std::snprintf(line, sizeof line, "  %2d %-22s length %6u volume %2u finetune %2u", n,
                      play_tool::PrintableName(s.name.data(), s.name.size()).c_str(), s.length, unsigned{s.volume},
                      unsigned{s.fineTune});
        out << line;
        if (s.looped) {
            out << " loop " << s.loopStart << ".." << s.loopEnd;
        }
        out << '\n';
    }
    out << "length:    " << LengthText(plan) << '\n';
    if (const std::string cards = CardTimesText(plan); !cards.empty()) {
        out << "cards:     " << cards << '\n';
    }
}

int Run(const play_tool::Options& options) {
    if (options.command == play_tool::Command::Play) {
        return play_tool::PlayModule(options, &PrintInfo);
    }
    if (const std::string reason = play_tool::CheckModuleFile(options.file); !reason.empty()) {
        std::cerr << "zindelor-play: cannot load " << options.file << ": " << reason << '\n';
        return 1;
    }
    StderrTerminal terminal;
    platform::PcConfig config;
    play_tool::HandOver(config, options.file);
    platform::Pc pc(terminal, config);
    return platform::RunProgram(pc, [&] {
        player::Session session(pc);
        player::Player& player = session.player();
        if (!play_tool::LoadUserModule(session, options.file)) {
            pc.dos.terminate(1);
        }
        if (options.command == play_tool::Command::Trace && player.song.header.songLength == 0) {
            std::cerr << "zindelor-play: cannot trace " << options.file
                      << ": its song length is 0 (no order positions)\n";
            pc.dos.terminate(1);
        }
        if (options.command == play_tool::Command::Trace) {
            replay::TraceLimits limits;
            limits.rows = options.rows;
            if (options.startOrder >= player.song.header.songLength) {
                std::cerr << "zindelor-play: --start " << unsigned{options.startOrder} << ": the song of "
                          << options.file << " ends at order position " << player.song.header.songLength - 1 << '\n';
                pc.dos.terminate(2);
            }
            limits.startOrder = options.startOrder;
            // From a later order the trace ends where the play ends: where the song from order 0 ends.
            if (options.startOrder != 0) {
                const play_tool::SongPlan plan =
                    play_tool::PlanSong(player.song, player.patternStore, options.startOrder, 0);
                if (plan.end != replay::SongEnd::NoEnd && (limits.rows == 0 || plan.rows < limits.rows)) {
                    limits.rows = plan.rows;
                }
            }
            replay::TraceSong(player.song, player.patternStore, player.config.mixRate, limits, std::cout);
        } else {
            PrintInfo(player, play_tool::PlanSong(player.song, player.patternStore, 0, 0), std::cout);
        }
        std::cout.flush();
        session.end();
    });
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    play_tool::Options options;
    std::string error;
    if (!play_tool::ParseOptions(args, options, error)) {
        std::cerr << "zindelor-play: " << error << '\n';
        return 2;
    }
    if (options.command == play_tool::Command::Version) {
        std::cout << host::VersionText("zindelor-play");
        return 0;
    }
    if (options.command == play_tool::Command::Help) {
        std::cout << play_tool::UsageText();
        return 0;
    }
    std::vector<host::RunInput> inputs;
    for (const std::string& file : options.files) {
        inputs.push_back({file, "the module file"});
    }
    if (const std::string refused = host::CheckStandardOutput(inputs); !refused.empty()) {
        std::cerr << "zindelor-play: " << refused << '\n';
        return 2;
    }
    const long long start = lseek(STDOUT_FILENO, 0, SEEK_CUR);
    const int code = Run(options);
    // Text that did not all reach standard output is an error; a file keeps
    // the whole lines that did.
    if (!std::cout.flush()) {
        // The stream keeps no error number: one more byte asks for it (a
        // file loses it again with the cut line).
        const int failure = write(STDOUT_FILENO, "\n", 1) < 0 ? errno : EIO;
        if (start >= 0) {
            host::CutStandardOutputToLastLine(start);
        }
        std::cerr << "zindelor-play: writing standard output failed: " << std::strerror(failure) << '\n';
        return 2;
    }
    return code;
}
