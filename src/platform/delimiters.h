// Finding the bytes that end what the index is made of, 64 bytes at a time: a
// field ends at "|" (or at a NUL, which ends what is split of a line), a line
// at its newline.
//
// A block of 64 bytes gives one mask, bit i set when byte i is one of the
// bytes looked for; a walk hands out their places in order from the masks.
// Each form of the masks is portable, eight bytes at a time in a 64-bit word,
// or a vector one where the processor always has vector instructions (SSE2 on
// x86-64, NEON on little-endian 64-bit ARM), chosen when the program is built.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#define VANDREL_VECTOR_MASKS "sse2"
#elif defined(__ARM_NEON) && defined(__aarch64__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
#include <arm_neon.h>
#define VANDREL_VECTOR_MASKS "neon"
#endif

// The bytes one mask describes.
inline constexpr std::size_t delimiter_block_size = 64;

namespace delimiter_masks {

// A byte looked for at runtime: where a byte of the text, with the bits of
// set turned on, is byte. A lower-case letter with set 0x20 is found in
// either case; any byte with set 0 is found as it is.
struct byte_look {
    unsigned char byte;
    unsigned char set;
};

// Eight bytes at a time: the high bit of each byte of zero_bytes(v) is set
// exactly where that byte of v is 0, with no carry between bytes.
constexpr std::uint64_t zero_bytes(std::uint64_t v) noexcept {
    constexpr std::uint64_t low7 = 0x7F7F7F7F7F7F7F7FU;
    return ~(((v & low7) + low7) | v | low7);
}

struct in_words {
    template <unsigned char... Bytes> static std::uint64_t mask(const char* block) noexcept {
        return gathered(
            block, [](std::uint64_t v) { return (zero_bytes(v ^ (Bytes * every_byte)) | ...); });
    }

    // Two looks, spread over a word once so that a loop of blocks repeats
    // only the comparisons.
    class pair {
    public:
        pair(byte_look a, byte_look b) noexcept
            : a_set_(a.set * every_byte), a_byte_(a.byte * every_byte), b_set_(b.set * every_byte),
              b_byte_(b.byte * every_byte) {}

        // Bit i set where both looks find their byte: first[i] and second[i]
        // (see byte_look).
        [[nodiscard]] std::uint64_t mask(const char* first, const char* second) const noexcept {
            return gathered(
                       first,
                       [this](std::uint64_t v) { return zero_bytes((v | a_set_) ^ a_byte_); }) &
                   gathered(second,
                            [this](std::uint64_t v) { return zero_bytes((v | b_set_) ^ b_byte_); });
        }

    private:
        std::uint64_t a_set_;
        std::uint64_t a_byte_;
        std::uint64_t b_set_;
        std::uint64_t b_byte_;
    };

private:
    static constexpr std::uint64_t every_byte = 0x0101010101010101U;

