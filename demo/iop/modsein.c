/* MODSEIN: sound effect instances: a small table of playing effects. */
#include "irx.h"

struct instance {
    u16 id;
    u8 priority;
    u8 active;
    u32 started;
};

static struct instance instances[32];
/* Counts calls to sein_start, refused ones included; it stamps each instance and is reported by
   sein_list. */
static u32 clock;

u32 sein_start(u8 *unused0, u8 *unused1, u32 id, u32 priority) {
    (void)unused0;
    (void)unused1;
    u32 victim = 0;
    ++clock;
    for (u32 i = 0; i < 32; ++i) {
        /* The first free slot ends the search. Failing that, the lowest priority is chosen, and
           the strict comparison below leaves ties to the lower index. */
        if (!instances[i].active) { victim = i; break; }
        if (instances[i].priority < instances[victim].priority) victim = i;
    }
    /* Matters only when all slots are taken. If the lowest priority is 5, a new effect of 5
       replaces it and one of 4 is refused. */
    if (instances[victim].active && instances[victim].priority > (priority & 0xFF)) return 0xFFFFFFFF;
    instances[victim].id = (u16)id;
    instances[victim].priority = (u8)priority;
    instances[victim].active = 1;
    instances[victim].started = clock;
    return victim;
}

u32 sein_stop(u8 *unused0, u8 *unused1, u32 id, u32 all) {
    (void)unused0;
    (void)unused1;
    u32 stopped = 0;
    /* Scans the whole table, since the same id can be playing in several slots. */
    for (u32 i = 0; i < 32; ++i)
        if (instances[i].active && (instances[i].id == (u16)id || (all & 1))) {
            instances[i].active = 0;
            ++stopped;
        }
    return stopped;
}

u32 sein_list(u8 *out, u8 *unused, u32 max, u32 unused2) {
    (void)unused;
    (void)unused2;
    u32 n = 0;
    /* At most 31 entries, so the 16-bit ids end before the priorities that start at byte 64. */
    for (u32 i = 0; i < 32 && n < (max & 31); ++i)
        if (instances[i].active) {
            ((u16 *)out)[n] = instances[i].id;
            out[64 + n] = instances[i].priority;
            ++n;
        }
    return n | clock << 8;
}

void module_init(void) {
    irx_memset(instances, 0, sizeof instances);
}

IRX_EXPORTS("modsein\\0", "sein_start, sein_stop, sein_list");
