#include "host/wav.h"

#include <algorithm>

namespace host {
namespace {

// The data of a RIFF file cannot pass 4 GB; what would is not written.
constexpr std::uint64_t kMaxDataBytes = 0xFFFFFFFFull - WavWriter::kHeaderBytes;

void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

std::string WavWriter::open() {
    file_.reset(std::fopen(path_.c_str(), "wb"));
    if (!file_) {
        return "--wav: cannot write '" + path_ + "'";
    }
    writeHeader();
    return {};
}

void WavWriter::writeHeader() {
    const int channels = std::max(channels_, 1);
    const std::uint32_t dataBytes = static_cast<std::uint32_t>(frames_ * static_cast<std::uint64_t>(channels) * 2);
    std::array<std::uint8_t, kHeaderBytes> h{};
    std::copy_n("RIFF", 4, h.begin());
    Put32(&h[4], dataBytes + 36);
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    Put32(&h[16], 16);
    Put16(&h[20], 1);  // PCM
    Put16(&h[22], static_cast<std::uint16_t>(channels));
    Put32(&h[24], rate_);
    Put32(&h[28], rate_ * static_cast<std::uint32_t>(channels) * 2);
    Put16(&h[32], static_cast<std::uint16_t>(channels * 2));
    Put16(&h[34], 16);
    std::copy_n("data", 4, h.begin() + 36);
    Put32(&h[40], dataBytes);
    std::fseek(file_.get(), 0, SEEK_SET);
    std::fwrite(h.data(), 1, h.size(), file_.get());
    std::fseek(file_.get(), 0, SEEK_END);
}

void WavWriter::put(std::int16_t sample) {
    if (buffered_ + 2 > buffer_.size()) {
        drain();
    }
    Put16(&buffer_[buffered_], static_cast<std::uint16_t>(sample));
    buffered_ += 2;
}

void WavWriter::drain() {
    std::fwrite(buffer_.data(), 1, buffered_, file_.get());
    buffered_ = 0;
}

void WavWriter::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    if (!file_ || channels < 1 || channels > 2) {
        return;
    }
    if (channels_ == 0) {
        channels_ = channels;
        rate_ = rate;
    }
    const std::uint64_t room = kMaxDataBytes / (static_cast<std::uint64_t>(channels_) * 2) - frames_;
    frames = static_cast<std::size_t>(std::min<std::uint64_t>(frames, room));
    for (std::size_t f = 0; f < frames; ++f) {
        const std::int16_t* frame = samples + f * static_cast<std::size_t>(channels);
        if (channels == channels_) {
            for (int c = 0; c < channels; ++c) {
                put(frame[c]);
            }
        } else if (channels_ == 2) {
            put(frame[0]);
            put(frame[0]);
        } else {
            put(static_cast<std::int16_t>((frame[0] + frame[1]) / 2));
        }
    }
    frames_ += frames;
}

std::string WavWriter::finish() {
    if (!file_) {
        return {};
    }
    drain();
    writeHeader();
    const bool failed = std::ferror(file_.get()) != 0;
    if (std::fclose(file_.release()) != 0 || failed) {
        return "--wav: writing '" + path_ + "' failed";
    }
    return {};
}

}  // namespace host
