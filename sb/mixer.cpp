#include "sb/mixer.h"

#include <algorithm>
#include <array>

#include "machine/ems_manager.h"
#include "player_state/device_codes.h"
#include "player_state/player.h"
#include "replay/sequencer.h"
#include "replay/tempo.h"
#include "sb/mix_kernels.h"
#include "storage/ems_pages.h"

namespace sb {

namespace {

constexpr std::uint32_t kTableBlockBytes = 2 * kBlockLength + 16384 + 16;
constexpr std::uint32_t kClipBlockBytes = kClipEntries + 16;
constexpr std::uint32_t kPageBytes = 16384;
constexpr std::uint32_t kPhysicalPages = 4;
// Bytes after a sample that the loader fills (loop copy or silence) and
// that the mixing loops read past the end.
constexpr std::uint32_t kTailBytes = 128;
constexpr std::uint32_t kFrameBytes = kPhysicalPages * kPageBytes;
// What the fast mixing loops may load past a voice's last byte must lie
// inside the memory, and inside a handle's storage when the frame shows it.
constexpr std::uint32_t kShuffleSlack = 32;
static_assert(kShuffleSlack >= kSourceReadPast);
static_assert(machine::Ems::kReadSlack >= kSourceReadPast);
static_assert(machine::Memory::kReadSlack >= kSourceReadPast);
static_assert(kTailBytes >= kSourceReadPast);
constexpr std::uint32_t kNoFrame = 0xFFFFFFFF;
constexpr int kSixteenBitKind = player::device_kind::kBlaster16;
constexpr int kMaxLevel = 32;
static_assert(std::tuple_size_v<decltype(MixerState::mixBuffer)> >= kBlockLength + 1 + kAccumulatorSlack);

[[noreturn]] void EndSilently(player::Player& player) { player.pc.dos.terminate(1); }

void PlaceDmaBuffer(MixerState& m, bool sixteenBit) {
    const std::uint32_t a = m.dmaBuffer;
    if (sixteenBit) {
        m.dmaPage = static_cast<std::uint8_t>((a >> 17) * 2);
        m.dmaAddress = static_cast<std::uint16_t>(a >> 1);
    } else {
        m.dmaPage = static_cast<std::uint8_t>(a >> 16);
        m.dmaAddress = static_cast<std::uint16_t>(a);
    }
}

// One voice's run over the slots of a segment, with everything the inner
// loops need loaded once.
struct VoiceRun {
    const std::uint8_t* source;  // the page frame: byte k of the sample at k
    const std::int16_t* row;     // VolumeTable row of the voice's level
    int level;                   // 1..32: the row's number + 1
    std::uint16_t* out;          // first slot of the segment
    std::uint32_t position;
    std::uint32_t step;
};

void AddSamples(VoiceRun& r, int samples) {
    AddVoiceSamples(r.source, r.row, r.level, r.out, r.position, r.step, samples);
    r.out += samples;
    r.position += r.step * static_cast<std::uint32_t>(samples);
}

// Pairs from the position that all end before `limit` (a 16.16 position
// below 2^32), so that no loop test among them can fire.
int PairsBefore(std::uint32_t position, std::uint32_t step, std::uint32_t limit, int pairs) {
    if (position >= limit) {
        return 0;
    }
    if (std::uint64_t{position} + 2 * std::uint64_t{step} * static_cast<std::uint64_t>(pairs) < limit) {
        return pairs;  // the usual case, without a division
    }
    // Both sides fit 32 bits for any step below 2^31, and a 32-bit division
    // is the quicker one; it comes once for every time round a loop.
    const std::uint64_t pairStep = 2 * std::uint64_t{step};
    const std::uint64_t clear = pairStep <= 0xFFFFFFFFu ? (limit - position - 1) / static_cast<std::uint32_t>(pairStep)
                                                        : (std::uint64_t{limit} - position - 1) / pairStep;
    return static_cast<int>(std::min<std::uint64_t>(clear, static_cast<std::uint64_t>(pairs)));
}

// Mixes `pairs` pairs of output samples; the loop end is tested once per
// pair, so the second read of a pair may lie past it (in the loop copy).
// Runs of pairs that end short of the loop end go in one piece.
void MixLoopedPairs(VoiceRun& r, int pairs, std::uint32_t loopEnd, std::uint32_t loopLength) {
    const std::uint32_t wrap = loopLength << 16;
    while (pairs > 0) {
        const int clear = PairsBefore(r.position, r.step, loopEnd << 16, pairs);
        AddSamples(r, 2 * clear);
        pairs -= clear;
        if (pairs == 0) {
            break;
        }
        // The pair that crosses the loop end, by the table (as any run this short goes).
        AddVoiceSamplesByTable(r.source, r.row, r.out, r.position, r.step, 2);
        r.out += 2;
        r.position += 2 * r.step;
        --pairs;
        if ((r.position >> 16) >= loopEnd) {
            r.position -= wrap;
        }
    }
}

void MixPairs(VoiceRun& r, int pairs) { AddSamples(r, 2 * pairs); }

int PairsOf(int samples) { return (samples + 1) / 2; }

void MixLoopedVoice(VoiceRun& r, int level, int n, std::uint32_t loopStart, std::uint32_t loopEnd) {
    const std::uint32_t length = loopEnd - loopStart;
    const int pairs = PairsOf(n);
    if (level < 1 || level > kMaxLevel) {
        r.position += r.step * static_cast<std::uint32_t>(2 * pairs);
        if ((r.position >> 16) >= loopEnd) {
            r.position -= length << 16;
        }
        return;
    }
    MixLoopedPairs(r, pairs, loopEnd, length);
}

// Positions are 32-bit; a one-shot voice that would run past the top stays
// at its end instead of wrapping round to the sample's start.
std::uint32_t AdvanceOneShot(std::uint32_t position, std::uint32_t step, std::uint64_t count) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(position + count * step, 0xFFFFFFFFu));
}

