#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "host/screen/frame.h"

namespace {

// The rule both hosts end a run by: the screen the program left is one more
// frame only when it is not the last frame sent.
TEST(FrameAfterTheEnd, OneMoreFrameOnlyForAScreenThatChanged) {
    std::vector<std::uint8_t> text(machine::Vga::kTextColumns * machine::Vga::kTextRows * 2, 0x20);
    std::vector<std::uint8_t> dac(256 * 3, 0);
    host::Screen screen;
    screen.text = text;
    screen.dac = dac;

    host::ShownScreen last;
    EXPECT_EQ(host::FrameAfterTheEnd(last, screen, 0), std::optional<std::uint64_t>(1)) << "no frame sent yet";
    EXPECT_EQ(host::FrameAfterTheEnd(last, screen, 1), std::nullopt) << "the screen is kept as the last frame";

    text[0] = 'E';  // the end screen, written after the last retrace
    EXPECT_EQ(host::FrameAfterTheEnd(last, screen, 41), std::optional<std::uint64_t>(42));
    EXPECT_EQ(host::FrameAfterTheEnd(last, screen, 42), std::nullopt);

    screen.cursorOffset = 80;  // a hidden cursor's place is not on the screen
    EXPECT_EQ(host::FrameAfterTheEnd(last, screen, 42), std::nullopt);
    screen.cursorVisible = true;  // only the cursor shows
    EXPECT_EQ(host::FrameAfterTheEnd(last, screen, 42), std::optional<std::uint64_t>(43));
    dac[5] = 63;  // only a colour changed
    EXPECT_EQ(host::FrameAfterTheEnd(last, screen, 43), std::optional<std::uint64_t>(44));
}

}  // namespace
