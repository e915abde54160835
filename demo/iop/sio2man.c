/* SIO2MAN: the serial port controller's transfer queue. Exported functions take two
 * word-aligned buffers and two plain words. */
#include "irx.h"

struct port_state {
    u32 control;
    u16 send_size;
    u16 recv_size;
    u8 mode;
    u8 speed;
    u16 checksum;
};

/* sio2_set_port fills in an entry, sio2_transfer uses its control value and records a checksum,
   and sio2_status reports both. */
static struct port_state ports[4];

/* Builds the control word from the low three bits of mode. Callers pass a port of 0 to 3: port 2
   in mode 3 gives 0x01000006, and port 1 in mode 4 gives 0xFFFE. */
static u32 port_control(u32 port, u32 mode) {
    switch (mode & 7) {
    case 0: return 0x000C0000 | port;
    case 1: return 0x00040000 | (port << 2);
    case 2: return 0x00C00000 ^ port;
    case 3: return 0x01000000 + port * 3;
    case 4: return 0x0000FFFF & ~port;
    case 5: return 0x80000000 | (port << 16);
    case 6: return port * 0x01010101;
    default: return 0;
    }
}

u32 sio2_set_port(u8 *buffer, u8 *unused, u32 port, u32 mode) {
    struct port_state *p = &ports[port & 3];
    (void)unused;
    p->mode = (u8)mode;
    p->speed = (u8)(mode >> 8);
    p->control = port_control(port & 3, mode);
    /* The send size is a little-endian 16-bit value, while the receive size is the sum of two
       bytes, at most 510. */
    p->send_size = (u16)(buffer[0] | buffer[1] << 8);
    p->recv_size = (u16)(buffer[2] + buffer[3]);
    return p->control;
}

u32 sio2_transfer(u8 *send, u8 *receive, u32 port, u32 size) {
    struct port_state *p = &ports[port & 3];
    u32 n = size & 127;
    u16 sum = 0;
    for (u32 i = 0; i < n; ++i) {
        /* The low byte of the control word is the XOR key, so the port must be set first for it to
           take effect; after module_init it is 0 and bytes pass unchanged. */
        u8 b = send[i] ^ (u8)p->control;
        receive[i] = b;
        /* Sums the bytes as written to receive, not as read from send. */
        sum = (u16)(sum + b);
    }
    p->checksum = sum;
    return sum | (u32)p->send_size << 16;
}

u32 sio2_status(u8 *out, u8 *in, u32 port, u32 value) {
    const struct port_state *p = &ports[port & 3];
    STORE32(out + (value & 3), p->control);
    /* Offset 5 is odd, hence the unaligned store. */
    STORE16(out + 5, p->checksum);
    /* value has two uses: its low two bits placed the control word, and its low eight bits are the
       length irx_checksum reads. */
    return irx_checksum(in, value) + p->mode;
}

void module_init(void) {
    irx_memset(ports, 0, sizeof ports);
}

IRX_EXPORTS("sio2man\\0", "sio2_set_port, sio2_transfer, sio2_status, irx_pick");
