/*
 * A module file is checked before loading, loaded through the player's session, and any failure is
 * explained in words. CheckModuleFile looks at the file's type, readability and first bytes, while
 * LoadUserModule runs the load and asks LoadFailureReason for the cause when it fails. That
 * function reads the head again and combines it with the error and pattern count the loader left
 * in the Player. The checking functions return an empty string when they find nothing to report.
 */
#include "host/play/module_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <vector>

#include "machine/gus_card.h"
#include "player/loader.h"
#include "player/session.h"
#include "player_state/player.h"
#include "storage/xms_store.h"

namespace play_tool {
namespace {

constexpr std::size_t kOrderSlots = 128;
// 64 rows of 4 bytes make 256 bytes per channel, so a pattern of 4 channels takes 1024 bytes in
// the file.
constexpr std::uint32_t kPatternRowBytesPerChannel = 64 * 4;  // packed, in the file
constexpr std::uint32_t kUnpackedBytesPerChannel = 64 * player::kCellBytes;

// Module formats of other trackers, known by the bytes they start with.
struct ForeignFormat {
    std::size_t offset;
    std::string_view magic;
    const char* name;
};
constexpr ForeignFormat kForeignFormats[] = {
    {0, "Extended Module: ", "an extended module (XM)"},
    {44, "SCRM", "an S3M module"},
    {0, "IMPM", "an IT module"},
    {0, "MTM", "an MTM module"},
};

std::vector<std::uint8_t> ReadHead(const std::string& path) {
    std::vector<std::uint8_t> head(player::kHeadBytes);
    std::ifstream in(path, std::ios::binary);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    // The vector shrinks to what was really read, so its size tells callers whether the head is
    // whole. A file that does not open gives an empty vector.
    head.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return head;
}

std::array<std::uint8_t, 4> SignatureOf(const std::vector<std::uint8_t>& head) {
    std::array<std::uint8_t, 4> signature{};
    // A head that is not whole gives four zero bytes instead of a read past its end.
    if (head.size() >= player::kHeadBytes) {
        std::copy_n(head.begin() + 1080, 4, signature.begin());
    }
    return signature;
}

std::string Printable(const std::array<std::uint8_t, 4>& bytes) {
    std::string text;
    for (const std::uint8_t b : bytes) {
        text += (b >= 0x20 && b < 0x7F) ? static_cast<char>(b) : '.';
    }
    return text;
}

bool KnownSignature(const std::array<std::uint8_t, 4>& signature) {
    // A 31-sample layout is what marks a signature as known; other signatures are treated as the
    // older 15-sample layout.
    return player::LayoutOfSignature(signature).sampleCount == 31;
}

const char* ForeignFormatOf(const std::vector<std::uint8_t>& head) {
    for (const ForeignFormat& f : kForeignFormats) {
        // The length test guards the comparison: "SCRM" at offset 44 needs at least 48 bytes.
        if (head.size() >= f.offset + f.magic.size() &&
            std::memcmp(head.data() + f.offset, f.magic.data(), f.magic.size()) == 0) {
            return f.name;
        }
    }
    return nullptr;
}

// How many patterns of `channels` the extended-memory block holds.
std::uint32_t PatternsThatFit(int channels) {
    // A pattern takes no more than one page buffer, and the number of slots caps the result as
    // well. `channels` must be at least 1, or the division below would be by zero;
    // LoadFailureReason returns on a count out of range before it calls this.
    const std::uint32_t size = std::min<std::uint32_t>(static_cast<std::uint32_t>(channels) * kUnpackedBytesPerChannel,
                                                       storage::kPageBufferBytes);
    return std::min<std::uint32_t>(storage::kXmsSlots, storage::kXmsBlockBytes / size);
}

std::string WhyUnreadable(const std::string& path, const std::vector<std::uint8_t>& head, const player::Player& p) {
    const player::ModuleLayout layout = player::LayoutOfSignature(SignatureOf(head));
    // The order list follows the 20-byte title, the 30-byte sample headers and 2 more bytes: 20 +
    // 31 * 30 + 2 = 952, or 20 + 15 * 30 + 2 = 472. The head must be whole here, which
    // LoadFailureReason has checked.
    const std::size_t orders = layout.sampleCount == 31 ? 952 : 472;
    for (std::size_t i = 0; i < kOrderSlots; ++i) {
        if (head[orders + i] >= kOrderSlots) {
            return "order entry " + std::to_string(i) + " is pattern " + std::to_string(head[orders + i]) +
                   ", beyond the 128 patterns a module can have";
        }
    }
    struct stat info {};
    // A failed stat counts as size 0, so it is reported below as a file that ends inside its
    // patterns.
    const std::uint64_t size = stat(path.c_str(), &info) == 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
    const std::uint64_t patternBytes = static_cast<std::uint64_t>(layout.channels) * kPatternRowBytesPerChannel;
    // Pattern data starts after the 128 order entries and, with 31 samples, the 4 signature bytes:
    // 952 + 128 + 4 = 1084, or 472 + 128 = 600. Ten patterns of 4 channels then end at 1084 + 10 *
    // 1024 = 11324.
    const std::uint64_t patternsEnd = (layout.sampleCount == 31 ? 1084 : 600) + p.song.patternCount * patternBytes;
    if (size < patternsEnd) {
        return "the file ends inside its patterns (" + std::to_string(size) + " bytes; the patterns end at byte " +
               std::to_string(patternsEnd) + ")";
    }
    std::uint64_t samplesEnd = patternsEnd;
    for (int n = 1; n <= layout.sampleCount; ++n) {
        // The length field sits 22 bytes into each sample header, so at byte 42 for sample 1. It
        // is a big-endian count of two-byte words: the bytes 1 and 0 mean 256 words, or 512 bytes.
        const std::size_t at = 20 + 30 * static_cast<std::size_t>(n - 1) + 22;
        samplesEnd += static_cast<std::uint32_t>((head[at] << 8) | head[at + 1]) * 2u;
    }
    if (size < samplesEnd) {
        return "the file ends inside its sample data (" + std::to_string(size) + " bytes; the samples end at byte " +
               std::to_string(samplesEnd) + ")";
    }
    return "the file could not be read";
}

}  // namespace

void HandOver(platform::PcConfig& config, const std::string& path) { config.dos.hostFiles[kModuleDosName] = path; }

std::string PrintableName(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    // `count` bounds the scan because a name that fills its field has no zero byte at the end.
    for (std::size_t i = 0; i < count && bytes[i] != 0; ++i) {
        text += (bytes[i] >= 0x20 && bytes[i] < 0x7F) ? static_cast<char>(bytes[i]) : '.';
    }
    return text;
}

std::string CheckModuleFile(const std::string& path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        return errno == ENOENT ? "no such file" : std::strerror(errno);
    }
    if (S_ISDIR(info.st_mode)) {
        return "a directory, not a regular file";
    }
    if (!S_ISREG(info.st_mode)) {
        return "not a regular file";
    }
    // Opening the file shows whether it can be read, which stat does not tell. It comes after the
    // type checks because opening a named pipe could wait for a writer.
    if (std::FILE* file = std::fopen(path.c_str(), "rb"); file != nullptr) {
        std::fclose(file);
    } else {
        return std::strerror(errno);
    }
    const std::vector<std::uint8_t> head = ReadHead(path);
    // A known signature wins over the foreign formats, so a module whose title happens to start
    // with "IMPM" is still accepted. An unknown one that matches no foreign format passes too,
    // since old 15-sample modules carry no signature.
    if (!KnownSignature(SignatureOf(head))) {
        if (const char* format = ForeignFormatOf(head); format != nullptr) {
            return std::string(format) + ", not a MOD-family module, which is all the player reads";
        }
    }
    // This comes after the format check so that a short file of another tracker is named as such
    // rather than called too short.
    if (head.size() < player::kHeadBytes) {
        return "too short: " + std::to_string(head.size()) + " bytes, where the head of a module alone has " +
               std::to_string(player::kHeadBytes);
    }
    return {};
}

