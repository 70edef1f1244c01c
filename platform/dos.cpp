#include "platform/dos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <string>

namespace platform {

namespace {
constexpr std::uint32_t kHeapGranule = 8;

std::uint32_t RoundUp(std::uint32_t n, std::uint32_t granule) { return (n + granule - 1) / granule * granule; }

std::string UpperCase(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}
}  // namespace

Dos::Dos(machine::Machine& machine, Terminal& terminal, DosConfig config)
    : machine_(machine), terminal_(terminal), config_(std::move(config)) {
    heapStart_ = machine::Linear(kProgramSegment, 0) + kProgramImageBytes;
    heapEnd_ = std::min(heapStart_ + RoundUp(config_.heapBytes, 16), kConventionalTop);
    if (heapEnd_ > heapStart_) {
        heapFree_[heapStart_] = heapEnd_ - heapStart_;
    }
    const std::uint32_t arenaStart = heapEnd_;
    std::uint32_t arenaEnd = kConventionalTop;
    if (config_.conventionalBytes != 0) {
        arenaEnd = std::min(arenaEnd, arenaStart + config_.conventionalBytes);
    }
    if (arenaEnd > arenaStart) {
        blocks_.push_back(Block{static_cast<std::uint16_t>(arenaStart >> 4), (arenaEnd - arenaStart) >> 4, false});
    }
}

Dos::~Dos() { closeAllFiles(); }

Dos::Allocation Dos::allocateParagraphs(std::uint16_t paragraphs) {
    for (std::size_t i = 0; i < blocks_.size(); ++i) {
        Block& b = blocks_[i];
        if (b.used || b.paragraphs < paragraphs) {
            continue;
        }
        if (b.paragraphs > paragraphs) {
            const Block rest{static_cast<std::uint16_t>(b.segment + paragraphs), b.paragraphs - paragraphs, false};
            b.paragraphs = paragraphs;
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest);
        }
        blocks_[i].used = true;
        return {blocks_[i].segment, 0};
    }
    return {0, kDosNotEnoughMemory};
}

std::uint16_t Dos::freeSegment(std::uint16_t segment) {
    auto it = std::find_if(blocks_.begin(), blocks_.end(),
                           [segment](const Block& b) { return b.used && b.segment == segment; });
    if (it == blocks_.end()) {
        return kDosBadBlock;
    }
    it->used = false;
    // Merge with free neighbours so the arena does not fragment for nothing.
    auto next = it + 1;
    if (next != blocks_.end() && !next->used) {
        it->paragraphs += next->paragraphs;
        blocks_.erase(next);
    }
    if (it != blocks_.begin()) {
        auto prev = it - 1;
        if (!prev->used) {
            prev->paragraphs += it->paragraphs;
            blocks_.erase(it);
        }
    }
    return 0;
}

std::uint32_t Dos::largestFreeParagraphs() const {
    std::uint32_t largest = 0;
    for (const Block& b : blocks_) {
        if (!b.used) {
            largest = std::max(largest, b.paragraphs);
        }
    }
    return largest;
}

std::uint32_t Dos::heapAllocate(std::uint32_t bytes) {
    const std::uint32_t size = RoundUp(std::max<std::uint32_t>(bytes, 1), kHeapGranule);
    for (auto it = heapFree_.begin(); it != heapFree_.end(); ++it) {
        if (it->second < size) {
            continue;
        }
        const std::uint32_t address = it->first;
        const std::uint32_t rest = it->second - size;
        heapFree_.erase(it);
        if (rest > 0) {
            heapFree_[address + size] = rest;
        }
        std::fill_n(machine_.memory.at(address), size, std::uint8_t{0});
        return address;
    }
    runError(kRunErrorHeapOverflow, "heap overflow: " + std::to_string(bytes) + " bytes asked for, " +
                                        std::to_string(heapLargestFree()) + " free in one piece");
}

void Dos::heapFree(std::uint32_t address, std::uint32_t bytes) {
    const std::uint32_t size = RoundUp(std::max<std::uint32_t>(bytes, 1), kHeapGranule);
    auto [it, inserted] = heapFree_.emplace(address, size);
    if (!inserted) {
        return;  // freed twice: keep the heap as it is
    }
    auto next = std::next(it);
    if (next != heapFree_.end() && it->first + it->second == next->first) {
        it->second += next->second;
        heapFree_.erase(next);
    }
    if (it != heapFree_.begin()) {
        auto prev = std::prev(it);
        if (prev->first + prev->second == it->first) {
            prev->second += it->second;
            heapFree_.erase(it);
        }
    }
}

