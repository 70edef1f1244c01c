#include "player/loader.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include "machine/memory.h"
#include "player/music.h"
#include "player/selection.h"
#include "player_state/device_codes.h"
#include "replay/sequencer.h"

namespace player {

namespace {

constexpr int kDefaultChannels = 32;
constexpr std::uint32_t kOrderSlots = 128;
constexpr std::uint16_t kPatternCellBytes = kRowsPerPattern * kCellBytes;  // per channel
constexpr int kResetSampleRecords = 100;

// The module's head: the title, the sample records, the song length and the
// order list, then (31-sample layout) the signature, then the patterns.
constexpr std::uint32_t kTitleBytes = 20;
constexpr std::uint32_t kFirstSampleHeader = kTitleBytes;

// One sample's record in the head, its words big-endian.
namespace sample_record {
constexpr std::uint32_t kName = 0;       // 22 bytes
constexpr std::uint32_t kLength = 22;    // in words
constexpr std::uint32_t kFineTune = 24;  // low four bits
constexpr std::uint32_t kVolume = 25;
constexpr std::uint32_t kLoopStart = 26;   // in words
constexpr std::uint32_t kLoopLength = 28;  // in words
constexpr std::uint32_t kBytes = 30;
static_assert(kLoopLength + 2 == kBytes && kName + 22 == kLength);
}  // namespace sample_record
constexpr std::uint32_t kSampleHeaderBytes = sample_record::kBytes;

struct LayoutOffsets {
    std::uint32_t songLength;
    std::uint32_t orders;
    std::uint32_t patterns;
};
// The song length and a byte of no use follow the last sample record, the
// 128 order entries follow them; 31 samples then have a 4-byte signature.
constexpr LayoutOffsets HeadLayout(std::uint32_t samples, std::uint32_t signatureBytes) {
    const std::uint32_t songLength = kFirstSampleHeader + samples * kSampleHeaderBytes;
    return {songLength, songLength + 2, songLength + 2 + kOrderSlots + signatureBytes};
}
constexpr LayoutOffsets kLayout31 = HeadLayout(31, 4);
constexpr LayoutOffsets kLayout15 = HeadLayout(15, 0);
static_assert(kLayout31.songLength == 950 && kLayout31.patterns == 1084);
static_assert(kLayout15.songLength == 470 && kLayout15.patterns == 600);
constexpr std::uint32_t kSignatureOffset = kLayout31.orders + kOrderSlots;
static_assert(kSignatureOffset == 1080);

// One note cell of a pattern in the file: 4 bytes (sample high nibble and
// period high nibble, period low byte, sample low nibble and effect, parameter).
constexpr std::uint32_t kFileCellBytes = 4;

// The read buffer holds the whole head, a pattern of the most channels as the
// file has it, and a block of sample data; the unpack buffer a pattern of the
// most channels as the player keeps it.
static_assert(kLayout31.patterns <= kReadBufferBytes);
static_assert(std::uint32_t{kMaxChannels} * kRowsPerPattern * kFileCellBytes <= kReadBufferBytes);
static_assert(kSampleBlockBytes <= kReadBufferBytes);
static_assert(std::uint32_t{kMaxChannels} * kRowsPerPattern * kCellBytes <= kUnpackBufferBytes);

struct FixedSignature {
    char text[5];
};
constexpr std::array<FixedSignature, 2> kFourChannelSignatures = {{{"M.K."}, {"M!K!"}}};

std::uint16_t BE16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }

// The channel count that a signature's digits give; 32 when they do not
// read as a number.
int ChannelDigits(const std::array<std::uint8_t, 4>& s, std::size_t digits) {
    const std::optional<std::int16_t> n =
        TryReadNumber(std::string_view(reinterpret_cast<const char*>(s.data()), digits));
    return n ? *n : kDefaultChannels;
}

// The module file as the loader reads it: every read must deliver all the
// bytes asked for, and the position is known at all times.
struct ModuleFile {
    platform::Dos& dos;
    int handle = -1;
    std::uint32_t position = 0;

