// Functions that Windows 2000 lacks are looked up at run time: one question, asked before every
// call of such a function, whose answer chooses between the call and its fallback.
#pragma once

#include "platform/platform.h"

namespace zp {

// True when `module`, already loaded in the process, exports `name`.
inline bool LateFunctionExists(const char16_t* module, const char* name) {
  HMODULE handle = Sys().GetModuleHandleW(module);
  return handle != nullptr && Sys().GetProcAddress(handle, name) != nullptr;
}

}  // namespace zp