std::uint32_t Dos::heapLargestFree() const {
    std::uint32_t largest = 0;
    for (const auto& [address, size] : heapFree_) {
        largest = std::max(largest, size);
    }
    return largest;
}

namespace {

// A file DOS can read: a FIFO, a device or a folder opens as no file at all
// (opened without waiting, so that a FIFO with no writer cannot hold the
// program up).
std::FILE* OpenRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || fcntl(fd, F_SETFL, 0) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return nullptr;
    }
    std::FILE* file = fdopen(fd, "rb");
    if (file == nullptr) {
        ::close(fd);
    }
    return file;
}

}  // namespace

// Names are the program's own constants; a path separator or a parent
// reference would leave the current directory, which DOS's own name rules
// forbid here as well.
int Dos::openFile(std::string_view name) {
    if (const auto handed = config_.hostFiles.find(std::string(name)); handed != config_.hostFiles.end()) {
        return addFile(OpenRegularFile(handed->second));
    }
    if (name.empty() || name.find_first_of("/\\:") != std::string_view::npos ||
        name.find("..") != std::string_view::npos) {
        return -1;
    }
    const std::string path = config_.directory + "/" + std::string(name);
    return addFile(OpenRegularFile(path));
}

int Dos::addFile(std::FILE* f) {
    if (f == nullptr) {
        return -1;
    }
    for (std::size_t i = 0; i < files_.size(); ++i) {
        if (files_[i] == nullptr) {
            files_[i] = f;
            return static_cast<int>(i);
        }
    }
    files_.push_back(f);
    return static_cast<int>(files_.size() - 1);
}

long Dos::readFile(int handle, void* buffer, std::uint32_t count) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size() ||
        files_[static_cast<std::size_t>(handle)] == nullptr) {
        return -1;
    }
    return static_cast<long>(std::fread(buffer, 1, count, files_[static_cast<std::size_t>(handle)]));
}

bool Dos::seekFile(int handle, std::uint32_t position) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size() ||
        files_[static_cast<std::size_t>(handle)] == nullptr) {
        return false;
    }
    return std::fseek(files_[static_cast<std::size_t>(handle)], static_cast<long>(position), SEEK_SET) == 0;
}

std::uint32_t Dos::fileSize(int handle) {
    if (handle < 0 || static_cast<std::size_t>(handle) >= files_.size() ||
        files_[static_cast<std::size_t>(handle)] == nullptr) {
        return 0;
    }
    std::FILE* f = files_[static_cast<std::size_t>(handle)];
    const long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long size = std::ftell(f);
    std::fseek(f, here, SEEK_SET);
    return size < 0 ? 0 : static_cast<std::uint32_t>(size);
}

void Dos::closeFile(int handle) {
    if (handle >= 0 && static_cast<std::size_t>(handle) < files_.size() &&
        files_[static_cast<std::size_t>(handle)] != nullptr) {
        std::fclose(files_[static_cast<std::size_t>(handle)]);
        files_[static_cast<std::size_t>(handle)] = nullptr;
    }
}

void Dos::closeAllFiles() {
    for (std::size_t i = 0; i < files_.size(); ++i) {
        closeFile(static_cast<int>(i));
    }
}

std::string Dos::getEnv(std::string_view name) const {
    const std::string wanted = UpperCase(name);
    for (const std::string& entry : config_.environment) {
        const std::size_t eq = entry.find('=');
        if (eq != std::string::npos && UpperCase(std::string_view(entry).substr(0, eq)) == wanted) {
            return entry.substr(eq + 1, kEnvValueLimit);
        }
    }
    return {};
}

// The chain runs latest first; each handler is taken out before it runs and
// may put back the one it replaced, which then runs next. A handler that
// ends the program itself does not run the chain a second time.
bool Dos::runExitChain() {
    if (terminating_) {
        return false;
    }
    terminating_ = true;
    while (exitHandler_) {
        const ExitHandler h = exitHandler_;
        exitHandler_ = {};
        h.fn(h.context);
    }
    closeAllFiles();
    return true;
}

void Dos::terminate(int code) {
    runExitChain();
    throw ProgramExit{code};
}

void Dos::runError(int code, std::string_view message) {
    if (runExitChain()) {
        terminal_.err("Runtime error " + std::to_string(code) + ": " + std::string(message) + "\n");
    }
    throw ProgramExit{code};
}

std::uint32_t Dos::timeOfDay() const {
    if (config_.fixedTime) {
        return *config_.fixedTime;
    }
    using namespace std::chrono;
    const auto now = system_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(duration_cast<milliseconds>(now).count() / 10 % (24 * 3600 * 100));
}

}  // namespace platform
