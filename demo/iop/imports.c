/* The import stubs of the system libraries every demo module links against. */
#include "irx.h"

__asm__(IRX_IMPORTS_BEGIN("loadcore")
        IRX_STUB(RegisterLibraryEntries, 6)
        IRX_IMPORTS_END);

__asm__(IRX_IMPORTS_BEGIN("sysmem\\0\\0")
        IRX_STUB(AllocSysMemory, 4)
        IRX_STUB(FreeSysMemory, 5)
        IRX_IMPORTS_END);

__asm__(IRX_IMPORTS_BEGIN("intrman\\0")
        IRX_STUB(CpuSuspendIntr, 17)
        IRX_STUB(CpuResumeIntr, 18)
        IRX_IMPORTS_END);

__asm__(IRX_IMPORTS_BEGIN("thsemap\\0")
        IRX_STUB(CreateSema, 4)
        IRX_STUB(SignalSema, 6)
        IRX_STUB(WaitSema, 8)
        IRX_IMPORTS_END);
