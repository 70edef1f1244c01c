#include "modwriter.h"

#include <algorithm>
#include <stdexcept>

namespace modwriter {
namespace {

// Finetune-0 periods of octaves 0..4: octaves 1..3 are the standard ones, octave 0 doubles
// octave 1 and octave 4 halves octave 3 rounded down, as players of extended octaves read them.
constexpr int kFirstOctave = 0;
constexpr std::array<std::uint16_t, 60> kPeriods = {
    1712, 1616, 1524, 1440, 1356, 1280, 1208, 1140, 1076, 1016, 960, 906,  //
    856,  808,  762,  720,  678,  640,  604,  570,  538,  508,  480, 453,  //
    428,  404,  381,  360,  339,  320,  302,  285,  269,  254,  240, 226,  //
    214,  202,  190,  180,  170,  160,  151,  143,  135,  127,  120, 113,  //
    107,  101,  95,   90,   85,   80,   75,   71,   67,   63,   60,  56,
};
// Semitone 0 is C-1.
constexpr int kSemitoneOffset = (1 - kFirstOctave) * 12;

constexpr std::array<std::string_view, 12> kNoteNames = {
    "C-", "C#", "D-", "D#", "E-", "F-", "F#", "G-", "G#", "A-", "A#", "B-",
};

constexpr std::size_t kTitleBytes = 20;
constexpr std::size_t kSampleNameBytes = 22;
constexpr std::size_t kMaxSampleBytes = 0xFFFF * 2;

void checkSampleNumber(int number) {
    if (number < 1 || number > kMaxSamples) {
        throw std::invalid_argument("sample number out of 1..31: " + std::to_string(number));
    }
}

void putBE16(std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value >> 8));
    out.push_back(static_cast<std::uint8_t>(value));
}

void putText(std::vector<std::uint8_t>& out, const std::string& text, std::size_t width) {
    for (std::size_t i = 0; i < width; ++i) {
        out.push_back(i < text.size() ? static_cast<std::uint8_t>(text[i]) : 0);
    }
}

std::uint32_t words(std::uint32_t bytes, const char* what) {
    if (bytes % 2 != 0) {
        throw std::invalid_argument(std::string(what) + " must be an even number of bytes");
    }
    if (bytes > kMaxSampleBytes) {
        throw std::invalid_argument(std::string(what) + " too large for a 16-bit word count");
    }
    return bytes / 2;
}

std::size_t paddedLength(const Sample& s) {
    const std::size_t length = s.data.size() + s.data.size() % 2;
    if (length > kMaxSampleBytes) {
        throw std::invalid_argument("sample '" + s.name + "' longer than 131070 bytes");
    }
    return length;
}

void putSampleHeader(std::vector<std::uint8_t>& out, const Sample& s) {
    putText(out, s.name, kSampleNameBytes);
    putBE16(out, static_cast<std::uint32_t>(paddedLength(s) / 2));
    out.push_back(s.finetune);
    out.push_back(s.volume);
    putBE16(out, words(s.loopStart, "loop start"));
    putBE16(out, words(s.loopLength, "loop length"));
}

void putCell(std::vector<std::uint8_t>& out, const Cell& c) {
    if (c.period > 0x0FFF || c.effect > 0x0F) {
        throw std::invalid_argument("cell period or effect out of range");
    }
    out.push_back(static_cast<std::uint8_t>((c.sample & 0xF0) | (c.period >> 8)));
    out.push_back(static_cast<std::uint8_t>(c.period & 0xFF));
    out.push_back(static_cast<std::uint8_t>(((c.sample & 0x0F) << 4) | c.effect));
    out.push_back(c.param);
}

}  // namespace

std::uint16_t periodOfSemitone(int semitone) {
    const int index = semitone + kSemitoneOffset;
    if (index < 0 || index >= static_cast<int>(kPeriods.size())) {
        throw std::invalid_argument("note out of C-0..B-4");
    }
    return kPeriods[static_cast<std::size_t>(index)];
}

