// The folder guard: the folders of the system that no removal deletes as a whole, whatever
// detection found or a user typed, so that a product folder or data folder pointed at one of
// them (by a broken installation, a mistyped entry, or a user who prepared the machine) deletes
// nothing of the system.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zp {

// The well-known roots of this machine: the Windows folder (the system's and the process's),
// the system folders, both Program Files folders, the profiles root and each profile (with the
// default and all-users ones), the common application data root and "Documents and Settings"
// on the system drive. Only those that could be read, without their final backslashes.
std::vector<std::u16string> SystemRootFolders();

// Why `folder` must not be deleted as a whole, or empty when it may: a drive or share root, a
// path that is not a full one or that steps through "." or "..", one of SystemRootFolders()
// (in any letter case, with or without final backslashes, in its long or short form), or a
// folder above one of them.
std::u16string ProtectedFolderReason(std::u16string_view folder);

}  // namespace zp
