// Palette pictures as PNG files, and a pool of threads that writes many of them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/frame.h"

namespace host {

// Writes `image` as a palette PNG of 1, 2, 4 or 8 bits a pixel, the fewest
// its palette fits in; returns an error message, or empty. The file is
// whole or not there: it takes its name once written (a link of that name
// is replaced, not followed).
std::string WritePalettePng(const std::filesystem::path& path, const IndexedImage& image);

// Writes palette PNGs on worker threads, in whatever order they finish; each
// file's bytes depend on its picture alone. At most `capacity` pictures wait
// at a time: write() blocks while the queue is full.
class PngQueue {
public:
    // `threads` 0 means one less than the cores, at least one.
    explicit PngQueue(unsigned threads = 0);
    ~PngQueue();
    PngQueue(const PngQueue&) = delete;
    PngQueue& operator=(const PngQueue&) = delete;

    void write(std::filesystem::path path, IndexedImage image);
    // Waits for every file; returns the error of the first picture (in the
    // order given) that failed, or empty. Once one has failed, the pictures
    // still waiting after it are dropped.
    std::string finish();
    // The files written whole so far.
    std::vector<std::filesystem::path> written();

private:
    struct Job {
        std::uint64_t sequence;
        std::filesystem::path path;
        IndexedImage image;
    };
    void work();

    std::mutex mutex_;
    std::condition_variable ready_;  // a job came, or the end
    std::condition_variable room_;   // a job was taken
    std::condition_variable done_;   // a job was finished
    std::deque<Job> jobs_;
    std::size_t capacity_;
    std::uint64_t submitted_ = 0;
    std::uint64_t finished_ = 0;
    std::uint64_t errorSequence_ = UINT64_MAX;
    std::string error_;
    std::vector<std::filesystem::path> written_;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

}  // namespace host
