#include "toolkit/registry.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/constants.h"
#include "platform/late_functions.h"
#include "platform/owners.h"
#include "setup/log.h"
#include "setup/setup_globals.h"
#include "toolkit/code_paths.h"

namespace zp {
namespace {

constexpr REGSAM kCreateAccess = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;

// A value that keeps growing while it is read is given up after this many reads.
constexpr int kValueReads = 4;

const BYTE* Bytes(const std::u16string& text) {
  return reinterpret_cast<const BYTE*>(text.c_str());
}

bool IsSymbolicLink(HKEY key) {
  DWORD type = REG_NONE;
  return Reg().RegQueryValueExW(key, u"SymbolicLinkValue", &type, nullptr, nullptr) ==
             ERROR_SUCCESS &&
         type == REG_LINK;
}

void LogKeyDeletion(const std::u16string& subKey, LONG result) {
  if (result == ERROR_SUCCESS)
    g_log.Print(LOG_VRB, CAT_REGISTRY, u"Deleted registry: %s", subKey);
  else if (result != ERROR_FILE_NOT_FOUND)
    g_log.Print(LOG_MIN, CAT_REGISTRY, u"Error deleting registry: %s (0x%08X)", subKey,
                static_cast<DWORD>(result));
}

// Deletes the key once it is empty. The default view deletes it through the handle that was
// checked (NtDeleteKey; the 9x family, which lacks it, by its name below the checked parent).
// The two views delete it by its name below the checked parent in their view: RegDeleteKeyExW
// is looked up on every call and Windows versions without it get RegDeleteKeyW, unlogged.
LONG DeleteEmptyKey(HKEY parent, HKEY key, const std::u16string& name, const std::u16string& shown,
                    RegView view) {
  if (view == RegView::Default) {
    NTSTATUS status = Reg().NtDeleteKey(key);
    LONG result = status == STATUS_NOT_IMPLEMENTED ? Reg().RegDeleteKeyW(parent, name.c_str())
                  : status == STATUS_SUCCESS       ? ERROR_SUCCESS
                  : status == STATUS_KEY_DELETED   ? ERROR_FILE_NOT_FOUND  // gone meanwhile
                                                   : static_cast<LONG>(Reg().RtlNtStatusToDosError(status));
    LogKeyDeletion(shown, result);
    return result;
  }
  if (!LateFunctionExists(u"advapi32.dll", "RegDeleteKeyExW"))
    return Reg().RegDeleteKeyW(parent, name.c_str());
  LONG result = Reg().RegDeleteKeyExW(parent, name.c_str(),
                                      view == RegView::Bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY);
  LogKeyDeletion(shown, result);
  return result;
}

// Which registry links the path to a key that is deleted may lead through. The machine's keys
// lie behind links that the system made (CurrentControlSet, the 32-bit view's keys), which only
// administrators can change: those are followed. A user's own hive holds links that the user may
// have made: there none is followed.
enum class PathLinks { SystemMade, NoneFollowed };

// Opens root\subKey for its deletion: the last component as itself (REG_OPTION_OPEN_LINK), so
// that a link there is deleted as the link. With PathLinks::NoneFollowed every component is
// opened as itself below the key checked before it, so that a link on the way is never followed;
// `parent` then receives the key above the last component (null when that is `root`), and
// ERROR_CANT_RESOLVE_FILENAME says that the path leads through a link. `last` receives the
// path below `parent` (or `root`).
LONG OpenForDeletion(HKEY root, const std::u16string& subKey, RegView view, PathLinks links,
                     UniqueRegKey* parent, UniqueRegKey* key, std::u16string* last) {
  if (links == PathLinks::SystemMade) {
    *last = subKey;
    return Reg().RegOpenKeyExW(root, subKey.c_str(), REG_OPTION_OPEN_LINK,
                               KEY_ALL_ACCESS | RegViewFlag(view), key->put());
  }
  std::vector<std::u16string> parts;
  for (size_t start = 0; start <= subKey.size();) {
    size_t end = subKey.find(u'\\', start);
    if (end == std::u16string::npos) end = subKey.size();
    if (end > start) parts.push_back(subKey.substr(start, end - start));
    start = end + 1;
  }
  if (parts.empty()) return ERROR_FILE_NOT_FOUND;
  HKEY above = root;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    UniqueRegKey next;
    if (LONG error = Reg().RegOpenKeyExW(above, parts[i].c_str(), REG_OPTION_OPEN_LINK,
                                         KEY_READ | RegViewFlag(view), next.put()))
      return error;
    if (IsSymbolicLink(next.get())) return ERROR_CANT_RESOLVE_FILENAME;
    *parent = std::move(next);
    above = parent->get();
  }
  *last = parts.back();
  return Reg().RegOpenKeyExW(above, last->c_str(), REG_OPTION_OPEN_LINK,
                             KEY_ALL_ACCESS | RegViewFlag(view), key->put());
}

// Deletes root\subKey and what lies below it; a link on the way is followed only where `links`
// lets it, one below the key never. Returns the code of the key's own deletion, or of its
// opening when it does not open (`opened` then false).
LONG DeleteKeyTree(HKEY root, const std::u16string& subKey, RegView view, PathLinks links,
                   bool* opened = nullptr) {
  UniqueRegKey parent, key;
  std::u16string name;
  LONG result = OpenForDeletion(root, subKey, view, links, &parent, &key, &name);
  if (opened) *opened = result == ERROR_SUCCESS;
  if (result == ERROR_CANT_RESOLVE_FILENAME)
    LogLeftInPlace(subKey, u"a registry link on its path", CAT_REGISTRY);
  if (result != ERROR_SUCCESS) return result;
  HKEY above = parent ? parent.get() : root;
  if (IsSymbolicLink(key.get())) {
    // The link goes; the key it leads to stays.
    NTSTATUS status = Reg().NtDeleteKey(key.get());
    result = status == STATUS_SUCCESS ? ERROR_SUCCESS
                                      : static_cast<LONG>(Reg().RtlNtStatusToDosError(status));
    LogKeyDeletion(subKey, result);
    return result;
  }
  // Each deleted sub-key moves the next one to the same index; one still listed there after its
  // deletion (it could not be deleted, or a preview only recorded the deletion) is passed over,
  // so the walk ends after every sub-key was tried once. Sub-keys are opened below this handle.
  DWORD index = 0;
  while (true) {
    char16_t child[261] = {};
    if (Reg().RegEnumKeyW(key.get(), index, child, 261) != ERROR_SUCCESS) break;
    DeleteKeyTree(key.get(), child, view, PathLinks::NoneFollowed);
    // One that vanished makes room for the next; one still listed here stays.
    char16_t again[261] = {};
    if (Reg().RegEnumKeyW(key.get(), index, again, 261) == ERROR_SUCCESS &&
        std::u16string_view(again) == std::u16string_view(child))
      ++index;
  }
  return DeleteEmptyKey(above, key.get(), name, subKey, view);
}

}  // namespace