void MixOneShotVoice(VoiceRun& r, int level, int n, std::uint32_t length) {
    const std::uint64_t end = (std::uint64_t{length} << 16) + 0xFFFF;
    const std::uint64_t pos = r.position;
    if (pos >= end) {
        return;
    }
    if (level < 1 || level > kMaxLevel) {
        r.position = AdvanceOneShot(r.position, r.step, 2u * static_cast<unsigned>(PairsOf(n)));
        return;
    }
    int count = n;
    if (pos + std::uint64_t{static_cast<unsigned>(n)} * r.step >= end) {
        // The first m samples that bring the voice to its end; the step is
        // not 0 here, or the voice could not reach it.
        count = static_cast<int>((end - pos + r.step - 1) / r.step);
    }
    const int pairs = PairsOf(count);
    const std::uint32_t start = r.position;
    MixPairs(r, pairs);
    r.position = AdvanceOneShot(start, r.step, 2u * static_cast<unsigned>(pairs));
}

// Samples of the loader's placement are at most a frame long less their
// tail; anything longer is cut to what the 16-bit integer part can reach.
std::uint32_t ReachableLength(std::uint32_t length) { return std::min<std::uint32_t>(length, 0xFFFF); }

// The pages that hold the sample and the tail bytes the loops read past
// its end, at most the four of the frame.
std::uint16_t PagesToMap(std::uint32_t length) {
    return static_cast<std::uint16_t>(
        std::min<std::uint32_t>((length + kTailBytes + kPageBytes - 1) / kPageBytes, kPhysicalPages));
}

// The frame bytes [first, end) a voice reads in `samples` samples from its
// place. Short of the loop end (or always, one-shot) that is up to the last
// place the run reaches; a run that goes round its loop also reads from the
// loop start, and no further than two steps past the loop end.
// Positions that would run round the top of 32 bits may come back anywhere:
// then the whole frame.
struct FrameBytes {
    std::uint32_t first;
    std::uint32_t end;
};
FrameBytes BytesRead(std::uint32_t position, std::uint32_t step, int samples, bool looped, std::uint32_t loopStart,
                     std::uint32_t loopEnd) {
    const std::uint64_t far = std::uint64_t{position} + std::uint64_t{step} * static_cast<std::uint64_t>(samples);
    if (far > 0xFFFFFFFFu) {
        return {0, kFrameBytes};
    }
    const std::uint32_t at = position >> 16;
    std::uint64_t end = (far >> 16) + 1;
    std::uint32_t first = at;
    if (looped && far >= std::uint64_t{loopEnd} << 16) {
        first = std::min(at, loopStart);
        // A pair that steps further than the loop is long gains on the loop
        // at every wrap and runs on past its end; then only `far` bounds it.
        if (2 * std::uint64_t{step} <= std::uint64_t{loopEnd - loopStart} << 16) {
            end = std::uint64_t{std::max(loopEnd, at + 1)} + ((2 * std::uint64_t{step}) >> 16) + 2;
        }
    }
    return {first, static_cast<std::uint32_t>(std::min<std::uint64_t>(end, kFrameBytes))};
}