std::string LoadFailureReason(const std::string& path, const player::Player& p) {
    const std::vector<std::uint8_t> head = ReadHead(path);
    if (head.size() < player::kHeadBytes) {
        return "too short: " + std::to_string(head.size()) + " bytes, where the head of a module alone has " +
               std::to_string(player::kHeadBytes);
    }
    const std::array<std::uint8_t, 4> signature = SignatureOf(head);
    const player::ModuleLayout layout = player::LayoutOfSignature(signature);
    std::string reason;
    // This load error covers two cases: a channel count out of range, and a valid count whose
    // patterns do not fit. The layout worked out again from the signature tells them apart.
    if (p.config.loadError == player::kLoadBadChannels) {
        if (layout.channels < 1 || layout.channels > player::kMaxChannels) {
            return "bad channel count: the signature '" + Printable(signature) + "' gives " +
                   std::to_string(layout.channels) + " channels, where 1 to 32 play";
        }
        reason = std::to_string(p.song.patternCount) + " patterns of " + std::to_string(layout.channels) +
                 " channels do not fit pattern memory, which holds " + std::to_string(PatternsThatFit(layout.channels));
    } else {
        reason = WhyUnreadable(path, head, p);
    }
    // The reason was worked out with the 15-sample offsets, so the message says how the file was
    // read.
    if (!KnownSignature(signature)) {
        return "unknown signature '" + Printable(signature) + "'; read as an old 15-sample module, " + reason;
    }
    return reason;
}

