// The simulated registry: case-insensitive keys, values in bytes, the 32-bit view of a 64-bit
// machine with its redirected Software keys, HKEY_CURRENT_USER and HKEY_CLASSES_ROOT as the
// Windows aliases of keys below HKEY_USERS and HKEY_LOCAL_MACHINE.
#include <algorithm>
#include <cstring>

#include "platform/sim/impl.h"

namespace zp::sim {

// Compares by upper-casing both sides and scans the values in order, so the first value whose name
// matches in any case is returned, or nullptr. The pointer points into the values vector, so a
// later push_back or erase on that vector can invalidate it.
RegValue* RegNode::FindValue(std::u16string_view name) {
  std::u16string upper = Upper(name);
  for (RegValue& value : values)
    if (Upper(value.name) == upper) return &value;
  return nullptr;
}

RegNode* RegNode::Child(std::u16string_view name) {
  // Children are keyed by their upper-cased name, which makes lookup case-insensitive, while each
  // node keeps its own spelling in name.
  auto it = children.find(Upper(name));
  return it == children.end() ? nullptr : it->second.get();
}

RegNode* RegNode::AddChild(std::u16string_view name) {
  // An existing child is returned unchanged, so the first spelling stays. For example,
  // AddChild("software") after "Software" returns the "Software" node.
  if (RegNode* existing = Child(name)) return existing;
  auto node = std::make_unique<RegNode>();
  node->name = std::u16string(name);
  // The back pointer lets deletes, unloads and MoveToHive erase the node from its parent's map.
  node->parent = this;
  RegNode* raw = node.get();
  children[Upper(name)] = std::move(node);
  return raw;
}

namespace {

bool Is(std::u16string_view a, std::u16string_view b) { return Upper(a) == Upper(b); }

// A detached copy of a key with its values and sub-keys (the content of a saved hive).
std::unique_ptr<RegNode> CopyTree(const RegNode& from) {
  // Copies the values, the link flag and the sub-keys recursively. Each sub-copy's parent is
  // pointed at its new owner, but the copy's own parent is not set here.
  auto copy = std::make_unique<RegNode>();
  copy->name = from.name;
  copy->values = from.values;
  copy->link = from.link;
  for (const auto& [upper, child] : from.children) {
    std::unique_ptr<RegNode> sub = CopyTree(*child);
    sub->parent = copy.get();
    copy->children[upper] = std::move(sub);
  }
  return copy;
}

// Keys below HKLM\Software\Classes that a 64-bit Windows 7 keeps apart for 32-bit programs.
constexpr std::u16string_view kRedirectedClasses[] = {u"CLSID", u"DirectShow", u"Interface",
                                                      u"Media Type", u"MediaFoundation"};

}  // namespace

// The four predefined roots map to a logical key with an empty path and view 0. Any other handle
// must be in registry.keys, which NewKeyHandle fills and RegCloseKey empties, so closed or unknown
// handles give false.
bool Machine::Impl::LogicalFromHandle(HKEY key, RegLogical* logical) {
  auto value = reinterpret_cast<std::intptr_t>(key);
  static const std::pair<HKEY, RegRoot> roots[] = {
      {HKEY_LOCAL_MACHINE, RegRoot::LocalMachine},
      {HKEY_USERS, RegRoot::Users},
      {HKEY_CURRENT_USER, RegRoot::CurrentUser},
      {HKEY_CLASSES_ROOT, RegRoot::ClassesRoot}};
  for (const auto& [handle, root] : roots) {
    if (handle == key) {
      *logical = RegLogical{root, {}, 0};
      return true;
    }
  }
  auto it = registry.keys.find(static_cast<std::uintptr_t>(value));
  if (it == registry.keys.end()) return false;
  *logical = it->second;
  return true;
}

// Handles count upward from nextKey in steps of 4: if nextKey holds N, this call returns N and the
// next returns N+4. This function only ever raises nextKey.
HKEY Machine::Impl::NewKeyHandle(RegLogical logical) {
  std::uintptr_t handle = registry.nextKey;
  registry.nextKey += 4;
  // The handle stores the logical path, not a node. Each use resolves the path again, so a key
  // deleted after opening shows up as ERROR_KEY_DELETED in Open.
  registry.keys[handle] = std::move(logical);
  return reinterpret_cast<HKEY>(handle);
}

// Turns a logical key into a physical root and a full path. For example, CurrentUser with
// {"Software","X"} gives users with {sid,"Software","X"}, and ClassesRoot with {"CLSID"} gives
// localMachine with {"Software","Classes","CLSID"}.
std::pair<RegNode*, std::vector<std::u16string>> Machine::Impl::Physical(
    const RegLogical& logical) {
  std::vector<std::u16string> path;
  RegNode* root = &registry.localMachine;
  switch (logical.root) {
    case RegRoot::LocalMachine: break;
    case RegRoot::Users: root = &registry.users; break;
    case RegRoot::CurrentUser: root = &registry.users; path = {registry.currentUserSid}; break;
    case RegRoot::ClassesRoot: path = {u"Software", u"Classes"}; break;
  }
  path.insert(path.end(), logical.path.begin(), logical.path.end());

  // A 32-bit process on 64-bit Windows sees the 32-bit keys unless it asks for the 64-bit view.
  bool redirect = os().wow64 && (logical.view & KEY_WOW64_64KEY) == 0;
  // Only paths under HKLM\Software are redirected, and only when they do not already name
  // Wow6432Node. HKCR is included because it was mapped onto HKLM above, but paths below
  // HKEY_USERS never are. For example, Software\Vendor\App becomes
  // Software\Wow6432Node\Vendor\App.
  if (redirect && root == &registry.localMachine && path.size() >= 2 && Is(path[0], u"Software") &&
      !Is(path[1], u"Wow6432Node")) {
    if (!Is(path[1], u"Classes")) {
      path.insert(path.begin() + 1, u"Wow6432Node");
    } else if (path.size() >= 3 &&
               std::any_of(std::begin(kRedirectedClasses), std::end(kRedirectedClasses),
                           [&](std::u16string_view name) { return Is(path[2], name); })) {
      // Below Classes only the listed sub-keys move, for example to
      // Software\Classes\Wow6432Node\CLSID. Software\Classes itself, and its other sub-keys, stay
      // as they are.
      path.insert(path.begin() + 2, u"Wow6432Node");
    }
  }
  return {root, path};
}

// Walks the physical path one child at a time and replaces each link by its target as it goes. The
// final component is left unfollowed only when the key was opened with REG_OPTION_OPEN_LINK. A
// missing component or a broken link gives nullptr.
RegNode* Machine::Impl::Find(const RegLogical& logical) {
  auto [node, path] = Physical(logical);
  for (size_t i = 0; i < path.size(); ++i) {
    node = node->Child(path[i]);
    if (node == nullptr) return nullptr;
    bool last = i + 1 == path.size();
    if (node->link && !(last && logical.openLink)) {
      node = LinkTarget(node);
      if (node == nullptr) return nullptr;
    }
  }
  return node;
}

RegNode* Machine::Impl::LinkTarget(RegNode* link, int depth) {
  RegValue* value = link->FindValue(u"SymbolicLinkValue");
  // Each nested call adds one to depth, so a chain or a cycle of links ends in nullptr once the
  // depth passes 8 instead of recursing without end.
  if (depth > 8 || value == nullptr || value->type != REG_LINK) return nullptr;
  // The byte size is halved to get the character count. A 10-byte value gives 5 characters, and an
  // odd trailing byte is ignored.
  std::u16string target(value->data.size() / 2, u'\0');
  std::memcpy(target.data(), value->data.data(), target.size() * 2);
  std::vector<std::u16string> parts = SplitPath(target);
  // Targets are absolute kernel-style paths. Anything that does not start with REGISTRY followed
  // by MACHINE or USER resolves to nullptr. The path skips Physical, so no Wow64 redirection
  // applies to it.
  if (parts.size() < 2 || !Is(parts[0], u"REGISTRY")) return nullptr;
  RegNode* node = Is(parts[1], u"MACHINE") ? &registry.localMachine
                  : Is(parts[1], u"USER")  ? &registry.users
                                           : nullptr;
  for (size_t i = 2; node != nullptr && i < parts.size(); ++i) {
    node = node->Child(parts[i]);
    // Unlike Find, every link met under the target is followed, the last component included.
    if (node != nullptr && node->link) node = LinkTarget(node, depth + 1);
  }
  return node;
}

// Resolves the test-facing path form, accepting the short and long root names in any case. HKCU
// and HKCR expand the same way as in Physical, but there is no Wow64 redirection and no link
// following. With create set, every missing component is added. For example, "HKCR\.txt" becomes
// localMachine\Software\Classes\.txt.
RegNode* Machine::Impl::FindPhysical(std::u16string_view fullPath, bool create) {
  std::vector<std::u16string> parts = SplitPath(fullPath);
  if (parts.empty()) return nullptr;
  RegNode* node = nullptr;
  std::vector<std::u16string> prefix;
  std::u16string root = Upper(parts[0]);
  if (root == u"HKLM" || root == u"HKEY_LOCAL_MACHINE") {
    node = &registry.localMachine;
  } else if (root == u"HKU" || root == u"HKEY_USERS") {
    node = &registry.users;
  } else if (root == u"HKCU" || root == u"HKEY_CURRENT_USER") {
    node = &registry.users;
    prefix = {registry.currentUserSid};
  } else if (root == u"HKCR" || root == u"HKEY_CLASSES_ROOT") {
    node = &registry.localMachine;
    prefix = {u"Software", u"Classes"};
  } else {
    // An unknown root gives nullptr even when create is set.
    return nullptr;
  }
  prefix.insert(prefix.end(), parts.begin() + 1, parts.end());
  for (const std::u16string& part : prefix) {
    RegNode* child = create ? node->AddChild(part) : node->Child(part);
    if (child == nullptr) return nullptr;
    node = child;
  }
  return node;
}

namespace {

// Puts the Registry calls on top of the tree in Machine::Impl. Handle-based calls resolve through
// Open or Child and then Find. Most calls check m_.Injected with the call's name and an argument
// first, and return the injected code before the tree is touched.
class SimRegistry final : public Registry {
 public:
  explicit SimRegistry(Machine::Impl& m) : m_(m) {}

