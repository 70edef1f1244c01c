#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/video.h"
#include "platform/interrupts.h"
#include "tests/test_pc.h"

namespace {

using testing_pc::TestPc;

TEST(AllocBlock, AsksForOneParagraphMoreThanSizeDiv16) {
    TestPc t;
    platform::Pc& pc = *t.pc;
    struct Case {
        std::uint16_t size;
        std::uint32_t paragraphs;
    };
    for (const Case c : {Case{64000, 4001}, Case{768, 49}, Case{16, 2}, Case{15, 1}, Case{0, 1}}) {
        const std::uint32_t before = pc.dos.largestFreeParagraphs();
        gfx::BlockResult b = gfx::AllocBlock(pc, c.size);
        ASSERT_NE(b.segment, 0) << c.size;
        EXPECT_EQ(b.status, 0);
        EXPECT_EQ(before - pc.dos.largestFreeParagraphs(), c.paragraphs) << c.size;
        EXPECT_EQ(gfx::FreeBlock(pc, b.segment), 0);
        EXPECT_EQ(b.segment, 0);  // the pointer is cleared
        EXPECT_EQ(pc.dos.largestFreeParagraphs(), before);
    }
}

TEST(AllocBlock, FailsWithStatus8WhenNoPieceIsLargeEnough) {
    for (const std::uint32_t freeBytes : {64015u, 64016u}) {
        platform::DosConfig dos;
        dos.conventionalBytes = freeBytes & ~15u;
        TestPc t(dos);
        gfx::BlockResult b = gfx::AllocBlock(*t.pc, 64000);
        if (freeBytes < 64016) {
            EXPECT_EQ(b.segment, 0);
            EXPECT_EQ(b.status, platform::kDosNotEnoughMemory);
        } else {
            EXPECT_NE(b.segment, 0);
        }
    }
}

TEST(AllocBlock, FreedBlocksMergeAndBadSegmentsAreRefused) {
    platform::DosConfig dos;
    dos.conventionalBytes = 3 * 4001 * 16;
    TestPc t(dos);
    platform::Pc& pc = *t.pc;
    gfx::BlockResult a = gfx::AllocBlock(pc, 64000);
    gfx::BlockResult b = gfx::AllocBlock(pc, 64000);
    gfx::BlockResult c = gfx::AllocBlock(pc, 64000);
    ASSERT_NE(c.segment, 0);
    EXPECT_EQ(gfx::AllocBlock(pc, 0).status, platform::kDosNotEnoughMemory);
    EXPECT_EQ(b.segment - a.segment, 4001);
    std::uint16_t bogus = static_cast<std::uint16_t>(a.segment + 1);
    EXPECT_EQ(gfx::FreeBlock(pc, bogus), platform::kDosBadBlock);
    gfx::FreeBlock(pc, a.segment);
    gfx::FreeBlock(pc, b.segment);
    EXPECT_EQ(pc.dos.largestFreeParagraphs(), 2u * 4001u);
}

struct ChainLog {
    platform::Dos* dos;
    std::vector<int>* order;
    int id;
    platform::ExitHandler previous;
};

void LoggingHandler(void* p) {
    auto* c = static_cast<ChainLog*>(p);
    c->order->push_back(c->id);
    c->dos->setExitHandler(c->previous);  // hand on to the one installed before
}

TEST(ExitChain, RunsLatestFirstAndEndsWithTheCode) {
    TestPc t;
    platform::Pc& pc = *t.pc;
    std::vector<int> order;
    ChainLog first{&pc.dos, &order, 1, pc.dos.exitHandler()};
    pc.dos.setExitHandler({&LoggingHandler, &first});
    ChainLog second{&pc.dos, &order, 2, pc.dos.exitHandler()};
    pc.dos.setExitHandler({&LoggingHandler, &second});
    const int code = platform::RunProgram(pc, [&] { pc.dos.terminate(7); });
    EXPECT_EQ(code, 7);
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(ExitChain, AHandlerThatDoesNotHandOnEndsTheChain) {
    TestPc t;
    platform::Pc& pc = *t.pc;
    std::vector<int> order;
    ChainLog first{&pc.dos, &order, 1, {}};
    pc.dos.setExitHandler({&LoggingHandler, &first});
    ChainLog second{&pc.dos, &order, 2, {}};  // forgets the first
    pc.dos.setExitHandler({&LoggingHandler, &second});
    EXPECT_EQ(platform::RunProgram(pc, [] {}), 0);
    EXPECT_EQ(order, std::vector<int>{2});
}

TEST(Heap, RunningOutIsARunTimeErrorThatRunsTheExitChain) {
    platform::DosConfig dos;
    dos.heapBytes = 32 * 1024;
    TestPc t(dos);
    platform::Pc& pc = *t.pc;
    std::vector<int> order;
    ChainLog handler{&pc.dos, &order, 1, {}};
    pc.dos.setExitHandler({&LoggingHandler, &handler});
    std::uint32_t first = 0;
    const int code = platform::RunProgram(pc, [&] {
        first = pc.dos.heapAllocate(20000);
        pc.dos.heapFree(first, 20000);
        EXPECT_EQ(pc.dos.heapAllocate(20000), first);  // given back, taken again
        pc.dos.heapAllocate(20000);
        ADD_FAILURE() << "the second block cannot fit";
    });
    EXPECT_EQ(code, platform::kRunErrorHeapOverflow);
    EXPECT_EQ(order, std::vector<int>{1});
    EXPECT_NE(t.terminal.errText().find("Runtime error 203"), std::string::npos);
    EXPECT_NE(t.terminal.errText().find("heap overflow"), std::string::npos);
    EXPECT_GE(first, machine::Linear(platform::Dos::kProgramSegment, 0) + platform::Dos::kProgramImageBytes);
}

TEST(Environment, NamesCompareInUpperCaseAndValuesStayAsStored) {
    platform::DosConfig dos;
    dos.environment = {"PATH=C:\\DOS", "ultrasnd=240,1,1,11,5", "BLASTER=A220 I5 D1 T1", "BROKEN",
                       "LONG=" + std::string(300, 'x')};
    TestPc t(dos);
    EXPECT_EQ(t.pc->dos.getEnv("ULTRASND"), "240,1,1,11,5");
    EXPECT_EQ(t.pc->dos.getEnv("blaster"), "A220 I5 D1 T1");
    EXPECT_EQ(t.pc->dos.getEnv("BLAST"), "");
    EXPECT_EQ(t.pc->dos.getEnv("BROKEN"), "");
    EXPECT_EQ(t.pc->dos.getEnv("LONG").size(), 255u);
}

TEST(Files, OpenReadSeekSizeInTheCurrentDirectoryOnly) {
    testing_pc::TempDir dir;
    dir.write("data.bin", "0123456789");
    platform::DosConfig dos;
    dos.directory = dir.path().string();
    TestPc t(dos);
    platform::Dos& d = t.pc->dos;
    const int f = d.openFile("data.bin");
    ASSERT_GE(f, 0);
    EXPECT_EQ(d.fileSize(f), 10u);
    char buf[4] = {};
    EXPECT_TRUE(d.seekFile(f, 6));
    EXPECT_EQ(d.readFile(f, buf, 4), 4);
    EXPECT_EQ(std::string(buf, 4), "6789");
    EXPECT_EQ(d.readFile(f, buf, 4), 0);
    d.closeFile(f);
    for (const char* name : {"missing.bin", "../data.bin", "/etc/passwd", "sub/data.bin", ""}) {
        EXPECT_EQ(d.openFile(name), -1) << name;
    }
}

TEST(Interrupts, MaskingChangesOnlyTheLinesBit) {
    TestPc t;
    machine::Machine& m = t.pc->machine;
    m.bus.write8(0xA1, 0x55);
    std::vector<machine::PortOp> log;
    m.bus.record(&log);
    platform::UnmaskLine(m, 10);
    platform::MaskLine(m, 0);
    m.bus.record(nullptr);
    using K = machine::PortOp::Kind;
    const std::vector<machine::PortOp> expected = {
        {K::Read8, 0xA1, 0x55, 0}, {K::Write8, 0xA1, 0x51, 0}, {K::Read8, 0x21, 0xB8, 0}, {K::Write8, 0x21, 0xB9, 0}};
    EXPECT_EQ(log, expected);
    EXPECT_TRUE(m.cpu.interruptsEnabled());
    EXPECT_EQ(platform::VectorOfLine(5), 0x0D);
    EXPECT_EQ(platform::VectorOfLine(10), 0x72);
}

TEST(Bios, TimerHandlerCountsTicksAndTeletypeDrawsInGraphicsMode) {
    TestPc t;
    platform::Pc& pc = *t.pc;
    pc.machine.bus.write8(0x21, 0x00);
    pc.machine.pic.raise(0);
    pc.machine.pic.raise(0);
    EXPECT_EQ(pc.bios.tickCount(), 2u);
    EXPECT_EQ(pc.machine.pic.master().inService, 0);  // the handler ended its interrupts

    pc.bios.setVideoMode(machine::Vga::kGraphicsMode);
    pc.bios.setCursor(39, 24);
    EXPECT_EQ(pc.bios.columns(), 40);
    pc.bios.teletype('A', 15);
    EXPECT_EQ(pc.bios.cursorColumn(), 0);  // wrapped and scrolled
    EXPECT_EQ(pc.bios.cursorRow(), 24);
}

}  // namespace
