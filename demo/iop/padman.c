/* PADMAN: pad reports: buttons, analog sticks with a dead zone, and modes. */
#include "irx.h"

struct pad {
    u16 buttons;
    u8 mode;
    u8 lx, ly;
    s8 dx, dy;
};

/* Written by pad_report; pad_state and pad_pressed answer from the last report stored for the
   port. */
static struct pad pads[2];

/* Centres the raw value on 0, flattens the zone around it, and stretches the rest before limiting
   it to 127 either way. With zone 28, raw 255 gives 127 * 127 / 100 = 161, limited to 127. */
static s8 dead_zone(u8 raw, u32 zone) {
    s32 v = (s32)raw - 128;
    s32 z = (s32)(zone & 63);
    if (v > -z && v < z) return 0;
    return (s8)(v * 127 / (128 - z) > 127 ? 127 : v * 127 / (128 - z) < -127 ? -127 : v * 127 / (128 - z));
}

static u32 report_size(u32 mode) {
    switch (mode >> 4) {
    case 0x4: return 2;
    case 0x7: return 6;
    case 0x5: return 4;
    case 0x2: return 4;
    case 0x6: return 6;
    case 0xF: return 18;
    default: return 0;
    }
}

u32 pad_report(u8 *report, u8 *unused, u32 port, u32 zone) {
    (void)unused;
    struct pad *p = &pads[port & 1];
    p->mode = report[1];
    u32 size = report_size(p->mode);
    /* The report clears a bit for a held button, so the inversion makes 1 mean pressed: 0xFE, 0xFF
       becomes 0x0001. */
    p->buttons = (u16)~(report[3] | report[4] << 8);
    /* Reports too short to hold sticks leave the previous stick values in place. */
    if (size >= 6) {
        p->lx = report[7];
        p->ly = report[8];
        p->dx = dead_zone(report[7], zone);
        p->dy = dead_zone(report[8], zone);
    }
    return size | p->buttons << 16;
}

u32 pad_state(u8 *out, u8 *unused, u32 port, u32 unused2) {
    (void)unused;
    (void)unused2;
    const struct pad *p = &pads[port & 1];
    /* The odd address requires the unaligned store. */
    STORE16(out + 1, p->buttons);
    out[3] = (u8)p->dx;
    out[4] = (u8)p->dy;
    return p->mode;
}

u32 pad_pressed(u8 *unused0, u8 *unused1, u32 port, u32 mask) {
    (void)unused0;
    (void)unused1;
    u32 b = pads[port & 1].buttons & mask, n = 0;
    /* Counts the set bits left by the mask; b is unsigned, so the shift brings in zeros and the
       loop ends. */
    while (b) { n += b & 1; b >>= 1; }
    return n;
}

void module_init(void) {
    irx_memset(pads, 0, sizeof pads);
}

IRX_EXPORTS("padman\\0\\0", "pad_report, pad_state, pad_pressed");