  LONG RegOpenKeyExW(HKEY root, const char16_t* subKey, DWORD options, REGSAM sam,
                     HKEY* result) override {
    RegLogical logical;
    // A bad root handle is reported before any injected result is consulted.
    if (!Child(root, subKey, sam, &logical)) return ERROR_INVALID_HANDLE;
    // Set after Child, because Child resets openLink.
    logical.openLink = (options & REG_OPTION_OPEN_LINK) != 0;
    LONG injected;
    if (m_.Injected("RegOpenKeyExW", Text(subKey), &injected)) return injected;
    RegNode* node = m_.Find(logical);
    if (node == nullptr) return ERROR_FILE_NOT_FOUND;
    // denied is a mask of rights, and any bit it shares with the requested sam refuses the open.
    if (node->denied & sam) return ERROR_ACCESS_DENIED;
    *result = m_.NewKeyHandle(std::move(logical));
    return ERROR_SUCCESS;
  }

  // Walks the physical path like Find but adds each missing component. A link met on the way is
  // followed, except at the last component when REG_OPTION_CREATE_LINK is given. The disposition
  // reports a new key if any component was added, not only the last.
  LONG RegCreateKeyExW(HKEY root, const char16_t* subKey, const char16_t*, DWORD options,
                       REGSAM sam, HKEY* result, DWORD* disposition) override {
    RegLogical logical;
    if (!Child(root, subKey, sam, &logical)) return ERROR_INVALID_HANDLE;
    LONG injected;
    if (m_.Injected("RegCreateKeyExW", Text(subKey), &injected)) return injected;
    bool createLink = (options & REG_OPTION_CREATE_LINK) != 0;
    auto [node, path] = m_.Physical(logical);
    bool created = false;
    for (size_t i = 0; i < path.size(); ++i) {
      bool last = i + 1 == path.size();
      RegNode* child = node->Child(path[i]);
      if (child == nullptr) {
        child = node->AddChild(path[i]);
        // Only a newly added node can become a link; an existing key at the final component keeps
        // its flag.
        child->link = last && createLink;
        created = true;
      } else if (child->link && !(last && createLink)) {
        child = m_.LinkTarget(child);
        // A broken link returns ERROR_FILE_NOT_FOUND, and the components added before it stay.
        if (child == nullptr) return ERROR_FILE_NOT_FOUND;
      }
      node = child;
    }
    // A handle made with REG_OPTION_CREATE_LINK keeps addressing the link node itself. A following
    // RegSetValueExW of SymbolicLinkValue therefore lands on the link rather than on its target.
    logical.openLink = createLink;
    if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *result = m_.NewKeyHandle(std::move(logical));
    return ERROR_SUCCESS;
  }

