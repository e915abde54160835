#pragma once
// The moments at which a move of saves has made something durable: a staged, backed-up or
// committed file, its journal, the list or the record. A move may be stopped at any of them
// (a kill, a power cut) and the next step must still lose nothing; tests stop it there.

namespace korvo::setup::detail {

// Called with what was just written; does nothing unless a test set it.
using DurableStepHook = void (*)(const char* what);
extern DurableStepHook durableStepHook;

inline void durableStep(const char* what) {
    if (durableStepHook) durableStepHook(what);
}

}  // namespace korvo::setup::detail
