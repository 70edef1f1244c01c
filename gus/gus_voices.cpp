#include "gus/gus_voices.h"

#include <algorithm>

#include "player_state/player.h"
#include "player_state/replay_state.h"

namespace gus {

namespace {

constexpr std::uint8_t kRegControl = 0x00;
constexpr std::uint8_t kRegFrequency = 0x01;
constexpr std::uint8_t kRegStartHigh = 0x02;
constexpr std::uint8_t kRegStartLow = 0x03;
constexpr std::uint8_t kRegEndHigh = 0x04;
constexpr std::uint8_t kRegEndLow = 0x05;
constexpr std::uint8_t kRegRampRate = 0x06;
constexpr std::uint8_t kRegRampLower = 0x07;
constexpr std::uint8_t kRegRampUpper = 0x08;
constexpr std::uint8_t kRegVolume = 0x09;
constexpr std::uint8_t kRegCurrentHigh = 0x0A;
constexpr std::uint8_t kRegCurrentLow = 0x0B;
constexpr std::uint8_t kRegPan = 0x0C;
constexpr std::uint8_t kRegVolumeControl = 0x0D;
constexpr std::uint8_t kRead = 0x80;

constexpr std::uint8_t kStop = 0x02;
constexpr std::uint8_t kStoppedBits = 0x03;
constexpr std::uint8_t kWaveIrq = 0x20;
constexpr std::uint8_t kRampUp = 0x00;
constexpr std::uint8_t kRampDown = 0x40;
constexpr std::uint8_t kRampEndedByItself = 0x01;  // bits 0 and 1: stopped, no stop requested

constexpr std::uint32_t kFrequencyNumerator = 586580935;
constexpr std::uint16_t kCardVolumeBase = 20000;
constexpr std::uint16_t kCardVolumeStep = 15;
constexpr std::uint16_t kDisabledVolume = 8192;
constexpr std::uint16_t kStartVolume = 0x4E00;
constexpr std::int16_t kStartLevel = 0x4E;
constexpr std::uint8_t kRampRate = 0x1F;

// One voice's register accesses: the voice selected first, interrupts off
// until the last write.
class VoiceAccess {
public:
    VoiceAccess(player::Player& p, int voice)
        : bus_(p.pc.machine.bus), cpu_(p.pc.machine.cpu), ports_(p.gus.ports), was_(cpu_.saveFlagsAndDisable()) {
        bus_.write8(ports_.voiceSelectPort, static_cast<std::uint8_t>(voice));
    }
    ~VoiceAccess() { cpu_.restoreFlags(was_); }
    VoiceAccess(const VoiceAccess&) = delete;
    VoiceAccess& operator=(const VoiceAccess&) = delete;