  // Predefined roots are matched before the handle table, so closing one succeeds and the handle
  // stays usable.
  LONG RegCloseKey(HKEY key) override {
    RegLogical logical;
    if (!m_.LogicalFromHandle(key, &logical)) return ERROR_INVALID_HANDLE;
    m_.registry.keys.erase(reinterpret_cast<std::uintptr_t>(key));
    return ERROR_SUCCESS;
  }

  // With data null, only the size is reported. With data set, size is required. When the buffer is
  // too small, for example a 12-byte value with *size 8, 8 bytes are copied, *size becomes 12 and
  // the result is ERROR_MORE_DATA.
  LONG RegQueryValueExW(HKEY key, const char16_t* name, DWORD* type, BYTE* data,
                        DWORD* size) override {
    RegNode* node = nullptr;
    if (LONG error = Open(key, &node)) return error;
    LONG injected;
    if (m_.Injected("RegQueryValueExW", Text(name), &injected)) return injected;
    RegValue* value = node->FindValue(Text(name));
    if (value == nullptr) return ERROR_FILE_NOT_FOUND;
    if (type) *type = value->type;
    DWORD needed = static_cast<DWORD>(value->data.size());
    if (data != nullptr) {
      if (size == nullptr) return ERROR_INVALID_PARAMETER;
      if (*size < needed) {
        // What the buffer then holds is undefined; the part of the value that fits is the
        // worst a caller can find there.
        if (*size) std::memcpy(data, value->data.data(), *size);
        *size = needed;
        // Growing after the size has been reported means a caller that retries with exactly that
        // size can get ERROR_MORE_DATA again.
        Grow(value);
        return ERROR_MORE_DATA;
      }
      if (needed) std::memcpy(data, value->data.data(), needed);
    }
    if (size) *size = needed;
    // A successful full read never grows the value; only size-only queries and too-small buffers
    // do.
    if (data == nullptr) Grow(value);
    return ERROR_SUCCESS;
  }