// StepFor divides; a voice keeps its step while its period and the rate stay.
std::uint32_t VoiceStep(MixerState& m, int v, std::uint32_t mixRate, std::uint32_t period) {
    const std::uint64_t key = (std::uint64_t{mixRate} << 32) | period;
    MixerState::CachedStep& cached = m.steps[static_cast<std::size_t>(v)];
    if (cached.key != key) {
        cached = {key, StepFor(mixRate, period)};
    }
    return cached.step;
}

void MixVoice(player::Player& player, int v, int start, int n, std::uint32_t frame) {
    MixerState& m = player.sb;
    replay::VoiceState& voice = player.play.voices[static_cast<std::size_t>(v)];
    std::uint32_t& position = m.voicePosition[static_cast<std::size_t>(v)];
    const unsigned s = voice.sample;
    if (s == 0) {
        voice.flags = 0;
        return;
    }
    if ((voice.flags & (replay::VoiceFlagStart | replay::VoiceFlagPosition)) != 0) {
        position = std::uint32_t{voice.offset} << 16;
    }
    if ((voice.flags & replay::VoiceFlagStop) != 0) {
        voice.volume = 0;
    }
    const bool muted = ((m.mutedVoices >> static_cast<unsigned>(v)) & 1U) != 0;
    const int level = muted ? 0 : static_cast<int>((std::uint32_t{voice.volume} * 64) >> 7);
    const bool known = s < player::kSampleRecords;
    if (!known || !player.song.samples[s].used || frame == kNoFrame) {
        voice.flags = 0;
        return;
    }
    const player::SampleInfo& info = player.song.samples[s];
    const std::uint32_t length = ReachableLength(info.length);
    const std::uint32_t loopEnd = ReachableLength(info.loopEnd);
    const bool looped = info.looped && loopEnd > info.loopStart;
    // A silent or ended voice reads no sample byte, so its pages need not
    // come in (the mapping is put back at the end of the block anyway).
    const bool audible = level >= 1 && level <= kMaxLevel;
    const bool ended = !looped && std::uint64_t{position} >= (std::uint64_t{length} << 16) + 0xFFFF;
    const std::uint32_t step = VoiceStep(m, v, player.config.mixRate, voice.period);
    const std::uint8_t* source = nullptr;
    if (audible && !ended) {
        storage::EmsState& ems = player.ems;
        const std::uint16_t pages = PagesToMap(length);
        for (std::uint16_t i = 0; i < pages; ++i) {
            storage::EmsMapPage(ems, ems.emsHandle, static_cast<std::uint16_t>(info.emsFirstPage + i),
                                static_cast<std::uint8_t>(i));
        }
        const FrameBytes bytes = BytesRead(position, step, 2 * PairsOf(n), looped, info.loopStart, loopEnd);
        source = player.pc.machine.memory.view(frame + bytes.first, bytes.end - bytes.first) - bytes.first;
    }
    const int row = std::clamp(level, 1, kMaxLevel) - 1;
    VoiceRun run{source,   &m.volumeTable[static_cast<std::size_t>(row) * 256],
                 row + 1,  &m.mixBuffer[static_cast<std::size_t>(start)],
                 position, step};
    if (looped) {
        MixLoopedVoice(run, level, n, info.loopStart, loopEnd);
    } else {
        MixOneShotVoice(run, level, n, length);
    }
    position = run.position;
    voice.flags = 0;
}

// The frame's linear address, or kNoFrame when the frame would not lie
// inside the memory (the segment as the manager gave it).
std::uint32_t PageFrame(const player::Player& player) {
    const std::uint32_t frame = machine::Linear(player.ems.emsFrameSegment, 0);
    return frame + kFrameBytes + kShuffleSlack <= machine::Memory::kSize ? frame : kNoFrame;
}

