// Owners of what the system acquires through the seam: each gives back its handle, memory or
// stream when it goes out of scope, so an early return leaks nothing. A close keeps the thread's
// last error as it was: the caller reads the error of the call it made, never the close's.
#pragma once

#include <utility>

#include "platform/constants.h"
#include "platform/late_functions.h"
#include "platform/platform.h"

namespace zp {

// Puts the thread's last error back, as it was when this was made, when it goes out of scope.
class LastErrorKept {
 public:
  LastErrorKept() : saved_(Sys().GetLastError()) {}
  ~LastErrorKept() { Sys().SetLastError(saved_); }
  LastErrorKept(const LastErrorKept&) = delete;
  LastErrorKept& operator=(const LastErrorKept&) = delete;

 private:
  const DWORD saved_;
};

template <typename Handle, typename Traits>
class UniqueHandle {
 public:
  UniqueHandle() = default;
  explicit UniqueHandle(Handle handle) : handle_(handle) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  Handle get() const { return handle_; }
  explicit operator bool() const { return Traits::IsValid(handle_); }
  // For calls that return the handle through an out parameter.
  Handle* put() {
    reset();
    return &handle_;
  }
  Handle release() { return std::exchange(handle_, Traits::Invalid()); }
  void reset(Handle handle = Traits::Invalid()) {
    if (Traits::IsValid(handle_)) CloseKeepingLastError(handle_);
    handle_ = handle;
  }
  // Closes the handle the owner holds now and gives the close's own result, for the callers
  // that check it (a stream's buffered write fails at its close). The owner is empty after.
  auto close() { return CloseKeepingLastError(release()); }

 private:
  static auto CloseKeepingLastError(Handle handle) {
    const LastErrorKept kept;
    return Traits::Close(handle);
  }

  Handle handle_ = Traits::Invalid();
};

struct RegKeyTraits {
  static HKEY Invalid() { return nullptr; }
  static bool IsValid(HKEY key) { return key != nullptr; }
  static void Close(HKEY key) { Reg().RegCloseKey(key); }
};
using UniqueRegKey = UniqueHandle<HKEY, RegKeyTraits>;

struct FindTraits {
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static bool IsValid(HANDLE find) { return find != INVALID_HANDLE_VALUE && find != nullptr; }
  static void Close(HANDLE find) { Files().FindClose(find); }
};
using UniqueFind = UniqueHandle<HANDLE, FindTraits>;

struct FdTraits {
  static int Invalid() { return -1; }
  static bool IsValid(int fd) { return fd >= 0; }
  static int Close(int fd) { return Files()._close(fd); }
};
using UniqueFd = UniqueHandle<int, FdTraits>;

// The run-time library's text streams; close() reports fclose's result.
struct StreamTraits {
  static CrtStream* Invalid() { return nullptr; }
  static bool IsValid(CrtStream* stream) { return stream != nullptr; }
  static int Close(CrtStream* stream) { return Files().fclose(stream); }
};
using UniqueStream = UniqueHandle<CrtStream*, StreamTraits>;

// ---- kernel objects closed with CloseHandle: tokens, processes, threads, devices. Calls that
// fail answer null (OpenProcessToken, CreateProcessW) or INVALID_HANDLE_VALUE (CreateFileW):
// neither is closed.
struct KernelHandleTraits {
  static HANDLE Invalid() { return nullptr; }
  static bool IsValid(HANDLE handle) { return handle != nullptr && handle != INVALID_HANDLE_VALUE; }
  static BOOL Close(HANDLE handle) { return Files().CloseHandle(handle); }
};
using UniqueKernelHandle = UniqueHandle<HANDLE, KernelHandleTraits>;

// The process and thread handles of a started program.
struct UniqueProcessInfo {
  UniqueProcessInfo() = default;
  explicit UniqueProcessInfo(const ProcessInfo& info)
      : process(info.process), thread(info.thread) {}
  UniqueKernelHandle process;
  UniqueKernelHandle thread;
};

// Memory a call handed out to be freed with LocalFree (an access list of SetEntriesInAclW).
struct LocalMemoryTraits {
  static void* Invalid() { return nullptr; }
  static bool IsValid(void* memory) { return memory != nullptr; }
  static void Close(void* memory) { Sys().LocalFree(memory); }
};
using UniqueLocalMemory = UniqueHandle<void*, LocalMemoryTraits>;

struct ServiceHandleTraits {
  static SC_HANDLE Invalid() { return nullptr; }
  static bool IsValid(SC_HANDLE handle) { return handle != nullptr; }
  static void Close(SC_HANDLE handle) { Svc().CloseServiceHandle(handle); }
};
using UniqueServiceHandle = UniqueHandle<SC_HANDLE, ServiceHandleTraits>;

// ---- COM: an interface pointer's reference, an automation string, memory COM handed out.
struct ComObjectTraits {
  static ComObject Invalid() { return nullptr; }
  static bool IsValid(ComObject object) { return object != nullptr; }
  static void Close(ComObject object) { Com().Release(object); }
};
using UniqueComObject = UniqueHandle<ComObject, ComObjectTraits>;

struct BstrTraits {
  static BSTR Invalid() { return nullptr; }
  static bool IsValid(BSTR text) { return text != nullptr; }
  static void Close(BSTR text) { Com().SysFreeString(text); }
};
using UniqueBstr = UniqueHandle<BSTR, BstrTraits>;

struct CoTaskTextTraits {
  static char16_t* Invalid() { return nullptr; }
  static bool IsValid(char16_t* text) { return text != nullptr; }
  static void Close(char16_t* text) { Ui().CoTaskMemFree(text); }
};
using UniqueCoTaskText = UniqueHandle<char16_t*, CoTaskTextTraits>;

// A library loaded for one operation.
struct ModuleTraits {
  static HMODULE Invalid() { return nullptr; }
  static bool IsValid(HMODULE module) { return module != nullptr; }
  static void Close(HMODULE module) { Sys().FreeLibrary(module); }
};
using UniqueModule = UniqueHandle<HMODULE, ModuleTraits>;

// The WOW64 file-system redirection of the calling thread switched off while the owner lives, so
// that the system folder is the native one: only in a 32-bit process on 64-bit Windows (`wow64`,
// as the setup state's platform flags know it) whose kernel has the switch. Switched back on
// exactly when this owner switched it off; the thread's last error stays as it was. Windows keeps
// one switch per thread, not a count: owners of one thread do not nest.
class FsRedirectionOff {
 public:
  explicit FsRedirectionOff(bool wow64)
      : off_(wow64 && LateFunctionExists(u"kernel32.dll", "Wow64EnableWow64FsRedirection") &&
             Files().Wow64EnableWow64FsRedirection(FALSE) != FALSE) {}
  ~FsRedirectionOff() {
    if (!off_) return;
    const LastErrorKept kept;
    Files().Wow64EnableWow64FsRedirection(TRUE);
  }
  FsRedirectionOff(const FsRedirectionOff&) = delete;
  FsRedirectionOff& operator=(const FsRedirectionOff&) = delete;

  // True while the redirection is off through this owner.
  bool off() const { return off_; }

 private:
  const bool off_;
};

}  // namespace zp
