// The operating-system services the program uses, on the virtual PC:
// memory blocks in paragraphs (48h/49h), the program heap, files in the
// current directory, the environment, interrupt vectors (25h/35h), the
// exit-handler chain and the end of the program, and the time of day.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace platform {

// Thrown to end the program after its exit handlers have run. Only the
// program runner catches it, so a test can run the whole program in-process.
struct ProgramExit {
    int code;
};

// Where standard output and standard error of the program end up.
struct Terminal {
    virtual ~Terminal() = default;
    virtual void out(std::string_view text) = 0;
    virtual void err(std::string_view text) = 0;
};

struct DosConfig {
    // Conventional memory for memory blocks; 0 means everything up to 640 KB
    // that the program's image and heap leave.
    std::uint32_t conventionalBytes = 0;
    std::uint32_t heapBytes = 160 * 1024;
    std::string directory = ".";
    std::vector<std::string> environment;    // "NAME=value"
    std::optional<std::uint32_t> fixedTime;  // the time of day, fixed for repeatable runs
    // Files a host tool hands the program under DOS names of its own, as
    // "name" -> host path: the name opens that file, wherever it lies and
    // whatever its own name holds. Other names follow the DOS name rule.
    std::map<std::string, std::string> hostFiles;
};

constexpr std::uint16_t kDosNotEnoughMemory = 8;
// The longest value of an environment variable the program reads.
constexpr std::size_t kEnvValueLimit = 255;
constexpr std::uint16_t kDosBadBlock = 9;
constexpr int kRunErrorHeapOverflow = 203;

struct ExitHandler {
    void (*fn)(void* context) = nullptr;
    void* context = nullptr;
    bool operator==(const ExitHandler&) const = default;
    explicit operator bool() const { return fn != nullptr; }
};

class Dos {
public:
    static constexpr std::uint16_t kProgramSegment = 0x0060;
    static constexpr std::uint32_t kProgramImageBytes = 96 * 1024;
    static constexpr std::uint32_t kConventionalTop = 0xA0000;

    Dos(machine::Machine& machine, Terminal& terminal, DosConfig config);
    ~Dos();
    Dos(const Dos&) = delete;
    Dos& operator=(const Dos&) = delete;

    // Function 48h: on success the segment and error 0, else segment 0 and the error.
    struct Allocation {
        std::uint16_t segment;
        std::uint16_t error;
    };
    Allocation allocateParagraphs(std::uint16_t paragraphs);
    std::uint16_t freeSegment(std::uint16_t segment);  // function 49h
    std::uint32_t largestFreeParagraphs() const;

    // The program heap: linear addresses; running out is a run-time error.
    std::uint32_t heapAllocate(std::uint32_t bytes);
    void heapFree(std::uint32_t address, std::uint32_t bytes);
    std::uint32_t heapLargestFree() const;

    // Files, by handle; -1 for failure.
    int openFile(std::string_view name);
    long readFile(int handle, void* buffer, std::uint32_t count);
    bool seekFile(int handle, std::uint32_t position);
    std::uint32_t fileSize(int handle);
    void closeFile(int handle);

    std::string getEnv(std::string_view name) const;

    machine::InterruptHandler getVector(std::uint8_t number) const { return machine_.cpu.vector(number); }
    void setVector(std::uint8_t number, machine::InterruptHandler h) { machine_.cpu.setVector(number, h); }

    ExitHandler exitHandler() const { return exitHandler_; }
    // True once the program has begun to end: its exit chain has run.
    bool exiting() const { return terminating_; }
    void setExitHandler(ExitHandler handler) { exitHandler_ = handler; }
    [[noreturn]] void terminate(int code);
    [[noreturn]] void runError(int code, std::string_view message);

    std::uint32_t timeOfDay() const;  // hundredths of a second since midnight

    Terminal& terminal() { return terminal_; }
    machine::Machine& machine() { return machine_; }

private:
    struct Block {
        std::uint16_t segment;
        std::uint32_t paragraphs;
        bool used;
    };
    int addFile(std::FILE* file);  // a handle for an open file, -1 for none
    void closeAllFiles();
    bool runExitChain();

    machine::Machine& machine_;
    Terminal& terminal_;
    DosConfig config_;
    std::vector<Block> blocks_;
    std::uint32_t heapStart_ = 0;
    std::uint32_t heapEnd_ = 0;
    std::map<std::uint32_t, std::uint32_t> heapFree_;  // address -> bytes
    std::vector<std::FILE*> files_;
    ExitHandler exitHandler_;
    bool terminating_ = false;
};

}  // namespace platform
