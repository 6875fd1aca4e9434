// The native file calls the tree deletion acts through (a folder opened as itself, its entries
// listed through that handle, opened relative to it and deleted through their own handles), and
// the security calls that decide where a restart-time deletion may be scheduled.
#include "contract.h"

#include <algorithm>

namespace zp::contract {
namespace {

using NativeFilesContract = Contract;

// Every open in this file shares reading, writing and deletion, so the test's own handles never
// block one another; only another party's narrower sharing can.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Listing needs FILE_LIST_DIRECTORY, SYNCHRONIZE goes with the synchronous option,
// FILE_READ_ATTRIBUTES allows the basic-information query and DELETE lets the folder itself be
// disposed through the same handle.
constexpr DWORD kFolderAccess = FILE_LIST_DIRECTORY | SYNCHRONIZE | FILE_READ_ATTRIBUTES | DELETE;
// FILE_DIRECTORY_FILE makes the open fail on a path that is a file; the synchronous option makes
// each call return completed.
constexpr DWORD kFolderOptions = FILE_DIRECTORY_FILE | FILE_SYNCHRONOUS_IO_NONALERT;
// FILE_OPEN_REPARSE_POINT opens a link as itself rather than its target; no directory option is
// given, so files and folders both open and the attribute query tells them apart.
constexpr DWORD kItself = FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT;

using UniqueNativeFile = UniqueKernelHandle;

// Every name the listing gives, in one sorted list, "." and ".." left out; `status` receives the
// first call's answer.
std::vector<std::u16string> ListAll(HANDLE folder, const char16_t* pattern, NTSTATUS* first) {
  std::vector<std::u16string> names;
  std::vector<DirectoryEntry> batch;
  *first = Files().NtQueryDirectoryFile(folder, &batch, pattern);
  // Each call refills `batch`; any status other than STATUS_SUCCESS ends the loop, and only the
  // first call's status reaches the caller.
  for (NTSTATUS status = *first; status == STATUS_SUCCESS;
       status = Files().NtQueryDirectoryFile(folder, &batch, pattern)) {
    for (const DirectoryEntry& entry : batch)
      if (entry.name != u"." && entry.name != u"..") names.push_back(entry.name);
  }
  // The comparison is by code unit, so "Sub" sorts before "a.dll" ('S' is 0x53, 'a' is 0x61).
  std::sort(names.begin(), names.end());
  return names;
}

// Marks an open file or folder for deletion; it goes only when its last handle is closed, which is
// why the tests reset the handle before checking.
NTSTATUS Dispose(HANDLE file) {
  FileDispositionInfo disposition;
  disposition.deleteFile = 1;
  return Files().NtSetInformationFile(file, &disposition, sizeof(disposition),
                                      FileDispositionInformation);
}

TEST_F(NativeFilesContract, AFolderIsListedAndEmptiedThroughItsHandle) {
  const std::u16string folder = Scratch(u"tree");
  ASSERT_TRUE(Files().CreateDirectoryW(folder.c_str()));
  ASSERT_TRUE(Files().CreateDirectoryW((folder + u"\\Sub").c_str()));
  // A file at the top, and one in Sub so that Sub is not empty later.
  ASSERT_TRUE(WriteFile(folder + u"\\a.dll", "a"));
  ASSERT_TRUE(WriteFile(folder + u"\\b.txt", "b"));
  ASSERT_TRUE(WriteFile(folder + u"\\Sub\\c.dll", "c"));

  UniqueNativeFile top;
  ASSERT_EQ(Files().NtOpenFile(top.put(), kFolderAccess, nullptr, (u"\\??\\" + folder).c_str(),
                               kShareAll, kFolderOptions),
            STATUS_SUCCESS);
  NTSTATUS first = 0;
  // The listing is not recursive: Sub\c.dll does not appear.
  EXPECT_EQ(ListAll(top.get(), nullptr, &first),
            (std::vector<std::u16string>{u"Sub", u"a.dll", u"b.txt"}));
  EXPECT_EQ(first, STATUS_SUCCESS);

  // A pattern is taken at the handle's first listing; one that matches nothing says so.
  UniqueNativeFile again;
  // `top` has already been listed, so the pattern needs a handle that has not.
  ASSERT_EQ(Files().NtOpenFile(again.put(), kFolderAccess, nullptr, (u"\\??\\" + folder).c_str(),
                               kShareAll, kFolderOptions),
            STATUS_SUCCESS);
  // "*.DLL" matches "a.dll" regardless of case.
  EXPECT_EQ(ListAll(again.get(), u"*.DLL", &first), std::vector<std::u16string>{u"a.dll"});
  UniqueNativeFile none;
  ASSERT_EQ(Files().NtOpenFile(none.put(), kFolderAccess, nullptr, (u"\\??\\" + folder).c_str(),
                               kShareAll, kFolderOptions),
            STATUS_SUCCESS);
  // No entry matches, so the loop never runs and the first status tells why.
  EXPECT_TRUE(ListAll(none.get(), u"*.sys", &first).empty());
  EXPECT_EQ(first, STATUS_NO_SUCH_FILE);

  // Entries opened relative to the folder's handle, in any letter case, as themselves.
  UniqueNativeFile file;
  // Opened relative to `top`, the name spelled in a different case than on disk.
  ASSERT_EQ(Files().NtOpenFile(file.put(), DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES |
                                               FILE_WRITE_ATTRIBUTES,
                               top.get(), u"A.DLL", kShareAll, kItself),
            STATUS_SUCCESS);
  FileBasicInfo basic;
  ASSERT_EQ(Files().NtQueryInformationFile(file.get(), &basic, sizeof(basic),
                                           FileBasicInformation),
            STATUS_SUCCESS);
  // kItself accepts files and folders alike, so the attribute decides which one was opened.
  EXPECT_EQ(basic.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_EQ(Dispose(file.get()), STATUS_SUCCESS);
  file.reset();
  EXPECT_EQ(Files().GetFileAttributesW((folder + u"\\a.dll").c_str()), INVALID_FILE_ATTRIBUTES)
      << "gone once its handle is closed";

  UniqueNativeFile missing;
  // Once deleted, the same relative name is not found.
  EXPECT_EQ(Files().NtOpenFile(missing.put(), DELETE | SYNCHRONIZE, top.get(), u"a.dll",
                               kShareAll, kItself),
            STATUS_OBJECT_NAME_NOT_FOUND);

  // A folder that still holds an entry is not deleted; an empty one is.
  UniqueNativeFile sub;
  // Sub is opened with the folder's access but kItself, the options used for any entry.
  ASSERT_EQ(Files().NtOpenFile(sub.put(), kFolderAccess, top.get(), u"Sub", kShareAll, kItself),
            STATUS_SUCCESS);
  ASSERT_EQ(Files().NtQueryInformationFile(sub.get(), &basic, sizeof(basic),
                                           FileBasicInformation),
            STATUS_SUCCESS);
  EXPECT_NE(basic.attributes & FILE_ATTRIBUTE_DIRECTORY, 0u);
  // The refused disposition leaves the handle open and usable for the retry below.
  EXPECT_EQ(Dispose(sub.get()), STATUS_DIRECTORY_NOT_EMPTY);
  UniqueNativeFile inner;
  ASSERT_EQ(Files().NtOpenFile(inner.put(), DELETE | SYNCHRONIZE, sub.get(), u"c.dll", kShareAll,
                               kItself),
            STATUS_SUCCESS);
  // The inner handle is closed before the retry: until then c.dll still exists and Sub is not
  // empty.
  EXPECT_EQ(Dispose(inner.get()), STATUS_SUCCESS);
  inner.reset();
  // The same handle that was refused now succeeds.
  EXPECT_EQ(Dispose(sub.get()), STATUS_SUCCESS);
  sub.reset();
  EXPECT_EQ(Files().GetFileAttributesW((folder + u"\\Sub").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(NativeFilesContract, AReadOnlyFileGoesOnceItsAttributesAreReset) {
  const std::u16string path = Scratch(u"ro.dll");
  ASSERT_TRUE(WriteFile(path, "x"));
  ASSERT_TRUE(Files().SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_READONLY));
  UniqueNativeFile file;
  // FILE_WRITE_ATTRIBUTES lets the attributes be reset through this same handle.
  ASSERT_EQ(Files().NtOpenFile(file.put(),
                               DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                               nullptr, (u"\\??\\" + path).c_str(), kShareAll, kItself),
            STATUS_SUCCESS);
  // A read-only file refuses the disposition with STATUS_CANNOT_DELETE.
  EXPECT_EQ(Dispose(file.get()), STATUS_CANNOT_DELETE);
  FileBasicInfo basic;
  // FILE_ATTRIBUTE_NORMAL is what clears the read-only bit.
  basic.attributes = FILE_ATTRIBUTE_NORMAL;
  ASSERT_EQ(Files().NtSetInformationFile(file.get(), &basic, sizeof(basic), FileBasicInformation),
            STATUS_SUCCESS);
  // Retried on the same handle after the reset.
  EXPECT_EQ(Dispose(file.get()), STATUS_SUCCESS);
  file.reset();
  EXPECT_EQ(Files().GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(NativeFilesContract, AFileHeldWithoutDeleteSharingDoesNotOpenForDeletion) {
  const std::u16string path = Scratch(u"held.dll");
  ASSERT_TRUE(WriteFile(path, "x"));
  // The run-time library opens a file shared for reading and writing, not for deletion.
  UniqueFd held(Files()._wopen(path.c_str(), CRT_O_RDWR | CRT_O_BINARY, CRT_S_IREAD | CRT_S_IWRITE));
  ASSERT_TRUE(held);
  UniqueNativeFile file;
  // The existing open lacks FILE_SHARE_DELETE, so asking for DELETE fails although this open
  // shares everything.
  EXPECT_EQ(Files().NtOpenFile(file.put(), DELETE | SYNCHRONIZE, nullptr,
                               (u"\\??\\" + path).c_str(), kShareAll, kItself),
            STATUS_SHARING_VIOLATION);
}

TEST_F(NativeFilesContract, AFolderMadeWithADescriptorAndTheOwnerAndListOfAFile) {
  // Used as both the trustee of the one access entry and the owner, and compared byte for byte
  // with the owner read back.
  constexpr BYTE kAdministrators[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 2, 0, 0};
  // Full access, inherited by sub-folders and files.
  const ExplicitAccess entries[] = {{GENERIC_ALL, SET_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT,
                                     TRUSTEE_IS_GROUP, kAdministrators}};
  UniqueLocalMemory acl;
  // The new list is allocated in local memory owned by `acl`.
  ASSERT_EQ(Sys().SetEntriesInAclW(1, entries, acl.put()), static_cast<DWORD>(ERROR_SUCCESS));
  // The descriptor only points at the owner and the list, so both must stay alive until the folder
  // is created.
  alignas(void*) BYTE descriptor[64] = {};
  ASSERT_TRUE(Sys().InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(Sys().SetSecurityDescriptorOwner(descriptor, kAdministrators, FALSE));
  ASSERT_TRUE(Sys().SetSecurityDescriptorDacl(descriptor, TRUE, acl.get(), FALSE));
  const std::u16string folder = Scratch(u"own");
  ASSERT_TRUE(Files().CreateDirectoryWithSecurityW(folder.c_str(), descriptor));
  // A folder that already exists makes the call fail with ERROR_ALREADY_EXISTS, which tells it
  // apart from other failures.
  EXPECT_FALSE(Files().CreateDirectoryWithSecurityW(folder.c_str(), descriptor));
  EXPECT_EQ(Sys().GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));

  const void* owner = nullptr;
  const void* dacl = nullptr;
  UniqueLocalMemory held;
  // `owner` and `dacl` point into the block `held` owns, valid only while it lives.
  ASSERT_EQ(Sys().GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                        &owner, nullptr, &dacl, nullptr, held.put()),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_TRUE(held);
  ASSERT_NE(owner, nullptr);
  if (!OnWine()) {
    // Wine keeps no owner or access list of files: it answers one of its own for every file.
    EXPECT_TRUE(std::equal(std::begin(kAdministrators), std::end(kAdministrators),
                           static_cast<const BYTE*>(owner)));
    EXPECT_NE(dacl, nullptr);
  }

  UniqueLocalMemory missing;
  // The error is the return value, not GetLastError.
  EXPECT_EQ(Sys().GetNamedSecurityInfoW(Scratch(u"missing").c_str(), SE_FILE_OBJECT,
                                        OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                                        nullptr, missing.put()),
            static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
}  // namespace zp::contract
