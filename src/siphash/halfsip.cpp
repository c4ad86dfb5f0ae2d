// The assertion on the output length guards a programming error, so it stays
// in force in optimised builds too.
#undef NDEBUG
#include <cassert>

#include "siphash/halfsip.h"

const std::array<uint8_t, 8> hash_key = {'M', 'O', 'X', 'B', 'U', 'G', 'A', 'L'};

namespace {

constexpr int compression_rounds = 2;
constexpr int finalisation_rounds = 4;

// Builds the word from single bytes, so neither the host's byte order nor the alignment of p
// matters.
uint32_t load_le32(const uint8_t *p)
{
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void store_le32(uint8_t *p, uint32_t v)
{
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}

uint32_t rotl(uint32_t v, int n)
{
    // n has to stay within 1 to 31: at 0 or 32 one of the two shifts would be by the full width,
    // which is undefined.
    return (v << n) | (v >> (32 - n));
}

struct sip_state {
    uint32_t v0, v1, v2, v3;
};

void sip_round(sip_state *s)
{
    s->v0 += s->v1;
    s->v1 = rotl(s->v1, 5);
    s->v1 ^= s->v0;
    s->v0 = rotl(s->v0, 16);
    s->v2 += s->v3;
    s->v3 = rotl(s->v3, 8);
    s->v3 ^= s->v2;
    s->v0 += s->v3;
    s->v3 = rotl(s->v3, 7);
    s->v3 ^= s->v0;
    s->v2 += s->v1;
    s->v1 = rotl(s->v1, 13);
    s->v1 ^= s->v2;
    s->v2 = rotl(s->v2, 16);
}

void sip_rounds(sip_state *s, int count)
{
    for (int i = 0; i < count; ++i)
        sip_round(s);
}

void sip_compress(sip_state *s, uint32_t m)
{
    // The same word goes into v3 before the rounds and into v0 after them; moving either step
    // changes the hash.
    s->v3 ^= m;
    sip_rounds(s, compression_rounds);
    s->v0 ^= m;
}

}  // namespace

int halfsiphash(const void *in, size_t inlen, const uint8_t *k, uint8_t *out, size_t outlen)
{
    assert((outlen == 4) || (outlen == 8));
    const uint8_t *ni = static_cast<const uint8_t *>(in);
    const uint32_t k0 = load_le32(k);
    const uint32_t k1 = load_le32(k + 4);
    sip_state s = {k0, k1, UINT32_C(0x6c796765) ^ k0, UINT32_C(0x74656462) ^ k1};
    if (outlen == 8)
        s.v1 ^= 0xee;

    // Whole words only: for inlen 10 the loop stops after 8 bytes and leaves ni on the last 2.
    const uint8_t *end = ni + (inlen - inlen % 4);
    for (; ni != end; ni += 4)
        sip_compress(&s, load_le32(ni));

    // The last word: the length modulo 256 on top, the 0 to 3 bytes left below.
    uint32_t b = uint32_t(inlen) << 24;
    // The cases fall through on purpose: inlen 10 gives 0x0A000000 | ni[1] << 8 | ni[0]. With no
    // bytes left b is just the length, so empty input still compresses one zero word.
    switch (inlen & 3) {
    case 3:
        b |= uint32_t(ni[2]) << 16;
        [[fallthrough]];
    case 2:
        b |= uint32_t(ni[1]) << 8;
        [[fallthrough]];
    case 1:
        b |= uint32_t(ni[0]);
        break;
    default:
        break;
    }
    sip_compress(&s, b);

    // Together with the 0xee put into v1 above, this separates the two lengths: the 4-byte hash is
    // not simply the first half of the 8-byte one.
    s.v2 ^= (outlen == 8) ? 0xee : 0xff;
    sip_rounds(&s, finalisation_rounds);
    store_le32(out, s.v1 ^ s.v3);
    if (outlen == 4)
        return 0;

    s.v1 ^= 0xdd;
    sip_rounds(&s, finalisation_rounds);
    store_le32(out + 4, s.v1 ^ s.v3);
    return 0;
}

uint32_t halfsip_hash32(const void *in, size_t len)
{
    uint8_t out[4];
    halfsiphash(in, len, hash_key.data(), out, sizeof out);
    return load_le32(out);
}
