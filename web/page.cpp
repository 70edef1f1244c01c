#include "web/page.h"

#include <emscripten.h>

#include <string>

#include "host/config/sound_cards.h"

namespace {

// clang-format off
EM_JS(void, js_text, (int stream, const char* text, int length), {
    Module.page.text(stream, UTF8ToString(text, length));
});
EM_JS(void, js_frame, (const unsigned char* rgba, int width, int height, double number), {
    Module.page.frame(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, number);
});
EM_JS(void, js_sound, (const short* samples, int frames, int channels, int rate), {
    const first = samples >> 1;
    Module.page.sound(HEAP16.subarray(first, first + frames * channels), channels, rate);
});
EM_JS(double, js_sound_queued, (), { return Module.page.soundQueued(); });
EM_JS(void, js_sound_paused, (), { Module.page.soundPaused(); });
EM_JS(double, js_sound_underruns, (), { return Module.page.audio ? Module.page.audio.underruns : 0; });
EM_JS(double, js_sound_underrun_seconds, (), { return Module.page.audio ? Module.page.audio.underrunSeconds : 0; });
EM_JS(int, js_take_input, (), { return Module.page.takeInput(); });
EM_JS(void, js_position, (int order, int orders, int row, double elapsed, double total), {
    Module.page.position(order, orders, row, elapsed, total);
});
// clang-format on

}  // namespace

namespace web {

void PageText(TextStream stream, std::string_view text) {
    js_text(static_cast<int>(stream), text.data(), static_cast<int>(text.size()));
}

void PageFrame(const std::uint8_t* rgba, int width, int height, std::uint64_t number) {
    js_frame(rgba, width, height, static_cast<double>(number));
}

double PageNow() { return emscripten_get_now(); }

void PageSleep(double milliseconds) {
#ifdef ZINDELOR_WEB_NO_YIELD
    (void)milliseconds;
#else
    emscripten_sleep(milliseconds <= 0 ? 0u : static_cast<unsigned>(milliseconds + 0.5));
#endif
}

double PageSoundQueued() { return js_sound_queued(); }

void PageSoundPaused() { js_sound_paused(); }

std::uint64_t PageSoundUnderruns() { return static_cast<std::uint64_t>(js_sound_underruns()); }

double PageSoundUnderrunSeconds() { return js_sound_underrun_seconds(); }

PageInput PageTakeInput() { return static_cast<PageInput>(js_take_input()); }

void PagePosition(int order, int orders, int row, double elapsed, double total) {
    js_position(order, orders, row, elapsed, total);
}

void PageSound::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    received_ += frames;
    js_sound(samples, static_cast<int>(frames), channels, static_cast<int>(rate));
}

}  // namespace web

// The pages' card menu, from the card table: one "name<TAB>title" line a card,
// the default card first (a menu shows its first entry chosen).
extern "C" EMSCRIPTEN_KEEPALIVE const char* zindelor_cards() {
    static const std::string menu = [] {
        std::string lines;
        const auto add = [&](const host::CardInfo& card) {
            lines.append(lines.empty() ? "" : "\n").append(card.name).append("\t").append(card.title);
        };
        for (const host::CardInfo& card : host::Cards()) {
            if (card.kind == host::kDefaultCard) {
                add(card);
            }
        }
        for (const host::CardInfo& card : host::Cards()) {
            if (card.kind != host::kDefaultCard) {
                add(card);
            }
        }
        return lines;
    }();
    return menu.c_str();
}
