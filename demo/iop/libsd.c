/* LIBSD: the sound processor's register helpers: pitch from sample rates, volumes, and the
 * register address of each voice parameter. */
#include "irx.h"

/* Indexed by core, voice and the low three bits of the parameter number; written by sd_set_param
   and read by sd_voice_sum. */
static u16 voice_regs[2][24][8];

static u32 param_offset(u32 param) {
    switch (param & 15) {
    case 0: return 0x000;
    case 1: return 0x002;
    case 2: return 0x004;
    case 3: return 0x006;
    case 4: return 0x008;
    case 5: return 0x00A;
    case 6: return 0x1C0;
    case 7: return 0x1C4;
    case 8: return 0x1C8;
    case 9: return 0x19A;
    default: return 0x7FE;
    }
}

u32 sd_pitch(u8 *unused0, u8 *unused1, u32 rate, u32 base) {
    (void)unused0;
    (void)unused1;
    /* Setting the low bit rules out a zero divisor, at the cost of raising an even base by one. */
    u32 b = (base & 0xFFFF) | 1;
    /* The 20-bit rate leaves room for the shift by 12. Rate and base of 48000 give 196608000 /
       48001 = 4095. */
    u32 pitch = ((rate & 0xFFFFF) << 12) / b;
    return pitch > 0x3FFF ? 0x3FFF : pitch;
}

s32 sd_volume(u8 *unused0, u8 *unused1, u32 volume, u32 pan) {
    (void)unused0;
    (void)unused1;
    s32 v = (s32)(s16)volume;
    /* Pan 0 gives p = -128, which sends the full volume left and none right; pan 128 gives each
       side half. */
    s32 p = (s32)(pan & 0xFF) - 128;
    s32 left = v * (128 - p) / 256;
    s32 right = v * (128 + p) / 256;
    return (left & 0xFFFF) | right << 16;
}

u32 sd_set_param(u8 *regs_out, u8 *unused, u32 entry, u32 value) {
    (void)unused;
    /* The fields share bits of entry. 0x123 gives core 1, voice 145 % 24 = 1 and param 0x12, whose
       low bits select offset 4, so the returned address is 0x1F900414. */
    u32 core = (entry >> 8) & 1, voice = (entry >> 1) % 24, param = entry >> 4;
    u32 offset = param_offset(param);
    voice_regs[core][voice][param & 7] = (u16)value;
    ((u16 *)regs_out)[(offset >> 1) & 63] = (u16)value;
    return 0x1F900000 + core * 0x400 + voice * 0x10 + offset;
}

u32 sd_voice_sum(u8 *unused0, u8 *unused1, u32 core, u32 count) {
    (void)unused0;
    (void)unused1;
    u32 sum = 0;
    /* The remainder is at most 24, the number of voices in the table. */
    for (u32 v = 0; v < (count % 25); ++v)
        for (u32 r = 0; r < 8; ++r) sum += voice_regs[core & 1][v][r] * (r + 1);
    return sum;
}

void module_init(void) {}

IRX_EXPORTS("libsd\\0\\0\\0", "sd_pitch, sd_volume, sd_set_param, sd_voice_sum");
