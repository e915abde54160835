#pragma once
// What the SPU2 tests share: a fresh Spu2 with a known trace switch, and register writes by
// core and core-0 offset.

#include "lift/iop/machine/spu2.h"
#include "tests/support/scoped_env.h"

#include <memory>
#include <optional>
#include <string>

namespace korvo::iop::test {

// Created with QARN_SPU2_TRACE set to `traceValue`, or unset for null.
inline std::unique_ptr<Spu2> makeSpu(const char* traceValue = nullptr) {
    const korvo::test::ScopedEnv variable("QARN_SPU2_TRACE",
                                          traceValue ? std::optional<std::string>(traceValue) : std::nullopt);
    std::unique_ptr<Spu2> spu;
    Spu2::create(spu);
    return spu;
}

inline void write(Spu2& spu, std::uint32_t core, std::uint32_t field, std::uint16_t value) {
    spu.writeRegister(spu2RegisterOffset(core, field), value);
}

// A 20-bit address into the register pair at `field`.
inline void writeAddressPair(Spu2& spu, std::uint32_t core, std::uint32_t field, std::uint32_t address) {
    write(spu, core, field, static_cast<std::uint16_t>(address >> 16));
    write(spu, core, field + 2, static_cast<std::uint16_t>(address & 0xFFFF));
}

}  // namespace korvo::iop::test
