/* What every demo IOP module shares: fixed-width types, the export-table and import-stub
 * shapes of IOP modules (written as assembly so their words are exactly the module format's),
 * and the few system services the modules import. No C library is available. */
#ifndef KORVO_DEMO_IRX_H
#define KORVO_DEMO_IRX_H

typedef unsigned char u8;
typedef unsigned short u16;
typedef unsigned int u32;
typedef signed char s8;
typedef short s16;
typedef int s32;

/* Words read and written at any byte address: the compiler uses lwl/lwr and swl/swr. */
typedef struct __attribute__((packed)) {
    u32 v;
} unaligned32;
typedef struct __attribute__((packed)) {
    u16 v;
} unaligned16;
#define LOAD32(p) (((const unaligned32 *)(p))->v)
#define STORE32(p, x) (((unaligned32 *)(p))->v = (x))
#define LOAD16(p) (((const unaligned16 *)(p))->v)
#define STORE16(p, x) (((unaligned16 *)(p))->v = (x))

/* The export table: header word, zero, version, an 8-byte name (padded with \0 by the
 * caller), the exported functions, and a closing zero word. It lies among the code. */
#define IRX_EXPORTS(name8, functions)                                    \
    __asm__(".section .text.exports,\"ax\",@progbits\n"                  \
            ".balign 4\n"                                                \
            ".globl irx_exports\n"                                       \
            "irx_exports:\n"                                             \
            ".word 0x41C00000, 0, 0x0101\n"                              \
            ".ascii \"" name8 "\"\n"                                     \
            ".word " functions "\n"                                      \
            ".word 0\n"                                                  \
            ".previous\n")

/* An import table's head, and one stub: jr $ra with the function number in its delay slot,
 * which the system patches into a jump when the module is linked against its library. */
#define IRX_IMPORTS_BEGIN(name8)                                         \
    ".section .text.imports,\"ax\",@progbits\n"                          \
    ".balign 4\n"                                                        \
    ".set push\n.set noreorder\n"                                        \
    ".word 0x41E00000, 0, 0x0101\n"                                      \
    ".ascii \"" name8 "\"\n"
#define IRX_STUB(function, number)                                       \
    ".globl " #function "\n" #function ":\n"                             \
    "jr $31\n"                                                           \
    "addiu $0, $0, " #number "\n"
#define IRX_IMPORTS_END ".word 0, 0\n.set pop\n.previous\n"

/* System services every module may call (see imports.c). */
int RegisterLibraryEntries(void *exports);
void *AllocSysMemory(int mode, u32 size, void *address);
int FreeSysMemory(void *address);
int CpuSuspendIntr(int *state);
int CpuResumeIntr(int state);
int CreateSema(void *parameters);
int SignalSema(int sema);
int WaitSema(int sema);

extern char irx_exports[];

/* The module's own start-up work; the shared entry (lib.c) runs it, then registers the
 * module's export table. */
void module_init(void);

/* Shared helpers (lib.c). */
void irx_memset(void *to, int value, u32 size);
void irx_memcpy(void *to, const void *from, u32 size);
void irx_copy_unaligned(void *to, const void *from, u32 words);
u32 irx_checksum(const u8 *data, u32 size);
u32 irx_udiv(u32 a, u32 b);
s32 irx_sdiv(s32 a, s32 b);
u32 irx_pick(u32 which); /* two lui of one address sharing one addiu */

#endif
