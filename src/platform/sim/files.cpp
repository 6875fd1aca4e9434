// The simulated file system: drives, case-insensitive names, attributes, files held open by
// others, generated 8.3 names, wildcard searches with "." and "..", the delay-until-reboot list
// in the registry, the devices of drivers, the special folders, the driver packages of the Inf
// folder and the run-time library's file descriptors. The profile calls (profile.cpp) and the
// run-time library's streams (streams.cpp) work on the same files.
#include <algorithm>
#include <cstring>

#include "platform/sim/impl.h"

namespace zp::sim {

// Children are keyed by the upper-cased name, so this lookup ignores letter case. It matches long
// names only: a miss returns nullptr even when some child has this as its 8.3 name, so callers
// scan short names themselves.
FsNode* FsNode::Child(std::u16string_view name) {
  auto it = children.find(Upper(name));
  return it == children.end() ? nullptr : it->second.get();
}

// The directory and reparse-point bits are derived from the node rather than stored. A result of
// zero becomes FILE_ATTRIBUTE_NORMAL, so a plain file stored with attributes 0 reports NORMAL,
// while a folder reports DIRECTORY alone.
DWORD FsNode::Attributes() const {
  DWORD result = attributes | (folder ? FILE_ATTRIBUTE_DIRECTORY : 0) |
                 (reparseTarget.empty() ? 0 : FILE_ATTRIBUTE_REPARSE_POINT);
  return result ? result : FILE_ATTRIBUTE_NORMAL;
}

namespace {

// Splits "C:\a\b" into the drive letter and the parts; false when the path has no drive.
bool ParseDrivePath(std::u16string_view path, char16_t* drive, std::vector<std::u16string>* parts) {
  // The "\\?\" long-path form is stripped so that it parses like an ordinary drive path.
  if (path.substr(0, 4) == u"\\\\?\\") path.remove_prefix(4);
  // A letter and a colon must come first, so UNC paths and relative paths like "a\b" return false.
  if (path.size() < 2 || path[1] != u':') return false;
  *drive = Upper(path.substr(0, 1))[0];
  parts->clear();
  // "." parts are dropped and ".." removes the part before it. A ".." at the root is ignored, so
  // "C:\..\a" gives the parts {"a"}.
  for (std::u16string& part : SplitPath(path.substr(2))) {
    if (part == u".") continue;
    if (part == u"..") {
      if (!parts->empty()) parts->pop_back();
      continue;
    }
    parts->push_back(std::move(part));
  }
  return true;
}

// Only upper-case letters pass, so callers upper-case names before testing them.
bool IsShortNameChar(char16_t c) {
  return (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
         std::u16string_view(u"!#$%&'()-@^_`{}~").find(c) != std::u16string_view::npos;
}

}  // namespace

bool IsValidShortName(std::u16string_view name) {
  // Letter case does not count: a name that fits 8.3 keeps its own spelling and gets no other.
  std::u16string upper = Upper(name);
  name = upper;
  // The split is at the first dot, so any further dot lands in the extension and is rejected
  // below. Example: "A.B.C" has base "A" and extension "B.C", so it fails.
  size_t dot = name.find(u'.');
  std::u16string_view base = name.substr(0, dot);
  std::u16string_view ext = dot == std::u16string_view::npos ? u"" : name.substr(dot + 1);
  // Examples: "readme.txt" becomes "README.TXT" with a base of 6 and an extension of 3, so it is
  // valid. "Program Files" fails on the space. ".txt" fails because its base is empty.
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (ext.find(u'.') != std::u16string_view::npos) return false;
  return std::all_of(base.begin(), base.end(), IsShortNameChar) &&
         std::all_of(ext.begin(), ext.end(), IsShortNameChar);
}

namespace {

// Matches the upper-case `name` against the upper-case `pattern`'s "*" and "?" as far as the
// name goes: the position in the pattern where the name ended, or npos when it does not match.
size_t MatchName(const std::u16string& up, const std::u16string& un) {
  // This is a greedy match that backtracks only to the last "*". starP and starN remember where
  // that star was met, and each mismatch lets the star swallow one more name character. Trace
  // "*.TXT" against "A.TXT": the star is recorded, "." misses "A", and the retry resumes at name
  // position 1. The ".TXT" then matches and 5 is returned.
  size_t p = 0, n = 0, starP = std::u16string::npos, starN = 0;
  while (n < un.size()) {
    if (p < up.size() && (up[p] == u'?' || up[p] == un[n])) {
      ++p;
      ++n;
    } else if (p < up.size() && up[p] == u'*') {
      starP = p++;
      starN = n;
    } else if (starP != std::u16string::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return std::u16string::npos;
    }
  }
  // Pattern characters may remain after the name runs out, and each caller decides which leftovers
  // still count as a match.
  return p;
}

// A search's pattern, with its DOS rules: "*.*" is every name, a final "." matches no extension.
bool WildcardMatch(std::u16string_view pattern, std::u16string_view name) {
  // Both forms match every name, including names with no dot and the "." and ".." entries.
  if (pattern == u"*.*" || pattern == u"*") return true;
  const std::u16string up = Upper(pattern);
  size_t p = MatchName(up, Upper(name));
  if (p == std::u16string::npos) return false;
  while (p < up.size() && (up[p] == u'*' || (up[p] == u'.' && p + 1 == up.size()))) ++p;
  return p == up.size();
}

// The native name expression: "*" and "?" only, with none of the search's DOS rules ("*.*" is
// a name with a dot; a final "." is a dot).
bool NativeMatch(std::u16string_view pattern, std::u16string_view name) {
  // Only leftover "*"s are accepted here, so "*.*" needs a literal dot in the name.
  const std::u16string up = Upper(pattern);
  size_t p = MatchName(up, Upper(name));
  if (p == std::u16string::npos) return false;
  while (p < up.size() && up[p] == u'*') ++p;
  return p == up.size();
}

// The path of a node, drive first ("C:\a\b").
std::u16string NodePath(const FsNode* node) {
  // Each step prepends the node's name. The root's name is "C:" (set in MakeFolders), so a drive
  // root alone yields "C:" with no backslash.
  std::u16string path;
  for (; node != nullptr; node = node->parent)
    path = node->name + (path.empty() ? u"" : u"\\" + path);
  return path;
}

// NtQueryDirectoryFile hands out at most this many entries per call, and the rest wait in the
// handle's listing for later calls.
constexpr size_t kEntriesPerQuery = 64;  // what one call's buffer holds here

// The long name is cut to 259 characters and the short name to 13. The size is only the low 32
// bits of the data's length. For "." and "..", the caller passes the searched folder itself as the
// node.
FindData MakeFindData(std::u16string_view name, const FsNode& node) {
  FindData data;
  data.attributes = node.Attributes();
  data.sizeLow = static_cast<DWORD>(node.data.size());
  std::copy_n(name.begin(), std::min<size_t>(name.size(), 259), data.fileName);
  std::copy_n(node.shortName.begin(), std::min<size_t>(node.shortName.size(), 13),
              data.alternateFileName);
  return data;
}

// It answers Win32 calls by setting lastError and returning FALSE or an invalid value, NT calls by
// returning an NTSTATUS, and run-time library calls by setting crtErrno and returning -1. All
// state lives in the shared Machine::Impl.
class SimFileSystem final : public FileSystem {
 public:
  explicit SimFileSystem(Machine::Impl& m) : m_(m) {}