  // Adds the value when it is missing, keeping the first spelling of its name, and then replaces
  // its type and bytes. A size of 0 stores an empty value.
  LONG RegSetValueExW(HKEY key, const char16_t* name, DWORD type, const BYTE* data,
                      DWORD size) override {
    RegNode* node = nullptr;
    if (LONG error = Open(key, &node)) return error;
    LONG injected;
    if (m_.Injected("RegSetValueExW", Text(name), &injected)) return injected;
    RegValue* value = node->FindValue(Text(name));
    if (value == nullptr) {
      node->values.push_back(RegValue{Text(name), type, {}});
      value = &node->values.back();
    }
    value->type = type;
    value->data.assign(data, data + size);
    return ERROR_SUCCESS;
  }

  LONG RegDeleteKeyW(HKEY root, const char16_t* subKey) override {
    return Delete(root, subKey, 0, "RegDeleteKeyW");
  }

  LONG RegDeleteKeyExW(HKEY root, const char16_t* subKey, REGSAM view) override {
    // The call exists only when the OS profile lists it among lateExports; otherwise the result is
    // the same as a missing export.
    if (!m_.os().lateExports.count("advapi32.dll!regdeletekeyexw")) return ERROR_PROC_NOT_FOUND;
    // view goes to Child as the sam, so only its WOW64 bits count.
    return Delete(root, subKey, view, "RegDeleteKeyExW");
  }

  // Removes the first value whose name matches in any case, so later indexes in RegEnumValueW
  // shift down by one.
  LONG RegDeleteValueW(HKEY key, const char16_t* name) override {
    RegNode* node = nullptr;
    if (LONG error = Open(key, &node)) return error;
    LONG injected;
    if (m_.Injected("RegDeleteValueW", Text(name), &injected)) return injected;
    std::u16string upper = Upper(Text(name));
    auto it = std::find_if(node->values.begin(), node->values.end(),
                           [&](const RegValue& v) { return Upper(v.name) == upper; });
    if (it == node->values.end()) return ERROR_FILE_NOT_FOUND;
    node->values.erase(it);
    return ERROR_SUCCESS;
  }

  // index counts through the children map in its iteration order. nameChars includes the
  // terminator, so "Run" needs 4. A buffer that is too small gets nothing written.
  LONG RegEnumKeyW(HKEY key, DWORD index, char16_t* name, DWORD nameChars) override {
    RegNode* node = nullptr;
    if (LONG error = Open(key, &node)) return error;
    if (index >= node->children.size()) return ERROR_NO_MORE_ITEMS;
    auto it = std::next(node->children.begin(), index);
    const std::u16string& found = it->second->name;
    if (found.size() + 1 > nameChars) return ERROR_MORE_DATA;
    std::copy(found.begin(), found.end(), name);
    name[found.size()] = 0;
    return ERROR_SUCCESS;
  }

  NTSTATUS NtDeleteKey(HKEY key) override {
    RegLogical logical;
    // A bad handle and a predefined root (empty path) both give STATUS_ACCESS_DENIED.
    if (!m_.LogicalFromHandle(key, &logical) || logical.path.empty()) return STATUS_ACCESS_DENIED;
    LONG injected;
    std::u16string path;
    // The injection argument is the handle's path joined with backslashes: {"Software","X"} gives
    // "Software\X".
    for (const std::u16string& part : logical.path) path += (path.empty() ? u"" : u"\\") + part;
    if (m_.Injected("NtDeleteKey", path, &injected)) return injected;
    RegNode* node = m_.Find(logical);
    if (node == nullptr) return STATUS_KEY_DELETED;
    // Only keys with no sub-keys can be deleted. The erase below then destroys the node, and
    // handles to it resolve to nothing until a key is made at that path again.
    if (!node->children.empty()) return STATUS_CANNOT_DELETE;
    if (node->parent == nullptr) return STATUS_ACCESS_DENIED;
    node->parent->children.erase(Upper(node->name));
    return STATUS_SUCCESS;
  }

