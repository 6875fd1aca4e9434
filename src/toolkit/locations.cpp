#include "toolkit/locations.h"

#include <algorithm>
#include <cstring>

#include "platform/constants.h"
#include "platform/owners.h"
#include "platform/platform.h"
#include "setup/format.h"
#include "setup/log.h"
#include "setup/paths.h"

namespace zp {
namespace {

constexpr BYTE kInheritOnlyAce = 0x08;
constexpr DWORD kMaximumAllowed = 0x02000000;

// Rights that let their holder delete or rename the folder, give itself any right, or delete and
// rename what the folder holds (FILE_DELETE_CHILD); adding needs only the second set.
constexpr DWORD kChangeRights =
    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_ALL | FILE_DELETE_CHILD | kMaximumAllowed;
constexpr DWORD kAddRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | GENERIC_WRITE;

// Administrators, SYSTEM and TrustedInstaller (the servicing account of Windows Vista and later).
constexpr BYTE kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
constexpr BYTE kSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
constexpr BYTE kTrustedInstaller[] = {1,    6,    0,    0,    0,    0,    0,    5,
                                      80,   0,    0,    0,    0xB5, 0x89, 0xFB, 0x38,
                                      0x19, 0x84, 0xC2, 0xCB, 0x5C, 0x6C, 0x23, 0x6D,
                                      0x57, 0x00, 0x77, 0x6E, 0xC0, 0x02, 0x64, 0x87};

bool Equal(const std::vector<BYTE>& sid, const BYTE* known, std::size_t size) {
  return sid.size() == size && std::memcmp(sid.data(), known, size) == 0;
}

// The account this program runs as: an administrator (the program asks for those rights) or the
// system account. What it owns, only it and administrators can change.
std::vector<BYTE> RunningAccount() {
  UniqueKernelHandle token;
  if (!Sys().OpenProcessToken(TOKEN_QUERY, token.put())) return {};
  alignas(void*) BYTE buffer[256] = {};
  DWORD returned = 0;
  std::vector<BYTE> sid;
  if (Sys().GetTokenInformation(token.get(), TokenUser, buffer, sizeof(buffer), &returned)) {
    // TOKEN_USER: a pointer to the SID, which lies further on in the same buffer.
    const BYTE* pointer = nullptr;
    std::memcpy(&pointer, buffer, sizeof(pointer));
    if (pointer >= buffer && pointer < buffer + sizeof(buffer)) {
      const std::size_t room = static_cast<std::size_t>(buffer + sizeof(buffer) - pointer);
      if (std::size_t length = SidLength(pointer, room)) sid.assign(pointer, pointer + length);
    }
  }
  return sid;
}

bool Trusted(const std::vector<BYTE>& sid, const std::vector<BYTE>& running) {
  return Equal(sid, kAdministrators, sizeof(kAdministrators)) ||
         Equal(sid, kSystem, sizeof(kSystem)) ||
         Equal(sid, kTrustedInstaller, sizeof(kTrustedInstaller)) ||
         (!running.empty() && sid == running);
}

// The folders of a path from the drive root down ("C:\", "C:\a", "C:\a\b"), the last being the
// path itself; empty when the path does not begin with a drive.
std::vector<std::u16string> FoldersOf(std::u16string_view path) {
  std::vector<std::u16string> folders;
  if (path.size() < 3 || path[1] != u':' || path[2] != u'\\') return folders;
  folders.emplace_back(path.substr(0, 3));
  for (std::size_t i = 3; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'\\') continue;
    if (i > 3 && path[i - 1] != u'\\') folders.emplace_back(path.substr(0, i));
  }
  return folders;
}

}  // namespace

std::size_t SidLength(const BYTE* sid, std::size_t size) {
  if (sid == nullptr || size < 8 || sid[0] != 1 || sid[1] > 15) return 0;
  const std::size_t length = 8 + 4 * static_cast<std::size_t>(sid[1]);
  return length <= size ? length : 0;
}

bool ParseAccessList(const BYTE* acl, std::size_t size, std::vector<AceEntry>* entries) {
  entries->clear();
  if (acl == nullptr || size < 8) return false;
  const std::size_t aclSize = std::min<std::size_t>(size, acl[2] | acl[3] << 8);
  const std::size_t count = acl[4] | acl[5] << 8;
  if (aclSize < 8) return false;
  std::size_t offset = 8;
  for (std::size_t i = 0; i < count; ++i) {
    if (aclSize - offset < 8) return false;
    const BYTE* ace = acl + offset;
    const std::size_t aceSize = ace[2] | ace[3] << 8;
    if (aceSize < 8 || aceSize > aclSize - offset) return false;
    AceEntry entry;
    entry.type = ace[0];
    entry.flags = ace[1];
    entry.mask = static_cast<DWORD>(ace[4]) | static_cast<DWORD>(ace[5]) << 8 |
                 static_cast<DWORD>(ace[6]) << 16 | static_cast<DWORD>(ace[7]) << 24;
    // The plain kinds (allowed 0, denied 1) carry the SID right after the mask; the object kinds
    // (5 to 8, 11, 12, 15, 16) carry object types first: their SID is not read here.
    if (entry.type <= 4 || entry.type == 9 || entry.type == 10 || entry.type == 13 ||
        entry.type == 14) {
      const std::size_t length = SidLength(ace + 8, aceSize - 8);
      if (length == 0) return false;
      entry.sid.assign(ace + 8, ace + 8 + length);
    }
    entries->push_back(std::move(entry));
    offset += aceSize;
  }
  return true;
}

