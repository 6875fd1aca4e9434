/*
 * Starts programs and calls exports of the product's DLLs, logging each outcome. RunProcess
 * accepts only a command line whose program is named by full path; it starts the program
 * suspended, grants it the foreground right, resumes it and waits as WaitForProgram decides.
 * RunRegSvr64 switches the process-wide current directory to the product folder for one start
 * without waiting, then switches back. UnregisterServerDll and CallDllExport load a library, then
 * call its export through CallAt, whose exception guard turns a crash into a flag and an exception
 * code.
 */
#include "toolkit/processes.h"

#include <cstring>
#include <string>

#include "platform/constants.h"
#include "platform/late_functions.h"
#include "platform/owners.h"
#include "setup/log.h"
#include "setup/paths.h"
#include "setup/setup_globals.h"
#include "toolkit/code_paths.h"
#include "toolkit/registry.h"

namespace zp {
namespace {

// Value names under this key are file paths; each DWORD is the number of installations sharing
// that file.
constexpr std::u16string_view kSharedDlls =
    u"Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs";
constexpr const char16_t* kRegSvr64 = u"zorRegSvr64.exe";

// Lets the started program bring its own windows to the front, where Windows knows the call.
void AllowForeground(DWORD processId) {
  // Checked at run time, so the call is made only where user32.dll exports the function.
  if (LateFunctionExists(u"user32.dll", "AllowSetForegroundWindow"))
    Sys().AllowSetForegroundWindow(processId);
}

// The program of a command line: the quoted text at its start, or else its first word.
std::u16string ProgramOf(std::u16string_view commandLine) {
  // Example: "C:\a b\x.exe" /s gives C:\a b\x.exe; with no closing quote, everything after the
  // opening quote is taken.
  if (!commandLine.empty() && commandLine[0] == u'"') {
    const size_t end = commandLine.find(u'"', 1);
    return std::u16string(commandLine.substr(1, end == std::u16string_view::npos ? end : end - 1));
  }
  // Example: bcdedit.exe /set gives bcdedit.exe; a line without a space is returned whole.
  return std::u16string(commandLine.substr(0, commandLine.find(u' ')));
}

using EntryPoint = HRESULT(ZP_STDCALL*)();

// Calls the export at `address` under the exception guard.
EntryPointCall CallAt(const void* address) {
  // Holds only a function pointer and an HRESULT, nothing with a destructor, as CallProductCode
  // requires. After a crash, result is still the S_OK it started with.
  struct Guarded {
    EntryPoint entry;
    HRESULT result;
    void operator()() { result = entry(); }
  } call{reinterpret_cast<EntryPoint>(const_cast<void*>(address)), S_OK};
  EntryPointCall outcome;
  outcome.crashed = !CallProductCode(call, &outcome.exception);
  outcome.result = call.result;
  return outcome;
}

}  // namespace

std::u16string Widened(const char* name) { return std::u16string(name, name + std::strlen(name)); }

// The library is freed only when this function returns, so it stays loaded for the whole call.
std::optional<EntryPointCall> CallEntryPoint(std::u16string_view path, const char* exportName) {
  UniqueModule library(LoadProductLibrary(path));
  const void* address = library ? Sys().GetProcAddress(library.get(), exportName) : nullptr;
  if (address == nullptr) return std::nullopt;
  return CallAt(address);
}

void LogCaughtException(std::u16string_view module, std::u16string_view function, DWORD code,
                        std::int32_t category) {
  g_log.Print(LOG_MIN, category, u"Caught exception in: %s:%s, code 0x%08X", module, function,
              code);
}

bool WaitForProgram(HANDLE process, std::u16string_view commandLine, ProgramWait wait) {
  // A limit of 0 means the program is never waited for, so there is nothing to time out.
  if (wait.silentLimitMs == 0) return true;
  // Example: kPopupWizardWait in a silent run waits 120000 ms, and the log says 120 s; an
  // interactive run (silentLevel 0) waits without a limit.
  const DWORD limit = g_setup.silentLevel == 0 ? INFINITE : wait.silentLimitMs;
  if (Sys().WaitForSingleObject(process, limit) != WAIT_TIMEOUT) return true;
  g_log.Print(LOG_MIN, CAT_SYSTEM, u"%s did not end in time (%u s): the run goes on",
              ProgramOf(commandLine), limit / 1000);
  return false;
}

bool RunProcess(std::u16string_view commandLine, ProgramWait wait, DWORD* exitCode) {
  const std::u16string line(commandLine);
  // Such a line is refused: nothing starts, the result is false and the exit code is
  // ERROR_BAD_PATHNAME.
  if (!NamesProgramByFullPath(line)) {
    // Windows would look for it in this program's folder and the current directory first.
    LogLeftInPlace(u"what " + line + u" would do",
                   u"a program is started only by its full path in quotes", CAT_SYSTEM);
    if (exitCode) *exitCode = ERROR_BAD_PATHNAME;
    return false;
  }
  LogJoined(u"Executing:", line, LOG_VRB, CAT_SYSTEM);
  ProcessInfo process;
  DWORD code = 0;
  // Started suspended, so the foreground right is granted before the program's first instruction
  // runs.
  const bool started =
      Sys().CreateProcessW(line.c_str(), CREATE_SUSPENDED | NORMAL_PRIORITY_CLASS, &process) != 0;
  if (started) {
    const UniqueProcessInfo handles(process);  // both closed when the block ends
    AllowForeground(process.processId);
    Sys().ResumeThread(process.thread);
    // Without a wait, code stays 0; after a time-out, GetExitCodeProcess reports STILL_ACTIVE.
    if (wait.silentLimitMs != 0) {
      WaitForProgram(process.process, line, wait);
      Sys().GetExitCodeProcess(process.process, &code);
    }
    LogJoined(u"Executed:", line, LOG_VRB, CAT_SYSTEM);
  } else {
    code = Sys().GetLastError();
    g_log.Print(LOG_MIN, CAT_SYSTEM, u"ERROR:Not executed:%s, code:0x%08X", line, code);
    if (code == static_cast<DWORD>(ERROR_SXS_CANT_GEN_ACTCTX))
      g_log.Print(LOG_MIN, CAT_SYSTEM,
                  u"The previous error is caused by side-by-side configuration");
  }
  if (exitCode) *exitCode = code;
  return started;
}

DWORD RunRegSvr64(std::u16string_view arguments) {
  // A directory of 260 characters or more does not fit the buffer, and is then not restored.
  char16_t remembered[260] = {};
  const DWORD length = Sys().GetCurrentDirectoryW(260, remembered);
  const bool haveRemembered = length > 0 && length < 260;

  // Started from the product folder, where it lives and which it works on, by its full path
  // there: a program of that name in this program's folder would be found first.
  const std::u16string folder = g_setup.Expand(u"%ROPATH%");
  if (!IsFullPath(folder)) {
    LogLeftInPlace(u"the 64-bit registrations of " + std::u16string(arguments),
                   u"the product folder is not known", CAT_FILE);
    return ERROR_BAD_PATHNAME;
  }
  if (!Sys().SetCurrentDirectoryW(folder.c_str())) {
    DWORD error = Sys().GetLastError();
    g_log.Print(LOG_MIN, CAT_FILE,
                u"Call program \"%s\" error: cannot change directory to \"%s\", error code: 0x%08X",
                kRegSvr64, folder, error);
    return error;
  }
  // Example: folder C:\Prod and arguments /u "x.dll" give "C:\Prod\zorRegSvr64.exe" /u "x.dll".
  const std::u16string line =
      u"\"" + PathJoin(folder, kRegSvr64) + u"\" " + std::u16string(arguments);
  DWORD error = 0;
  // With kNoWait, error stays 0 when the program started; otherwise it holds the error that
  // stopped the start.
  RunProcess(line, kNoWait, &error);
  // Restored whether or not the start succeeded, because the current directory belongs to the
  // whole process.
  if (haveRemembered) Sys().SetCurrentDirectoryW(remembered);

  if (error != 0) {
    g_log.Print(LOG_MIN, CAT_FILE, u"Error calling \"%s\", error code: %d (0x%08X)", line,
                static_cast<LONG>(error), error);
    return error;
  }
  g_log.Print(LOG_DBG, CAT_FILE, u"Command \"%s\" called successfully", line);
  return 0;
}

DWORD UnregisterServer64(std::u16string_view path) {
  if (!g_setup.IsPlatform(PLAT_WIN64_X64)) return 0;
  std::u16string arguments = u"/u ";
  // Example: C:\a b.dll becomes /u "C:\a b.dll"; a path that already starts with a quote is passed
  // unchanged.
  const bool quoted = !path.empty() && path[0] == u'"';
  if (!quoted) arguments += u'"';
  arguments += path;
  if (!quoted) arguments += u'"';
  const DWORD result = RunRegSvr64(arguments);
  if (result == 0)
    g_log.Print(LOG_DBG, CAT_FILE, u"64-bit object \"%s\" unregistered sucessfully", path);
  else
    g_log.Print(LOG_MIN, CAT_FILE, u"Error in 64-bit object \"%s\" unregistration", path);
  return result;
}

DWORD UnregisterServerDll(std::u16string_view path) {
  // Other installed software still uses a server that SharedDLLs counts twice or more.
  DWORD shared = 0;
  // When the value is missing or its count is 0 or 1, the server is unregistered.
  if (GetHklmDword(kSharedDlls, path, &shared) == ERROR_SUCCESS && shared >= 2) return 0;

  const std::u16string file(path);
  Sys().OleInitialize();
  // When the library does not load or lacks the export, nothing is logged and the result is still
  // 0.
  if (std::optional<EntryPointCall> call = CallEntryPoint(file, "DllUnregisterServer")) {
    if (call->crashed)
      LogCaughtException(file, u"DllUnregisterServer", call->exception, CAT_FILE);
    else if (call->result == S_OK)
      g_log.Print(LOG_DBG, CAT_FILE, u"DllUnregisterServer success");
    else
      g_log.Print(LOG_MIN, CAT_FILE,
                  u"Error calling DllUnregisterServer \"%s\", error code %d (0x%x)", file,
                  call->result, static_cast<DWORD>(call->result));
  }
  Sys().OleUninitialize();
  return 0;
}

HRESULT CallDllExport(std::u16string_view dllPath, const char* exportName) {
  const std::u16string file(dllPath);
  // The name is widened only so the log can print it.
  const std::u16string name = Widened(exportName);
  UniqueModule library(LoadProductLibrary(file));
  if (!library) {
    DWORD error = Sys().GetLastError();
    g_log.Print(LOG_MIN, CAT_FILE, u"Error loading dll: %s, error code: 0x%08X", file, error);
    // The Win32 error is returned unconverted, as the HRESULT value.
    return static_cast<HRESULT>(error);
  }
  const void* address = Sys().GetProcAddress(library.get(), exportName);
  if (address == nullptr) {
    DWORD error = Sys().GetLastError();
    g_log.Print(LOG_MIN, CAT_FILE, u"Error GetProcAddress: %s:%s, code: 0x%08X", file, name, error);
    return static_cast<HRESULT>(error);
  }
  const EntryPointCall call = CallAt(address);
  if (call.crashed) {
    // The last error at the moment of the crash is what is reported and returned.
    DWORD error = Sys().GetLastError();
    g_log.Print(LOG_MIN, CAT_FILE, u"Caught exception in: %s:%s, code 0x%08X", file, name, error);
    return static_cast<HRESULT>(error);
  }
  // Only S_OK goes unlogged; every other result is logged and returned unchanged.
  switch (call.result) {
    case S_OK:
      break;
    case E_OUTOFMEMORY:
      g_log.Print(LOG_MIN, CAT_FILE, u"Error E_OUTOFMEMORY: %s:%s", file, name);
      break;
    case E_UNEXPECTED:
      g_log.Print(LOG_MIN, CAT_FILE, u"Error E_UNEXPECTED: %s:%s", file, name);
      break;
    default:
      g_log.Print(LOG_MIN, CAT_FILE, u"Unknown error: %s:%s, code: 0x%x", file, name,
                  static_cast<DWORD>(call.result));
  }
  return call.result;
}

}  // namespace zp