  // Without the late export, the call fails and leaves the flag unchanged. Redirect reads the flag
  // on every path the process passes in.
  BOOL Wow64EnableWow64FsRedirection(BOOL enable) override {
    if (!m_.os().lateExports.count("kernel32.dll!wow64enablewow64fsredirection"))
      return Fail(ERROR_PROC_NOT_FOUND);
    m_.files.redirection = enable != FALSE;
    return TRUE;
  }

  DWORD GetFileAttributesW(const char16_t* path) override {
    LONG error = 0;
    // An injected failure is checked before any lookup, and its code becomes lastError. The comma
    // expression records it and then returns the invalid-attributes value.
    if (m_.Injected("GetFileAttributesW", P(path), &error))
      return Fail(error), INVALID_FILE_ATTRIBUTES;
    FsNode* node = m_.FindFile(P(path), &error);
    if (node == nullptr) return Fail(error), INVALID_FILE_ATTRIBUTES;
    return node->Attributes();
  }

  BOOL SetFileAttributesW(const char16_t* path, DWORD attributes) override {
    LONG error = 0;
    if (m_.Injected("SetFileAttributesW", P(path), &error)) return Fail(error);
    FsNode* node = m_.FindFile(P(path), &error);
    if (node == nullptr) return Fail(error);
    // DIRECTORY and NORMAL are derived by Attributes(), so they are not stored. Setting NORMAL
    // alone stores 0, which still reads back as NORMAL.
    node->attributes = attributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL);
    return TRUE;
  }

  BOOL DeleteFileW(const char16_t* path) override {
    LONG error = 0;
    if (m_.Injected("DeleteFileW", P(path), &error)) return Fail(error);
    FsNode* node = m_.FindFile(P(path), &error);
    if (node == nullptr) return Fail(error);
    // Folders and read-only files both give ERROR_ACCESS_DENIED. A folder is never removed through
    // this call.
    if (node->folder || node->attributes & FILE_ATTRIBUTE_READONLY)
      return Fail(ERROR_ACCESS_DENIED);
    // An open run-time library descriptor blocks deletion, just as a hold by another does.
    if (node->HeldByOther() || node->openCount > 0) return Fail(ERROR_SHARING_VIOLATION);
    // The map owns each node, so erasing the entry destroys it. Native handles notice this through
    // their expired lifetime in Native().
    node->parent->children.erase(Upper(node->name));
    return TRUE;
  }

