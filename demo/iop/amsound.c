/* AMSOUND: mixing of sample blocks with volume and saturation. */
#include "irx.h"

/* am_mix adds into this from sample 0 and am_drain empties it, so blocks mixed between two drains
   are summed. */
static s16 mix_buffer[512];

static s16 saturate(s32 v) { return v > 32767 ? 32767 : v < -32768 ? -32768 : (s16)v; }

u32 am_mix(u8 *samples, u8 *unused, u32 count, u32 volume) {
    (void)unused;
    /* The mask keeps i inside the 512 samples; a count of 256 becomes 0. */
    u32 n = count & 255;
    s32 vol = (s32)(volume & 0x7FFF);
    s32 peak = 0;
    for (u32 i = 0; i < n; ++i) {
        /* 0x4000 is unity gain: a volume of 0x2000 halves the sample. */
        s32 s = ((const s16 *)samples)[i] * vol / 0x4000;
        s16 m = saturate(mix_buffer[i] + s);
        mix_buffer[i] = m;
        if (m > peak) peak = m;
    }
    return (u32)peak;
}

u32 am_drain(u8 *out, u8 *unused, u32 count, u32 shift) {
    (void)unused;
    u32 n = count & 255;
    for (u32 i = 0; i < n; ++i) {
        ((s16 *)out)[i] = (s16)(mix_buffer[i] >> (shift & 3));
        mix_buffer[i] = 0;
    }
    return n;
}

u32 am_copy(u8 *to, u8 *from, u32 words, u32 offsets) {
    /* Both helpers mask their length alike, 63 words or 255 bytes, so 64 words copy and sum
       nothing. */
    irx_copy_unaligned(to + (offsets & 3), from + (offsets >> 2 & 3), words);
    return irx_checksum(to, words * 4);
}

void module_init(void) {
    irx_memset(mix_buffer, 0, sizeof mix_buffer);
}

IRX_EXPORTS("amsound\\0", "am_mix, am_drain, am_copy, irx_pick");
