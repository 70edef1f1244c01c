#include "host/files/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

namespace host {
namespace {

constexpr std::size_t kDs64Bytes = WavWriter::kRf64HeaderBytes - WavWriter::kHeaderBytes;
constexpr std::size_t kShiftBlock = 1u << 20;
constexpr std::size_t kSilenceBlock = 4096;

void Put32(std::uint8_t* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

void Put64(std::uint8_t* at, std::uint64_t value) {
    Put32(at, static_cast<std::uint32_t>(value));
    Put32(at + 4, static_cast<std::uint32_t>(value >> 32));
}

void Put16(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

WavWriter::WavWriter(std::string path, std::string option) : path_(std::move(path)), option_(std::move(option)) {}

WavWriter::~WavWriter() { discard(); }

std::string WavWriter::open() {
    if (target_ != Target::None) {
        return error_;
    }
    struct stat out {};
    const bool haveStdout = fstat(STDOUT_FILENO, &out) == 0;
    struct stat at {};
    const bool exists = path_ != "-" && stat(path_.c_str(), &at) == 0;
    toStdout_ = path_ == "-" || (exists && haveStdout && at.st_dev == out.st_dev && at.st_ino == out.st_ino);
    if (toStdout_) {
        if (!haveStdout) {
            return option_ + ": standard output is closed";
        }
        fd_ = STDOUT_FILENO;
        const int flags = fcntl(fd_, F_GETFL);
        const off_t here = lseek(fd_, 0, SEEK_CUR);
        const bool seekable = S_ISREG(out.st_mode) && flags >= 0 && (flags & O_APPEND) == 0 && here >= 0;
        target_ = seekable ? Target::SeekableStdout : Target::Stream;
        base_ = seekable ? static_cast<std::uint64_t>(here) : 0;
    } else if (exists && S_ISDIR(at.st_mode)) {
        return option_ + ": cannot write '" + path_ + "': it is a directory";
    } else if (exists && !S_ISREG(at.st_mode)) {
        fd_ = ::open(path_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (fd_ < 0) {
            return option_ + ": cannot write '" + path_ + "': " + std::strerror(errno);
        }
        target_ = Target::Stream;
    } else if (std::string error = openFile(); !error.empty()) {
        return error;
    }
    if (!held_.empty()) {
        writeAll(held_.data(), held_.size());
        held_ = {};
    }
    return error_;
}

// The file is written without a name (or under a temporary one) in the folder
// of its final name; a link is followed, so that it keeps pointing at the file.
std::string WavWriter::openFile() {
    file_.emplace(path_, option_);
    if (std::string error = file_->open(); !error.empty()) {
        file_.reset();
        return error;
    }
    fd_ = file_->fd();
    target_ = Target::WholeFile;
    return {};
}

std::array<std::uint8_t, WavWriter::kHeaderBytes> WavWriter::header(std::uint64_t dataBytes, bool open) const {
    const int channels = std::max(channels_, 1);
    const bool sized = !open && dataBytes <= riffDataLimit_;
    std::array<std::uint8_t, kHeaderBytes> h{};
    std::copy_n("RIFF", 4, h.begin());
    Put32(&h[4], sized ? static_cast<std::uint32_t>(dataBytes + 36) : kOpenSize);
    std::copy_n("WAVEfmt ", 8, h.begin() + 8);
    Put32(&h[16], 16);
    Put16(&h[20], 1);  // PCM
    Put16(&h[22], static_cast<std::uint16_t>(channels));
    Put32(&h[24], rate_);
    Put32(&h[28], rate_ * static_cast<std::uint32_t>(channels) * 2);
    Put16(&h[32], static_cast<std::uint16_t>(channels * 2));
    Put16(&h[34], 16);
    std::copy_n("data", 4, h.begin() + 36);
    Put32(&h[40], sized ? static_cast<std::uint32_t>(dataBytes) : kOpenSize);
    return h;
}

void WavWriter::fail(const std::string& what, int error) {
    if (error_.empty()) {
        error_ = option_ + ": " + what + " '" + path_ + "' failed: " + std::strerror(error);
    }
}

bool WavWriter::writeFrom(const std::uint8_t* bytes, std::size_t count, std::optional<std::uint64_t> at) {
    if (count > 0 && !failed()) {
        if (const int error = WriteAll(fd_, bytes, count, at); error != 0) {
            fail("writing", error);
        }
    }
    return !failed();
}

bool WavWriter::writeAll(const std::uint8_t* bytes, std::size_t count) { return writeFrom(bytes, count, std::nullopt); }

bool WavWriter::writeAt(const std::uint8_t* bytes, std::size_t count, std::uint64_t at) {
    return writeFrom(bytes, count, at);
}

void WavWriter::putBytes(const std::uint8_t* bytes, std::size_t count) {
    while (count > 0) {
        if (buffered_ == buffer_.size()) {
            drain();
        }
        const std::size_t n = std::min(count, buffer_.size() - buffered_);
        std::memcpy(&buffer_[buffered_], bytes, n);
        buffered_ += n;
        bytes += n;
        count -= n;
    }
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
    if (buffered_ == 0) {
        return;
    }
    if (target_ == Target::None) {
        held_.insert(held_.end(), buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(buffered_));
    } else {
        writeAll(buffer_.data(), buffered_);
    }
    buffered_ = 0;
}

void WavWriter::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    if (failed() || channels < 1 || channels > 2 || rate == 0) {
        return;
    }
    if (channels_ == 0) {
        channels_ = channels;
        rate_ = rate;
    } else if (rate != rate_ && onlySilence_) {
        // Everything so far was silence: start again at the new rate and
        // format, with a silence of the same length.
        pendingSilence_ = pendingSilence_ * rate / rate_;
        rate_ = rate;
        channels_ = channels;
    }
    if (onlySilence_) {
        const std::size_t count = frames * static_cast<std::size_t>(channels);
        onlySilence_ = std::all_of(samples, samples + count, [](std::int16_t v) { return v == 0; });
        if (onlySilence_) {
            pendingSilence_ += frames;
            return;
        }
        emitHeaderAndSilence(false);
    }
    if (rate != rate_) {
        putResampled(samples, frames, channels, rate);
    } else {
        putFrames(samples, frames, channels);
    }
}

// The format is final: the header (its sizes exact only when nothing more
// can follow) and the silence so far.
void WavWriter::emitHeaderAndSilence(bool exact) {
    const std::uint64_t silence = pendingSilence_;
    pendingSilence_ = 0;
    const std::uint64_t dataBytes = silence * static_cast<std::uint64_t>(std::max(channels_, 1)) * 2;
    const auto h = header(dataBytes, !exact);
    putBytes(h.data(), h.size());
    headerOut_ = true;
    static const std::array<std::int16_t, kSilenceBlock * 2> zeros{};
    for (std::uint64_t left = silence; left > 0 && !failed();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, kSilenceBlock));
        putFrames(zeros.data(), n, channels_);
        left -= n;
    }
}

void WavWriter::putFrames(const std::int16_t* samples, std::size_t frames, int channels) {
    if (channels == channels_) {
        putSamples(samples, frames * static_cast<std::size_t>(channels));
    } else {
        putConverted(samples, frames, channels);
    }
    frames_ += frames;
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

// The data moves up by the size of a ds64 chunk, from the end down, and the
// RF64 header goes in front of it.
bool WavWriter::convertToRf64(std::uint64_t dataBytes) {
    // Standard output may be open for writing only: it is read through a descriptor of its own.
    const int in = target_ == Target::SeekableStdout
                       ? ::open(("/proc/self/fd/" + std::to_string(fd_)).c_str(), O_RDONLY | O_CLOEXEC)
                       : fd_;
    if (in < 0) {
        fail("writing", errno);
        return false;
    }
    std::vector<std::uint8_t> block(kShiftBlock);
    const std::uint64_t start = base_ + kHeaderBytes;
    for (std::uint64_t left = dataBytes; left > 0 && !failed();) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, block.size()));
        left -= n;
        const ssize_t got = ::pread(in, block.data(), n, static_cast<off_t>(start + left));
        if (got != static_cast<ssize_t>(n)) {
            fail("writing", got < 0 ? errno : EIO);
        } else {
            writeAt(block.data(), n, start + left + kDs64Bytes);
        }
    }
    if (in != fd_) {
        ::close(in);
    }
    if (failed()) {
        return false;
    }
    const auto plain = header(dataBytes, true);
    std::array<std::uint8_t, kRf64HeaderBytes> h{};
    std::copy_n("RF64", 4, h.begin());
    Put32(&h[4], kOpenSize);
    std::copy_n("WAVEds64", 8, h.begin() + 8);
    Put32(&h[16], 28);
    Put64(&h[20], dataBytes + kRf64HeaderBytes - 8);
    Put64(&h[28], dataBytes);
    Put64(&h[36], frames_);
    Put32(&h[44], 0);                                            // no table of other chunks' sizes
    std::copy(plain.begin() + 12, plain.end(), h.begin() + 48);  // "fmt " and "data" as in a RIFF file
    return writeAt(h.data(), h.size(), base_);
}