  BOOL CreateDirectoryW(const char16_t* path) override {
    LONG error = 0;
    if (m_.Injected("CreateDirectoryW", P(path), &error)) return Fail(error);
    std::u16string leaf;
    // ParentOf's own error is ignored, and any failure is reported as ERROR_PATH_NOT_FOUND. A
    // drive root such as "C:\" leaves the leaf empty, which is reported as ERROR_ALREADY_EXISTS.
    FsNode* parent = m_.ParentOf(P(path), &leaf, &error);
    if (parent == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
    if (leaf.empty() || parent->Child(leaf)) return Fail(ERROR_ALREADY_EXISTS);
    Add(parent, leaf, true);
    return TRUE;
  }

  BOOL CreateDirectoryWithSecurityW(const char16_t* path, const void* descriptor) override {
    // An unknown descriptor is rejected before anything is created.
    auto it = m_.system.descriptors.find(descriptor);
    if (it == m_.system.descriptors.end()) return Fail(ERROR_INVALID_PARAMETER);
    if (!CreateDirectoryW(path)) return FALSE;
    // This finds the folder just created, through the same redirected path.
    FsNode* node = m_.FindFile(P(path));
    node->owner = it->second.owner;
    auto acl = m_.system.acls.find(it->second.dacl);
    // A DACL with no entry in acls stores an empty list, which is still marked as set.
    node->accessList = acl == m_.system.acls.end() ? std::vector<AccessEntry>{} : acl->second;
    node->accessListSet = true;
    return TRUE;
  }

  BOOL RemoveDirectoryW(const char16_t* path) override {
    LONG error = 0;
    if (m_.Injected("RemoveDirectoryW", P(path), &error)) return Fail(error);
    FsNode* node = m_.FindFile(P(path), &error);
    if (node == nullptr) return Fail(error);
    if (!node->folder) return Fail(ERROR_DIRECTORY);
    // A node with no parent is a drive root and cannot be removed.
    if (node->parent == nullptr || node->attributes & FILE_ATTRIBUTE_READONLY)
      return Fail(ERROR_ACCESS_DENIED);
    if (!node->children.empty()) return Fail(ERROR_DIR_NOT_EMPTY);
    node->parent->children.erase(Upper(node->name));
    return TRUE;
  }

  BOOL MoveFileExW(const char16_t* from, const char16_t* to, DWORD flags) override {
    LONG error = 0;
    if (m_.Injected("MoveFileExW", P(from), &error)) return Fail(error);
    // This branch returns before any lookup, so the source need not exist. Only an injected
    // failure stops it.
    if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
      // Windows records the pair for the session manager, also for a file that is missing.
      // Appended to the value's bytes, so that a long list grows at the cost of its entry.
      std::u16string target;
      if (to != nullptr && *to != 0)
        target = std::u16string(flags & MOVEFILE_REPLACE_EXISTING ? u"!" : u"") + u"\\??\\" + to;
      m_.AppendPendingOperation(u"\\??\\" + P(from), target);
      return TRUE;
    }
    FsNode* node = m_.FindFile(P(from), &error);
    if (node == nullptr) return Fail(error);
    // The source is looked up first, so a missing source wins over a missing target.
    if (to == nullptr || *to == 0) return Fail(ERROR_INVALID_PARAMETER);
    if (node->HeldByOther() || node->openCount > 0) return Fail(ERROR_SHARING_VIOLATION);
    std::u16string leaf;
    FsNode* parent = m_.ParentOf(P(to), &leaf, &error);
    if (parent == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
    // An existing target is replaced only with MOVEFILE_REPLACE_EXISTING and only when it is not a
    // folder. Erasing it destroys that node.
    if (FsNode* existing = parent->Child(leaf)) {
      if (!(flags & MOVEFILE_REPLACE_EXISTING) || existing->folder)
        return Fail(ERROR_ALREADY_EXISTS);
      parent->children.erase(Upper(leaf));
    }
    // The owning pointer is taken out before its old entry is erased, so the node survives the
    // move and keeps its identity for open handles.
    std::unique_ptr<FsNode> moved = std::move(node->parent->children[Upper(node->name)]);
    node->parent->children.erase(Upper(node->name));
    moved->name = leaf;
    moved->parent = parent;
    // The short name is computed again for the new folder, and before the insertion, so the moved
    // node's own entry is not counted as taken.
    moved->shortName = IsValidShortName(leaf) ? u"" : m_.GeneratedShortName(parent, leaf);
    parent->children[Upper(leaf)] = std::move(moved);
    return TRUE;
  }

  BOOL CopyFileW(const char16_t* from, const char16_t* to, BOOL failIfExists) override {
    LONG error = 0;
    // Injected failures for copies are keyed on the destination path.
    if (m_.Injected("CopyFileW", P(to), &error)) return Fail(error);
    FsNode* source = m_.FindFile(P(from), &error);
    if (source == nullptr) return Fail(error);
    if (source->folder) return Fail(ERROR_ACCESS_DENIED);
    std::u16string leaf;
    FsNode* parent = m_.ParentOf(P(to), &leaf, &error);
    if (parent == nullptr) return Fail(ERROR_PATH_NOT_FOUND);
    FsNode* target = parent->Child(leaf);
    // failIfExists is tested before the other target checks, so an existing folder target with
    // failIfExists gives ERROR_FILE_EXISTS.
    if (target && failIfExists) return Fail(ERROR_FILE_EXISTS);
    if (target && (target->folder || target->attributes & FILE_ATTRIBUTE_READONLY))
      return Fail(ERROR_ACCESS_DENIED);
    if (target && (target->HeldByOther() || target->openCount))
      return Fail(ERROR_SHARING_VIOLATION);
    if (!target) target = Add(parent, leaf, false);
    // Only the data and the attributes are copied, with ARCHIVE added. An existing target keeps
    // its own name, short name and access list.
    target->data = source->data;
    target->attributes = source->attributes | FILE_ATTRIBUTE_ARCHIVE;
    return TRUE;
  }

  // The whole result list is built here, so files added or removed later are not seen by the
  // search.
  HANDLE FindFirstFileW(const char16_t* pattern, FindData* data) override {
    std::u16string text = P(pattern);
    LONG error = 0;
    std::u16string leaf;
    FsNode* folder = m_.ParentOf(text, &leaf, &error);
    if (folder == nullptr || !folder->folder)
      return Fail(ERROR_PATH_NOT_FOUND), INVALID_HANDLE_VALUE;
    // A pattern ending at the folder, such as "C:\", leaves no leaf to match and fails with
    // ERROR_FILE_NOT_FOUND.
    if (leaf.empty()) return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    FileSystemState::Search search{{}, 0};
    // Drive roots list no "." or "..". Both dot entries carry the searched folder's own
    // attributes.
    if (folder->parent != nullptr) {
      for (std::u16string_view dot : {u".", u".."})
        if (WildcardMatch(leaf, dot)) search.entries.push_back(MakeFindData(dot, *folder));
    }
    // An entry is reported under its long name even when only its short name matched. Example:
    // "PROGRA~1" finds and reports "Program Files".
    for (const auto& [upper, child] : folder->children)
      if (WildcardMatch(leaf, child->name) ||
          (!child->shortName.empty() && WildcardMatch(leaf, child->shortName)))
        search.entries.push_back(MakeFindData(child->name, *child));
    if (search.entries.empty()) return Fail(ERROR_FILE_NOT_FOUND), INVALID_HANDLE_VALUE;
    *data = search.entries[0];
    search.next = 1;
    // Search handles are integers that step by 4 from their own counter, so each open search has a
    // distinct key.
    std::uintptr_t handle = m_.files.nextSearch;
    m_.files.nextSearch += 4;
    m_.files.searches[handle] = std::move(search);
    return reinterpret_cast<HANDLE>(handle);
  }

  BOOL FindNextFileW(HANDLE find, FindData* data) override {
    auto it = m_.files.searches.find(reinterpret_cast<std::uintptr_t>(find));
    if (it == m_.files.searches.end()) return Fail(ERROR_INVALID_HANDLE);
    // Once exhausted, the search reports ERROR_NO_MORE_FILES and still stays open until FindClose.
    if (it->second.next >= it->second.entries.size()) return Fail(ERROR_NO_MORE_FILES);
    *data = it->second.entries[it->second.next++];
    return TRUE;
  }

  BOOL FindClose(HANDLE find) override {
    // erase returns how many entries it removed, so closing the same handle twice fails the second
    // time.
    return m_.files.searches.erase(reinterpret_cast<std::uintptr_t>(find)) ? TRUE
                                                                     : Fail(ERROR_INVALID_HANDLE);
  }

  // It builds the path from the found node upward, using each node's short name when it has one
  // and its long name otherwise. A name that already fits 8.3 keeps its own spelling.
  DWORD GetShortPathNameW(const char16_t* path, char16_t* buffer, DWORD bufferChars) override {
    std::u16string text = P(path);
    char16_t drive;
    std::vector<std::u16string> parts;
    LONG error = 0;
    FsNode* node = m_.FindFile(text, &error);
    // FindFile's error takes priority, and ERROR_PATH_NOT_FOUND is used when there is none.
    if (node == nullptr || !ParseDrivePath(text, &drive, &parts))
      return Fail(error ? error : ERROR_PATH_NOT_FOUND), 0;
    std::vector<std::u16string> names;
    for (FsNode* n = node; n->parent != nullptr; n = n->parent)
      names.push_back(n->shortName.empty() ? n->name : n->shortName);
    std::u16string result = std::u16string(1, drive) + u":";
    for (auto it = names.rbegin(); it != names.rend(); ++it) result += u"\\" + *it;
    // A drive root always ends in "\", and any other path keeps a trailing separator the caller
    // gave.
    if (names.empty() || (!text.empty() && (text.back() == u'\\' || text.back() == u'/')))
      result += u"\\";
    // When the buffer is too small, nothing is written and the needed size, including the NUL, is
    // returned. Example: "C:\PROGRA~1" has 11 characters, so a buffer of 11 returns 12, and a
    // buffer of 12 returns 11.
    if (result.size() + 1 > bufferChars) return static_cast<DWORD>(result.size() + 1);
    std::copy(result.begin(), result.end(), buffer);
    buffer[result.size()] = 0;
    return static_cast<DWORD>(result.size());
  }

  // The profile functions get the file name after redirection, just like the other path calls.
  UINT GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int fallback,
                             const char16_t* file) override {
    return ProfileInt(m_, section, key, fallback, P(file));
  }
  DWORD GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                 const char16_t* fallback, char16_t* buffer, DWORD bufferChars,
                                 const char16_t* file) override {
    return ProfileString(m_, section, key, fallback, buffer, bufferChars, P(file));
  }
  BOOL WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                  const char16_t* value, const char16_t* file) override {
    return ProfileWrite(m_, section, key, value, P(file));
  }

