// Locations a user without administrator rights can change. The program runs as an
// administrator or the system account on machines where such users may have prepared traps: it
// writes, deletes or schedules for the restart only through paths that no such user can change
// (or that it made unchangeable itself). This is the one place that rule is decided.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace zp {

// One entry of a binary access list (ACCESS_ALLOWED_ACE and its kin), as far as the rule needs
// it: the ACE type and flags, the rights and the SID's bytes.
struct AceEntry {
  BYTE type = 0;
  BYTE flags = 0;
  DWORD mask = 0;
  std::vector<BYTE> sid;
};

// The entries of a binary ACL of at most `size` bytes; false when the list is malformed (its
// header or an entry reaches past its end, a SID is cut off), in which case nothing is trusted.
bool ParseAccessList(const BYTE* acl, std::size_t size, std::vector<AceEntry>* entries);
// The length of a SID in bytes (8 + 4 per sub-authority), or 0 when `size` bytes cannot hold it.
std::size_t SidLength(const BYTE* sid, std::size_t size);

// True when the folder's owner and access list let nobody but administrators and the system
// (and the account this program runs as) delete it, rename it, change its access list or
// rename and delete what is in it; with `noAdding`, nor add files or folders to it. `reason`
// says what was found otherwise.
bool FolderIsAdminOnly(std::u16string_view folder, bool noAdding, std::u16string* reason);

// True when a user without administrator rights could change what `path` leads to before the
// restart: a folder on it (from the drive root down) is a link, or another user may delete,
// rename or re-permission it or what is in it, or may add to the folder holding the item.
// `reason` says why.
bool UserCanChangePath(std::u16string_view path, std::u16string* reason);

// True when `folder` lies inside `root` (a folder), compared without regard to case.
bool IsInsideFolder(std::u16string_view folder, std::u16string_view root);

// A folder taken from a user's own settings (a shell folder, a mail client's working folder):
// usable when no folder on the way is a link and it lies inside `profile` (that user's profile
// folder), or only administrators can change it. Otherwise "Left in place: ..." is logged with
// `what` and the reason, and the folder must not be used.
bool UserFolderUsable(std::u16string_view folder, std::u16string_view profile,
                      std::u16string_view what);

}  // namespace zp
