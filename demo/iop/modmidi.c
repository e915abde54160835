/* MODMIDI: MIDI message decoding into channel state. */
#include "irx.h"

struct channel {
    u8 program;
    u8 volume;
    u8 pan;
    u8 notes;
    s16 bend;
    u16 controllers;
};

/* One entry per MIDI channel, selected by the low four bits of the status byte. */
static struct channel channels[16];

/* Applies one message and returns its length in bytes, which midi_feed uses to find the next one. */
static u32 message(const u8 *m) {
    struct channel *c = &channels[m[0] & 15];
    switch (m[0] >> 4) {
    case 0x8: if (c->notes) --c->notes; return 3;
    /* A note-on with velocity 0 counts as a note-off; neither form takes the count below zero. */
    case 0x9: if (m[2]) ++c->notes; else if (c->notes) --c->notes; return 3;
    case 0xA: return 3;
    case 0xB:
        /* Controllers 7 and 10 set volume and pan; for others the controller number, not its
           value, is added to a running sum. */
        if (m[1] == 7) c->volume = m[2];
        else if (m[1] == 10) c->pan = m[2];
        else c->controllers = (u16)(c->controllers + m[1]);
        return 3;
    case 0xC: c->program = m[1]; return 2;
    case 0xD: return 2;
    /* Two 7-bit halves, low one first, centred on 8192: bytes 0x00 and 0x40 give a bend of 0. */
    case 0xE: c->bend = (s16)(((m[2] & 0x7F) << 7 | (m[1] & 0x7F)) - 8192); return 3;
    /* Returning 1 skips an unhandled byte, so the feed loop always moves on. */
    default: return 1;
    }
}

u32 midi_feed(u8 *bytes, u8 *unused, u32 size, u32 unused2) {
    (void)unused;
    (void)unused2;
    u32 at = 0, n = size & 63, count = 0;
    while (at < n) {
        at += message(bytes + at);
        ++count;
    }
    return count;
}

u32 midi_channel(u8 *out, u8 *unused, u32 channel, u32 unused2) {
    (void)unused;
    (void)unused2;
    const struct channel *c = &channels[channel & 15];
    STORE16(out + 1, (u16)c->bend);
    out[3] = c->program;
    /* Only the low eight bits of the controller sum survive the shift. */
    return c->volume | c->pan << 8 | c->notes << 16 | (u32)c->controllers << 24;
}

s32 midi_bend_cents(u8 *unused0, u8 *unused1, u32 channel, u32 range) {
    (void)unused0;
    (void)unused1;
    /* The mask leaves a range of 0, 8, 16 or 24; a bend of -8192 at range 8 gives -800. */
    return channels[channel & 15].bend * (s32)(range & 24) * 100 / 8192;
}

void module_init(void) {
    irx_memset(channels, 0, sizeof channels);
}

IRX_EXPORTS("modmidi\\0", "midi_feed, midi_channel, midi_bend_cents");
