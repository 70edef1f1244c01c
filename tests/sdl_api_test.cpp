#include "host/sdl/sdl_api.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::SdlApi;

TEST(SdlApi, LoadsEveryCallFromTheSystemLibrary) {
    std::string error;
    const auto api = SdlApi::Load(error);
    if (!api) {
        GTEST_SKIP() << "no SDL library on this machine: " << error;
    }
#define ZINDELOR_SDL_EXPECT(name) EXPECT_NE(api->name, nullptr) << #name;
    ZINDELOR_SDL_FUNCTIONS(ZINDELOR_SDL_EXPECT)
#undef ZINDELOR_SDL_EXPECT
    // The calls really are SDL's: one that needs no set-up answers.
    EXPECT_NE(api->SDL_GetError(), nullptr);
    // A second load finds the library already mapped and gives the same calls.
    const auto again = SdlApi::Load(error);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->SDL_CreateWindow, api->SDL_CreateWindow);
}

TEST(SdlApi, RefusesAMissingLibraryOrOneWithoutTheCalls) {
    struct Case {
        const char* library;
        const char* inError;
    };
    const Case cases[] = {
        {"libzindelor-no-such-library.so.0", "libzindelor-no-such-library.so.0"},
        {"libm.so.6", "SDL_GetError"},  // loads, but holds none of the calls
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_EQ(SdlApi::Load(error, c.library), nullptr) << c.library;
        EXPECT_NE(error.find(c.inError), std::string::npos) << c.library << ": " << error;
    }
}

}  // namespace
