// The simulated machine: the helpers its facets share, the machine every Windows is (the system
// drive, the system keys, the program folders, the environment), its installation as the backend
// and the failures a test injects.
#include "platform/sim/machine.h"

#include <utility>

#include "platform/sim/impl.h"

namespace zp::sim {

// Folds case by subtracting 0x20 for a–z and for 0xE0–0xFE except 0xF7. In 0x100–0x17F each odd
// code point drops to the even one before it, so 0x101 becomes 0x100. Everything else, 0xFF
// included, stays as it is.
std::u16string Upper(std::u16string_view text) {
  std::u16string result(text);
  for (char16_t& c : result) {
    if ((c >= u'a' && c <= u'z') || (c >= 0xE0 && c <= 0xFE && c != 0xF7)) c -= 0x20;
    else if (c >= 0x100 && c <= 0x17F && (c & 1)) c -= 1;  // Latin Extended-A pairs
  }
  return result;
}

// Either slash separates parts, and empty parts are dropped. So "\\A//B\\" gives {"A", "B"}, and
// an empty or all-slash path gives no parts.
std::vector<std::u16string> SplitPath(std::u16string_view path) {
  std::vector<std::u16string> parts;
  std::u16string part;
  for (char16_t c : path) {
    if (c == u'\\' || c == u'/') {
      if (!part.empty()) parts.push_back(std::move(part));
      part.clear();
    } else {
      part += c;
    }
  }
  if (!part.empty()) parts.push_back(std::move(part));
  return parts;
}

std::u16string Text(const char16_t* text) { return text ? std::u16string(text) : std::u16string(); }

// Each UTF-16 unit goes low byte first, so u"A" becomes 41 00, with 00 00 added when `terminate`
// is set.
std::vector<BYTE> Bytes(std::u16string_view text, bool terminate) {
  std::vector<BYTE> bytes;
  for (char16_t c : text) {
    bytes.push_back(static_cast<BYTE>(c & 0xFF));
    bytes.push_back(static_cast<BYTE>(c >> 8));
  }
  if (terminate) bytes.insert(bytes.end(), {0, 0});
  return bytes;
}

// Each facet is handed this Impl; the state members are declared, and so constructed, before this
// body runs.
Machine::Impl::Impl(Machine& m) : machine(m) {
  registryFacet = MakeRegistry(*this);
  filesFacet = MakeFileSystem(*this);
  systemFacet = MakeSystem(*this);
  windowsFacet = MakeWindows(*this);
  resourceFacet = MakeResources(*this);
  servicesFacet = MakeServices(*this);
  comFacet = MakeCom(*this);
  AddDefaultWmiNamespaces(*this);
  // The program does not import setupapi.dll: it is loaded only when a module asks for it.
  system.demandModules[u"SETUPAPI.DLL"] = {0, 0};
}

// Every hook for this call counts down until one reaches 0. Only that one fires, and later hooks
// are left untouched this time. Failures are then matched by call and by `pathPart`, compared
// case-insensitively, and the first match wins.
bool Machine::Impl::Injected(const char* call, std::u16string_view path, LONG* error) {
  for (auto it = hooks.begin(); it != hooks.end(); ++it) {
    if (it->call != call || --it->countdown > 0) continue;
    // The action is moved out and its hook erased before it runs. A re-entrant call to Injected
    // then cannot fire it again or use an iterator the action invalidated.
    std::function<void()> action = std::move(it->action);
    hooks.erase(it);
    action();  // may call the machine again
    break;
  }
  for (auto it = failures.begin(); it != failures.end(); ++it) {
    if (it->call != call) continue;
    if (!it->pathPart.empty() && Upper(path).find(Upper(it->pathPart)) == std::u16string::npos)
      continue;
    *error = it->error;
    // A count that starts at 0 or below never comes back to 0, so that failure applies to every
    // later matching call.
    if (--it->count == 0) failures.erase(it);
    return true;
  }
  return false;
}

Machine::Machine(OsFacts os) : os_(std::move(os)), impl_(std::make_unique<Impl>(*this)) {
  // What every Windows has: the system drive with its Windows folder, the system keys.
  const std::u16string windows = os_.windowsFolder;
  AddFolder(windows + u"\\system32");
  AddFolder(windows + u"\\Temp");
  if (os_.wow64) AddFolder(windows + u"\\SysWOW64");
  CreateKey(u"HKLM\\Software\\Classes");
  CreateKey(u"HKLM\\System\\CurrentControlSet\\Control\\Session Manager");
  CreateKey(u"HKU\\.DEFAULT\\Software");
  CreateKey(u"HKCU\\Software");
  if (os_.wow64) CreateKey(u"HKLM\\Software\\Wow6432Node");
  // ProductType is written only for the NT platform: "WinNT" for a workstation, "ServerNT"
  // otherwise.
  if (os_.version.platformId == VER_PLATFORM_WIN32_NT)
    SetString(u"HKLM\\System\\CurrentControlSet\\Control\\ProductOptions", u"ProductType",
              os_.version.productType == VER_NT_WORKSTATION ? u"WinNT" : u"ServerNT");

  // Program folders, in the environment and the registry, as a 32-bit process sees them.
  const std::u16string drive = windows.substr(0, 2);
  // The drive is the first two characters of the Windows folder, e.g. "C:" from "C:\\Windows". On
  // WOW64 a 32-bit process sees "C:\\Program Files (x86)" as its program folder.
  const std::u16string programs = drive + u"\\Program Files";
  const std::u16string programs32 = os_.wow64 ? drive + u"\\Program Files (x86)" : programs;
  const std::u16string version = u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion";
  CreateKey(version + u"\\RunOnce");
  SetString(version, u"ProgramFilesDir", programs);
  SetString(version, u"CommonFilesDir", programs + u"\\Common Files");
  if (os_.wow64) {
    const std::u16string version32 =
        u"HKLM\\Software\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion";
    CreateKey(version32 + u"\\RunOnce");
    SetString(version32, u"ProgramFilesDir", programs32);
    SetString(version32, u"CommonFilesDir", programs32 + u"\\Common Files");
  }
  // Only the Common Files folder of the 32-bit view is created on disk.
  AddFolder(programs32 + u"\\Common Files");
  for (const auto& [name, value] : std::initializer_list<std::pair<std::u16string, std::u16string>>{
           {u"WINDIR", windows},
           {u"SYSTEMROOT", windows},
           {u"SYSTEMDRIVE", drive},
           {u"TEMP", windows + u"\\Temp"},
           {u"TMP", windows + u"\\Temp"},
           {u"ProgramFiles", programs32},
           {u"CommonProgramFiles", programs32 + u"\\Common Files"}})
    SetEnvironment(name, value);
  if (os_.wow64) {
    SetEnvironment(u"ProgramW6432", programs);
    SetEnvironment(u"CommonProgramW6432", programs + u"\\Common Files");
  }
  // Windows NT from major version 6 on keeps shared application data in ProgramData. Earlier
  // versions keep it under Documents and Settings.
  bool nt6 = os_.version.platformId == VER_PLATFORM_WIN32_NT && os_.version.majorVersion >= 6;
  SetSpecialFolder(CSIDL_COMMON_APPDATA,
                   nt6 ? drive + u"\\ProgramData"
                       : drive + u"\\Documents and Settings\\All Users\\Application Data");
  SetSpecialFolder(CSIDL_PROGRAM_FILES_COMMON, programs32 + u"\\Common Files");
}

Machine::~Machine() {
  // Puts back the platform that was installed before this machine's first Install.
  if (installed_) InstallPlatform(previous_);
}

void Machine::Install() {
  Platform platform{impl_->registryFacet.get(), impl_->filesFacet.get(),
                    impl_->systemFacet.get(),   impl_->windowsFacet.get(),
                    impl_->resourceFacet.get(), impl_->servicesFacet.get(),
                    impl_->comFacet.get()};
  Platform previous = InstallPlatform(platform);
  // A repeated Install would otherwise record this machine's own facets as the previous platform.
  // The destructor would then restore the machine instead of what came before it.
  if (!installed_) previous_ = previous;
  installed_ = true;
}

void Machine::FailCall(std::string call, LONG error, std::u16string pathPart, int count) {
  // An empty `pathPart` matches any path.
  impl_->failures.push_back(Failure{std::move(call), error, std::move(pathPart), count});
}

void Machine::AtCall(std::string call, int nth, std::function<void()> action) {
  // `nth` counts matching calls from now on: 1 fires at the next one, 2 at the one after.
  impl_->hooks.push_back({std::move(call), nth, std::move(action)});
}

void Machine::GrowValueAfterQuery(std::u16string valueName, std::vector<BYTE> tail, int count) {
  impl_->growths.push_back(Impl::Growth{std::move(valueName), std::move(tail), count});
}

}  // namespace zp::sim