    void write8(std::uint8_t reg, std::uint8_t value) {
        bus_.write8(ports_.registerSelectPort, reg);
        bus_.write8(ports_.dataHighPort, value);
    }
    void write16(std::uint8_t reg, std::uint16_t value) {
        bus_.write8(ports_.registerSelectPort, reg);
        bus_.write16(ports_.dataLowPort, value);
    }
    std::uint8_t read8(std::uint8_t reg) {
        bus_.write8(ports_.registerSelectPort, static_cast<std::uint8_t>(reg | kRead));
        return bus_.read8(ports_.dataHighPort);
    }
    // An address goes as high part (bits 7..19) then low part (bits 0..6,
    // shifted up past the fraction bits).
    void address(std::uint8_t highReg, std::uint8_t lowReg, std::uint32_t a) {
        write16(highReg, static_cast<std::uint16_t>((a >> 7) & 0x1FFF));
        write16(lowReg, static_cast<std::uint16_t>((a & 0x7F) << 9));
    }

private:
    machine::PortBus& bus_;
    machine::Cpu& cpu_;
    const GusPorts& ports_;
    bool was_;
};

int VoiceCount(const player::Player& p) {
    return std::clamp<int>(p.play.song.lastVoice + 1, 0, static_cast<int>(p.play.voices.size()));
}

std::uint32_t SampleAddressOf(const player::Player& p, std::uint8_t sample) {
    return sample < p.song.sampleAddress.size() ? p.song.sampleAddress[sample] : 0;
}

void StartNote(player::Player& p, int v, replay::VoiceState& voice) {
    const std::uint32_t a = SampleAddressOf(p, voice.sample);
    static const player::SampleInfo kNoSample{};
    const player::SampleInfo& s = voice.sample < p.song.samples.size() ? p.song.samples[voice.sample] : kNoSample;
    const std::uint16_t frequency = GusFrequencyFor(p, voice.period);
    if (s.looped) {
        GusStartVoice(p, v, kModeLoop, a + voice.offset, a + s.loopStart, a + s.loopEnd, frequency, kStartVolume);
    } else {
        GusStartVoice(p, v, kModeOnce, a + voice.offset, a + voice.offset, a + s.length + 1, frequency, kStartVolume);
    }
    GusRampVolume(p, v, kStartLevel, static_cast<std::int16_t>(voice.hwTargetVolume >> 8), kRampRate);
    GusSetPan(p, v, voice.pan);
    voice.hwVolume = voice.hwTargetVolume;
}

void ApplyChanges(player::Player& p, int v, replay::VoiceState& voice) {
    if ((voice.flags & replay::VoiceFlagVolume) != 0) {
        if (voice.enabled != 0 && voice.hwTargetVolume != voice.hwVolume) {
            GusRampVolume(p, v, static_cast<std::int16_t>(voice.hwVolume >> 8),
                          static_cast<std::int16_t>(voice.hwTargetVolume >> 8), kRampRate);
        }
        voice.hwVolume = voice.hwTargetVolume;
    }
    if ((voice.flags & replay::VoiceFlagPan) != 0) {
        GusSetPan(p, v, voice.pan);
    }
    if ((voice.flags & replay::VoiceFlagPosition) != 0) {
        GusSetPosition(p, v, SampleAddressOf(p, voice.sample) + voice.offset);
    }
    if ((voice.flags & replay::VoiceFlagStop) != 0) {
        voice.hwVolume = voice.hwTargetVolume;
        GusStopVoice(p, v);
        voice.volume = 0;
        voice.hwTargetVolume = 0;
    }
}

}  // namespace

std::uint16_t CardVolume(std::uint16_t volume) {
    const std::size_t v = std::min<std::size_t>(volume, GusVolumeTable.size() - 1);
    return static_cast<std::uint16_t>(GusVolumeTable[v] * kCardVolumeStep + kCardVolumeBase);
}

std::uint16_t GusFrequencyFor(std::uint16_t gusRate, std::uint32_t period) {
    const std::uint64_t divisor = std::uint64_t{gusRate / 4U} * period;
    if (divisor == 0) {
        return 0;
    }
    return static_cast<std::uint16_t>(std::min<std::uint64_t>(kFrequencyNumerator / divisor, 0xFFFF));
}

std::uint16_t GusFrequencyFor(const player::Player& player, std::uint32_t period) {
    return GusFrequencyFor(player.gus.gusRate, period);
}

void GusSetFrequency(player::Player& player, int voice, std::uint16_t value) {
    VoiceAccess a(player, voice);
    a.write16(kRegFrequency, value);
}

void GusSetPan(player::Player& player, int voice, std::uint8_t pan) {
    VoiceAccess a(player, voice);
    a.write8(kRegPan, pan);
}

void GusSetVolume(player::Player& player, int voice, std::uint16_t volume) {
    VoiceAccess a(player, voice);
    a.write8(kRegVolumeControl, kStop);
    a.write16(kRegVolume, volume);
}

void GusStopVoice(player::Player& player, int voice) {
    VoiceAccess a(player, voice);
    a.write8(kRegVolumeControl, kStop);
    a.write16(kRegVolume, 0);
    a.write8(kRegVolumeControl, kStop);
    const std::uint8_t control = a.read8(kRegControl);
    a.write8(kRegControl, static_cast<std::uint8_t>((control & ~kWaveIrq) | kStoppedBits));
}

void GusPlayVoice(player::Player& player, int voice, std::uint8_t mode, std::uint32_t current, std::uint32_t start,
                  std::uint32_t end) {
    VoiceAccess a(player, voice);
    a.write8(kRegControl, kStop);
    a.address(kRegCurrentHigh, kRegCurrentLow, current);
    a.address(kRegStartHigh, kRegStartLow, start);
    a.address(kRegEndHigh, kRegEndLow, end);
    a.write8(kRegControl, static_cast<std::uint8_t>(mode & ~1U));
}

void GusStartVoice(player::Player& player, int voice, std::uint8_t mode, std::uint32_t current, std::uint32_t start,
                   std::uint32_t end, std::uint16_t frequency, std::uint16_t volume) {
    VoiceAccess a(player, voice);
    a.write8(kRegVolumeControl, kStop);
    a.write8(kRegControl, kStop);
    a.write16(kRegFrequency, frequency);
    a.address(kRegCurrentHigh, kRegCurrentLow, current);
    a.address(kRegStartHigh, kRegStartLow, start);
    a.address(kRegEndHigh, kRegEndLow, end);
    a.write16(kRegVolume, volume);
    a.write8(kRegControl, static_cast<std::uint8_t>(mode & ~1U));
}

void GusRampVolume(player::Player& player, int voice, std::int16_t from, std::int16_t to, std::uint8_t rate) {
    VoiceAccess a(player, voice);
    a.write8(kRegVolumeControl, kStop);
    a.write16(kRegVolume, static_cast<std::uint16_t>(from << 8));
    a.write8(kRegRampRate, rate);
    std::uint8_t control = kRampUp;
    if (to > from) {
        a.write8(kRegRampUpper, static_cast<std::uint8_t>(to));
        a.write8(kRegRampLower, static_cast<std::uint8_t>(from));
    } else {
        a.write8(kRegRampUpper, static_cast<std::uint8_t>(from));
        a.write8(kRegRampLower, static_cast<std::uint8_t>(to));
        control = kRampDown;
    }
    a.write8(kRegVolumeControl, control);
}

void GusSetPosition(player::Player& player, int voice, std::uint32_t address) {
    VoiceAccess a(player, voice);
    a.address(kRegCurrentHigh, kRegCurrentLow, address);
}

void GusUpdateVoices(player::Player& player) {
    const int count = VoiceCount(player);
    for (int v = 0; v < count; ++v) {
        replay::VoiceState& voice = player.play.voices[static_cast<std::size_t>(v)];
        GusSetFrequency(player, v, GusFrequencyFor(player, voice.period));
        voice.hwTargetVolume = voice.enabled != 0 ? CardVolume(voice.volume) : kDisabledVolume;
        if ((voice.flags & replay::VoiceFlagStart) != 0) {
            StartNote(player, v, voice);
        } else {
            ApplyChanges(player, v, voice);
        }
        voice.flags = 0;
    }
}

void GusRampWatch(player::Player& player) {
    machine::Machine& m = player.pc.machine;
    const GusPorts& ports = player.gus.ports;
    const bool was = m.cpu.saveFlagsAndDisable();
    const auto selectVolumeControl = [&] {
        m.bus.write8(ports.registerSelectPort, static_cast<std::uint8_t>(kRegVolumeControl | kRead));
    };
    selectVolumeControl();
    const int count = VoiceCount(player);
    for (int v = 0; v < count; ++v) {
        m.bus.write8(ports.voiceSelectPort, static_cast<std::uint8_t>(v));
        const std::uint8_t status = m.bus.read8(ports.dataHighPort);
        if ((status & kStoppedBits) == kRampEndedByItself) {
            m.bus.write8(ports.registerSelectPort, kRegVolumeControl);
            m.bus.write8(ports.dataHighPort, kStop);
            m.bus.write8(ports.registerSelectPort, kRegVolume);
            m.bus.write16(ports.dataLowPort, player.play.voices[static_cast<std::size_t>(v)].hwTargetVolume);
            selectVolumeControl();
        }
    }
    m.cpu.restoreFlags(was);
}

}  // namespace gus
