// The owners of what the system acquires: each closes once, a close leaves the thread's last
// error as it was, and the WOW64 redirection is off only where it can be and back on after.
#include "platform/owners.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/constants.h"
#include "platform/sim/machine.h"
#include "setup/setup_globals.h"
#include "test_support.h"

namespace zp {
namespace {

// Each case sets this as the last error just before its action and expects to read it back
// unchanged afterwards. CountedTraits::Close overwrites the last error, so an unchanged value
// shows that the owner restored the caller's error after closing.
constexpr DWORD kMarker = 0x1234ABCD;

// A handle whose every close is counted and, like a failing close, overwrites the last error.
struct CountedTraits {
  // Every handle that Close received, in order. Each case compares its own closes against this, so
  // it is cleared per case as well as per test, because a static vector outlives each fixture.
  static inline std::vector<int> closed;
  // 0 is the empty value. The cases expect no Close for an owner left holding it, such as a
  // moved-from owner or a released one.
  static int Invalid() { return 0; }
  static bool IsValid(int handle) { return handle != 0; }
  // Returns ten times the handle so that a test can see close() pass the trait's result through:
  // closing 3 gives 30.
  static int Close(int handle) {
    closed.push_back(handle);
    Sys().SetLastError(ERROR_INVALID_HANDLE);
    return handle * 10;
  }
};
using Counted = UniqueHandle<int, CountedTraits>;

class OwnersTest : public test::FreshProcess {
 protected:
  // Clearing here covers the start of every test in the fixture; the loop below also clears before
  // each case.
  OwnersTest() { CountedTraits::closed.clear(); }
  void SetUp() override { machine_.Install(); }
  sim::Machine machine_;
};

TEST_F(OwnersTest, EveryHandleIsClosedOnceWhateverTheOwnerGoesThrough) {
  // Each case names what is done to owners, the action itself, and the handles expected to reach
  // Close in that order.
  struct Case {
    const char* name;
    std::function<void()> use;
    std::vector<int> closed;
  };
  const Case cases[] = {
      {"out of scope", [] { Counted owner(1); }, {1}},
      {"moved into another owner",
       [] {
         Counted first(1);
         Counted second(std::move(first));
         // The moved-from owner is empty, so its reset closes nothing. Handle 1 is closed once,
         // when second leaves scope.
         first.reset();
       },
       {1}},
      {"moved onto an owner that held one",
       [] {
         Counted first(1), second(2);
         // Move assignment closes second's own handle 2 first; handle 1 then closes when second
         // leaves scope, giving {2, 1}.
         second = std::move(first);
       },
       {2, 1}},
      {"reset to another handle",
       [] {
         Counted owner(1);
         // reset closes 1 at once, and 2 closes at scope end, giving {1, 2}.
         owner.reset(2);
       },
       {1, 2}},
      {"put for an out parameter",
       [] {
         // put() closes the held 1 before handing out the slot. Writing 2 through it leaves 2
         // owned, and it is closed at scope end.
         Counted owner(1);
         *owner.put() = 2;
       },
       {1, 2}},
      {"released",
       [] {
         Counted owner(1);
         // release hands back 1 without closing it, so no Close is recorded.
         EXPECT_EQ(owner.release(), 1);
       },
       {}},
      {"closed and checked",
       [] {
         Counted owner(3);
         // close() returns Close's result, 30 for handle 3, and leaves the owner empty. The owner
         // then tests false, and scope end closes nothing more.
         EXPECT_EQ(owner.close(), 30);
         EXPECT_FALSE(owner);
       },
       {3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountedTraits::closed.clear();
    Sys().SetLastError(kMarker);
    c.use();
    EXPECT_EQ(CountedTraits::closed, c.closed);
    EXPECT_EQ(Sys().GetLastError(), kMarker) << "a close keeps the caller's last error";
  }
}

// The real owners over handles the simulated machine no longer knows: each close fails with
// ERROR_INVALID_HANDLE there, and the caller still reads its own error.
TEST_F(OwnersTest, AFailingCloseLeavesTheLastError) {
  // Each entry builds an owner of one kind over a handle value the machine never issued, and lets
  // it go out of scope.
  const std::pair<const char*, std::function<void()>> owners[] = {
      {"kernel handle", [] { UniqueKernelHandle owner(reinterpret_cast<HANDLE>(0x4444)); }},
      {"find handle", [] { UniqueFind owner(reinterpret_cast<HANDLE>(0x4444)); }},
      {"module", [] { UniqueModule owner(reinterpret_cast<HMODULE>(0x4444)); }},
  };
  for (const auto& [name, closeStale] : owners) {
    SCOPED_TRACE(name);
    Sys().SetLastError(kMarker);
    closeStale();
    EXPECT_EQ(Sys().GetLastError(), kMarker);
  }
}

// Each owner gives back what it holds: afterwards the machine no longer knows the handle.
TEST_F(OwnersTest, EachOwnerGivesBackItsResource) {
  // A device whose handler accepts every request, so that opening its name yields a live handle to
  // own.
  machine_.AddDevice(u"zorSP",
                     [](DWORD, std::span<const BYTE>, std::vector<BYTE>*) { return true; });
  HANDLE device = Files().CreateFileW(u"\\\\.\\zorSP", GENERIC_READ, 0, OPEN_EXISTING, 0);
  ASSERT_NE(device, INVALID_HANDLE_VALUE);
  { UniqueKernelHandle owner(device); }
  // This second close can fail only because the owner's close already took the handle away.
  EXPECT_FALSE(Files().CloseHandle(device)) << "closed by the owner";

  machine_.AddProgram(u"C:\\Tools\\tool.exe");
  ProcessInfo started;
  ASSERT_TRUE(Sys().CreateProcessW(u"C:\\Tools\\tool.exe", 0, &started));
  // The started program leaves two open handles in the ProcessInfo; the owner must close both for
  // the count to reach 0.
  EXPECT_EQ(machine_.OpenProcessHandles(), 2);
  { UniqueProcessInfo owner(started); }
  EXPECT_EQ(machine_.OpenProcessHandles(), 0);

  machine_.AddFile(u"C:\\Data\\a.txt");
  const int fd = Files()._wopen(u"C:\\Data\\a.txt", CRT_O_RDONLY, 0);
  ASSERT_GE(fd, 0);
  { UniqueFd owner(fd); }
  // Closing the same descriptor again returns -1 because the owner closed it.
  EXPECT_EQ(Files()._close(fd), -1) << "closed by the owner";

  const BYTE system[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  const ExplicitAccess entry{GENERIC_ALL, SET_ACCESS, NO_INHERITANCE, TRUSTEE_IS_USER, system};
  void* acl = nullptr;
  {
    UniqueLocalMemory owner;
    // SetEntriesInAclW writes the new ACL through put(), so the owner holds the memory that the
    // call allocated.
    ASSERT_EQ(Sys().SetEntriesInAclW(1, &entry, owner.put()), ERROR_SUCCESS);
    // The raw pointer is kept past the owner's scope so that it can be handed in again after the
    // owner freed it.
    acl = owner.get();
    EXPECT_EQ(
        Sys().SetNamedSecurityInfoW(u"C:\\Data\\a.txt", SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, acl, nullptr),
        ERROR_SUCCESS);
  }
  EXPECT_EQ(Sys().SetNamedSecurityInfoW(u"C:\\Data\\a.txt", SE_FILE_OBJECT,
                                        DACL_SECURITY_INFORMATION, nullptr, nullptr, acl, nullptr),
            ERROR_INVALID_PARAMETER)
      << "freed by the owner";
}

// A stream's close flushes what was written: the result of that close is the owner's to give.
TEST_F(OwnersTest, AStreamIsClosedAndChecked) {
  machine_.AddFolder(u"C:\\Data");
  UniqueStream stream(Files()._wfopen(u"C:\\Data\\out.txt", u"w"));
  ASSERT_TRUE(stream);
  ASSERT_EQ(Files().fputws(u"line\n", stream.get()), 0);
  // close() returns the stream's close result, 0 here, and leaves the owner empty.
  EXPECT_EQ(stream.close(), 0);
  EXPECT_FALSE(stream);
  // The "w" stream is in text mode, so the written "\n" reaches the file as "\r\n" once the close
  // has flushed it.
  EXPECT_EQ(machine_.FileContent(u"C:\\Data\\out.txt"), "line\r\n");
}

TEST(FsRedirectionOff, OffOnlyUnderWow64WithTheSwitchAndBackOnAfter) {
  // Each case is an OS, an optional kernel export to add to it or drop from it, and whether the
  // redirection should end up off.
  struct Case {
    const char* name;
    sim::OsFacts os;
    const char* addExport;
    const char* removeExport;
    bool off;
  };
  const Case cases[] = {
      {"32-bit Windows 7", sim::OsFacts::Windows7(), nullptr, nullptr, false},
      {"32-bit Windows 7 whose kernel has the switch", sim::OsFacts::Windows7(),
       "kernel32.dll!wow64enablewow64fsredirection", nullptr, false},
      {"Windows 2000", sim::OsFacts::Windows2000(), nullptr, nullptr, false},
      {"64-bit Windows 7", sim::OsFacts::Windows7X64(), nullptr, nullptr, true},
      {"64-bit Windows 8", sim::OsFacts::Windows8X64(), nullptr, nullptr, true},
      {"64-bit Windows without the switch", sim::OsFacts::Windows7X64(), nullptr,
       "kernel32.dll!wow64enablewow64fsredirection", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // g_setup.Init runs again for each machine below, so process state from the previous case must
    // not carry over.
    ResetProcessState();
    // Copied because the case table is const; only the copy's late exports change.
    sim::OsFacts os = c.os;
    if (c.addExport) os.lateExports.insert(c.addExport);
    if (c.removeExport) os.lateExports.erase(c.removeExport);
    sim::Machine machine(os);
    // Only in the native system folder: a 32-bit process sees it while the redirection is off.
    const std::u16string native = os.windowsFolder + u"\\system32\\native-only.dll";
    machine.AddFile(native);
    machine.Install();
    g_setup.Init();
    // Taken from the case's OS rather than from g_setup, so the expectation does not rest on the
    // detection under test.
    const bool wow64 = c.os.wow64;
    auto visible = [&] {
      return Files().GetFileAttributesW(native.c_str()) != INVALID_FILE_ATTRIBUTES;
    };
    {
      // Turns redirection off only under WOW64 with the switch present: 64-bit Windows 7 turns
      // off, while 32-bit Windows 7 with the export added and 64-bit Windows with it removed stay
      // on.
      const FsRedirectionOff redirection(g_setup.IsWow64());
      EXPECT_EQ(redirection.off(), c.off);
      // Visible when the process is not under WOW64, where nothing is redirected, or when the
      // owner turned redirection off.
      EXPECT_EQ(visible(), !wow64 || c.off);
      // Set inside the scope, so the check after it shows that the destructor's switch back left
      // this value alone.
      Sys().SetLastError(kMarker);
    }
    EXPECT_EQ(Sys().GetLastError(), kMarker) << "switching back keeps the last error";
    EXPECT_EQ(visible(), !wow64) << "the redirection is on again";
  }
  // Leaves no process state from the last machine for the tests that follow.
  ResetProcessState();
}

}  // namespace
}  // namespace zp
