#include "graphics/remap.h"

#include <cstddef>

#include "log.h"

std::array<vec3, 16> ega_oklab;
std::array<vec3, 256> dither_mix_half;
std::array<vec3, 256> dither_mix_quarter;
bool dither_tables_built = false;

namespace {

// EGA colour pairs that are never offered as mixes, in either order.
constexpr uint8_t dither_excluded_pairs[46][2] = {
    {0, 7},   {0, 9},   {0, 10},  {0, 11},  {0, 12},  {0, 13}, {0, 14},  {0, 15},  {1, 15},
    {2, 15},  {3, 15},  {4, 15},  {5, 15},  {6, 15},  {8, 15}, {1, 2},   {1, 4},   {1, 10},
    {1, 12},  {1, 14},  {2, 4},   {2, 5},   {2, 12},  {2, 13}, {3, 4},   {3, 5},   {3, 6},
    {3, 12},  {3, 13},  {3, 14},  {4, 9},   {4, 10},  {4, 11}, {5, 6},   {5, 10},  {5, 11},
    {6, 9},   {6, 10},  {6, 11},  {6, 13},  {9, 12},  {9, 14}, {10, 12}, {10, 13}, {11, 12},
    {11, 13},
};

// EGA colour index -> the colour a CGA remapper shows for it; 0 is the
// background, replaced by overscan_index. Indexed by remapper - REMAPPER_CGA0A.
constexpr uint8_t cga_maps[6][16] = {
    {0, 0, 10, 10, 12, 12, 12, 14, 0, 10, 10, 10, 12, 12, 14, 14},  // 0a
    {0, 0, 2, 2, 4, 4, 4, 6, 0, 2, 2, 2, 4, 4, 6, 6},              // 0b
    {0, 0, 0, 11, 13, 13, 13, 15, 0, 11, 11, 11, 13, 13, 11, 15},  // 1a
    {0, 0, 0, 3, 5, 5, 5, 7, 0, 3, 3, 3, 5, 5, 3, 7},              // 1b
    {0, 0, 0, 11, 12, 12, 12, 15, 0, 11, 11, 11, 12, 12, 11, 15},  // 2a
    {0, 0, 0, 3, 4, 4, 4, 7, 0, 3, 3, 3, 4, 4, 3, 7},              // 2b
};

bool is_cga_remapper(int32_t remapper)
{
    return remapper >= REMAPPER_CGA0A && remapper <= REMAPPER_CGA2B;
}

uint8_t cga_map(int32_t remapper, uint8_t ega_colour)
{
    uint8_t c = cga_maps[remapper - REMAPPER_CGA0A][ega_colour & 15];
    return c == 0 ? overscan_index : c;
}

vec3 mix(const vec3 &p, float wp, const vec3 &q, float wq)
{
    return {wp * p.L + wq * q.L, wp * p.a + wq * q.a, wp * p.b + wq * q.b};
}

void dither_build_tables()
{
    for (size_t i = 0; i < ega_oklab.size(); ++i)
        rgb_to_oklab(&ega_palette[i], &ega_oklab[i]);
    for (size_t a = 0; a < 16; ++a) {
        for (size_t b = 0; b < 16; ++b) {
            dither_mix_half[a * 16 + b] = mix(ega_oklab[a], 0.5f, ega_oklab[b], 0.5f);
            dither_mix_quarter[a * 16 + b] = mix(ega_oklab[a], 0.25f, ega_oklab[b], 0.75f);
        }
    }
    for (const auto &pair : dither_excluded_pairs) {
        for (size_t e : {size_t(pair[0] * 16 + pair[1]), size_t(pair[1] * 16 + pair[0])}) {
            dither_mix_half[e] = ega_oklab[0];
            dither_mix_quarter[e] = ega_oklab[0];
        }
    }
    dither_tables_built = true;
}

float oklab_distance(const vec3 *p, const vec3 *q)
{
    float dl = p->L - q->L;
    float da = p->a - q->a;
    float db = p->b - q->b;
    return dl * dl + da * da + db * db;
}

// Index order, strictly smaller replaces: ties go to the lowest index.
template <size_t N>
size_t nearest_of(const std::array<vec3, N> &table, const vec3 *v, float *distance)
{
    size_t best = 0;
    float best_d = oklab_distance(v, &table[0]);
    for (size_t i = 1; i < N; ++i) {
        float d = oklab_distance(v, &table[i]);
        if (d < best_d) {
            best_d = d;
            best = i;
        }
    }
    *distance = best_d;
    return best;
}

// Colour a solid when it is strictly nearer to v than colour b, else colour b.
uint32_t nearer_fill(const vec3 *v, uint8_t a, uint8_t b)
{
    return oklab_distance(v, &ega_oklab[a]) < oklab_distance(v, &ega_oklab[b]) ? DITHER_FILL_A
                                                                              : DITHER_FILL_B;
}

void set_pair(remap_entry *out, size_t mix_index)
{
    out->colour_a = static_cast<uint8_t>(mix_index >> 4);
    out->colour_b = static_cast<uint8_t>(mix_index & 15);
}

// The nearest EGA colour of one colour, for the two colours of a dither hint.
uint8_t nearest_ega(const palette_colour *colour)
{
    remap_entry e{};
    dither_match(REMAPPER_MODE_NEAREST, colour, &e);
    return e.colour_a;
}

}  // namespace

