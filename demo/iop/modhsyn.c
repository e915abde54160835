/* MODHSYN: the synthesiser's envelopes: attack, decay, sustain and release per voice. */
#include "irx.h"

enum { IDLE, ATTACK, DECAY, SUSTAIN, RELEASE, MUTED };

struct envelope {
    u8 phase;
    u8 attack, decay, release;
    u16 sustain;
    u16 level;
};

/* hsyn_key_on and hsyn_key_off only set up a voice here; its level then moves as hsyn_tick steps
   it. */
static struct envelope voices[48];

/* Advances one voice by one tick and returns its new level. An attack of 1 adds 64 per tick and
   reaches 0x7FFF on the 512th, where decay takes over. */
static u32 step(struct envelope *e) {
    switch (e->phase) {
    case IDLE: break;
    case ATTACK:
        /* Tested before adding, so the level never passes 0x7FFF. */
        if (e->level + e->attack * 64u >= 0x7FFF) { e->level = 0x7FFF; e->phase = DECAY; }
        else e->level += e->attack * 64u;
        break;
    case DECAY:
        /* Comparing against the sum avoids a subtraction that could take the unsigned level below
           zero. */
        if (e->level <= e->sustain + e->decay) { e->level = e->sustain; e->phase = SUSTAIN; }
        else e->level -= e->decay;
        break;
    case SUSTAIN: break;
    case RELEASE:
        if (e->level <= e->release) { e->level = 0; e->phase = IDLE; }
        else e->level -= e->release;
        break;
    case MUTED: e->level = 0; break;
    default: e->phase = IDLE; break;
    }
    return e->level;
}

u32 hsyn_key_on(u8 *parameters, u8 *unused, u32 voice, u32 velocity) {
    (void)unused;
    struct envelope *e = &voices[voice % 48];
    e->phase = ATTACK;
    /* The low bit keeps the attack rate above zero, so the phase always reaches its end; release
       gets the same treatment. */
    e->attack = parameters[0] | 1;
    e->decay = parameters[1];
    e->release = parameters[2] | 1;
    /* Scales velocity 0 to 127 onto 0 to 0x7FFF: 64 gives 16512. */
    e->sustain = (u16)(((velocity & 127) * 0x7FFFu) / 127u);
    e->level = 0;
    return e->sustain;
}

u32 hsyn_tick(u8 *levels, u8 *unused, u32 ticks, u32 first) {
    (void)unused;
    u32 sum = 0;
    for (u32 t = 0; t < (ticks & 7); ++t)
        for (u32 v = first % 48; v < 48; v += 5) sum += step(&voices[v]);
    /* Reports eight neighbouring voices, wrapping after 47, whereas the loop above steps every
       fifth voice and stops at 47. */
    for (u32 v = 0; v < 8; ++v) ((u16 *)levels)[v] = voices[(first + v) % 48].level;
    return sum;
}

u32 hsyn_key_off(u8 *unused0, u8 *unused1, u32 voice, u32 mute) {
    (void)unused0;
    (void)unused1;
    struct envelope *e = &voices[voice % 48];
    /* The level itself changes only on the next tick that steps this voice. */
    e->phase = (mute & 1) ? MUTED : RELEASE;
    return e->level / ((mute >> 1 & 15) + 1);
}

void module_init(void) {
    irx_memset(voices, 0, sizeof voices);
}

IRX_EXPORTS("modhsyn\\0", "hsyn_key_on, hsyn_tick, hsyn_key_off");