    bool read(std::uint8_t* into, std::uint32_t count) {
        const long got = dos.readFile(handle, into, count);
        if (got < 0 || static_cast<std::uint32_t>(got) != count) {
            return false;
        }
        position += count;
        return true;
    }
    bool seek(std::uint32_t to) {
        position = to;
        return dos.seekFile(handle, position);
    }
    bool skip(std::uint32_t count) { return seek(position + count); }
};

// The loader's two buffers, taken from the heap for one load and given back
// on every way out of it.
struct LoaderBuffers {
    explicit LoaderBuffers(platform::Dos& dosServices)
        : dos(dosServices),
          read(dosServices.heapAllocate(kReadBufferBytes)),
          unpack(dosServices.heapAllocate(kUnpackBufferBytes)) {}
    ~LoaderBuffers() {
        dos.heapFree(unpack, kUnpackBufferBytes);
        dos.heapFree(read, kReadBufferBytes);
    }
    LoaderBuffers(const LoaderBuffers&) = delete;
    LoaderBuffers& operator=(const LoaderBuffers&) = delete;
    platform::Dos& dos;
    std::uint32_t read;
    std::uint32_t unpack;
};

struct Load {
    Player& player;
    ModuleFile& file;
    std::uint8_t* readBuffer;
    std::uint8_t* unpackBuffer;
    bool fail(std::uint16_t error) {
        player.config.loadError = error;
        return false;
    }
};

void ResetSampleRecords(Song& song) { std::fill_n(song.samples.begin(), kResetSampleRecords, SampleInfo{}); }

bool ParseHead(Load& load) {
    SongHeader& h = load.player.song.header;
    Song& song = load.player.song;
    const std::uint8_t* head = load.readBuffer;
    h = SongHeader{};
    h.sampleCount = 31;
    std::memcpy(h.title.data(), head, kTitleBytes);
    std::memcpy(h.signature.data(), head + kSignatureOffset, h.signature.size());

    const ModuleLayout layout = LayoutOfSignature(h.signature);
    // Too many channels, or none: the pattern layout needs 1 to 32.
    if (layout.channels > kMaxChannels || layout.channels < 1) {
        return load.fail(kLoadBadChannels);
    }
    h.sampleCount = static_cast<std::int16_t>(layout.sampleCount);
    const LayoutOffsets& at = layout.sampleCount == 31 ? kLayout31 : kLayout15;
    h.songLength = head[at.songLength];
    std::memcpy(song.orderList.data(), head + at.orders, kOrderSlots);
    if (!load.file.seek(at.patterns)) {
        return load.fail(kLoadUnreadable);
    }
    h.channelCount = static_cast<std::int16_t>(layout.channels);
    h.playChannelCount = h.channelCount;

    std::uint32_t highest = 0;
    for (std::uint32_t i = 0; i < kOrderSlots; ++i) {
        const std::uint32_t entry = song.orderList[i];
        if (entry > highest) {
            if (entry >= kOrderSlots) {
                return load.fail(kLoadUnreadable);
            }
            highest = entry;
        }
    }
    song.patternCount = static_cast<std::uint16_t>(highest + 1);

    h.channelPan = kDefaultPanTable;
    h.initialSpeed = 6;
    h.initialTempo = 125;
    h.formatKind = 1;
    return true;
}

void ReadSampleHeaders(Load& load) {
    Song& song = load.player.song;
    ResetSampleRecords(song);
    for (int n = 1; n <= song.header.sampleCount; ++n) {
        ReadSampleHeader(load.readBuffer + kFirstSampleHeader + kSampleHeaderBytes * static_cast<std::uint32_t>(n - 1),
                         song.samples[static_cast<std::size_t>(n)]);
    }
}

bool LoadPatterns(Load& load) {
    Player& p = load.player;
    storage::PatternStore& store = p.patternStore;
    const int channels = p.song.header.channelCount;
    const auto size = static_cast<std::uint16_t>(channels * kPatternCellBytes);
    const auto packedBytes = static_cast<std::uint32_t>(channels) * kRowsPerPattern * kFileCellBytes;
    store.InitStore(store.self, p.song.patternCount, size);
    for (std::uint16_t n = 0; n < p.song.patternCount; ++n) {
        store.AllocatePattern(store.self, n);
        if (p.config.loadError != kLoadOk) {
            return false;
        }
        if (!load.file.read(load.readBuffer, packedBytes)) {
            return load.fail(kLoadUnreadable);
        }
        UnpackPattern(load.readBuffer, channels, load.unpackBuffer);
        store.StorePattern(store.self, n, load.unpackBuffer);
    }
    return true;
}

// UltraSound memory: each sample followed by two bytes that let the card's
// interpolation run on past the end (the loop's first byte, or silence).
bool PlaceOnUltraSound(Load& load, int i) {
    Song& song = load.player.song;
    const GusMemory& gus = load.player.gusMemory;
    SampleInfo& s = song.samples[static_cast<std::size_t>(i)];
    const std::uint32_t address = song.nextSamplePosition;
    song.sampleAddress[static_cast<std::size_t>(i)] = address;
    s.emsFirstPage = 0;
    auto pokeSilence = [&] {
        for (std::uint32_t k = 0; k < 3; ++k) {
            gus.GusPoke(gus.self, song.nextSamplePosition + k, 0);
        }
    };
    if (s.length == 0) {
        pokeSilence();
        song.nextSamplePosition += 2;
        return true;
    }
    for (std::uint32_t done = 0; done < s.length; done += kSampleBlockBytes) {
        const std::uint32_t block = std::min(kSampleBlockBytes, s.length - done);
        if (!load.file.read(load.readBuffer, block)) {
            return load.fail(kLoadUnreadable);
        }
        gus.UploadToDram(gus.self, load.readBuffer, song.nextSamplePosition, block);
        song.nextSamplePosition += block;
    }
    if (s.looped) {
        const std::uint8_t first = gus.GusPeek(gus.self, address + s.loopStart);
        gus.GusPoke(gus.self, address + s.loopEnd + 1, first);
        gus.GusPoke(gus.self, address + s.loopEnd, first);
    } else {
        pokeSilence();
    }
    song.nextSamplePosition += 2;
    return true;
}

// A sample longer than the mixer's window keeps what the window holds; its
// loop must then lie inside what is kept.
void CutToMixWindow(SampleInfo& s) {
    if (s.length <= kMixWindowSampleBytes) {
        return;
    }
    s.length = kMixWindowSampleBytes;
    s.loopEnd = std::min(s.loopEnd, s.length);
    if (s.looped && s.loopStart >= s.loopEnd) {
        s.looped = false;
        s.loopStart = 0;
        s.loopEnd = 0;
    }
}

// Expanded memory: each sample from a page boundary, read straight into the
// page frame, with the first 128 bytes of its loop (or silence) after it.
bool PlaceInExpandedMemory(Load& load, int i) {
    Player& p = load.player;
    Song& song = p.song;
    SampleInfo& s = song.samples[static_cast<std::size_t>(i)];
    s.emsFirstPage = 0;
    s.emsPageCount = 0;
    song.sampleAddress[static_cast<std::size_t>(i)] = 0;
    if (s.length == 0) {
        s.used = false;
        return true;
    }
    const std::uint32_t fileLength = s.length;
    CutToMixWindow(s);

    const std::uint32_t pages = std::min((s.length + 256 + kEmsPageBytes - 1) / kEmsPageBytes, kMixWindowPages);
    const std::uint32_t before = song.nextSamplePosition;
    const std::uint32_t firstPage = before / kEmsPageBytes;
    song.nextSamplePosition += pages * kEmsPageBytes;
    storage::EmsState& ems = p.ems;
    const std::uint32_t frame = machine::Linear(ems.emsFrameSegment, 0);
    bool placed = frame + kMixWindowPages * kEmsPageBytes <= machine::Memory::kSize;
    if (placed) {
        storage::EmsReallocate(ems, ems.emsHandle,
                               static_cast<std::uint16_t>(song.nextSamplePosition / kEmsPageBytes + 1));
        placed = ems.emsStatus == 0;
    }
    for (std::uint32_t j = 0; placed && j < pages; ++j) {
        storage::EmsMapPage(ems, ems.emsHandle, static_cast<std::uint16_t>(firstPage + j),
                            static_cast<std::uint8_t>(j));
        placed = ems.emsStatus == 0;
    }
    if (!placed) {
        // Without its pages the bytes would land on another sample's; the
        // module plays on without this one.
        song.nextSamplePosition = before;
        s.used = false;
        return load.file.skip(fileLength) || load.fail(kLoadUnreadable);
    }
    s.emsFirstPage = static_cast<std::int32_t>(firstPage);
    s.emsPageCount = static_cast<std::int32_t>(pages);

    std::uint8_t* window = p.pc.machine.memory.at(frame);
    if (!load.file.read(window, s.length) || !load.file.skip(fileLength - s.length)) {
        return load.fail(kLoadUnreadable);
    }
    if (s.looped) {
        for (std::uint32_t j = 0; j < kLoopTailBytes; ++j) {
            window[s.loopEnd + j] = window[s.loopStart + j];
        }
    } else {
        std::memset(window + s.length, 0, kLoopTailBytes);
    }
    return true;
}

bool PlaceSamples(Load& load) {
    const std::int16_t mode = load.player.config.outputMode;
    for (int i = 0; i < 32; ++i) {
        if (mode == output_mode::kUltraSound && load.player.gusMemory) {
            if (!PlaceOnUltraSound(load, i)) {
                return false;
            }
        } else if (mode == output_mode::kMixing) {
            if (!PlaceInExpandedMemory(load, i)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

ModuleLayout LayoutOfSignature(const std::array<std::uint8_t, 4>& s) {
    for (const FixedSignature& f : kFourChannelSignatures) {
        if (std::memcmp(s.data(), f.text, 4) == 0) {
            return {31, 4};
        }
    }
    if (s[1] == 'C' && s[2] == 'H' && s[3] == 'N') {
        return {31, ChannelDigits(s, 1)};
    }
    if (s[2] == 'C' && s[3] == 'H') {
        return {31, ChannelDigits(s, 2)};
    }
    return {15, 4};
}

std::uint8_t PeriodToNote(std::uint16_t period) {
    if (period == 0) {
        return kNoNote;
    }
    int k = 60;
    for (int i = 1; i <= 60; ++i) {
        if (kPeriodTable[static_cast<std::size_t>(i)] <= period) {
            k = i;
            break;
        }
    }
    const int here = kPeriodTable[static_cast<std::size_t>(k)];
    if (k >= 2 && k <= 59 && here < period && kPeriodTable[static_cast<std::size_t>(k - 1)] - period < period - here) {
        --k;
    }
    return NoteCode(k);
}

void UnpackPattern(const std::uint8_t* packed, int channels, std::uint8_t* unpacked) {
    const int cells = kRowsPerPattern * channels;
    for (int c = 0; c < cells; ++c) {
        const std::uint8_t* b = packed + static_cast<std::uint32_t>(c) * kFileCellBytes;
        PatternCell cell;
        cell.sample = static_cast<std::uint8_t>((b[0] & 0xF0) | (b[2] >> 4));
        cell.effect = static_cast<std::uint8_t>(b[2] & 0x0F);
        cell.parameter = b[3];
        if (cell.effect == 0 && cell.parameter == 0) {
            cell.effect = kNoEffect;
        }
        cell.note = PeriodToNote(static_cast<std::uint16_t>((b[0] & 0x0F) * 256 + b[1]));
        cell.volume = 0xFF;
        std::memcpy(unpacked + c * kCellBytes, &cell, kCellBytes);
    }
}

void ReadSampleHeader(const std::uint8_t* header, SampleInfo& s) {
    namespace at = sample_record;
    std::memcpy(s.name.data(), header + at::kName, s.name.size());
    s.length = BE16(header + at::kLength) * 2u;
    // Only four bits of finetune exist; the rest would index past the rates.
    s.fineTune = header[at::kFineTune] & 0x0F;
    s.volume = header[at::kVolume];
    s.c2Rate = kFineTuneRate[s.fineTune];
    s.loopStart = BE16(header + at::kLoopStart) * 2u;
    std::uint32_t repeat = BE16(header + at::kLoopLength) * 2u;
    s.looped = false;
    if (repeat < 3 || s.loopStart >= s.length) {
        // A loop starting at or past the end has nothing to repeat.
        s.loopStart = 0;
        repeat = 0;
    } else {
        s.looped = true;
    }
    s.loopEnd = std::min(s.loopStart + repeat, s.length);
    s.used = true;
}

void LoadModule(Player& player, std::string_view fileName) {
    player.config.loadError = kLoadOk;
    platform::Dos& dos = player.pc.dos;
    LoaderBuffers buffers(dos);
    machine::Memory& mem = player.pc.machine.memory;
    ModuleFile file{dos, dos.openFile(fileName), 0};
    Load load{player, file, mem.at(buffers.read), mem.at(buffers.unpack)};
    auto close = [&] { dos.closeFile(file.handle); };
    if (file.handle < 0 || !file.read(load.readBuffer, kHeadBytes)) {
        load.fail(kLoadUnreadable);
        close();
        return;
    }
    if (!ParseHead(load)) {
        close();
        return;
    }
    ReadSampleHeaders(load);
    if (!LoadPatterns(load) || !PlaceSamples(load)) {
        player.patternStore.FreeAllPatterns(player.patternStore.self);
        close();
        return;
    }
    close();
    player.moduleLoaded = true;
}

void ReleaseModule(Player& player) {
    if (player.play.song.playing != 0) {
        player::StopMusic(player);
    }
    if (!player.moduleLoaded) {
        return;
    }
    player.moduleLoaded = false;
    player.patternStore.FreeAllPatterns(player.patternStore.self);
    Song& song = player.song;
    song.nextSamplePosition = song.sampleMemoryBase + 16;
    if (player.config.outputMode == output_mode::kMixing) {
        storage::EmsReallocate(player.ems, player.ems.emsHandle,
                               static_cast<std::uint16_t>(song.nextSamplePosition / kEmsPageBytes + 1));
    }
    ResetSampleRecords(song);
}

}  // namespace player
