#include "host/wav.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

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

// An existing file is written over in place and cut to length at the end:
// emptying it first would free its cached pages only to fetch new ones, and
// some file systems then push the whole file out to disk at close.
std::string WavWriter::open() {
    file_.reset(std::fopen(path_.c_str(), "r+b"));
    if (!file_) {
        file_.reset(std::fopen(path_.c_str(), "wb"));
    }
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
    std::fseek(file_.get(), static_cast<long>(kHeaderBytes + dataBytes), SEEK_SET);
}

void WavWriter::putSamples(const std::int16_t* samples, std::size_t count) {
    while (count > 0) {
        if (buffered_ + 2 > buffer_.size()) {
            drain();
        }
        const std::size_t n = std::min(count, (buffer_.size() - buffered_) / 2);
        std::uint8_t* at = &buffer_[buffered_];
        if constexpr (std::endian::native == std::endian::little) {
            std::memcpy(at, samples, n * 2);
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                Put16(at + 2 * i, static_cast<std::uint16_t>(samples[i]));
            }
        }
        buffered_ += n * 2;
        samples += n;
        count -= n;
    }
}

// Mono sound spread to both channels, or stereo mixed down to one.
void WavWriter::putConverted(const std::int16_t* samples, std::size_t frames, int channels) {
    std::array<std::int16_t, 512> block{};
    const std::size_t perFrame = static_cast<std::size_t>(channels_);
    const std::size_t framesPerBlock = block.size() / perFrame;
    for (std::size_t done = 0; done < frames;) {
        const std::size_t n = std::min(frames - done, framesPerBlock);
        for (std::size_t f = 0; f < n; ++f) {
            const std::int16_t* frame = samples + (done + f) * static_cast<std::size_t>(channels);
            if (channels_ == 2) {
                block[2 * f] = frame[0];
                block[2 * f + 1] = frame[0];
            } else {
                block[f] = static_cast<std::int16_t>((frame[0] + frame[1]) / 2);
            }
        }
        putSamples(block.data(), n * perFrame);
        done += n;
    }
}

void WavWriter::drain() {
    std::fwrite(buffer_.data(), 1, buffered_, file_.get());
    buffered_ = 0;
}

void WavWriter::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    if (!file_ || channels < 1 || channels > 2 || rate == 0) {
        return;
    }
    if (channels_ == 0) {
        channels_ = channels;
        rate_ = rate;
    } else if (rate != rate_ && onlySilence_) {
        restartSilentAt(rate, channels);
    }
    if (onlySilence_) {
        const std::size_t count = frames * static_cast<std::size_t>(channels);
        onlySilence_ = std::all_of(samples, samples + count, [](std::int16_t v) { return v == 0; });
    }
    if (rate != rate_) {
        putResampled(samples, frames, channels, rate);
    } else {
        putFrames(samples, frames, channels);
    }
}

void WavWriter::putFrames(const std::int16_t* samples, std::size_t frames, int channels) {
    const std::uint64_t room = kMaxDataBytes / (static_cast<std::uint64_t>(channels_) * 2) - frames_;
    frames = static_cast<std::size_t>(std::min<std::uint64_t>(frames, room));
    if (channels == channels_) {
        putSamples(samples, frames * static_cast<std::size_t>(channels));
    } else {
        putConverted(samples, frames, channels);
    }
    frames_ += frames;
}

// Everything so far was silence: start again at the new rate and format,
// with a silence of the same length.
void WavWriter::restartSilentAt(std::uint32_t rate, int channels) {
    const std::uint64_t silentFrames = frames_ * rate / rate_;
    buffered_ = 0;
    std::fflush(file_.get());
    if (ftruncate(fileno(file_.get()), static_cast<off_t>(kHeaderBytes)) != 0) {
        return;  // keep writing at the old rate rather than lose the file
    }
    std::fseek(file_.get(), 0, SEEK_END);
    frames_ = 0;
    rate_ = rate;
    channels_ = channels;
    const std::vector<std::int16_t> zeros(4096 * static_cast<std::size_t>(channels), 0);
    for (std::uint64_t left = silentFrames; left > 0;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, 4096));
        putFrames(zeros.data(), n, channels);
        left -= n;
    }
}

// Nearest-neighbour: each output frame takes the incoming frame at its time.
void WavWriter::putResampled(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    std::array<std::int16_t, 1024> block{};
    const std::size_t perFrame = static_cast<std::size_t>(channels);
    const std::size_t framesPerBlock = block.size() / perFrame;
    const std::uint64_t end = static_cast<std::uint64_t>(frames) * rate_;
    std::size_t n = 0;
    for (; resamplePhase_ < end; resamplePhase_ += rate) {
        const std::size_t source = static_cast<std::size_t>(resamplePhase_ / rate_);
        std::copy_n(samples + source * perFrame, perFrame, block.begin() + static_cast<std::ptrdiff_t>(n * perFrame));
        if (++n == framesPerBlock) {
            putFrames(block.data(), n, channels);
            n = 0;
        }
    }
    putFrames(block.data(), n, channels);
    resamplePhase_ -= end;
}

std::string WavWriter::finish() {
    if (!file_) {
        return {};
    }
    drain();
    writeHeader();
    bool failed = std::fflush(file_.get()) != 0 || std::ferror(file_.get()) != 0;
    struct stat info {};
    const int fd = fileno(file_.get());
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        failed = failed || ftruncate(fd, std::ftell(file_.get())) != 0;
    }
    if (std::fclose(file_.release()) != 0 || failed) {
        return "--wav: writing '" + path_ + "' failed";
    }
    return {};
}

}  // namespace host