std::string WavWriter::finishSeekable() {
    const std::uint64_t dataBytes = frames_ * static_cast<std::uint64_t>(std::max(channels_, 1)) * 2;
    std::uint64_t end = base_ + kHeaderBytes + dataBytes;
    if (dataBytes > riffDataLimit_) {
        convertToRf64(dataBytes);
        end += kDs64Bytes;
    } else {
        const auto h = header(dataBytes, false);
        writeAt(h.data(), h.size(), base_);
    }
    if (!failed() && target_ == Target::SeekableStdout && ftruncate(fd_, static_cast<off_t>(end)) != 0) {
        fail("writing", errno);
    }
    return error_;
}

std::string WavWriter::finish() {
    if (target_ == Target::None) {
        return {};
    }
    if (!headerOut_) {
        emitHeaderAndSilence(true);
    }
    drain();
    const bool seekable = target_ != Target::Stream;
    if (!failed() && seekable) {
        finishSeekable();
    }
    const int fd = fd_;
    fd_ = -1;
    if (failed()) {
        std::string error = error_;
        if (target_ == Target::SeekableStdout) {
            // Standard output cannot be taken back: its header is made true
            // to the whole frames that reached it.
            struct stat info {};
            const std::uint64_t frameBytes = static_cast<std::uint64_t>(std::max(channels_, 1)) * 2;
            if (fstat(fd, &info) == 0 && static_cast<std::uint64_t>(info.st_size) >= base_ + kHeaderBytes) {
                const std::uint64_t kept =
                    (static_cast<std::uint64_t>(info.st_size) - base_ - kHeaderBytes) / frameBytes * frameBytes;
                const auto h = header(std::min(kept, riffDataLimit_), false);
                if (::pwrite(fd, h.data(), h.size(), static_cast<off_t>(base_)) == static_cast<ssize_t>(h.size())) {
                    [[maybe_unused]] const int ignored = ftruncate(fd, static_cast<off_t>(base_ + kHeaderBytes + kept));
                }
            }
            error += " (standard output keeps the sound written before, with a header that says so)";
        } else if (target_ == Target::Stream) {
            error += " (the sound stops there)";
        } else {
            error += " (no file written; '" + path_ + "' is as it was)";
        }
        discard();
        return error;
    }
    if (target_ == Target::WholeFile) {
        std::string error = file_->commit();
        file_.reset();
        return error;
    }
    if (fd != STDOUT_FILENO && ::close(fd) != 0) {
        fail("writing", errno);
        return error_;
    }
    return {};
}

// Whatever was not finished goes: a nameless file with its descriptor, a
// temporary name from the folder.
void WavWriter::discard() {
    if (fd_ >= 0 && fd_ != STDOUT_FILENO && !file_) {
        ::close(fd_);
    }
    fd_ = -1;
    file_.reset();
}

}  // namespace host