    // The block's mask, eight bytes at a time: hits gives a word's bytes
    // with the high bit set where they are looked for.
    template <typename Hits>
    static std::uint64_t gathered(const char* block, const Hits& hits) noexcept {
        std::uint64_t mask = 0;
        for (unsigned word = 0; word < delimiter_block_size / 8; ++word) {
            std::uint64_t v = 0;
            std::memcpy(&v, block + std::size_t{8} * word, 8);
            if constexpr (std::endian::native == std::endian::big) {
                v = __builtin_bswap64(v); // byte 0 of the block in the low bits
            }
            // The eight high bits, gathered into the top byte in order.
            mask |= (((hits(v) >> 7U) * 0x0102040810204080U) >> 56U) << (8 * word);
        }
        return mask;
    }
};

#if defined(__SSE2__)
struct in_vectors {
    template <unsigned char... Bytes> static std::uint64_t mask(const char* block) noexcept {
        std::uint64_t mask = 0;
        for (unsigned part = 0; part < 4; ++part) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the load's type
            const __m128i chunk =
                _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + std::size_t{16} * part));
            __m128i hits = _mm_setzero_si128();
            ((hits = _mm_or_si128(hits,
                                  _mm_cmpeq_epi8(chunk, _mm_set1_epi8(static_cast<char>(Bytes))))),
             ...);
            mask |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(hits))}
                    << (16 * part);
        }
        return mask;
    }

    // As in_words::pair, sixteen bytes to a vector.
    class pair {
    public:
        pair(byte_look a, byte_look b) noexcept
            : a_set_(_mm_set1_epi8(static_cast<char>(a.set))),
              a_byte_(_mm_set1_epi8(static_cast<char>(a.byte))),
              b_set_(_mm_set1_epi8(static_cast<char>(b.set))),
              b_byte_(_mm_set1_epi8(static_cast<char>(b.byte))) {}

        [[nodiscard]] std::uint64_t mask(const char* first, const char* second) const noexcept {
            // NOLINTNEXTLINE(cppcoreguidelines-avoid-c-arrays): vectors, as the loads give them
            __m128i hits[4];
            __m128i any = _mm_setzero_si128();
            for (unsigned part = 0; part < 4; ++part) {
                const std::size_t at = std::size_t{16} * part;
                hits[part] = _mm_and_si128(hits_at(first + at, a_set_, a_byte_),
                                           hits_at(second + at, b_set_, b_byte_));
                any = _mm_or_si128(any, hits[part]);
            }
            // Nearly every block has no place where both are: one test says so.
            if (_mm_movemask_epi8(any) == 0) {
                return 0;
            }
            std::uint64_t mask = 0;
            for (unsigned part = 0; part < 4; ++part) {
                mask |= std::uint64_t{static_cast<std::uint32_t>(_mm_movemask_epi8(hits[part]))}
                        << (16 * part);
            }
            return mask;
        }

    private:
        static __m128i hits_at(const char* block, __m128i set, __m128i byte) noexcept {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the load's type
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
            return _mm_cmpeq_epi8(_mm_or_si128(chunk, set), byte);
        }

        __m128i a_set_;
        __m128i a_byte_;
        __m128i b_set_;
        __m128i b_byte_;
    };
};
#elif defined(VANDREL_VECTOR_MASKS)
struct in_vectors {
    template <unsigned char... Bytes> static std::uint64_t mask(const char* block) noexcept {
        // Bit i of each half-vector byte, to add up into one mask bit per byte.
        const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
        uint8x16_t parts[4];
        for (unsigned part = 0; part < 4; ++part) {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the load takes bytes
            const uint8x16_t chunk =
                vld1q_u8(reinterpret_cast<const std::uint8_t*>(block + std::size_t{16} * part));
            uint8x16_t hits = vdupq_n_u8(0);
            ((hits = vorrq_u8(hits, vceqq_u8(chunk, vdupq_n_u8(Bytes)))), ...);
            parts[part] = vandq_u8(hits, bit);
        }
        return gathered(parts);
    }

    // As in_words::pair, sixteen bytes to a vector.
    class pair {
    public:
        pair(byte_look a, byte_look b) noexcept
            : a_set_(vdupq_n_u8(a.set)), a_byte_(vdupq_n_u8(a.byte)), b_set_(vdupq_n_u8(b.set)),
              b_byte_(vdupq_n_u8(b.byte)) {}

        [[nodiscard]] std::uint64_t mask(const char* first, const char* second) const noexcept {
            const uint8x16_t bit = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
            uint8x16_t parts[4];
            for (unsigned part = 0; part < 4; ++part) {
                const std::size_t at = std::size_t{16} * part;
                parts[part] = vandq_u8(vandq_u8(hits_at(first + at, a_set_, a_byte_),
                                                hits_at(second + at, b_set_, b_byte_)),
                                       bit);
            }
            return gathered(parts);
        }

    private:
        static uint8x16_t hits_at(const char* block, uint8x16_t set, uint8x16_t byte) noexcept {
            // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the load takes bytes
            const uint8x16_t chunk = vld1q_u8(reinterpret_cast<const std::uint8_t*>(block));
            return vceqq_u8(vorrq_u8(chunk, set), byte);
        }