  // Turns the NTSTATUS codes the simulation produces into Win32 codes. Several distinct statuses
  // collapse to ERROR_ACCESS_DENIED or ERROR_FILE_NOT_FOUND, and any status not listed gets the
  // no-message code.
  DWORD RtlNtStatusToDosError(NTSTATUS status) override {
    switch (status) {
      case STATUS_SUCCESS: return ERROR_SUCCESS;
      case STATUS_ACCESS_DENIED:
      case STATUS_CANNOT_DELETE: return ERROR_ACCESS_DENIED;
      case STATUS_OBJECT_NAME_NOT_FOUND: return ERROR_FILE_NOT_FOUND;
      case STATUS_KEY_DELETED: return ERROR_KEY_DELETED;
      case STATUS_DELETE_PENDING:
      case STATUS_FILE_DELETED: return ERROR_ACCESS_DENIED;
      case STATUS_NO_SUCH_FILE: return ERROR_FILE_NOT_FOUND;
      case STATUS_OBJECT_PATH_NOT_FOUND: return ERROR_PATH_NOT_FOUND;
      case STATUS_SHARING_VIOLATION: return ERROR_SHARING_VIOLATION;
      case STATUS_DIRECTORY_NOT_EMPTY: return ERROR_DIR_NOT_EMPTY;
      case STATUS_NOT_A_DIRECTORY: return 267;  // ERROR_DIRECTORY
      case STATUS_NO_MORE_FILES: return 18;     // ERROR_NO_MORE_FILES
      case STATUS_INVALID_HANDLE: return 6;     // ERROR_INVALID_HANDLE
      case STATUS_INVALID_PARAMETER: return ERROR_INVALID_PARAMETER;
      case STATUS_NOT_IMPLEMENTED: return 1;    // ERROR_INVALID_FUNCTION
      default: return 317;  // ERROR_MR_MID_NOT_FOUND: no message for the status
    }
  }

  // The longest name is counted without its terminator, so a caller of RegEnumKeyExW must allow
  // one more. Children "Run" and "RunOnce" give 2 and 7.
  LONG RegQueryInfoKeyW(HKEY key, DWORD* subKeys, DWORD* maxSubKeyChars) override {
    RegNode* node = nullptr;
    if (LONG error = Open(key, &node)) return error;
    LONG injected;
    if (m_.Injected("RegQueryInfoKeyW", {}, &injected)) return injected;
    DWORD longest = 0;
    for (const auto& [upper, child] : node->children)
      longest = std::max(longest, static_cast<DWORD>(child->name.size()));
    if (subKeys) *subKeys = static_cast<DWORD>(node->children.size());
    if (maxSubKeyChars) *maxSubKeyChars = longest;
    return ERROR_SUCCESS;
  }

  // *nameChars goes in as the capacity including the terminator and comes out as the length
  // without it. "RunOnce" with 8 writes 8 characters and sets 7; with 7 the result is
  // ERROR_MORE_DATA and *nameChars is left unchanged.
  LONG RegEnumKeyExW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars) override {
    RegNode* node = nullptr;
    if (LONG error = Open(key, &node)) return error;
    if (index >= node->children.size()) return ERROR_NO_MORE_ITEMS;
    const std::u16string& found = std::next(node->children.begin(), index)->second->name;
    if (found.size() + 1 > *nameChars) return ERROR_MORE_DATA;
    std::copy(found.begin(), found.end(), name);
    name[found.size()] = 0;
    *nameChars = static_cast<DWORD>(found.size());
    return ERROR_SUCCESS;
  }

  // Mounts a hive file's tree as HKU\name. The file path passes through Redirect first. The checks
  // run in order: root, privilege, injection, a single-component name, then the file's state.
  LONG RegLoadKeyW(HKEY root, const char16_t* subKey, const char16_t* file) override {
    if (root != HKEY_USERS) return ERROR_INVALID_PARAMETER;  // the machine's hives are Windows's
    if (!Privileged(u"SERESTOREPRIVILEGE")) return ERROR_PRIVILEGE_NOT_HELD;
    LONG injected;
    if (m_.Injected("RegLoadKeyW", Text(file), &injected)) return injected;
    std::u16string name = Text(subKey);
    if (name.empty() || name.find(u'\\') != std::u16string::npos) return ERROR_INVALID_PARAMETER;
    LONG error = ERROR_FILE_NOT_FOUND;
    FsNode* node = m_.FindFile(m_.Redirect(Text(file)), &error);
    if (node == nullptr) return error;
    if (node->folder) return ERROR_ACCESS_DENIED;
    // A file open elsewhere cannot be mounted.
    if (node->HeldByOther() || node->openCount > 0) return ERROR_SHARING_VIOLATION;
    if (!node->hive) return ERROR_BADDB;
    // Not measured: mounting over an existing key is refused rather than replacing it.
    if (m_.registry.users.Child(name) != nullptr) return ERROR_ALREADY_EXISTS;
    // The tree is moved out of the file, so while it is mounted the file's hive is empty. Changes
    // made through the registry go back into the file at unload.
    std::unique_ptr<RegNode> tree = std::move(node->hive);
    tree->name = name;
    tree->parent = &m_.registry.users;
    m_.registry.users.children[Upper(name)] = std::move(tree);
    node->hiveMounted = true;
    // Keyed by the upper-cased name so RegUnLoadKeyW can find the file and hand the tree back to
    // it.
    m_.registry.mountedHives[Upper(name)] = node;
    return ERROR_SUCCESS;
  }

