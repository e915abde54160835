/* MCSERV: the memory card server: requests by function number, buffers moved as words. */
#include "irx.h"

static u32 reply[16];
/* Counts every serve call, batched ones included, and picks the slot mcs_request writes in reply. */
static u32 requests;

static u32 serve(u32 function, const u8 *data, u32 size) {
    /* Counted before the switch, so function 0 includes its own request and the first one returns
       1. */
    ++requests;
    switch (function & 15) {
    case 0: return requests;
    case 1: return irx_checksum(data, size);
    case 2: return size / 3;
    /* Signed division rounds toward zero: size 20 gives -2, returned as 0xFFFFFFFE. */
    case 3: return (u32)((s32)size / -7);
    case 4: return LOAD32(data + (size & 3));
    case 5: return LOAD16(data + (size & 1)) << 3;
    case 6: return data[size & 31] ^ 0x5A;
    /* The bits above the low byte are the divisor: function 0x307 with size 10 gives 10 / 3 + 10 %
       3 = 4. */
    case 7: return irx_udiv(size, function >> 8);
    case 8: return irx_pick(size);
    default: return 0xDEAD0000 | function;
    }
}

u32 mcs_request(u8 *data, u8 *out, u32 function, u32 size) {
    u32 r = serve(function, data, size);
    reply[requests & 15] = r;
    irx_copy_unaligned(out + (size & 3), reply, 16);
    return r;
}

u32 mcs_batch(u8 *functions, u8 *data, u32 count, u32 size) {
    u32 sum = 0;
    /* Function numbers are single bytes here, so function 7 has divisor 0 and returns its size. */
    for (u32 i = 0; i < (count & 7); ++i) sum += serve(functions[i], data + i, size + i);
    return sum;
}

u32 mcs_wait(u8 *unused0, u8 *unused1, u32 sema, u32 unused2) {
    (void)unused0;
    (void)unused1;
    (void)unused2;
    WaitSema((int)sema);
    return (u32)SignalSema((int)sema) + requests;
}

void module_init(void) {
    requests = 0;
}

IRX_EXPORTS("mcserv\\0\\0", "mcs_request, mcs_batch, mcs_wait");
