/*
 * Carries calls between the C++ program and the JavaScript object Module.page. The EM_JS bodies
 * run in JavaScript and take only numbers and addresses in the module's memory, so the functions
 * in web turn string views, enums, flags and wide integers into those first. Text, frames, sound
 * and song views are pushed out as they arise, while input, mutes, volume and the state of the
 * sound queue are read when the program asks. Control goes back to the browser in the middle of a
 * call only through js_sleep.
 */
#include "web/page.h"

#include <emscripten.h>

#include <string>

#include "host/config/sound_cards.h"

namespace {

// clang-format off
EM_JS(void, js_text, (int stream, const char* text, int length), {
    Module.page.text(stream, UTF8ToString(text, length));
});
// The page gets a view of the module's memory, not a copy, so it must copy whatever it keeps
// before the caller refills the buffer. At four bytes a pixel, 640 by 400 spans 1,024,000 bytes.
EM_JS(void, js_frame, (const unsigned char* rgba, int width, int height, double number), {
    Module.page.frame(HEAPU8.subarray(rgba, rgba + width * height * 4), width, height, number);
});
// HEAP16 is indexed in samples, so the byte address is halved: address 4096 becomes index 2048,
// and 512 stereo frames run from there to 3072. This too is a view, good only until the buffer is
// reused.
EM_JS(void, js_sound, (const short* samples, int frames, int channels, int rate), {
    const first = samples >> 1;
    Module.page.sound(HEAP16.subarray(first, first + frames * channels), channels, rate);
});
// A sleep that the page's input ends early: a key acts at once, not at the next wake-up.
EM_ASYNC_JS(void, js_sleep, (double milliseconds), { await Module.page.sleep(milliseconds); });
EM_JS(double, js_sound_queued, (), { return Module.page.soundQueued(); });
EM_JS(void, js_sound_paused, (), { Module.page.soundPaused(); });
EM_JS(void, js_sound_drop, (), { Module.page.soundDrop(); });
EM_JS(double, js_sound_delay, (), { return Module.page.soundDelay(); });
// Reads 0 while the page has no audio object yet.
EM_JS(double, js_sound_underruns, (), { return Module.page.audio ? Module.page.audio.underruns : 0; });
EM_JS(double, js_sound_underrun_seconds, (), { return Module.page.audio ? Module.page.audio.underrunSeconds : 0; });
EM_JS(int, js_take_input, (), { return Module.page.takeInput(); });
EM_JS(int, js_input_argument, (), { return Module.page.inputArgument; });
// JavaScript's bit operations give signed results; the shift by 0 makes the mask unsigned, so that
// bit 31 arrives as 2147483648 and not as a negative number, which would not convert to uint32_t.
EM_JS(double, js_muted_channels, (), { return Module.page.mutedChannels >>> 0; });
EM_JS(double, js_volume_db, (), { return Module.page.volumeDb; });
// The orders are copied with Array.from, so the page may keep them after the call returns.
EM_JS(void, js_song, (const char* title, int titleLength, int channels, const unsigned char* orders, int orderCount,
                      double seconds, int endless), {
    Module.page.song(UTF8ToString(title, titleLength), channels, Array.from(HEAPU8.subarray(orders, orders + orderCount)),
                     seconds, endless !== 0);
});
EM_JS(void, js_pattern, (int pattern, const char* cells, int length), {
    Module.page.pattern(pattern, UTF8ToString(cells, length));
});
EM_JS(void, js_show, (int order, int row, int pattern, double elapsed, double total, const unsigned char* levels,
                      int channels, int paused, double volumeDb), {
    Module.page.show(order, row, pattern, elapsed, total, HEAPU8.subarray(levels, levels + channels), paused !== 0,
                     volumeDb);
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
    // A wait that is already over still goes through the sleep as 0, so that the page gets its
    // turn even when frames run late.
    js_sleep(milliseconds <= 0 ? 0.0 : milliseconds);
#endif
}

double PageSoundQueued() { return js_sound_queued(); }

void PageSoundPaused() { js_sound_paused(); }

void PageSoundDrop() { js_sound_drop(); }

double PageSoundDelay() { return js_sound_delay(); }

std::uint64_t PageSoundUnderruns() { return static_cast<std::uint64_t>(js_sound_underruns()); }

double PageSoundUnderrunSeconds() { return js_sound_underrun_seconds(); }

// The cast is unchecked: the page's numbers must match PageInput's values.
PageInput PageTakeInput() { return static_cast<PageInput>(js_take_input()); }

int PageInputArgument() { return js_input_argument(); }

std::uint32_t PageMutedChannels() { return static_cast<std::uint32_t>(js_muted_channels()); }

double PageVolumeDb() { return js_volume_db(); }

void PageSong(std::string_view title, int channels, const std::uint8_t* orders, int orderCount, double seconds,
              bool endless) {
    js_song(title.data(), static_cast<int>(title.size()), channels, orders, orderCount, seconds, endless ? 1 : 0);
}

void PagePattern(int pattern, std::string_view cells) {
    js_pattern(pattern, cells.data(), static_cast<int>(cells.size()));
}

void PageShow(const PageView& v) {
    js_show(v.order, v.row, v.pattern, v.elapsed, v.total, v.levels, v.channels, v.paused ? 1 : 0, v.volumeDb);
}

void PageSound::play(const std::int16_t* samples, std::size_t frames, int channels, std::uint32_t rate) {
    // Counts frames, not samples: 512 stereo frames add 512. The pace steers by this total.
    received_ += frames;
    js_sound(samples, static_cast<int>(frames), channels, static_cast<int>(rate));
}

}  // namespace web

// The pages' card menu, from the card table: one "name<TAB>title" line a card,
// the default card first (a menu shows its first entry chosen).
extern "C" EMSCRIPTEN_KEEPALIVE const char* zindelor_cards() {
    // Built on the first call and unchanged after it, so the returned pointer stays valid and the
    // caller must not free it.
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
