// Owners and access lists of the simulated files, as far as the system looks at them: who may
// delete, rename or add to a folder. Well-known folders carry Windows' defaults; everything else
// inherits from its folder, and the restart performs the pending operations as Windows does.
#include <algorithm>

#include "platform/sim/impl.h"

namespace zp::sim {

namespace {

std::vector<BYTE> Sid(BYTE authority, std::initializer_list<DWORD> subs) {
  std::vector<BYTE> sid = {1, static_cast<BYTE>(subs.size()), 0, 0, 0, 0, 0, authority};
  for (DWORD sub : subs)
    for (int i = 0; i < 4; ++i) sid.push_back(static_cast<BYTE>(sub >> (8 * i)));
  return sid;
}

constexpr DWORD kFull = 0x1F01FF;         // FILE_ALL_ACCESS
constexpr DWORD kModify = 0x1301BF;       // read, write, execute and delete
constexpr DWORD kReadExecute = 0x1200A9;  // list, read, traverse
constexpr BYTE kInherit = 3;              // objects and folders below
constexpr BYTE kFolders = 2;              // folders below
constexpr BYTE kInheritOnly = 8;

std::vector<AccessEntry> AdminsOnly() {
  return {{AdministratorsSid(), kFull, kInherit},
          {SystemSid(), kFull, kInherit},
          {UsersSid(), kReadExecute, kInherit},
          {CreatorOwnerSid(), GENERIC_ALL, kInherit | kInheritOnly}};
}

// Users may add files and folders but not delete or rename what others made.
std::vector<AccessEntry> UsersAdd() {
  std::vector<AccessEntry> list = AdminsOnly();
  list.push_back({UsersSid(), 0x100000 | FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | 0x20, kFolders});
  return list;
}

struct Security {
  std::vector<BYTE> owner;
  std::vector<AccessEntry> list;
};

bool SamePath(std::u16string_view a, std::u16string_view b) { return Upper(a) == Upper(b); }

// Windows' own security of a well-known folder, if `path` is one.
std::optional<Security> Default(Machine::Impl& m, const std::u16string& path) {
  const std::u16string windows = m.os().windowsFolder;
  const std::u16string drive = windows.substr(0, 2);
  if (path.size() == 2 && path[1] == u':') {
    // The drive root: users may make folders there, and what they make below is theirs to
    // change (Authenticated Users may modify what is inherited below the root).
    return Security{AdministratorsSid(),
                    {{AdministratorsSid(), kFull, kInherit},
                     {SystemSid(), kFull, kInherit},
                     {UsersSid(), kReadExecute, kInherit},
                     {UsersSid(), FILE_ADD_SUBDIRECTORY, 0},
                     {AuthenticatedUsersSid(), kModify, kInherit | kInheritOnly}}};
  }
  for (std::u16string_view admin : {std::u16string_view(u"\\Program Files"),
                                    std::u16string_view(u"\\Program Files (x86)"),
                                    std::u16string_view(u"\\Users"),
                                    std::u16string_view(u"\\Documents and Settings")})
    if (SamePath(path, drive + std::u16string(admin))) return Security{AdministratorsSid(), AdminsOnly()};
  if (SamePath(path, windows)) return Security{AdministratorsSid(), AdminsOnly()};
  if (SamePath(path, windows + u"\\Temp") || SamePath(path, drive + u"\\ProgramData") ||
      SamePath(path, drive + u"\\Documents and Settings\\All Users\\Application Data"))
    return Security{AdministratorsSid(), UsersAdd()};
  for (std::u16string_view root : {std::u16string_view(u"\\Users\\"),
                                   std::u16string_view(u"\\Documents and Settings\\")}) {
    const std::u16string prefix = drive + std::u16string(root);
    if (path.size() > prefix.size() && SamePath(path.substr(0, prefix.size()), prefix) &&
        path.find(u'\\', prefix.size()) == std::u16string::npos) {
      const std::u16string name = Upper(path.substr(prefix.size()));
      if (name == u"ALL USERS" || name == u"PUBLIC" || name == u"DEFAULT") continue;
      return Security{UserSid(),
                      {{SystemSid(), kFull, kInherit},
                       {AdministratorsSid(), kFull, kInherit},
                       {UserSid(), kFull, kInherit}}};
    }
  }
  return std::nullopt;
}

}  // namespace

std::vector<BYTE> AdministratorsSid() { return Sid(5, {32, 544}); }
std::vector<BYTE> SystemSid() { return Sid(5, {18}); }
std::vector<BYTE> UsersSid() { return Sid(5, {32, 545}); }
std::vector<BYTE> AuthenticatedUsersSid() { return Sid(5, {11}); }
std::vector<BYTE> CreatorOwnerSid() { return Sid(3, {0}); }
std::vector<BYTE> UserSid() { return Sid(5, {21, 1, 2, 3, 1000}); }

std::u16string Machine::Impl::FullPath(const FsNode* node) const {
  std::u16string path;
  for (; node->parent != nullptr; node = node->parent) path = u"\\" + node->name + path;
  return node->name + path;  // the drive's node is named "C:"
}

std::vector<BYTE> Machine::Impl::OwnerOf(FsNode* node) {
  if (!node->owner.empty()) return node->owner;
  if (!node->accessListSet)
    if (auto security = Default(*this, FullPath(node))) return security->owner;
  return AdministratorsSid();
}

std::vector<AccessEntry> Machine::Impl::AccessListOf(FsNode* node) {
  std::vector<AccessEntry> list;
  bool inherits = true;
  if (node->accessListSet) {
    list = node->accessList;
    inherits = !node->accessListProtected;
  } else if (auto security = Default(*this, FullPath(node))) {
    return security->list;
  }
  if (inherits && node->parent != nullptr) {
    for (AccessEntry entry : AccessListOf(node->parent)) {
      if (!(entry.flags & (node->folder ? 2 : 1))) continue;
      entry.flags = (entry.flags & 4) || !node->folder ? 0 : (entry.flags & ~kInheritOnly);
      if (entry.sid == CreatorOwnerSid()) entry.sid = OwnerOf(node);
      list.push_back(entry);
    }
  }
  return list;
}

void Machine::SetSecurity(std::u16string_view path, std::vector<BYTE> owner,
                          std::vector<AccessEntry> entries, bool protectedList) {
  FsNode* node = impl_->FindFile(path);
  if (node == nullptr) node = impl_->MakeFolders(path);
  node->owner = std::move(owner);
  node->accessList = std::move(entries);
  node->accessListSet = true;
  node->accessListProtected = protectedList;
}

void Machine::SetOwner(std::u16string_view path, std::vector<BYTE> owner) {
  FsNode* node = impl_->FindFile(path);
  if (node == nullptr) node = impl_->MakeFolders(path);
  node->owner = std::move(owner);
}

void Machine::Restart() {
  const std::u16string key = u"HKLM\\System\\CurrentControlSet\\Control\\Session Manager";
  std::vector<std::u16string> pending = MultiString(key, u"PendingFileRenameOperations");
  for (size_t i = 0; i + 1 < pending.size(); i += 2) {
    std::u16string from = pending[i];
    if (from.rfind(u"\\??\\", 0) == 0) from = from.substr(4);
    if (!pending[i + 1].empty()) continue;  // renames: nothing of this system makes them
    // The session manager opens the path anew: junctions on the way are followed.
    FsNode* node = impl_->FindFile(from);
    if (node == nullptr || node->parent == nullptr) continue;
    if (node->folder && node->reparseTarget.empty() && !node->children.empty()) continue;
    node->parent->children.erase(Upper(node->name));
  }
  if (RegNode* root = impl_->FindPhysical(key, false))
    root->values.erase(std::remove_if(root->values.begin(), root->values.end(),
                                      [](const RegValue& value) {
                                        return Upper(value.name) ==
                                               u"PENDINGFILERENAMEOPERATIONS";
                                      }),
                       root->values.end());
}

}  // namespace zp::sim