bool FolderIsAdminOnly(std::u16string_view folder, bool noAdding, std::u16string* reason) {
  const std::u16string path(folder);
  const DWORD attributes = Files().GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    *reason = Format(u"%s cannot be examined (0x%08X)", path, Sys().GetLastError());
    return false;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    *reason = Format(u"%s is a link", path);
    return false;
  }
  const void* owner = nullptr;
  const void* dacl = nullptr;
  UniqueLocalMemory descriptor;
  const DWORD error = Sys().GetNamedSecurityInfoW(
      path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
      &owner, nullptr, &dacl, nullptr, descriptor.put());
  if (error != ERROR_SUCCESS) {
    *reason = Format(u"the security of %s cannot be read (0x%08X)", path, error);
    return false;
  }
  const std::vector<BYTE> running = RunningAccount();
  const auto* ownerBytes = static_cast<const BYTE*>(owner);
  const std::size_t ownerLength = SidLength(ownerBytes, 8 + 4 * 15);
  std::vector<AceEntry> entries;
  bool adminOnly = false;
  if (ownerLength == 0 ||
      !Trusted(std::vector<BYTE>(ownerBytes, ownerBytes + ownerLength), running)) {
    *reason = Format(u"%s belongs to another user", path);
  } else if (dacl == nullptr) {
    *reason = Format(u"%s has no access list: everyone may change it", path);
  } else if (!ParseAccessList(static_cast<const BYTE*>(dacl), 0xFFFF, &entries)) {
    *reason = Format(u"the access list of %s cannot be read", path);
  } else {
    const DWORD refused = kChangeRights | (noAdding ? kAddRights : 0);
    adminOnly = true;
    for (const AceEntry& entry : entries) {
      if (entry.flags & kInheritOnlyAce) continue;  // for what is created below, not for this
      if (entry.type == 1 || entry.type == 6 || entry.type == 10 || entry.type == 12)
        continue;  // denials only take rights away
      const bool plainGrant = entry.type == 0 || entry.type == 9;
      if (plainGrant && (Trusted(entry.sid, running) || !(entry.mask & refused))) continue;
      *reason = Format(u"other users may change %s", path);
      adminOnly = false;
      break;
    }
  }
  return adminOnly;
}

bool UserCanChangePath(std::u16string_view path, std::u16string* reason) {
  const std::vector<std::u16string> folders = FoldersOf(path);
  if (folders.size() < 2) {
    *reason = u"the path names no file in a folder";
    return true;
  }
  // From the root down: once a folder is known to stay as it is, the next one is examined
  // through it. Adding to a folder on the way matters only for the folder that holds the item,
  // where a user could otherwise put something of its own under the item's name.
  for (std::size_t i = 0; i + 1 < folders.size(); ++i) {
    if (!FolderIsAdminOnly(folders[i], false, reason)) return true;
  }
  // Users may add to the folder holding the item: only an item that no user may delete or
  // rename keeps its name for the restart.
  std::u16string itemReason;
  if (!FolderIsAdminOnly(folders[folders.size() - 2], true, reason) &&
      !FolderIsAdminOnly(folders.back(), false, &itemReason))
    return true;
  return false;
}

bool IsInsideFolder(std::u16string_view folder, std::u16string_view root) {
  std::u16string inner = UpperCase(folder), outer = UpperCase(root);
  while (!outer.empty() && outer.back() == u'\\') outer.pop_back();
  while (!inner.empty() && inner.back() == u'\\') inner.pop_back();
  if (outer.empty() || inner.size() < outer.size()) return false;
  return inner.compare(0, outer.size(), outer) == 0 &&
         (inner.size() == outer.size() || inner[outer.size()] == u'\\');
}

bool UserFolderUsable(std::u16string_view folder, std::u16string_view profile,
                      std::u16string_view what) {
  std::u16string reason;
  bool usable = false;
  if (folder.find(u"..") != std::u16string_view::npos) {
    reason = u"the folder is given relative to another";
  } else if (IsInsideFolder(folder, profile)) {
    // The user's own profile: nothing on the way from the profile down may be a link.
    usable = true;
    for (const std::u16string& step : FoldersOf(folder)) {
      if (step.size() < profile.size()) continue;
      DWORD attributes = Files().GetFileAttributesW(step.c_str());
      if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        reason = Format(u"%s is a link", step);
        usable = false;
        break;
      }
    }
  } else {
    std::u16string check(folder);
    while (check.size() > 3 && check.back() == u'\\') check.pop_back();
    usable = !UserCanChangePath(check + u"\\*", &reason);
  }
  if (!usable)
    g_log.Print(LOG_MIN, CAT_FILE, u"Left in place: %s in %s (%s)", std::u16string(what),
                std::u16string(folder), reason);
  return usable;
}

}  // namespace zp