  // Device names skip redirection, are compared without regard to case, and open the first
  // registered device with that name. Every other path fails with ERROR_FILE_NOT_FOUND.
  HANDLE CreateFileW(const char16_t* path, DWORD, DWORD, DWORD, DWORD) override {
    // Only the devices of drivers are opened this way: "\\.\<name>".
    std::u16string text = Text(path);
    LONG error;
    if (m_.Injected("CreateFileW", text, &error)) {
      m_.lastError = static_cast<DWORD>(error);
      return INVALID_HANDLE_VALUE;
    }
    if (text.rfind(u"\\\\.\\", 0) == 0) {
      for (size_t i = 0; i < m_.files.devices.size(); ++i) {
        if (Upper(m_.files.devices[i].name) != Upper(text.substr(4))) continue;
        // The compound assignment yields the new value, so the first handle is the counter plus 4.
        // NtOpenFile shares this counter, so device and native handles never share a value.
        std::uintptr_t handle = m_.files.nextHandle += 4;
        // The handle stores the device's index rather than a pointer, which stays valid while
        // AddDevice grows the vector.
        m_.files.deviceHandles[handle] = i;
        return reinterpret_cast<HANDLE>(handle);
      }
    }
    m_.lastError = ERROR_FILE_NOT_FOUND;
    return INVALID_HANDLE_VALUE;
  }

  BOOL DeviceIoControl(HANDLE device, DWORD code, const void* in, DWORD inBytes, void* out,
                       DWORD outBytes, DWORD* returned) override {
    auto it = m_.files.deviceHandles.find(reinterpret_cast<std::uintptr_t>(device));
    if (it == m_.files.deviceHandles.end()) {
      m_.lastError = ERROR_INVALID_HANDLE;
      return FALSE;
    }
    FileSystemState::Device& target = m_.files.devices[it->second];
    // The call is logged before the handler runs, so failing calls also show up in deviceCalls().
    m_.files.deviceCalls.emplace_back(target.name, code);
    std::vector<BYTE> answer;
    // A null input buffer yields an empty span, whatever inBytes says.
    std::span<const BYTE> input(static_cast<const BYTE*>(in), in ? inBytes : 0);
    if (!target.handler || !target.handler(code, input, &answer)) {
      m_.lastError = ERROR_INVALID_FUNCTION;
      return FALSE;
    }
    // An answer larger than the output buffer copies nothing and leaves *returned untouched.
    if (answer.size() > outBytes) {
      m_.lastError = ERROR_INSUFFICIENT_BUFFER;
      return FALSE;
    }
    // With an empty answer, out is never touched, so a null output buffer works there.
    if (!answer.empty()) std::memcpy(out, answer.data(), answer.size());
    if (returned) *returned = static_cast<DWORD>(answer.size());
    return TRUE;
  }

  BOOL CloseHandle(HANDLE handle) override {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    auto native = m_.files.nativeHandles.find(value);
    if (native != m_.files.nativeHandles.end()) {
      FsNode* node = native->second.node;
      // When the lifetime has expired, the node is already gone, so its counter is not touched.
      bool alive = !native->second.alive.expired();
      m_.files.nativeHandles.erase(native);
      // The last handle of a node marked for deletion takes it away.
      if (alive && --node->nativeHandles == 0 && node->deletePending && node->parent != nullptr)
        node->parent->children.erase(Upper(node->name));
      return TRUE;
    }
    // The token handle is accepted every time and nothing is removed for it, so it can be closed
    // repeatedly.
    if (m_.files.deviceHandles.erase(value) || m_.system.processHandles.erase(value) ||
        value == kTokenHandle)
      return TRUE;
    m_.lastError = ERROR_INVALID_HANDLE;
    return FALSE;
  }