std::string SoundMemoryShortfall(const player::Player& p, std::uint32_t emsKilobytes) {
    const player::Song& song = p.song;
    if (p.config.outputMode == 1 && song.nextSamplePosition > machine::Gus::kDramSize) {
        // Adding 1023 rounds up to whole KB, so that a need one byte over the limit does not print
        // as equal to it.
        return "the samples need " + std::to_string((song.nextSamplePosition + 1023) / 1024) +
               " KB, more than the card's " + std::to_string(machine::Gus::kDramSize / 1024) + " KB of sound memory";
    }
    if (p.config.outputMode == 11) {
        for (int n = 1; n <= song.header.sampleCount && n < player::kMaxChannels; ++n) {
            const player::SampleInfo& s = song.samples[static_cast<std::size_t>(n)];
            // A sample that has a length but is not marked used is the first one that found no
            // room; empty samples are passed over.
            if (s.length > 0 && !s.used) {
                return "sample " + std::to_string(n) + " and later do not fit sound memory (" +
                       std::to_string(emsKilobytes) + " KB of expanded memory)";
            }
        }
    }
    return {};
}

bool LoadUserModule(player::Session& session, const std::string& path) {
    // The store must be installed before the load, which puts the patterns into it.
    session.installXmsStore();
    if (!session.load(kModuleDosName)) {
        std::cerr << "zindelor-play: cannot load " << path << ": " << LoadFailureReason(path, session.player()) << '\n';
        return false;
    }
    // A cutSample of 0 means that nothing was cut. The sample's length is already the shortened
    // one, so a length of 900 with 100 bytes missing is reported as 900 of 1000. The module still
    // counts as loaded.
    if (const player::Song& song = session.player().song; song.cutSample != 0) {
        const player::SampleInfo& s = song.samples[song.cutSample];
        std::cerr << "zindelor-play: " << path << " ends " << song.cutSampleMissing
                  << (song.cutSampleMissing == 1 ? " byte" : " bytes") << " short of its last sample's "
                  << s.length + song.cutSampleMissing << ": sample " << unsigned{song.cutSample} << " plays cut to "
                  << s.length << " bytes\n";
    }
    return true;
}

}  // namespace play_tool
