// Processes and the products' DLL entry points: programs started (and waited for) with their
// outcome logged, the products' 64-bit COM servers unregistered through the product's own
// registration program, the 32-bit ones through their DllUnregisterServer, and argument-less
// exports called. A failing or crashing component of the product never ends the run.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/constants.h"
#include "platform/owners.h"
#include "platform/platform.h"
#include "platform/types.h"
#include "setup/log.h"

namespace zp {

// How long the run waits for a program it started. An interactive run waits until the program
// ends; a silent run, which nobody watches, at most `silentLimitMs`, and then goes on.
struct ProgramWait {
  DWORD silentLimitMs;  // 0: the program is started and left to run
};
inline constexpr ProgramWait kNoWait{0};
// The product's pop-up wizard tidies its own settings and ends within seconds; should it open
// a window that nobody closes, two minutes is long past any real work.
inline constexpr ProgramWait kPopupWizardWait{2 * 60 * 1000};
// The database engine's uninstaller removes a whole SQL engine instance, which takes minutes
// on an old machine: half an hour leaves room for the slowest, and still ends before the usual
// time-outs of deployment tools (an hour or two).
inline constexpr ProgramWait kDatabaseEngineUninstallWait{30 * 60 * 1000};
// bcdedit.exe edits one entry of the boot configuration in well under a second; a minute covers
// a machine busy with everything else at start-up.
inline constexpr ProgramWait kBootConfigurationWait{60 * 1000};

// Waits for a started program as `wait` says. False, with "<program> did not end in time"
// logged (the command line's program), when a silent run's limit passed; the program runs on.
bool WaitForProgram(HANDLE process, std::u16string_view commandLine, ProgramWait wait);

// Starts the command line (no application name, started suspended and then resumed) and waits
// for it as `wait` says. True when it started; `exitCode` (may be null) receives the program's
// exit code (0 when not waited for, STILL_ACTIVE when it did not end in time) or the error that
// kept it from starting.
bool RunProcess(std::u16string_view commandLine, ProgramWait wait, DWORD* exitCode);

// Starts "zorRegSvr64.exe <arguments>" from the product folder without waiting: 0 when it
// started, otherwise the error (also when the product folder cannot be made current).
DWORD RunRegSvr64(std::u16string_view arguments);

// "/u" of a 64-bit COM server through zorRegSvr64.exe, only on 64-bit Windows on x64 (0 when
// skipped). The RunRegSvr64 result.
DWORD UnregisterServer64(std::u16string_view path);

// DllUnregisterServer of a 32-bit COM server between OleInitialize and OleUninitialize, unless
// other software still shares it (SharedDLLs count 2 or more). Always 0.
DWORD UnregisterServerDll(std::u16string_view path);

// Calls an export without arguments that returns an HRESULT: 0 on success, the export's result,
// or the Win32 error of loading the DLL or finding the export.
HRESULT CallDllExport(std::u16string_view dllPath, const char* exportName);

// Runs `call` (a callable without arguments) under the structured exception guard: false, with
// the exception's code, when the product's code it calls raised one. `call` must own nothing
// with a destructor: a caught exception leaves its frame without unwinding it.
template <typename Call>
bool CallProductCode(Call& call, DWORD* exceptionCode) {
  return Sys().CallGuarded([](void* context) { (*static_cast<Call*>(context))(); }, &call,
                           exceptionCode);
}

// What a call of a product's export without arguments that returns an HRESULT gave.
struct EntryPointCall {
  bool crashed = false;
  DWORD exception = 0;  // the structured exception's code, when it crashed
  HRESULT result = S_OK;
};

// Loads `path` (its own folder searched for the libraries it needs) and calls its export
// `exportName` under the guard. None, and nothing logged, when the library does not load or has
// no such export.
std::optional<EntryPointCall> CallEntryPoint(std::u16string_view path, const char* exportName);

// Logs "Caught exception in: <module>:<function>, code 0x%08X" (LOG_MIN).
void LogCaughtException(std::u16string_view module, std::u16string_view function, DWORD code,
                        std::int32_t category);

// An export's name as the log writes it.
std::u16string Widened(const char* name);

// The export `name` of a product's library as a function of type Fn; null when the library did
// not load or has no such export.
template <typename Fn>
Fn LibraryExport(const UniqueModule& library, const char* name) {
  if (!library) return nullptr;
  return reinterpret_cast<Fn>(const_cast<void*>(Sys().GetProcAddress(library.get(), name)));
}

// One call into the export `name` of the product's `library`: `invoke` (a callable without
// arguments that returns a DWORD) runs under the exception guard. True with its result; false
// when it crashed (logged), with the exception's code as the result.
template <typename Invoke>
bool CallProductExport(std::u16string_view library, const char* name, Invoke invoke,
                       DWORD* result) {
  struct Guarded {
    Invoke invoke;
    DWORD result;
    void operator()() { result = invoke(); }
  } call{invoke, 0};
  DWORD exception = 0;
  if (!CallProductCode(call, &exception)) {
    LogCaughtException(library, Widened(name), exception, CAT_GENERAL);
    *result = exception;
    return false;
  }
  *result = call.result;
  return true;
}

}  // namespace zp
