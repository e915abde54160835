/* CRI_ADXI: a 4-bit ADPCM decoder into a large ring of samples. */
#include "irx.h"

#define RING 16384

static s16 ring[RING];
/* Runs on without being reduced; % RING picks the slot. RING divides 2^32, so the slots stay in
   sequence when the counter wraps. */
static u32 ring_write;
/* The last two output samples per channel, newest first, carried from one frame to the next. */
static s32 history[2][2];

static s16 clamp16(s32 v) {
    if (v > 32767) return 32767;
    if (v < -32768) return -32768;
    return (s16)v;
}

/* Decodes one frame of 18 bytes: a big-endian scale, then 32 nibbles. */
static u32 decode_frame(const u8 *frame, u32 channel, s32 c1, s32 c2) {
    s32 scale = (frame[0] << 8 | frame[1]) + 1;
    s32 *h = history[channel & 1];
    for (u32 i = 0; i < 32; ++i) {
        s32 nibble = (frame[2 + i / 2] >> ((i & 1) ? 0 : 4)) & 15;
        /* Sign-extends four bits: 15 becomes -1 and 8 becomes -8. */
        if (nibble & 8) nibble -= 16;
        /* The coefficients are fixed point with 12 fraction bits, so 4096 weighs a past sample by
           1. */
        s32 sample = nibble * scale + ((c1 * h[0] + c2 * h[1]) >> 12);
        h[1] = h[0];
        /* The clamped value is what later predictions use, which keeps history within 16 bits. */
        h[0] = clamp16(sample);
        ring[ring_write++ % RING] = (s16)h[0];
    }
    return ring_write;
}

u32 adx_decode(u8 *data, u8 *unused, u32 frames, u32 coefficients) {
    (void)unused;
    /* Frames alternate between the two histories, even ones on channel 0; zero frames return 0. */
    u32 n = frames & 7, last = 0;
    for (u32 f = 0; f < n; ++f)
        last = decode_frame(data + 18 * f, f, (s32)(s16)coefficients, (s32)(s16)(coefficients >> 16));
    return last;
}

u32 adx_read(u8 *out, u8 *unused, u32 from, u32 count) {
    (void)unused;
    u32 n = count & 63;
    for (u32 i = 0; i < n; ++i) STORE16(out + 2 * i + (from & 1), (u16)ring[(from + i) % RING]);
    return n;
}

s32 adx_level(u8 *unused0, u8 *unused1, u32 from, u32 count) {
    (void)unused0;
    (void)unused1;
    s32 peak = 0;
    u32 n = (count & 255) + 1;
    /* Between 1 and 256, so the division below cannot be by zero. */
    for (u32 i = 0; i < n; ++i) {
        s32 v = ring[(from + i) % RING];
        if (v < 0) v = -v;
        if (v > peak) peak = v;
    }
    return peak / (s32)n;
}

void module_init(void) {
    ring_write = 0;
}

IRX_EXPORTS("cri_adxi", "adx_decode, adx_read, adx_level, irx_pick");