REGSAM RegViewFlag(RegView view) {
  if (view == RegView::Default || !g_setup.IsPlatform(PLAT_WIN64_IA64 | PLAT_WIN64_X64)) return 0;
  return view == RegView::Bits64 ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
}

LONG ReadRegValue(HKEY key, const char16_t* valueName, DWORD maxBytes, RegData* value) {
  DWORD size = 0;
  if (LONG error = Reg().RegQueryValueExW(key, valueName, nullptr, nullptr, &size)) return error;
  for (int read = 0; read < kValueReads; ++read) {
    if (size > maxBytes) return ERROR_MORE_DATA;
    // Never a null buffer: that would only ask for the size again.
    std::vector<BYTE> bytes(std::max<DWORD>(size, 1));
    DWORD type = REG_NONE, got = size;
    LONG result = Reg().RegQueryValueExW(key, valueName, &type, bytes.data(), &got);
    if (result == ERROR_MORE_DATA) {
      size = got;  // it grew since its size was asked for
      continue;
    }
    if (result != ERROR_SUCCESS) return result;
    bytes.resize(std::min(got, size));  // it may have shrunk
    value->type = type;
    value->bytes = std::move(bytes);
    return ERROR_SUCCESS;
  }
  return ERROR_MORE_DATA;
}

std::u16string RegText(const std::vector<BYTE>& bytes) {
  std::u16string text(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < text.size(); ++i)
    text[i] = static_cast<char16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
  return text;
}