  // Reverses RegLoadKeyW. An open handle whose logical root is HKEY_USERS and whose first
  // component is the hive's name makes the call fail with ERROR_ACCESS_DENIED.
  LONG RegUnLoadKeyW(HKEY root, const char16_t* subKey) override {
    if (root != HKEY_USERS) return ERROR_INVALID_PARAMETER;
    if (!Privileged(u"SERESTOREPRIVILEGE")) return ERROR_PRIVILEGE_NOT_HELD;
    LONG injected;
    if (m_.Injected("RegUnLoadKeyW", Text(subKey), &injected)) return injected;
    std::u16string upper = Upper(Text(subKey));
    auto mounted = m_.registry.mountedHives.find(upper);
    // No such key: 2 (measured under Wine); a key that is not a mounted hive: 87 (not measured).
    if (mounted == m_.registry.mountedHives.end())
      return m_.registry.users.Child(Text(subKey)) ? ERROR_INVALID_PARAMETER : ERROR_FILE_NOT_FOUND;
    // A handle still open inside the hive keeps it mounted.
    for (const auto& [handle, logical] : m_.registry.keys)
      if (logical.root == RegRoot::Users && !logical.path.empty() &&
          Upper(logical.path[0]) == upper)
        return ERROR_ACCESS_DENIED;
    auto tree = m_.registry.users.children.find(upper);
    mounted->second->hive = std::move(tree->second);
    // The tree is detached again, as MoveToHive leaves it.
    mounted->second->hive->parent = nullptr;
    mounted->second->hiveMounted = false;
    m_.registry.users.children.erase(tree);
    m_.registry.mountedHives.erase(mounted);
    return ERROR_SUCCESS;
  }

  // The handle is checked before the privilege, so a bad handle wins over a missing privilege. The
  // key is resolved through links, deep-copied into a new file that must not already exist, and
  // later changes to the key do not reach the saved copy.
  LONG RegSaveKeyW(HKEY key, const char16_t* file) override {
    RegNode* node = nullptr;
    if (LONG error = Open(key, &node)) return error;
    if (!Privileged(u"SEBACKUPPRIVILEGE")) return ERROR_PRIVILEGE_NOT_HELD;
    std::u16string leaf;
    LONG error = ERROR_PATH_NOT_FOUND;
    FsNode* parent = m_.ParentOf(m_.Redirect(Text(file)), &leaf, &error);
    if (parent == nullptr) return error;
    if (parent->Child(leaf) != nullptr) return ERROR_ALREADY_EXISTS;
    m_.NewFile(parent, leaf)->hive = CopyTree(*node);
    return ERROR_SUCCESS;
  }

  // Values are indexed in insertion order. The name is written before the data size is checked, so
  // an ERROR_MORE_DATA for data still leaves the name and *nameChars set. Unlike RegQueryValueExW,
  // nothing is copied into a short data buffer and the value never grows.
  LONG RegEnumValueW(HKEY key, DWORD index, char16_t* name, DWORD* nameChars, DWORD* type,
                     BYTE* data, DWORD* size) override {
    RegNode* node = nullptr;
    if (LONG error = Open(key, &node)) return error;
    if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
    const RegValue& value = node->values[index];
    if (value.name.size() + 1 > *nameChars) return ERROR_MORE_DATA;
    std::copy(value.name.begin(), value.name.end(), name);
    name[value.name.size()] = 0;
    *nameChars = static_cast<DWORD>(value.name.size());
    if (type) *type = value.type;
    DWORD needed = static_cast<DWORD>(value.data.size());
    if (data != nullptr) {
      if (size == nullptr) return ERROR_INVALID_PARAMETER;
      if (*size < needed) {
        *size = needed;
        return ERROR_MORE_DATA;
      }
      if (needed) std::memcpy(data, value.data.data(), needed);
    }
    if (size) *size = needed;
    return ERROR_SUCCESS;
  }

 private:
  // A value that a test makes grow while it is read (GrowValueAfterQuery).
  void Grow(RegValue* value) {
    // Only the first growth whose value name matches applies. It appends its tail once and is
    // dropped when its count reaches zero, so a count of 2 grows the value on two queries. The
    // loop returns right after the erase.
    for (auto it = m_.growths.begin(); it != m_.growths.end(); ++it) {
      if (Upper(it->valueName) != Upper(value->name)) continue;
      value->data.insert(value->data.end(), it->tail.begin(), it->tail.end());
      if (--it->count == 0) m_.growths.erase(it);
      return;
    }
  }