struct BlockMixing {
    player::Player& player;
    static void Mix(void* self, int start, int end) { MixSegment(static_cast<BlockMixing*>(self)->player, start, end); }
    static void Tick(void* self) {
        replay::ReplayContext context = player::ReplayContextOf(static_cast<BlockMixing*>(self)->player);
        replay::SequencerTick(context);
    }
};

}  // namespace

std::uint32_t StepFor(std::uint32_t mixRate, std::uint32_t period) {
    const std::uint64_t divisor = std::uint64_t{mixRate} * period;
    if (divisor == 0) {
        return 0;
    }
    return static_cast<std::uint32_t>(((kPeriodClock << 16) + divisor / 2) / divisor);
}

void BuildVolumeTable(MixerState& m) {
    for (int r = 0; r < kVolumeRows; ++r) {
        for (int b = 0; b < 256; ++b) {
            const int value = b >= 128 ? b - 256 : b;
            m.volumeTable[static_cast<std::size_t>(r * 256 + b)] = static_cast<std::int16_t>((r + 1) * value);
        }
    }
}

void BuildClipTable(MixerState& m) {
    for (int i = 0; i < kClipEntries; ++i) {
        int value = 0;
        if (i >= 768) {
            value = 255;
        } else if (i >= 256) {
            value = 128 + (i - 512) / 2;  // truncates toward zero
        }
        m.clipTable[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(value);
    }
}

void SetUpMixer(player::Player& player) {
    MixerState& m = player.sb;
    storage::EmsState& ems = player.ems;
    platform::Dos& dos = player.pc.dos;
    ems.emsFrameSegment = storage::EmsPageFrame(ems);
    if (ems.emsStatus != 0) {
        EndSilently(player);
    }
    ems.emsHandle = storage::EmsAllocate(ems, 1);
    if (ems.emsStatus != 0) {
        EndSilently(player);
    }
    m.voicePosition.fill(0);

    m.tableBlock = dos.heapAllocate(kTableBlockBytes);
    BuildVolumeTable(m);
    m.mixBuffer.fill(0);

    const bool sixteenBit = player.config.deviceKind == kSixteenBitKind;
    m.dmaBufferBytes = std::uint32_t{kBlockLength} * player.outputFrameFactor;
    m.dmaBuffer = dos.heapAllocate(m.dmaBufferBytes);
    PlaceDmaBuffer(m, sixteenBit);
    if (std::uint32_t{m.dmaAddress} + m.dmaBufferBytes > 65536) {
        const std::uint32_t second = dos.heapAllocate(m.dmaBufferBytes);
        dos.heapFree(m.dmaBuffer, m.dmaBufferBytes);
        m.dmaBuffer = second;
        PlaceDmaBuffer(m, sixteenBit);
    }
    std::fill_n(player.pc.machine.memory.at(m.dmaBuffer), m.dmaBufferBytes, kSilence8);

    m.halfOffset = 0;
    m.segmentStart = 0;
    player.play.song.samplesPerTick = replay::SamplesForTempo(player.config.mixRate, replay::kDefaultTempo);
    m.segmentEnd = player.play.song.samplesPerTick - 1;

    m.clipBlock = dos.heapAllocate(kClipBlockBytes);
    BuildClipTable(m);
    m.ready = true;
}

void ReleaseMixer(player::Player& player) {
    MixerState& m = player.sb;
    if (!m.ready) {
        return;
    }
    platform::Dos& dos = player.pc.dos;
    dos.heapFree(m.clipBlock, kClipBlockBytes);
    dos.heapFree(m.dmaBuffer, m.dmaBufferBytes);
    dos.heapFree(m.tableBlock, kTableBlockBytes);
    storage::EmsFree(player.ems, player.ems.emsHandle);
    m.ready = false;
}

void SplitBlock(MixerState& m, const std::uint16_t& samplesPerTick, SegmentSink sink) {
    auto perTick = [&] { return std::max<int>(samplesPerTick, 1); };
    // The tick that the previous block cut off; a tick longer than a block
    // goes on over as many blocks as it needs.
    if (m.segmentEnd >= kBlockLength) {
        sink.mix(sink.self, m.segmentStart, kBlockLength - 1);
        m.segmentEnd -= kBlockLength;
        return;
    }
    if (m.segmentStart < perTick()) {
        sink.mix(sink.self, m.segmentStart, m.segmentEnd);
        m.segmentStart = m.segmentEnd + 1;
        sink.tick(sink.self);
    }
    while (kBlockLength - perTick() >= m.segmentStart) {
        m.segmentEnd = m.segmentStart + perTick() - 1;
        sink.mix(sink.self, m.segmentStart, m.segmentEnd);
        m.segmentStart = m.segmentEnd + 1;
        sink.tick(sink.self);
    }
    if (m.segmentStart < kBlockLength) {
        const int t = m.segmentStart + perTick() - 1;
        sink.mix(sink.self, m.segmentStart, kBlockLength - 1);
        m.segmentStart = 0;
        m.segmentEnd = t - kBlockLength;
    } else {
        m.segmentStart = 0;
        m.segmentEnd = perTick() - 1;
    }
}

void MixSegment(player::Player& player, int start, int end) {
    MixerState& m = player.sb;
    m.mixBuffer[static_cast<std::size_t>(start)] = kSilence16;
    const int n = end - start + 1;
    const std::uint32_t frame = PageFrame(player);
    const int count = std::min<int>(player.play.song.lastVoice, kMixVoices - 1) + 1;
    // Voices are independent and the accumulators add modulo 65536, so the
    // order of the voices does not change the result: voices that share a
    // sample go one after the other and its pages come in once. The order is
    // kept from segment to segment, where it seldom changes, and walked
    // forward and back in turn, so that each segment starts with the sample
    // the last one ended on.
    std::array<std::uint8_t, kMixVoices>& order = m.voiceOrder;
    if (m.orderedVoices != count) {
        for (int v = 0; v < count; ++v) {
            order[static_cast<std::size_t>(v)] = static_cast<std::uint8_t>(v);
        }
        m.orderedVoices = count;
    }
    auto sampleOf = [&](int i) { return player.play.voices[order[static_cast<std::size_t>(i)]].sample; };
    for (int i = 1; i < count; ++i) {
        const std::uint8_t voice = order[static_cast<std::size_t>(i)];
        const std::uint8_t sample = player.play.voices[voice].sample;
        int at = i;
        while (at > 0 && sampleOf(at - 1) > sample) {
            order[static_cast<std::size_t>(at)] = order[static_cast<std::size_t>(at - 1)];
            --at;
        }
        order[static_cast<std::size_t>(at)] = voice;
    }
    m.backwards = !m.backwards;
    for (int i = 0; i < count; ++i) {
        const int k = m.backwards ? count - 1 - i : i;
        MixVoice(player, order[static_cast<std::size_t>(k)], start, n, frame);
    }
}

void MixBlock(player::Player& player) {
    MixerState& m = player.sb;
    storage::EmsState& ems = player.ems;
    storage::EmsSaveMap(ems, ems.emsHandle);
    m.mixBuffer.fill(kSilence16);
    BlockMixing mixing{player};
    SplitBlock(m, player.play.song.samplesPerTick, SegmentSink{&mixing, &BlockMixing::Mix, &BlockMixing::Tick});
    storage::EmsRestoreMap(ems, ems.emsHandle);
    if (player.config.deviceKind == kSixteenBitKind) {
        CopyBlock16(player);
    } else {
        ConvertBlock8(player);
    }
}

void ConvertBlock8(player::Player& player) {
    MixerState& m = player.sb;
    ClipToBytes(m.mixBuffer.data(), m.clipTable.data(), player.pc.machine.memory.at(m.dmaBuffer + m.halfOffset),
                kBlockLength);
}

void CopyBlock16(player::Player& player) {
    MixerState& m = player.sb;
    std::uint8_t* out = player.pc.machine.memory.at(m.dmaBuffer + 2u * m.halfOffset);
    for (int i = 0; i < kBlockLength; ++i) {
        const std::uint16_t s = m.mixBuffer[static_cast<std::size_t>(i)];
        out[2 * i] = static_cast<std::uint8_t>(s);
        out[2 * i + 1] = static_cast<std::uint8_t>(s >> 8);
    }
}

}  // namespace sb