std::vector<MultiStringEntry> MultiStringEntries(std::u16string_view data) {
  std::vector<MultiStringEntry> entries;
  for (size_t start = 0; start < data.size();) {
    size_t end = std::min(data.find(u'\0', start), data.size());
    entries.push_back({data.substr(start, end - start), start});
    start = end + 1;
  }
  return entries;
}

LONG CreateRegKey(HKEY root, std::u16string_view subKey) {
  std::u16string path(subKey);
  UniqueRegKey key;
  LONG result = Reg().RegCreateKeyExW(root, path.c_str(), u"", REG_OPTION_NON_VOLATILE,
                                      kCreateAccess, key.put(), nullptr);
  if (result != ERROR_SUCCESS) LogJoined(u"Cannot create reg. key:", path, LOG_MIN, CAT_REGISTRY);
  return result;
}

bool HklmEntryExists(std::u16string_view subKey, const char16_t* valueName) {
  std::u16string path(subKey);
  UniqueRegKey key;
  LONG result = Reg().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put());
  if (result == ERROR_SUCCESS && valueName != nullptr)
    result = Reg().RegQueryValueExW(key.get(), valueName, nullptr, nullptr, nullptr);
  return result == ERROR_SUCCESS;
}

namespace {

// Creates the key and opens it for writing; logs what fails.
LONG OpenForWriting(HKEY root, const std::u16string& path, UniqueRegKey* key) {
  if (LONG created = CreateRegKey(root, path)) return created;
  LONG opened = Reg().RegOpenKeyExW(root, path.c_str(), 0, KEY_WRITE, key->put());
  if (opened != ERROR_SUCCESS) LogJoined(u"Cannot open reg. key:", path, LOG_MIN, CAT_REGISTRY);
  return opened;
}

}  // namespace

LONG SetRegString(HKEY root, std::u16string_view subKey, std::u16string_view valueName,
                  std::u16string_view text) {
  std::u16string path(subKey), name(valueName), data(text);
  UniqueRegKey key;
  if (LONG error = OpenForWriting(root, path, &key)) return error;
  LONG result = Reg().RegSetValueExW(key.get(), name.c_str(), REG_SZ, Bytes(data),
                                     static_cast<DWORD>((data.size() + 1) * 2));
  if (result == ERROR_SUCCESS)
    g_log.Print(LOG_VRB, CAT_REGISTRY, u"Set registry: %s\\%s=%s", path, name, data);
  else
    LogJoined(u"Cannot set reg. key:", path, LOG_MIN, CAT_REGISTRY);
  return result;
}

LONG SetHklmDword(std::u16string_view subKey, std::u16string_view valueName, DWORD value) {
  std::u16string path(subKey), name(valueName);
  UniqueRegKey key;
  if (LONG error = OpenForWriting(HKEY_LOCAL_MACHINE, path, &key)) return error;
  const BYTE data[4] = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                        static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)};
  LONG result = Reg().RegSetValueExW(key.get(), name.c_str(), REG_DWORD, data, 4);
  if (result == ERROR_SUCCESS)
    g_log.Print(LOG_VRB, CAT_REGISTRY, u"Set registry: %s\\%s=%d", path, name,
                static_cast<std::int32_t>(value));
  else
    LogJoined(u"Cannot set reg. key:", path, LOG_MIN, CAT_REGISTRY);
  return result;
}

LONG GetHklmDword(std::u16string_view subKey, std::u16string_view valueName, DWORD* value) {
  std::u16string path(subKey), name(valueName);
  UniqueRegKey key;
  if (LONG error = Reg().RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.put()))
    return error;
  RegData data;
  LONG result = ReadRegValue(key.get(), name.c_str(), 4, &data);
  // Any 4-byte value will do, whatever its type.
  if (result == ERROR_MORE_DATA || (result == ERROR_SUCCESS && data.bytes.size() != 4))
    return ERROR_INVALID_DATA;
  if (result != ERROR_SUCCESS) return result;
  const std::vector<BYTE>& b = data.bytes;
  *value = static_cast<DWORD>(b[0]) | static_cast<DWORD>(b[1]) << 8 |
           static_cast<DWORD>(b[2]) << 16 | static_cast<DWORD>(b[3]) << 24;
  return ERROR_SUCCESS;
}