  // The 9x family has no privileges: everything is allowed there.
  bool Privileged(std::u16string_view upperName) const {
    // Privilege names are looked up upper-cased; on the 9x family this check always passes.
    return m_.os().version.platformId != VER_PLATFORM_WIN32_NT ||
           m_.system.enabledPrivileges.count(std::u16string(upperName)) > 0;
  }

  // The logical key `subKey` below the key `root`; the view of the call, else the parent's.
  bool Child(HKEY root, const char16_t* subKey, REGSAM sam, RegLogical* logical) {
    if (!m_.LogicalFromHandle(root, logical)) return false;
    // The new handle does not inherit the parent's open-link state.
    logical->openLink = false;
    for (std::u16string& part : SplitPath(Text(subKey))) logical->path.push_back(std::move(part));
    REGSAM view = sam & (KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    // WOW64 bits in sam replace the parent handle's view; otherwise the parent's view carries
    // over, which is 0 for a predefined root.
    if (view) logical->view = view;
    return true;
  }

  LONG Open(HKEY key, RegNode** node) {
    RegLogical logical;
    if (!m_.LogicalFromHandle(key, &logical)) return ERROR_INVALID_HANDLE;
    *node = m_.Find(logical);
    // The handle's path is resolved again on every call, so a key that has gone gives
    // ERROR_KEY_DELETED rather than an invalid handle.
    return *node ? ERROR_SUCCESS : ERROR_KEY_DELETED;
  }

  // A handle with a path and an empty subKey deletes that handle's own key. Find follows a link at
  // the final component, so the link's target is the key removed.
  LONG Delete(HKEY root, const char16_t* subKey, REGSAM view, const char* call) {
    RegLogical logical;
    if (!Child(root, subKey, view, &logical)) return ERROR_INVALID_HANDLE;
    LONG injected;
    if (m_.Injected(call, Text(subKey), &injected)) return injected;
    if (logical.path.empty()) return ERROR_ACCESS_DENIED;  // a predefined root
    RegNode* node = m_.Find(logical);
    if (node == nullptr) return ERROR_FILE_NOT_FOUND;
    // Keys with sub-keys and the physical roots cannot be deleted.
    if (!node->children.empty()) return ERROR_ACCESS_DENIED;
    if (node->parent == nullptr) return ERROR_ACCESS_DENIED;
    node->parent->children.erase(Upper(node->name));
    return ERROR_SUCCESS;
  }

  Machine::Impl& m_;
};

}  // namespace

std::unique_ptr<Registry> MakeRegistry(Machine::Impl& impl) {
  return std::make_unique<SimRegistry>(impl);
}

// ---- registry, as the test sees it


void Machine::SetValue(std::u16string_view keyPath, std::u16string_view name, DWORD type,
                       std::vector<BYTE> data) {
  // Creates the whole key path. A path with an unknown root is ignored.
  RegNode* node = impl_->FindPhysical(keyPath, true);
  if (node == nullptr) return;
  RegValue* value = node->FindValue(name);
  if (value == nullptr) {
    node->values.push_back(RegValue{std::u16string(name), type, {}});
    value = &node->values.back();
  }
  value->type = type;
  value->data = std::move(data);
}


// Builds the kernel-style target that LinkTarget reads. "HKCU\Software\X" becomes
// \REGISTRY\USER\<current user sid>\Software\X. Any other first component, HKLM among them, maps
// to \REGISTRY\MACHINE.
void Machine::CreateLink(std::u16string_view linkPath, std::u16string_view targetPath) {
  std::vector<std::u16string> parts = SplitPath(targetPath);
  std::u16string root = parts.empty() ? u"" : Upper(parts[0]);
  std::u16string target = root == u"HKU"    ? u"\\REGISTRY\\USER"
                          : root == u"HKCU" ? u"\\REGISTRY\\USER\\" + impl_->registry.currentUserSid
                          : root == u"HKCR" ? u"\\REGISTRY\\MACHINE\\Software\\Classes"
                                            : u"\\REGISTRY\\MACHINE";
  for (size_t i = 1; i < parts.size(); ++i) target += u"\\" + parts[i];
  RegNode* node = impl_->FindPhysical(linkPath, true);
  node->link = true;
  SetValue(linkPath, u"SymbolicLinkValue", REG_LINK, Bytes(target, false));
}

void Machine::SetString(std::u16string_view keyPath, std::u16string_view name,
                        std::u16string_view text, DWORD type) {
  SetValue(keyPath, name, type, Bytes(text, true));
}

void Machine::SetDword(std::u16string_view keyPath, std::u16string_view name, DWORD value) {
  // Stored little-endian: 0x12345678 becomes the bytes 78 56 34 12.
  SetValue(keyPath, name, REG_DWORD,
           {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
            static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)});
}

