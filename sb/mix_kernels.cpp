#include "sb/mix_kernels.h"

#include <algorithm>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ZINDELOR_SHUFFLE_KERNEL 1
#endif

namespace sb {

void AddVoiceSamplesByTable(const std::uint8_t* source, const std::int16_t* row, std::uint16_t* out,
                            std::uint32_t position, std::uint32_t step, int samples) {
    for (int i = 0; i < samples; ++i) {
        out[i] = static_cast<std::uint16_t>(out[i] + row[source[position >> 16]]);
        position += step;
    }
}

#if ZINDELOR_SHUFFLE_KERNEL
namespace {

// Runs shorter than this go by the table: below one pass of the wider
// kernel its setting up costs more than the samples.
constexpr int kShortRun = 16;

// How many of the run's positions, from the first, lie below 2^32: all of
// them (`samples`) unless the run reaches the top, where it takes a division.
std::uint64_t UnwrappedSamples(std::uint32_t position, std::uint32_t step, int samples) {
    const auto count = static_cast<std::uint64_t>(samples);
    if (samples <= 0 || std::uint64_t{position} + std::uint64_t{step} * (count - 1) <= 0xFFFFFFFFu) {
        return count;
    }
    return (std::uint64_t{0xFFFFFFFF} - position) / step + 1;
}

// Eight samples at a time while the step is below two bytes and the
// positions do not wrap round: then the eight bytes lie within sixteen
// from the first, and one byte shuffle of sixteen loaded bytes picks them.
__attribute__((target("ssse3"))) int AddEights(const std::uint8_t* source, int level, std::uint16_t* out,
                                               std::uint32_t position, std::uint32_t step, int samples) {
    if (step >= 0x20000) {
        return 0;
    }
    const std::uint64_t unwrapped = UnwrappedSamples(position, step, samples);
    const int count = static_cast<int>(std::min<std::uint64_t>(unwrapped, static_cast<std::uint64_t>(samples))) & ~7;
    // position + k * step for k = 0..3 and 4..7, in 32-bit lanes.
    const std::uint32_t s = step;
    __m128i low = _mm_set_epi32(static_cast<int>(position + 3 * s), static_cast<int>(position + 2 * s),
                                static_cast<int>(position + s), static_cast<int>(position));
    __m128i high = _mm_add_epi32(low, _mm_set1_epi32(static_cast<int>(4 * s)));
    const __m128i advance = _mm_set1_epi32(static_cast<int>(8 * s));
    const __m128i factor = _mm_set1_epi16(static_cast<short>(level));
    for (int i = 0; i < count; i += 8) {
        const std::uint32_t first = static_cast<std::uint32_t>(_mm_cvtsi128_si32(low)) >> 16;
        const __m128i base = _mm_set1_epi32(static_cast<int>(first));
        const __m128i offsets = _mm_packs_epi32(_mm_sub_epi32(_mm_srli_epi32(low, 16), base),
                                                _mm_sub_epi32(_mm_srli_epi32(high, 16), base));
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + first));
        const __m128i picked = _mm_shuffle_epi8(bytes, _mm_packus_epi16(offsets, offsets));
        const __m128i words = _mm_srai_epi16(_mm_unpacklo_epi8(picked, picked), 8);
        __m128i* slot = reinterpret_cast<__m128i*>(out + i);
        _mm_storeu_si128(slot, _mm_add_epi16(_mm_loadu_si128(slot), _mm_mullo_epi16(words, factor)));
        low = _mm_add_epi32(low, advance);
        high = _mm_add_epi32(high, advance);
    }
    return count;
}

// The wider kernel's state from pass to pass.
struct SixteenRun {
    const std::uint8_t* source;
    std::uint16_t* out;
    __m256i first;
    __m256i second;
    __m256i advance;
    __m256i factor;
    std::uint32_t lead;
    std::uint32_t step;
};

// One pass of sixteen samples at `i`; a masked pass adds only the lanes of `keep`.
template <bool Masked>
__attribute__((target("avx2"), always_inline)) inline void AddSixteenAt(SixteenRun& r, int i, __m256i keep) {
    const std::uint32_t low = r.lead >> 16;
    const std::uint32_t high = (r.lead + 8 * r.step) >> 16;
    // Lanes 0 and 4 of `first` hold the positions of samples 0 and 8.
    const __m256i base = _mm256_srli_epi32(_mm256_shuffle_epi32(r.first, 0), 16);
    const __m256i offsets = _mm256_packs_epi32(_mm256_sub_epi32(_mm256_srli_epi32(r.first, 16), base),
                                               _mm256_sub_epi32(_mm256_srli_epi32(r.second, 16), base));
    const __m256i bytes = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(r.source + low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(r.source + high)), 1);
    const __m256i picked = _mm256_shuffle_epi8(bytes, _mm256_packus_epi16(offsets, offsets));
    const __m256i words = _mm256_srai_epi16(_mm256_unpacklo_epi8(picked, picked), 8);
    __m256i added = _mm256_mullo_epi16(words, r.factor);
    if constexpr (Masked) {
        added = _mm256_and_si256(added, keep);
    }
    __m256i* slot = reinterpret_cast<__m256i*>(r.out + i);
    _mm256_storeu_si256(slot, _mm256_add_epi16(_mm256_loadu_si256(slot), added));
    r.first = _mm256_add_epi32(r.first, r.advance);
    r.second = _mm256_add_epi32(r.second, r.advance);
    r.lead += 16 * r.step;
}