LONG GetRegString(HKEY root, std::u16string_view subKey, std::u16string_view valueName,
                  char16_t* buffer, DWORD bufferBytes, bool logIt) {
  std::u16string path(subKey), name(valueName);
  UniqueRegKey key;
  if (LONG error = Reg().RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, key.put())) {
    if (logIt) LogJoined(u"Cannot open reg. key:", path, LOG_VRB, CAT_REGISTRY);
    return error;
  }
  RegData data;
  LONG result = ReadRegValue(key.get(), name.c_str(), bufferBytes, &data);
  if (result == ERROR_MORE_DATA) {
    // A value that does not fit leaves nothing of itself behind.
    std::fill_n(reinterpret_cast<BYTE*>(buffer), bufferBytes, BYTE{0});
    if (logIt) LogJoined(u"Cannot get reg. key:", path, LOG_MIN, CAT_REGISTRY);
    return result;
  }
  if (result != ERROR_SUCCESS) {  // no such value: the buffer stays as it was
    if (logIt) LogJoined(u"Cannot get reg. key:", path, LOG_VRB, CAT_REGISTRY);
    return result;
  }
  std::fill_n(reinterpret_cast<BYTE*>(buffer), bufferBytes, BYTE{0});
  std::copy(data.bytes.begin(), data.bytes.end(), reinterpret_cast<BYTE*>(buffer));
  if (logIt) {
    // The zero fill terminates any value shorter than the buffer; a value that fills it
    // exactly is printed only as far as the buffer goes.
    size_t chars = bufferBytes / 2;
    std::u16string_view text(buffer, std::find(buffer, buffer + chars, u'\0') - buffer);
    g_log.Print(LOG_VRB, CAT_REGISTRY, u"Get registry: %s\\%s=%s", path, name, text);
  }
  return ERROR_SUCCESS;
}

std::u16string GetRegText(HKEY root, std::u16string_view subKey, std::u16string_view valueName,
                          size_t chars) {
  std::u16string buffer(chars, u'\0');
  if (GetRegString(root, subKey, valueName, buffer.data(),
                   static_cast<DWORD>(chars * sizeof(char16_t)), false) != ERROR_SUCCESS)
    return {};
  buffer.resize(std::find(buffer.begin(), buffer.end(), u'\0') - buffer.begin());
  return buffer;
}

namespace {
bool DeleteTreeBelow(HKEY root, std::u16string_view subKey, RegView view, PathLinks links) {
  if (subKey.empty()) return false;  // an empty path would name the root itself
  bool opened = false;
  DeleteKeyTree(root, std::u16string(subKey), view, links, &opened);
  return opened;
}
}  // namespace

bool DeleteRegTree(HKEY root, std::u16string_view subKey, RegView view) {
  const bool userHive = root == HKEY_CURRENT_USER || root == HKEY_USERS;
  return DeleteTreeBelow(root, subKey, view,
                         userHive ? PathLinks::NoneFollowed : PathLinks::SystemMade);
}
bool DeleteUserRegTree(HKEY userRoot, std::u16string_view subKey) {
  return DeleteTreeBelow(userRoot, subKey, RegView::Default, PathLinks::NoneFollowed);
}
bool DeleteRegTree(HKEY root, std::u16string_view subKey) {
  return DeleteRegTree(root, subKey, RegView::Default);
}
bool DeleteRegTree64(HKEY root, std::u16string_view subKey) {
  return DeleteRegTree(root, subKey, RegView::Bits64);
}
bool DeleteRegTree32(HKEY root, std::u16string_view subKey) {
  return DeleteRegTree(root, subKey, RegView::Bits32);
}

bool DeleteRegValue(HKEY root, std::u16string_view subKey, std::u16string_view valueName) {
  if (subKey.empty()) return false;
  std::u16string path(subKey), name(valueName);
  UniqueRegKey key;
  if (Reg().RegOpenKeyExW(root, path.c_str(), 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS)
    return false;
  LONG result = Reg().RegDeleteValueW(key.get(), name.c_str());
  if (result == ERROR_SUCCESS) {
    g_log.Print(LOG_VRB, CAT_REGISTRY, u"Deleted registry: %s\\%s", path, name);
    return true;
  }
  if (result != ERROR_FILE_NOT_FOUND)
    g_log.Print(LOG_MIN, CAT_REGISTRY, u"Error deleting registry: %s\\%s (0x%08X)", path, name,
                static_cast<DWORD>(result));
  return false;
}

}  // namespace zp