void Machine::SetMultiString(std::u16string_view keyPath, std::u16string_view name,
                             const std::vector<std::u16string>& items) {
  // Each item ends with a NUL and the list with one more: {"a","b"} gives a\0b\0\0, and an empty
  // list gives a single NUL.
  std::u16string joined;
  for (const std::u16string& item : items) joined += item + u'\0';
  joined += u'\0';
  SetValue(keyPath, name, REG_MULTI_SZ, Bytes(joined, false));
}

void Machine::CreateKey(std::u16string_view keyPath) { impl_->FindPhysical(keyPath, true); }

void Machine::DenyKeyAccess(std::u16string_view keyPath, REGSAM rights) {
  // Replaces any earlier mask instead of adding to it.
  if (RegNode* node = impl_->FindPhysical(keyPath, true)) node->denied = rights;
}

bool Machine::KeyExists(std::u16string_view keyPath) const {
  return impl_->FindPhysical(keyPath, false) != nullptr;
}

std::optional<std::vector<BYTE>> Machine::Value(std::u16string_view keyPath,
                                                std::u16string_view name, DWORD* type) const {
  // Reads without creating anything; a missing key or value gives nullopt.
  RegNode* node = impl_->FindPhysical(keyPath, false);
  RegValue* value = node ? node->FindValue(name) : nullptr;
  if (value == nullptr) return std::nullopt;
  if (type) *type = value->type;
  return value->data;
}

std::optional<std::u16string> Machine::String(std::u16string_view keyPath,
                                              std::u16string_view name) const {
  auto data = Value(keyPath, name);
  if (!data) return std::nullopt;
  std::u16string text;
  // Bytes are decoded as little-endian UTF-16 pairs, an odd last byte is dropped, and trailing
  // NULs are stripped.
  for (size_t i = 0; i + 1 < data->size(); i += 2)
    text.push_back(static_cast<char16_t>((*data)[i] | ((*data)[i + 1] << 8)));
  while (!text.empty() && text.back() == 0) text.pop_back();
  return text;
}

std::vector<std::u16string> Machine::MultiString(std::u16string_view keyPath,
                                                 std::u16string_view name) const {
  std::vector<std::u16string> items;
  auto data = Value(keyPath, name);
  if (!data) return items;
  std::u16string text;
  for (size_t i = 0; i + 1 < data->size(); i += 2)
    text.push_back(static_cast<char16_t>((*data)[i] | ((*data)[i + 1] << 8)));
  // Each item ends with a NUL and the list with one more: the last, empty item is that end.
  // Empty items inside the list (a deletion's empty target) are kept.
  size_t start = 0;
  // Walking a\0\0b\0\0 gives "a", "", "b" and a final "". The pop below drops only that last one,
  // leaving {"a","","b"}.
  while (start < text.size()) {
    size_t end = text.find(u'\0', start);
    if (end == std::u16string::npos) end = text.size();
    items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (!items.empty() && items.back().empty()) items.pop_back();
  return items;
}

// Creates the key if needed and then detaches its whole subtree into the file, making folders and
// the file as needed. The key is gone from the registry until RegLoadKeyW mounts it.
void Machine::MoveToHive(std::u16string_view keyPath, std::u16string_view file) {
  RegNode* node = impl_->FindPhysical(keyPath, true);
  size_t slash = file.find_last_of(u'\\');
  FsNode* folder = impl_->MakeFolders(file.substr(0, slash));
  FsNode* hiveFile = folder->Child(file.substr(slash + 1));
  if (hiveFile == nullptr) hiveFile = impl_->NewFile(folder, file.substr(slash + 1));
  RegNode* parent = node->parent;
  auto owned = std::move(parent->children[Upper(node->name)]);
  parent->children.erase(Upper(node->name));
  owned->parent = nullptr;
  hiveFile->hive = std::move(owned);
}

// Looks inside an unmounted hive file. An empty subKey is true for any file holding a hive. While
// the hive is mounted the file holds none, so the result is false.
bool Machine::HiveKeyExists(std::u16string_view file, std::u16string_view subKey) const {
  FsNode* node = impl_->FindFile(file);
  if (node == nullptr || !node->hive) return false;
  RegNode* key = node->hive.get();
  for (const std::u16string& part : SplitPath(subKey)) {
    key = key->Child(part);
    if (key == nullptr) return false;
  }
  return true;
}

std::vector<std::u16string> Machine::MountedHives() const {
  std::vector<std::u16string> names;
  for (const auto& [upper, file] : impl_->registry.mountedHives)
    names.push_back(impl_->registry.users.Child(upper)->name);
  return names;
}

}  // namespace zp::sim
