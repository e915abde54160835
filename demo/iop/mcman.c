/* MCMAN: memory card pages: error-correcting codes and directory entries. */
#include "irx.h"

struct dir_entry {
    u16 mode;
    u16 pad;
    u32 length;
    u8 created[8];
    u32 cluster;
    char name[32];
};

/* Filled by mc_read_entry and searched by mc_find; a cleared slot holds an empty name. */
static struct dir_entry cache[8];

/* A Hamming-style code over a 128-byte page: column parity and line parity. */
u32 mc_page_ecc(u8 *page, u8 *ecc, u32 unused, u32 unused2) {
    (void)unused;
    (void)unused2;
    u8 column = 0, line0 = 0, line1 = 0;
    for (u32 i = 0; i < 128; ++i) {
        u8 b = page[i];
        column ^= b;
        u32 ones = 0;
        for (u8 v = b; v; v >>= 1) ones += v & 1;
        /* Only bytes with an odd number of set bits contribute their index. A page with one bit
           set, in byte 5, gives line1 = 5 and line0 = 0xFA. */
        if (ones & 1) { line0 ^= (u8)~i; line1 ^= (u8)i; }
    }
    ecc[0] = column;
    /* The stored parity drops the top bit, 0xFA becoming 0x7A, while the return value keeps all
       eight. */
    ecc[1] = line0 & 0x7F;
    ecc[2] = line1 & 0x7F;
    return column | line0 << 8 | line1 << 16;
}

u32 mc_read_entry(u8 *raw, u8 *unused, u32 slot, u32 offset) {
    (void)unused;
    struct dir_entry *e = &cache[slot & 7];
    /* The record may start at any byte, so its fields are read with the unaligned loads. */
    const u8 *p = raw + (offset & 3);
    e->mode = LOAD16(p);
    e->length = LOAD32(p + 4);
    irx_memcpy(e->created, p + 8, 8);
    e->cluster = LOAD32(p + 16);
    irx_memcpy(e->name, p + 20, 32);
    /* Ends the name even when all 32 bytes were used. */
    e->name[31] = 0;
    return e->length / 1024 + e->cluster % 1024;
}

u32 mc_find(u8 *name, u8 *unused, u32 unused2, u32 unused3) {
    (void)unused;
    (void)unused2;
    (void)unused3;
    for (u32 s = 0; s < 8; ++s) {
        u32 i = 0;
        while (i < 31 && cache[s].name[i] == (char)name[i] && name[i]) ++i;
        /* The scan stopped at a difference, a shared terminator or index 31. Equality here means a
           full match, and an empty name matches the first slot without a name. */
        if (cache[s].name[i] == (char)name[i]) return s;
    }
    return 0xFFFFFFFF;
}

void module_init(void) {
    irx_memset(cache, 0, sizeof cache);
}

IRX_EXPORTS("mcman\\0\\0\\0", "mc_page_ecc, mc_read_entry, mc_find");