  NTSTATUS NtOpenFile(HANDLE* file, DWORD access, HANDLE root, const char16_t* name, DWORD,
                      DWORD openOptions) override {
    // Non-NT platforms get STATUS_NOT_IMPLEMENTED before anything is looked up.
    if (m_.os().version.platformId != VER_PLATFORM_WIN32_NT) return STATUS_NOT_IMPLEMENTED;
    std::u16string text = Text(name);
    FsNode* node = nullptr;
    if (root == nullptr) {
      LONG injected;
      if (m_.Injected("NtOpenFile", text, &injected)) return injected;
      if (text.rfind(u"\\??\\", 0) != 0) return STATUS_OBJECT_PATH_NOT_FOUND;
      LONG error = 0;
      node = m_.FindFile(m_.Redirect(text.substr(4)), &error);
      // FindFile reports ERROR_FILE_NOT_FOUND only when the last part is missing, and that maps to
      // NAME_NOT_FOUND. Every other failure maps to PATH_NOT_FOUND.
      if (node == nullptr)
        return error == ERROR_FILE_NOT_FOUND ? STATUS_OBJECT_NAME_NOT_FOUND
                                             : STATUS_OBJECT_PATH_NOT_FOUND;
    } else {
      FileSystemState::NativeHandle* parent = nullptr;
      // The root must be a live native handle. A deleted node gives STATUS_FILE_DELETED.
      if (NTSTATUS status = Native(root, &parent)) return status;
      LONG injected;
      // Injected failures are keyed on the full path: the root's path, a backslash, and the
      // relative name.
      if (m_.Injected("NtOpenFile", NodePath(parent->node) + u"\\" + text, &injected))
        return injected;
      node = parent->node;
      // The walk repeats FindFile's rules from the root's node. Example: under "C:\dir", opening
      // "sub\f" with "sub" missing gives PATH_NOT_FOUND, and with only "f" missing gives
      // NAME_NOT_FOUND.
      std::vector<std::u16string> parts = SplitPath(text);
      for (size_t i = 0; i < parts.size(); ++i) {
        FsNode* child = node->folder ? node->Child(parts[i]) : nullptr;
        if (child == nullptr && node->folder)  // also found by its 8.3 name
          for (auto& [upper, candidate] : node->children)
            if (!candidate->shortName.empty() && Upper(candidate->shortName) == Upper(parts[i]))
              child = candidate.get();
        if (child == nullptr)
          return i + 1 == parts.size() ? STATUS_OBJECT_NAME_NOT_FOUND
                                       : STATUS_OBJECT_PATH_NOT_FOUND;
        node = child;
        // A junction in the middle of the path is followed here. A final junction is left for the
        // check after the walk.
        if (!node->reparseTarget.empty() && i + 1 < parts.size()) {
          node = m_.JunctionTarget(node);
          if (node == nullptr) return STATUS_OBJECT_PATH_NOT_FOUND;
        }
      }
    }
    // With FILE_OPEN_REPARSE_POINT, the handle opens the junction node itself, which
    // NtSetInformationFile can then delete without touching its target.
    if (!node->reparseTarget.empty() && !(openOptions & FILE_OPEN_REPARSE_POINT)) {
      node = m_.JunctionTarget(node);
      if (node == nullptr) return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    if ((openOptions & FILE_DIRECTORY_FILE) && !node->folder) return STATUS_NOT_A_DIRECTORY;
    // A node already marked for deletion refuses new opens until its last handle closes.
    if (node->deletePending) return STATUS_DELETE_PENDING;
    // DELETE access is refused while the node is held by another or open through a run-time
    // library descriptor. Other native handles do not block it.
    if ((access & DELETE) && (node->HeldByOther() || node->openCount > 0))
      return STATUS_SHARING_VIOLATION;
    // The handle keeps the node, a weak lifetime to detect its removal, and the access mask that
    // later calls check. The node's handle count lets CloseHandle carry out a pending delete.
    std::uintptr_t handle = m_.files.nextHandle += 4;
    m_.files.nativeHandles[handle] = {node, node->lifetime, access};
    ++node->nativeHandles;
    *file = reinterpret_cast<HANDLE>(handle);
    return STATUS_SUCCESS;
  }

  // The first call on a handle builds the listing with that call's pattern. Later calls ignore the
  // pattern and hand out the next batch. Example: 150 matches come back as 64, 64 and 22, then
  // STATUS_NO_MORE_FILES.
  NTSTATUS NtQueryDirectoryFile(HANDLE folder, std::vector<DirectoryEntry>* entries,
                                const char16_t* pattern) override {
    entries->clear();
    FileSystemState::NativeHandle* handle = nullptr;
    if (NTSTATUS status = Native(folder, &handle)) return status;
    LONG injected;
    if (m_.Injected("NtQueryDirectoryFile", NodePath(handle->node), &injected)) return injected;
    if (!(handle->access & FILE_LIST_DIRECTORY)) return STATUS_ACCESS_DENIED;
    FsNode* node = handle->node;
    // A junction opened as itself cannot be listed, and neither can a file.
    if (!node->folder || !node->reparseTarget.empty()) return STATUS_INVALID_PARAMETER;
    if (!handle->listed) {
      handle->listed = true;
      // A null pattern lists every entry.
      std::u16string expression = pattern ? Text(pattern) : u"*";
      if (node->parent != nullptr)
        for (std::u16string_view dot : {u".", u".."})
          if (NativeMatch(expression, dot))
            handle->listing.push_back({std::u16string(dot), node->Attributes()});
      for (const auto& [upper, child] : node->children)
        if (NativeMatch(expression, child->name) ||
            (!child->shortName.empty() && NativeMatch(expression, child->shortName)))
          handle->listing.push_back({child->name, child->Attributes()});
      // Only the first call reports STATUS_NO_SUCH_FILE. Later calls on an empty listing report
      // STATUS_NO_MORE_FILES.
      if (handle->listing.empty()) return STATUS_NO_SUCH_FILE;
    }
    if (handle->listing.empty()) return STATUS_NO_MORE_FILES;
    size_t count = std::min(kEntriesPerQuery, handle->listing.size());
    entries->assign(handle->listing.begin(), handle->listing.begin() + count);
    handle->listing.erase(handle->listing.begin(), handle->listing.begin() + count);
    return STATUS_SUCCESS;
  }

  NTSTATUS NtQueryInformationFile(HANDLE file, void* info, DWORD bytes,
                                  DWORD infoClass) override {
    FileSystemState::NativeHandle* handle = nullptr;
    if (NTSTATUS status = Native(file, &handle)) return status;
    // The checks run in this order: information class, buffer length, then the handle's access.
    if (infoClass != FileBasicInformation) return STATUS_INVALID_INFO_CLASS;
    if (bytes < sizeof(FileBasicInfo)) return STATUS_INFO_LENGTH_MISMATCH;
    if (!(handle->access & FILE_READ_ATTRIBUTES)) return STATUS_ACCESS_DENIED;
    FileBasicInfo basic;
    basic.attributes = handle->node->Attributes();
    std::memcpy(info, &basic, sizeof(basic));
    return STATUS_SUCCESS;
  }

  NTSTATUS NtSetInformationFile(HANDLE file, const void* info, DWORD bytes,
                                DWORD infoClass) override {
    FileSystemState::NativeHandle* handle = nullptr;
    if (NTSTATUS status = Native(file, &handle)) return status;
    FsNode* node = handle->node;
    LONG injected;
    if (m_.Injected("NtSetInformationFile", NodePath(node), &injected)) return injected;
    if (infoClass == FileBasicInformation) {
      if (bytes < sizeof(FileBasicInfo)) return STATUS_INFO_LENGTH_MISMATCH;
      if (!(handle->access & FILE_WRITE_ATTRIBUTES)) return STATUS_ACCESS_DENIED;
      FileBasicInfo basic;
      std::memcpy(&basic, info, sizeof(basic));
      // Zero leaves the attributes unchanged. Derived bits are stripped, so READONLY|DIRECTORY
      // stores READONLY.
      if (basic.attributes != 0)
        node->attributes =
            basic.attributes & ~(FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_NORMAL |
                                 FILE_ATTRIBUTE_REPARSE_POINT);
      return STATUS_SUCCESS;
    }
    if (infoClass != FileDispositionInformation) return STATUS_INVALID_INFO_CLASS;
    if (bytes < sizeof(FileDispositionInfo)) return STATUS_INFO_LENGTH_MISMATCH;
    if (!(handle->access & DELETE)) return STATUS_ACCESS_DENIED;
    // FALSE clears a pending delete. TRUE only marks the node: it stays in the tree, and FindFile
    // still finds it, until CloseHandle drops its last native handle.
    bool deleteFile = static_cast<const FileDispositionInfo*>(info)->deleteFile != 0;
    if (deleteFile) {
      // A junction goes as itself; a real folder only when empty.
      if (node->parent == nullptr || node->attributes & FILE_ATTRIBUTE_READONLY)
        return STATUS_CANNOT_DELETE;
      // Only a real folder with children is refused. A junction goes even when its target has
      // contents.
      if (node->folder && node->reparseTarget.empty() && !node->children.empty())
        return STATUS_DIRECTORY_NOT_EMPTY;
    }
    node->deletePending = deleteFile;
    return STATUS_SUCCESS;
  }

  BOOL SHGetSpecialFolderPathW(char16_t* path, int csidl, BOOL) override {
    auto it = m_.files.specialFolders.find(csidl);
    // An unknown CSIDL or a path of 260 characters or more returns FALSE without setting
    // lastError. The create flag is ignored.
    if (it == m_.files.specialFolders.end() || it->second.size() >= 260) return FALSE;
    std::copy(it->second.begin(), it->second.end(), path);
    path[it->second.size()] = 0;
    return TRUE;
  }

  int _wopen(const char16_t* path, int flags, int) override {
    LONG error = 0;
    std::u16string text = P(path);
    if (m_.Injected("_wopen", text, &error)) return CrtFail(error);
    // A descriptor counts as writable with either write mode, and _write checks this flag.
    bool write = (flags & (CRT_O_WRONLY | CRT_O_RDWR)) != 0;
    FsNode* node = m_.FindFile(text, &error);
    if (node != nullptr) {
      // For an existing file, O_CREAT with O_EXCL gives EEXIST. Folders, read-only files opened
      // for writing and held files give EACCES.
      if ((flags & CRT_O_CREAT) && (flags & CRT_O_EXCL)) return CrtFail(CRT_EEXIST);
      if (node->folder) return CrtFail(CRT_EACCES);
      if (write && node->attributes & FILE_ATTRIBUTE_READONLY) return CrtFail(CRT_EACCES);
      if (node->HeldByOther()) return CrtFail(CRT_EACCES);
      if (flags & CRT_O_TRUNC) node->data.clear();
    } else {
      // A missing file needs O_CREAT and an existing parent folder. The new file gets ARCHIVE from
      // AddNode.
      if (!(flags & CRT_O_CREAT)) return CrtFail(CRT_ENOENT);
      std::u16string leaf;
      FsNode* parent = m_.ParentOf(text, &leaf, &error);
      if (parent == nullptr) return CrtFail(CRT_ENOENT);
      node = Add(parent, leaf, false);
    }
    // The open count blocks deleting, moving, copying over and DELETE opens until _close.
    ++node->openCount;
    // Descriptors are numbered in sequence and are not reused after closing.
    int fd = m_.files.nextFd++;
    // The position starts at 0 even in append mode, because _write jumps to the end before each
    // write.
    m_.files.fds[fd] = FileSystemState::Fd{node, 0, (flags & CRT_O_APPEND) != 0, write};
    return fd;
  }

  int _read(int fd, void* buffer, unsigned count) override {
    auto it = m_.files.fds.find(fd);
    if (it == m_.files.fds.end()) return CrtFail(CRT_EBADF);
    FileSystemState::Fd& open = it->second;
    const std::string& data = open.node->data;
    // A position at or past the end returns 0, meaning end of file, and sets no error.
    if (open.position >= static_cast<long>(data.size())) return 0;
    // Example: 10 bytes of data, position 8 and a count of 5 read 2 bytes.
    unsigned n = std::min<unsigned>(count, static_cast<unsigned>(data.size() - open.position));
    std::memcpy(buffer, data.data() + open.position, n);
    open.position += n;
    return static_cast<int>(n);
  }

  int _write(int fd, const void* buffer, unsigned count) override {
    auto it = m_.files.fds.find(fd);
    if (it == m_.files.fds.end() || !it->second.write) return CrtFail(CRT_EBADF);
    LONG error = 0;
    // This injection point is keyed on an empty path, since a descriptor carries none.
    if (m_.Injected("_write", {}, &error)) return CrtFail(error);
    FileSystemState::Fd& open = it->second;
    std::string& data = open.node->data;
    if (open.append) open.position = static_cast<long>(data.size());
    // Writing past the end grows the file. After a seek beyond the end, resize fills the gap with
    // zero bytes. Example: size 4, position 10 and a count of 2 give 12 bytes, with bytes 4 to 9
    // zero.
    if (static_cast<size_t>(open.position) + count > data.size())
      data.resize(open.position + count);
    std::memcpy(data.data() + open.position, buffer, count);
    open.position += static_cast<long>(count);
    return static_cast<int>(count);
  }

  long _lseek(int fd, long offset, int origin) override {
    auto it = m_.files.fds.find(fd);
    if (it == m_.files.fds.end()) return CrtFail(CRT_EBADF);
    long base = origin == CRT_SEEK_SET   ? 0
                : origin == CRT_SEEK_CUR ? it->second.position
                : origin == CRT_SEEK_END ? static_cast<long>(it->second.node->data.size())
                                         : -1;
    // An unknown origin gives a base of -1, and a negative result is also rejected with EINVAL.
    // Seeking past the end is allowed.
    if (base < 0 || base + offset < 0) return CrtFail(CRT_EINVAL);
    it->second.position = base + offset;
    return it->second.position;
  }

  // There is nothing to flush, so only the descriptor is checked.
  int _commit(int fd) override {
    if (!m_.files.fds.count(fd)) return CrtFail(CRT_EBADF);
    return 0;
  }

  int _close(int fd) override {
    auto it = m_.files.fds.find(fd);
    if (it == m_.files.fds.end()) return CrtFail(CRT_EBADF);
    // Dropping the open count lets deletes and moves of the node go ahead again.
    --it->second.node->openCount;
    m_.files.fds.erase(it);
    return 0;
  }

  // This is the code of the last CrtFail. Successful calls do not clear it.
  int Errno() override { return m_.files.crtErrno; }

  // SetupAPI: the INF names a package of the Inf folder by its file name; the package goes with
  // its precompiled copy (.pnf). Found only while setupapi.dll is loaded, from Windows XP on.
  BOOL SetupUninstallOEMInfW(const char16_t* infFileName, DWORD flags) override {
    // A module entry whose first value is 0, or an OS without the late export, fails with
    // ERROR_PROC_NOT_FOUND. A null entry alone does not.
    std::pair<int, int>* module = m_.DemandModule(u"SETUPAPI.DLL");
    if ((module && module->first == 0) ||
        !m_.os().lateExports.count("setupapi.dll!setupuninstalloeminfw"))
      return Fail(ERROR_PROC_NOT_FOUND);
    const std::u16string name = Text(infFileName);
    // The request is logged before injection and validation, so failing calls also appear in
    // oemInfUninstalls().
    m_.files.oemInfUninstalls.emplace_back(name, flags);
    LONG error = 0;
    if (m_.Injected("SetupUninstallOEMInfW", name, &error)) return Fail(error);
    // A path is not a name of the Inf folder (Wine answers 3 for one, measured).
    if (name.empty() || name.find_first_of(u"\\/:") != std::u16string::npos)
      return Fail(ERROR_PATH_NOT_FOUND);
    // The Inf folder path is looked up without redirection.
    const std::u16string inf = m_.os().windowsFolder + u"\\Inf\\" + name;
    FsNode* node = m_.FindFile(inf, &error);
    if (node == nullptr || node->folder) return Fail(ERROR_FILE_NOT_FOUND);
    if (node->HeldByOther() || node->openCount > 0) return Fail(ERROR_SHARING_VIOLATION);
    FsNode* parent = node->parent;
    // The INF itself is removed first. Its precompiled copy is then optional, so a missing, held
    // or folder .pnf still lets the call succeed.
    parent->children.erase(Upper(node->name));
    if (name.size() > 4) {
      // The last three characters become "PNF", and the result is upper-cased to match the
      // children's keys. Example: "oem12.inf" gives "OEM12.PNF". Names of four characters or fewer
      // skip this step.
      const std::u16string pnf = Upper(name.substr(0, name.size() - 3) + u"PNF");
      FsNode* precompiled = parent->Child(pnf);
      if (precompiled && !precompiled->folder && !precompiled->HeldByOther())
        parent->children.erase(pnf);
    }
    return TRUE;
  }

  CrtStream* _wfopen(const char16_t* path, const char16_t* mode) override {
    if (path == nullptr) return CrtFail(CRT_EINVAL), nullptr;
    return StreamOpen(m_, P(path), mode);
  }
  char16_t* fgetws(char16_t* buffer, int count, CrtStream* stream) override {
    return StreamGets(m_, buffer, count, stream);
  }
  int fputws(const char16_t* text, CrtStream* stream) override {
    return StreamPuts(m_, text, stream);
  }
  int ferror(CrtStream* stream) override { return StreamError(m_, stream); }
  int fclose(CrtStream* stream) override { return StreamClose(m_, stream); }

 private:
  // A path as the process names it, after the file-system redirection of a 32-bit process.
  std::u16string P(const char16_t* path) const { return m_.Redirect(Text(path)); }

  // The handle of NtOpenFile, while the node it opened exists.
  NTSTATUS Native(HANDLE handle, FileSystemState::NativeHandle** found) {
    auto it = m_.files.nativeHandles.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == m_.files.nativeHandles.end()) return STATUS_INVALID_HANDLE;
    // An expired lifetime means the node has left the tree, through a delete, a move-over or a
    // pending delete.
    if (it->second.alive.expired()) return STATUS_FILE_DELETED;
    *found = &it->second;
    return STATUS_SUCCESS;
  }

