#include "output_stage.h"

#include <algorithm>
#include <cmath>

namespace play_tool {

double GainOfDb(double db) { return std::pow(10.0, db / 20.0); }

void OutputStage::setGainDb(double db) {
    gainDb_ = db;
    gain_ = GainOfDb(db);
}

void OutputStage::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    const std::size_t count = frames * static_cast<std::size_t>(channels);
    buffer_.resize(count);
    rate_ = rate;
    const bool fading = fadeSeconds_ > 0;
    const double fadeStart = fadeEnd_ - fadeSeconds_;
    for (std::size_t f = 0; f < frames; ++f) {
        double gain = gain_;
        if (fading) {
            const double t = static_cast<double>(frames_ + f) / rate;
            if (t >= fadeStart) {
                gain *= std::clamp((fadeEnd_ - t) / fadeSeconds_, 0.0, 1.0);
            }
        }
        for (std::size_t c = 0; c < static_cast<std::size_t>(channels); ++c) {
            const std::size_t i = f * static_cast<std::size_t>(channels) + c;
            const double value = std::round(samples[i] * gain);
            if (value >= 32767.0 || value <= -32768.0) {
                ++clipped_;
            }
            buffer_[i] = static_cast<std::int16_t>(std::clamp(value, -32768.0, 32767.0));
        }
    }
    frames_ += frames;
    samples_ += count;
    target_.play(buffer_.data(), frames, channels, rate);
}

}  // namespace play_tool