// Sixteen at a time on the wider unit under the same conditions: each half
// of the register holds eight samples and shuffles from its own sixteen
// bytes. Positions 0-3 and 8-11 sit in one register, 4-7 and 12-15 in the
// other, so that packing the two leaves the sixteen offsets in order.
__attribute__((target("avx2"))) int AddSixteens(const std::uint8_t* source, int level, std::uint16_t* out,
                                                std::uint32_t position, std::uint32_t step, int samples) {
    if (step >= 0x20000) {
        return 0;
    }
    const std::uint64_t unwrapped = UnwrappedSamples(position, step, samples);
    const int count = static_cast<int>(std::min<std::uint64_t>(unwrapped, static_cast<std::uint64_t>(samples))) & ~15;
    const std::uint32_t s = step;
    auto at = [&](std::uint32_t k) { return static_cast<int>(position + k * s); };
    __m256i first = _mm256_setr_epi32(at(0), at(1), at(2), at(3), at(8), at(9), at(10), at(11));
    __m256i second = _mm256_setr_epi32(at(4), at(5), at(6), at(7), at(12), at(13), at(14), at(15));
    const __m256i advance = _mm256_set1_epi32(static_cast<int>(16 * s));
    const __m256i factor = _mm256_set1_epi16(static_cast<short>(level));
    std::uint32_t lead = position;
    // The last few samples go in one more pass, the lanes past them masked
    // off (their positions and bytes may be anything: read, never used).
    const bool tail = unwrapped >= static_cast<std::uint64_t>(samples) && count < samples;
    const int end = tail ? samples : count;
    SixteenRun run{source, out, first, second, advance, factor, lead, s};
    for (int i = 0; i < count; i += 16) {
        AddSixteenAt<false>(run, i, __m256i{});
    }
    if (tail) {
        const __m256i lanes = _mm256_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        AddSixteenAt<true>(run, count, _mm256_cmpgt_epi16(_mm256_set1_epi16(static_cast<short>(end - count)), lanes));
    }
    return end;
}

// ClipToBytes's mapping, 32 at a time on the wider unit; the pack works
// within each half, so a lane permute puts the bytes back in order.
__attribute__((target("avx2"))) int ClipThirtyTwos(const std::uint16_t* mix, std::uint8_t* out, int n) {
    const __m256i middle = _mm256_set1_epi16(512);
    const __m256i half = _mm256_set1_epi16(128);
    int done = 0;
    for (; done + 32 <= n; done += 32) {
        __m256i bytes[2];
        for (int k = 0; k < 2; ++k) {
            const __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(mix + done + 16 * k));
            const __m256i centred = _mm256_sub_epi16(_mm256_srli_epi16(words, 6), middle);
            const __m256i toward = _mm256_sub_epi16(centred, _mm256_cmpgt_epi16(_mm256_setzero_si256(), centred));
            bytes[k] = _mm256_add_epi16(_mm256_srai_epi16(toward, 1), half);
        }
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(bytes[0], bytes[1]), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + done), packed);
    }
    return done;
}

const bool kHaveShuffle = __builtin_cpu_supports("ssse3");
const bool kHaveWideShuffle = __builtin_cpu_supports("avx2");

}  // namespace
#endif

void AddVoiceSamples(const std::uint8_t* source, const std::int16_t* row, int level, std::uint16_t* out,
                     std::uint32_t position, std::uint32_t step, int samples) {
    int done = 0;
#if ZINDELOR_SHUFFLE_KERNEL
    if (samples >= kShortRun && kHaveWideShuffle) {
        done = AddSixteens(source, level, out, position, step, samples);
        if (done == samples) {
            return;
        }
    }
    if (samples - done >= kShortRun && kHaveShuffle) {
        const std::uint32_t at = position + static_cast<std::uint32_t>(done) * step;
        done += AddEights(source, level, out + done, at, step, samples - done);
    }
#else
    (void)level;
#endif
    AddVoiceSamplesByTable(source, row, out + done, position + static_cast<std::uint32_t>(done) * step, step,
                           samples - done);
}

void ClipToBytesByTable(const std::uint16_t* mix, const std::uint8_t* clipTable, std::uint8_t* out, int n) {
    for (int i = 0; i < n; ++i) {
        out[i] = clipTable[mix[i] >> 6];
    }
}

void ClipToBytes(const std::uint16_t* mix, const std::uint8_t* clipTable, std::uint8_t* out, int n) {
    int done = 0;
#if ZINDELOR_SHUFFLE_KERNEL
    if (kHaveWideShuffle) {
        done = ClipThirtyTwos(mix, out, n);
    }
#endif
#if defined(__SSE2__)
    // 128 + (index - 512) / 2, the division truncating toward zero, and the
    // unsigned saturation of the pack gives the silence and the full scale.
    const __m128i middle = _mm_set1_epi16(512);
    const __m128i half = _mm_set1_epi16(128);
    for (; done + 16 <= n; done += 16) {
        __m128i bytes[2];
        for (int k = 0; k < 2; ++k) {
            const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(mix + done + 8 * k));
            const __m128i centred = _mm_sub_epi16(_mm_srli_epi16(words, 6), middle);
            const __m128i toward = _mm_sub_epi16(centred, _mm_cmplt_epi16(centred, _mm_setzero_si128()));
            bytes[k] = _mm_add_epi16(_mm_srai_epi16(toward, 1), half);
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + done), _mm_packus_epi16(bytes[0], bytes[1]));
    }
#endif
    ClipToBytesByTable(mix + done, clipTable, out + done, n - done);
}

}  // namespace sb
