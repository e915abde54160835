/* MODSESQ: the sequence reader: variable-length delta times and events from a byte stream
 * that need not be aligned. */
#include "irx.h"

/* Reads seven bits per byte, high part first, and leaves *at after the last byte used: 0x81 0x48
   gives 128 + 72 = 200. The fourth byte ends the value even if its top bit is set. */
static u32 read_vlq(const u8 *data, u32 *at) {
    u32 value = 0;
    for (u32 i = 0; i < 4; ++i) {
        u8 b = data[(*at)++];
        value = value << 7 | (b & 0x7F);
        if (!(b & 0x80)) break;
    }
    return value;
}

u32 sesq_scan(u8 *stream, u8 *times, u32 events, u32 offset) {
    u32 at = offset & 7, total = 0;
    for (u32 i = 0; i < (events & 31); ++i) {
        u32 delta = read_vlq(stream, &at);
        total += delta;
        /* Stores the running total, not the delta, at a possibly unaligned address. */
        STORE32(times + 4 * i + (offset & 3), total);
        /* Steps over the two event bytes that follow each delta. */
        at += 2;
    }
    return total;
}

u32 sesq_header(u8 *stream, u8 *unused, u32 offset, u32 unused2) {
    (void)unused;
    (void)unused2;
    const u8 *p = stream + (offset & 7);
    u32 tracks = LOAD16(p + 2);
    u32 tempo = LOAD32(p + 4);
    return (tracks << 24) ^ tempo;
}

s32 sesq_tempo(u8 *unused0, u8 *unused1, u32 microseconds, u32 ticks) {
    (void)unused0;
    (void)unused1;
    /* From 1 to 32768, so neither division below meets a zero. */
    s32 t = (s32)(ticks & 0x7FFF) + 1;
    return (s32)(microseconds >> 4) / t - (s32)(microseconds & 0xFF) % t;
}

void module_init(void) {}

IRX_EXPORTS("modsesq\\0", "sesq_scan, sesq_header, sesq_tempo, irx_pick");