  // It returns FALSE so that callers can use it in a comma expression and return another failure
  // value instead.
  BOOL Fail(LONG error) {
    m_.lastError = static_cast<DWORD>(error);
    return FALSE;
  }
  int CrtFail(int error) {
    m_.files.crtErrno = error;
    return -1;
  }

  FsNode* Add(FsNode* parent, std::u16string_view name, bool folder) {
    return m_.AddNode(parent, name, folder);
  }

  Machine::Impl& m_;
};

}  // namespace

// The walk starts at the drive root. Each part is matched by long name and then by a scan of the
// 8.3 names. A drive-only path returns the root. The path is used as given, so callers redirect it
// first. A null error pointer is allowed.
FsNode* Machine::Impl::FindFile(std::u16string_view path, LONG* error) {
  LONG ignored;
  if (error == nullptr) error = &ignored;
  char16_t drive;
  std::vector<std::u16string> parts;
  if (!ParseDrivePath(path, &drive, &parts) || !files.drives.count(drive)) {
    *error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  FsNode* node = files.drives[drive].get();
  for (size_t i = 0; i < parts.size(); ++i) {
    FsNode* child = node->folder ? node->Child(parts[i]) : nullptr;
    if (child == nullptr) {
      // Windows also finds an entry by its 8.3 name.
      if (node->folder)
        for (auto& [upper, candidate] : node->children)
          if (!candidate->shortName.empty() && Upper(candidate->shortName) == Upper(parts[i]))
            child = candidate.get();
    }
    // Example: for "C:\a\b", a missing "a" gives ERROR_PATH_NOT_FOUND and a missing "b" gives
    // ERROR_FILE_NOT_FOUND. A file standing in the middle of the path also ends here, because it
    // has no children to search.
    if (child == nullptr) {
      *error = i + 1 == parts.size() ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
      return nullptr;
    }
    node = child;
    // A junction on the way leads to its target; the junction itself is the last part only.
    if (!node->reparseTarget.empty() && i + 1 < parts.size()) {
      node = JunctionTarget(node);
      if (node == nullptr) {
        *error = ERROR_PATH_NOT_FOUND;
        return nullptr;
      }
    }
  }
  return node;
}

FsNode* Machine::Impl::AddNode(FsNode* parent, std::u16string_view name, bool folder) {
  auto node = std::make_unique<FsNode>();
  node->name = std::u16string(name);
  node->parent = parent;
  node->folder = folder;
  // Files start with ARCHIVE and folders with 0.
  node->attributes = folder ? 0 : FILE_ATTRIBUTE_ARCHIVE;
  // The short name is computed before the insertion, so the new node is not counted as taking its
  // own candidate.
  node->shortName = IsValidShortName(name) ? u"" : GeneratedShortName(parent, name);
  FsNode* raw = node.get();
  // An existing child under the same key is replaced and destroyed, so callers check for it first.
  parent->children[Upper(name)] = std::move(node);
  return raw;
}

FsNode* Machine::Impl::JunctionTarget(FsNode* junction, int depth) {
  // Each hop adds 1 to the depth, so a cycle of junctions ends in nullptr instead of recursing
  // forever.
  if (depth > 8) return nullptr;
  FsNode* target = FindFile(junction->reparseTarget);
  if (target != nullptr && !target->reparseTarget.empty()) return JunctionTarget(target, depth + 1);
  // The chain must end at a real folder; a file target gives nullptr.
  return target != nullptr && target->folder ? target : nullptr;
}

void Machine::Impl::AppendPendingOperation(const std::u16string& from, const std::u16string& to) {
  RegNode* key =
      FindPhysical(u"HKLM\\System\\CurrentControlSet\\Control\\Session Manager", true);
  RegValue* value = key->FindValue(u"PendingFileRenameOperations");
  if (value == nullptr) {
    // The pointer to the new value stays valid until key->values changes, which nothing below
    // does.
    key->values.push_back(RegValue{u"PendingFileRenameOperations", REG_MULTI_SZ, {}});
    value = &key->values.back();
  }
  std::vector<BYTE>& data = value->data;
  // Only the two bytes of the closing NUL are removed, so the new pair goes in before a new
  // closing NUL.
  if (data.size() >= 2) data.resize(data.size() - 2);  // the list's final NUL
  for (const std::u16string* item : {&from, &to}) {
    for (char16_t c : *item) {
      data.push_back(static_cast<BYTE>(c & 0xFF));
      data.push_back(static_cast<BYTE>(c >> 8));
    }
    data.insert(data.end(), {0, 0});
  }
  data.insert(data.end(), {0, 0});
}

// It changes paths only on a WoW64 OS with redirection on. "Sysnative" maps to the real system32,
// and system32 maps to SysWOW64. Example: with "C:\Windows", "C:\Windows\system32\cmd.exe" becomes
// "C:\Windows\SysWOW64\cmd.exe", and the spelling of the rest is kept.
std::u16string Machine::Impl::Redirect(std::u16string path) const {
  if (!machine.os_.wow64 || !files.redirection) return path;
  auto under = [&](std::u16string_view folder, std::u16string* rest) {
    std::u16string full = Upper(machine.os_.windowsFolder + u"\\" + std::u16string(folder));
    std::u16string upper = Upper(path);
    // The prefix matches without regard to case and must end at a backslash or at the end of the
    // path, so "system32x" is not redirected.
    if (upper.rfind(full, 0) != 0 || (upper.size() > full.size() && upper[full.size()] != u'\\'))
      return false;
    *rest = path.substr(full.size());
    return true;
  };
  std::u16string rest;
  if (under(u"Sysnative", &rest)) return machine.os_.windowsFolder + u"\\system32" + rest;
  if (!under(u"system32", &rest)) return path;
  // The folders Windows leaves shared between the two views.
  for (std::u16string_view exempt : {u"\\DRIVERS\\ETC", u"\\SPOOL", u"\\CATROOT", u"\\CATROOT2",
                                     u"\\LOGFILES"}) {
    std::u16string upper = Upper(rest);
    // Exempt subfolders match the same way, so "\drivers\etc\hosts" stays under system32.
    if (upper.rfind(exempt, 0) == 0 &&
        (upper.size() == exempt.size() || upper[exempt.size()] == u'\\'))
      return path;
  }
  return machine.os_.windowsFolder + u"\\SysWOW64" + rest;
}

// The leaf is the last part left after "." and ".." are applied. Example: "C:\a\..\b.txt" gives
// the leaf "b.txt" and the drive root as parent. The error pointer must not be null.
FsNode* Machine::Impl::ParentOf(std::u16string_view path, std::u16string* leaf, LONG* error) {
  char16_t drive;
  std::vector<std::u16string> parts;
  if (!ParseDrivePath(path, &drive, &parts) || !files.drives.count(drive)) {
    *error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  if (parts.empty()) {
    leaf->clear();
    return files.drives[drive].get();
  }
  *leaf = parts.back();
  std::u16string parentPath = std::u16string(1, drive) + u":\\";
  for (size_t i = 0; i + 1 < parts.size(); ++i) parentPath += parts[i] + u"\\";
  FsNode* parent = FindFile(parentPath, error);
  // A junction as parent is followed, so new entries land inside its target.
  if (parent != nullptr && !parent->reparseTarget.empty()) parent = JunctionTarget(parent);
  if (parent == nullptr || !parent->folder) {
    *error = ERROR_PATH_NOT_FOUND;
    return nullptr;
  }
  return parent;
}

FsNode* Machine::Impl::NewFile(FsNode* parent, std::u16string_view name) {
  auto created = std::make_unique<FsNode>();
  created->name = std::u16string(name);
  created->parent = parent;
  // No attributes are set here. AddFile sets them right after.
  created->shortName = IsValidShortName(name) ? u"" : GeneratedShortName(parent, name);
  FsNode* node = created.get();
  parent->children[Upper(name)] = std::move(created);
  return node;
}

// The drive root is created on demand and named "C:", which NodePath relies on. Missing parts
// become folders. Lookups here use long names only and do not follow junctions. The result is
// nullptr only when the path has no drive.
FsNode* Machine::Impl::MakeFolders(std::u16string_view path) {
  char16_t drive;
  std::vector<std::u16string> parts;
  if (!ParseDrivePath(path, &drive, &parts)) return nullptr;
  auto& root = files.drives[drive];
  if (!root) {
    root = std::make_unique<FsNode>();
    root->name = std::u16string(1, drive) + u":";
    root->folder = true;
  }
  FsNode* node = root.get();
  for (const std::u16string& part : parts) {
    FsNode* child = node->Child(part);
    if (child == nullptr) {
      auto created = std::make_unique<FsNode>();
      created->name = part;
      created->parent = node;
      created->folder = true;
      created->shortName = IsValidShortName(part) ? u"" : GeneratedShortName(node, part);
      child = created.get();
      node->children[Upper(part)] = std::move(created);
    }
    node = child;
  }
  return node;
}

// "PROGRA~1" style: the first six valid characters of the name, "~N", the first three of the
// extension; N counts up past the names already taken in the folder.
std::u16string Machine::Impl::GeneratedShortName(FsNode* parent, std::u16string_view name) {
  std::u16string upper = Upper(name);
  // The last dot starts the extension. Characters outside the 8.3 set, such as spaces, are dropped
  // from both parts.
  size_t dot = upper.rfind(u'.');
  std::u16string base, ext;
  for (size_t i = 0; i < (dot == std::u16string::npos ? upper.size() : dot); ++i)
    if (IsShortNameChar(upper[i])) base += upper[i];
  if (dot != std::u16string::npos)
    for (size_t i = dot + 1; i < upper.size() && ext.size() < 3; ++i)
      if (IsShortNameChar(upper[i])) ext += upper[i];
  if (base.empty()) base = u"FILE";
  for (int n = 1;; ++n) {
    // Counts 1 to 9 give "~N", and counts from 10 give "~NN", so the base keeps 6 or 5 characters.
    // Example: "Program Files" gives base "PROGRAMFILES" and "PROGRA~1". If that is taken,
    // "PROGRA~2" is tried, and the tenth try is "PROGR~10".
    std::u16string suffix = u"~" + std::u16string(1, static_cast<char16_t>(u'0' + n % 10));
    if (n >= 10)
      suffix = u"~" + std::u16string(1, static_cast<char16_t>(u'0' + n / 10)) + suffix.substr(1);
    std::u16string candidate = base.substr(0, 8 - suffix.size()) + suffix;
    if (!ext.empty()) candidate += u"." + ext;
    bool taken = false;
    for (auto& [key, child] : parent->children)
      if (Upper(child->shortName) == candidate || Upper(child->name) == candidate) taken = true;
    if (!taken) return candidate;
  }
}

std::unique_ptr<FileSystem> MakeFileSystem(Machine::Impl& impl) {
  return std::make_unique<SimFileSystem>(impl);
}

// ---- files, as the test sees them

void Machine::AddFile(std::u16string_view path, std::string_view content, DWORD attributes) {
  // A path with no separator adds nothing. An existing file is overwritten and keeps its short
  // name.
  size_t slash = path.find_last_of(u"\\/");
  if (slash == std::u16string_view::npos) return;
  FsNode* parent = impl_->MakeFolders(path.substr(0, slash));
  std::u16string leaf(path.substr(slash + 1));
  FsNode* node = parent->Child(leaf);
  if (node == nullptr) node = impl_->NewFile(parent, leaf);
  node->data = std::string(content);
  // The attributes are stored as given, so 0 reads back as FILE_ATTRIBUTE_NORMAL.
  node->attributes = attributes;
}

void Machine::AddFolder(std::u16string_view path) { impl_->MakeFolders(path); }

// Tests see physical paths: there is no redirection here, though junctions in the middle of a path
// are followed.
bool Machine::Exists(std::u16string_view path) const { return impl_->FindFile(path) != nullptr; }

std::optional<std::string> Machine::FileContent(std::u16string_view path) const {
  FsNode* node = impl_->FindFile(path);
  // Folders and missing paths both give nullopt.
  if (node == nullptr || node->folder) return std::nullopt;
  return node->data;
}

void Machine::LockFile(std::u16string_view path, bool locked) {
  // A path that is not found is ignored.
  if (FsNode* node = impl_->FindFile(path)) node->lockedByOther = locked;
}

void Machine::AddJunction(std::u16string_view path, std::u16string_view target) {
  // The target is resolved only at lookup time, so it may be added after the junction.
  if (FsNode* node = impl_->MakeFolders(path)) node->reparseTarget = std::u16string(target);
}

void Machine::SetShortName(std::u16string_view path, std::u16string_view shortName) {
  // The given short name replaces any generated one, with no check against the other names in its
  // folder.
  if (FsNode* node = impl_->FindFile(path)) node->shortName = std::u16string(shortName);
}

void Machine::SetSpecialFolder(int csidl, std::u16string_view path) {
  // An empty path removes the folder, so SHGetSpecialFolderPathW then returns FALSE for that
  // CSIDL.
  if (path.empty()) impl_->files.specialFolders.erase(csidl);
  else impl_->files.specialFolders[csidl] = std::u16string(path);
}

void Machine::AddDevice(std::u16string_view name, DeviceHandler handler) {
  // Duplicate names are kept, but CreateFileW opens only the first device registered under a name.
  impl_->files.devices.push_back(FileSystemState::Device{std::u16string(name), std::move(handler)});
}

// Each entry is a device's name and a control code, in call order, including calls whose handler
// failed.
const std::vector<std::pair<std::u16string, DWORD>>& Machine::deviceCalls() const {
  return impl_->files.deviceCalls;
}

// Each entry is an INF name and its flags, in call order, including calls that failed.
const std::vector<std::pair<std::u16string, DWORD>>& Machine::oemInfUninstalls() const {
  return impl_->files.oemInfUninstalls;
}

}  // namespace zp::sim