vec3 nearer_of_two(const vec3 *v, const vec3 *p, const vec3 *q)
{
    return oklab_distance(v, p) < oklab_distance(v, q) ? *p : *q;
}

void dither_match(int32_t mode, const palette_colour *colour, remap_entry *out)
{
    if (!dither_tables_built)
        dither_build_tables();

    uint8_t i = palette_get_index(colour->r, colour->g, colour->b);
    if (i <= 15) {
        *out = {DITHER_FILL_A, i, i};
        return;
    }

    vec3 v;
    rgb_to_oklab(colour, &v);

    float unused;
    if (mode == REMAPPER_MODE_NEAREST) {
        *out = {DITHER_FILL_A, static_cast<uint8_t>(nearest_of(ega_oklab, &v, &unused)), 0};
        return;
    }

    float dh;
    size_t h = nearest_of(dither_mix_half, &v, &dh);
    if (mode == REMAPPER_MODE_HALF || mode == REMAPPER_MODE_HALF_NEAREST) {
        set_pair(out, h);
        out->dither = mode == REMAPPER_MODE_HALF ? DITHER_HALF
                                                 : nearer_fill(&v, out->colour_a, out->colour_b);
        return;
    }

    float dq;
    size_t q = nearest_of(dither_mix_quarter, &v, &dq);
    bool quarter = dq < dh;
    set_pair(out, quarter ? q : h);
    switch (mode) {
    case REMAPPER_MODE_QUARTER:
        out->dither = quarter ? DITHER_QUARTER : DITHER_HALF;
        break;
    case REMAPPER_MODE_QUARTER_ALT:
        out->dither = quarter ? DITHER_QUARTER_ALT : DITHER_HALF;
        break;
    case REMAPPER_MODE_QUARTER_NEAREST:
        out->dither = nearer_fill(&v, out->colour_a, out->colour_b);
        break;
    default:
        break;  // an unknown mode keeps the dither type the entry had
    }
}

void remap_palette_entry(int32_t remapper, int32_t mode, uint8_t index, remap_entry *out)
{
    if (remapper == REMAPPER_NONE) {
        *out = {DITHER_NONE, 0, 0};
        return;
    }
    if (remapper != REMAPPER_EGA && !is_cga_remapper(remapper))
        return;
    // A copy: the match looks the colour up and must not read a slot it writes.
    palette_colour colour = palette_rgb[index];
    dither_match(mode, &colour, out);
    if (is_cga_remapper(remapper)) {
        // Dithering is decided against the EGA colours, then collapsed onto the CGA ones.
        out->colour_a = cga_map(remapper, out->colour_a);
        out->colour_b = cga_map(remapper, out->colour_b);
    }
}

void palette_set_remapper(int32_t remapper, int32_t mode)
{
    palette_remapper = remapper;
    palette_remapper_mode = mode;
    for (int32_t i = 0; i < palette_count; ++i)
        remap_palette_entry(remapper, mode, static_cast<uint8_t>(i), &remap_table[i]);
    ++palette_revision;
}

void palette_set_dither_hint(const palette_colour *src, uint32_t dither, const palette_colour *a,
                             const palette_colour *b)
{
    uint8_t s = palette_get_index(src->r, src->g, src->b);
    if (!(palette_rgb[s] == *src)) {
        // The palette is full and the colour is not in it: the nearest entry
        // belongs to another colour, which must not take this hint.
        log_debug("palette_set_dither_hint: colour %d, %d, %d is not in the palette, hint "
                  "ignored\n",
                  src->r, src->g, src->b);
        return;
    }
    uint8_t ia = palette_get_index(a->r, a->g, a->b);
    uint8_t ib = palette_get_index(b->r, b->g, b->b);

    if (palette_remapper == REMAPPER_EGA) {
        remap_table[s] = {dither, nearest_ega(a), nearest_ega(b)};
    } else if (is_cga_remapper(palette_remapper)) {
        uint8_t ea = nearest_ega(a);
        uint8_t eb = nearest_ega(b);
        remap_table[s] = {dither, cga_map(palette_remapper, ea), cga_map(palette_remapper, eb)};
    } else {
        // No remapper (or an unknown one): the hint names plain palette indices.
        remap_table[s] = {dither, ia, ib};
    }
    ++palette_revision;
}

uint8_t remap_pixel(uint8_t index, int16_t x, int16_t y)
{
    const remap_entry &e = remap_table[index];
    switch (e.dither) {
    case DITHER_FILL_A:
        return e.colour_a;
    case DITHER_FILL_B:
        return e.colour_b;
    case DITHER_QUARTER:
        return (x % 2 == 0 && y % 2 == 0) ? e.colour_a : e.colour_b;
    case DITHER_QUARTER_ALT:
        // Remainders truncate toward zero, as the patterns were laid out for.
        return ((x + 2 * (y % 2)) % 4 == 3) ? e.colour_a : e.colour_b;
    case DITHER_HALF:
        return ((x + y) % 2 == 0) ? e.colour_a : e.colour_b;
    default:
        return index;
    }
}