std::uint16_t note(std::string_view name) {
    if (name.size() == 3 && name[2] >= '0' && name[2] <= '4') {
        const auto it = std::find(kNoteNames.begin(), kNoteNames.end(), name.substr(0, 2));
        if (it != kNoteNames.end()) {
            return periodOfSemitone((name[2] - '1') * 12 + static_cast<int>(it - kNoteNames.begin()));
        }
    }
    throw std::invalid_argument("bad note name '" + std::string(name) + "'");
}

int semitoneOfPeriod(std::uint16_t period) {
    const auto it = std::find(kPeriods.begin(), kPeriods.end(), period);
    return it == kPeriods.end() ? -1 : static_cast<int>(it - kPeriods.begin()) - kSemitoneOffset;
}

Module::Module(int channels) : channels_(channels) {
    if (channels < 1 || channels > kMaxChannels) {
        throw std::invalid_argument("channel count out of 1..32");
    }
}

Sample& Module::sample(int number) {
    checkSampleNumber(number);
    return samples_[static_cast<std::size_t>(number - 1)];
}

const Sample& Module::sample(int number) const {
    checkSampleNumber(number);
    return samples_[static_cast<std::size_t>(number - 1)];
}

Cell& Module::cell(int pattern, int row, int channel) {
    if (pattern < 0 || pattern > 255 || row < 0 || row >= kRows || channel < 0 || channel >= channels_) {
        throw std::invalid_argument("cell position out of range");
    }
    if (pattern >= patternCount()) {
        patterns_.resize(static_cast<std::size_t>(pattern) + 1, Pattern(static_cast<std::size_t>(kRows * channels_)));
    }
    return patterns_[static_cast<std::size_t>(pattern)][static_cast<std::size_t>(row * channels_ + channel)];
}

const Cell& Module::cell(int pattern, int row, int channel) const {
    static const Cell kEmpty{};
    if (row < 0 || row >= kRows || channel < 0 || channel >= channels_) {
        throw std::invalid_argument("cell position out of range");
    }
    if (pattern < 0 || pattern >= patternCount()) {
        return kEmpty;
    }
    return patterns_[static_cast<std::size_t>(pattern)][static_cast<std::size_t>(row * channels_ + channel)];
}

std::string Module::standardSignature() const {
    if (channels_ == 4) {
        return "M.K.";
    }
    if (channels_ < 10) {
        return std::to_string(channels_) + "CHN";
    }
    return std::to_string(channels_) + "CH";
}

std::vector<std::uint8_t> Module::write() const { return writeLayout(kMaxSamples, true); }

std::vector<std::uint8_t> Module::write15() const {
    if (channels_ != 4) {
        throw std::invalid_argument("the 15-sample layout has 4 channels");
    }
    return writeLayout(15, false);
}

std::vector<std::uint8_t> Module::writeLayout(int sampleSlots, bool withSignature) const {
    if (order.size() > kOrderSlots || songLength > kOrderSlots) {
        throw std::invalid_argument("order table longer than 128 entries");
    }
    std::vector<std::uint8_t> out;
    putText(out, title, kTitleBytes);
    for (int n = 1; n <= sampleSlots; ++n) {
        putSampleHeader(out, sample(n));
    }
    out.push_back(static_cast<std::uint8_t>(songLength < 0 ? order.size() : static_cast<std::size_t>(songLength)));
    out.push_back(restart);
    std::array<std::uint8_t, kOrderSlots> table{};
    std::copy(order.begin(), order.end(), table.begin());
    out.insert(out.end(), table.begin(), table.end());
    if (withSignature) {
        const std::string sig = signature.empty() ? standardSignature() : signature;
        if (sig.size() != 4) {
            throw std::invalid_argument("signature must have 4 characters");
        }
        putText(out, sig, 4);
    }
    const int written = *std::max_element(table.begin(), table.end()) + 1;
    for (int p = 0; p < written; ++p) {
        for (int i = 0; i < kRows * channels_; ++i) {
            putCell(out, cell(p, i / channels_, i % channels_));
        }
    }
    for (int n = 1; n <= sampleSlots; ++n) {
        const Sample& s = sample(n);
        for (std::int8_t v : s.data) {
            out.push_back(static_cast<std::uint8_t>(v));
        }
        out.resize(out.size() + s.data.size() % 2, 0);
    }
    return out;
}

}  // namespace modwriter