        uint8x16_t a_set_;
        uint8x16_t a_byte_;
        uint8x16_t b_set_;
        uint8x16_t b_byte_;
    };

private:
    // One mask bit per byte from four vectors of each byte's bit.
    static std::uint64_t gathered(const uint8x16_t (&parts)[4]) noexcept {
        uint8x16_t sum = vpaddq_u8(vpaddq_u8(parts[0], parts[1]), vpaddq_u8(parts[2], parts[3]));
        sum = vpaddq_u8(sum, sum);
        return vgetq_lane_u64(vreinterpretq_u64_u8(sum), 0);
    }
};
#endif

#if defined(VANDREL_VECTOR_MASKS)
using best = in_vectors;
#else
using best = in_words;
#endif

} // namespace delimiter_masks

// Walks [begin, end) and hands out, in order, every byte in it that is one of
// Bytes, from the masks of Form. Reads nothing outside [begin, end): a last,
// partial block is looked at in a copy.
template <typename Form, unsigned char... Bytes> class delimiter_walk {
public:
    delimiter_walk(const char* begin, const char* end) noexcept
        : block_(begin), end_(end), mask_(mask_at(begin)) {}

    // The next of the bytes from where the walk is, or end() when none is
    // left (and end() from then on).
    const char* next() noexcept {
        while (mask_ == 0) {
            if (end_ - block_ <= static_cast<std::ptrdiff_t>(delimiter_block_size)) {
                block_ = end_;
                return end_;
            }
            block_ += delimiter_block_size;
            mask_ = mask_at(block_);
        }
        const char* const at = block_ + std::countr_zero(mask_);
        mask_ &= mask_ - 1;
        return at;
    }

    [[nodiscard]] const char* end() const noexcept { return end_; }

private:
    // The mask of the block at block, only its bytes before end_ counted.
    std::uint64_t mask_at(const char* block) const noexcept {
        const auto left = static_cast<std::size_t>(end_ - block);
        if (left >= delimiter_block_size) {
            return Form::template mask<Bytes...>(block);
        }
        if (left == 0) { // an empty range, whose pointers may be null
            return 0;
        }
        char padded[delimiter_block_size] = {};
        std::memcpy(padded, block, left);
        return Form::template mask<Bytes...>(padded) & ((std::uint64_t{1} << left) - 1);
    }

    const char* block_; // the block mask_ describes
    const char* end_;
    std::uint64_t mask_; // the bytes of that block not yet handed out
};

// The ends of an index line's fields: each "|" and NUL, in order.
using field_end_walk = delimiter_walk<delimiter_masks::best, '|', '\0'>;

// The first newline in [begin, end), or end when there is none: the one
// line-end finder. Where nothing but the newline is looked for, libc's
// memchr is as fast as the processor allows (faster than a walk of masks,
// which pays for what it could find besides).
inline const char* find_line_end(const char* begin, const char* end) noexcept {
    if (begin == end) { // an empty range, whose pointers may be null
        return end;
    }
    const void* const newline = std::memchr(begin, '\n', static_cast<std::size_t>(end - begin));
    return newline == nullptr ? end : static_cast<const char*>(newline);
}

// Where the line that holds at begins, looking back no further than begin:
// just past the last newline in [begin, at), or begin.
inline const char* find_line_start(const char* begin, const char* at) noexcept {
    if (begin == at) {
        return begin;
    }
    const void* const newline = memrchr(begin, '\n', static_cast<std::size_t>(at - begin));
    return newline == nullptr ? begin : static_cast<const char*>(newline) + 1;
}

// The number of newlines in [begin, end), a block of masks at a time.
inline std::size_t count_newlines(const char* begin, const char* end) noexcept {
    std::size_t count = 0;
    const char* block = begin;
    for (; end - block >= static_cast<std::ptrdiff_t>(delimiter_block_size);
         block += delimiter_block_size) {
        count += static_cast<std::size_t>(std::popcount(delimiter_masks::best::mask<'\n'>(block)));
    }
    for (; block < end; ++block) {
        count += *block == '\n' ? 1 : 0;
    }
    return count;
}
