/* Helpers the demo modules share, as a module's own small runtime would provide them. */
#include "irx.h"

/* The module entry: argc and argv from the loader are not used by these modules. */
int _start(int argc, char **argv) {
    (void)argc;
    (void)argv;
    module_init();
    return RegisterLibraryEntries(irx_exports) == 0 ? 0 : 1;
}

void irx_memset(void *to, int value, u32 size) {
    u8 *p = to;
    while (size--) *p++ = (u8)value;
}

void irx_memcpy(void *to, const void *from, u32 size) {
    u8 *d = to;
    const u8 *s = from;
    while (size--) *d++ = *s++;
}

/* Word copies between buffers of any alignment. */
void irx_copy_unaligned(void *to, const void *from, u32 words) {
    u8 *d = to;
    const u8 *s = from;
    words &= 63;
    for (u32 i = 0; i < words; ++i) STORE32(d + 4 * i, LOAD32(s + 4 * i));
}

u32 irx_checksum(const u8 *data, u32 size) {
    u32 sum = 0x1234;
    size &= 255;
    for (u32 i = 0; i < size; ++i) sum = (sum << 5) + (sum >> 27) + data[i];
    return sum;
}

u32 irx_udiv(u32 a, u32 b) { return b ? a / b + a % b : a; }

s32 irx_sdiv(s32 a, s32 b) {
    if (b == 0 || (b == -1 && a == (s32)0x80000000)) return a;
    return a / b - a % b;
}

u32 irx_pick_table[64];

/* Two paths load the high half of one address; one low half completes both. */
__asm__(".text\n"
        ".balign 4\n"
        ".globl irx_pick_address\n"
        ".ent irx_pick_address\n"
        "irx_pick_address:\n"
        ".set push\n.set noreorder\n"
        "beqz $4, 1f\n"
        "lui $2, %hi(irx_pick_table)\n"
        "lui $2, %hi(irx_pick_table)\n"
        "1: addiu $2, $2, %lo(irx_pick_table)\n"
        "jr $31\n"
        "nop\n"
        ".set pop\n"
        ".end irx_pick_address\n");

u32 *irx_pick_address(u32 which);

u32 irx_pick(u32 which) {
    u32 *table = irx_pick_address(which);
    table[which & 63] += which;
    return table[(which >> 6) & 63];
}
