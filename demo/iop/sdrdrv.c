/* SDRDRV: the sound driver's command queue: commands arrive as words and are dispatched. */
#include "irx.h"

static u32 queue[32];
/* Both run on without being reduced, and % 32 picks the slot; equal values mean an empty queue. */
static u32 queue_head, queue_tail;
/* Set by command 1 and read by command 3. module_init resets only the queue, leaving this value
   alone. */
static u32 master_volume = 0x3FFF;
static u32 effect_mode;

/* The low four bits select the command; commands 4 and 5 take their divisor from the bits above.
   Both sdr_run and sdr_command come through here. */
static u32 run_command(u32 command, u32 argument) {
    switch (command & 15) {
    case 0: return 0;
    case 1: master_volume = argument & 0x3FFF; return master_volume;
    case 2: effect_mode = argument & 7; return effect_mode;
    /* An argument of 255 returns the master volume unchanged, and 0 returns silence. */
    case 3: return master_volume * (argument & 0xFF) / 255;
    case 4: return irx_udiv(argument, command >> 4);
    /* Converting before the shift keeps the sign, so the divisor can be negative. */
    case 5: return (u32)irx_sdiv((s32)argument, (s32)command >> 8);
    case 6: return irx_pick(argument);
    /* Under sdr_run this includes the command being run, because the head moves only afterwards. */
    case 7: return queue_tail - queue_head;
    case 8: queue_head = queue_tail = 0; return 0;
    default: return ~argument;
    }
}

u32 sdr_push(u8 *commands, u8 *unused, u32 count, u32 seed) {
    (void)unused;
    u32 n = count & 15;
    for (u32 i = 0; i < n; ++i) {
        /* sdr_run uses the word as stored, so the command that runs is the input XORed with seed. */
        queue[queue_tail % 32] = ((const u32 *)commands)[i] ^ seed;
        ++queue_tail;
    }
    return queue_tail;
}

u32 sdr_run(u8 *results, u8 *unused, u32 limit, u32 argument) {
    (void)unused;
    u32 done = 0;
    while (queue_head != queue_tail && done < (limit & 31)) {
        /* Each command gets an argument one higher than the one before it. */
        u32 r = run_command(queue[queue_head % 32], argument + done);
        ((u32 *)results)[done++] = r;
        ++queue_head;
    }
    return done;
}

u32 sdr_command(u8 *unused0, u8 *unused1, u32 command, u32 argument) {
    (void)unused0;
    (void)unused1;
    int state;
    /* Bypasses the queue. Interrupts stay suspended while the shared state is in use, and the
       saved state then restores the earlier setting. */
    CpuSuspendIntr(&state);
    u32 r = run_command(command, argument);
    CpuResumeIntr(state);
    return r;
}

void module_init(void) {
    queue_head = queue_tail = 0;
}

IRX_EXPORTS("sdrdrv\\0\\0", "sdr_push, sdr_run, sdr_command");
