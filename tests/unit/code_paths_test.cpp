// Code by full path on a machine prepared by a user without administrator rights: files named
// like the system's libraries and programs, or the products' ones, planted in this program's
// folder (C:\Tools) and the current directory (C:\Work), are never loaded or started.
#include "toolkit/code_paths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/steps.h"
#include "platform/constants.h"
#include "platform/platform.h"
#include "setup/setup_globals.h"
#include "test_support.h"
#include "toolkit/driver_packages.h"
#include "toolkit/files.h"
#include "toolkit/shell_registrations.h"

namespace zp {
namespace {

constexpr const char16_t* kOwnFolder = u"C:\\Tools";
constexpr const char16_t* kWork = u"C:\\Work";

// Compares whole log texts, so an expected message must be spelled in full; a prefix or a part of
// a line never counts as logged.
bool Logged(std::u16string_view text) {
  const std::vector<std::u16string> texts = test::LogTexts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Each scenario calls ResetProcessState and then Start, because Start replaces machine_ and runs
// the setup initialisation again on the new machine.
class CodePaths : public test::FreshProcess {
 protected:
  // The machine is created and installed before g_setup.Init reads it. The current directory is
  // then set to kWork, so a bare-name search on this machine reaches the copy Plant puts there.
  // g_log is replaced last, so only what the operation under test writes is seen.
  void Start(sim::OsFacts os) {
    machine_ = std::make_unique<sim::Machine>(std::move(os));
    machine_->AddFolder(kWork);
    machine_->Install();
    ASSERT_TRUE(g_setup.Init());
    ASSERT_TRUE(Sys().SetCurrentDirectoryW(kWork));
    g_log = CLog();
  }
  // A library of that name in this program's folder and in the current directory.
  void Plant(std::u16string_view name) {
    for (const char16_t* folder : {kOwnFolder, kWork})
      machine_->AddLibrary(std::u16string(folder) + u"\\" + std::u16string(name), {});
  }
  // Sums the loads of both planted copies, so any nonzero result means one of them was used; the
  // tests expect 0, or 1 only when the search is unrestricted.
  int PlantedLoads(std::u16string_view name) const {
    int loads = 0;
    for (const char16_t* folder : {kOwnFolder, kWork})
      loads += machine_->LibraryLoads(std::u16string(folder) + u"\\" + std::u16string(name));
    return loads;
  }
  std::unique_ptr<sim::Machine> machine_;
};

// The system libraries the program loads itself, each through the operation that needs it.
struct SystemLibraryCase {
  const char* name;
  const char16_t* library;
  // Runs the operation that needs library; it is called once, after the planted copies exist.
  std::function<void()> use;
};

TEST_F(CodePaths, SystemLibrariesComeFromTheSystemFolder) {
  const SystemLibraryCase cases[] = {
      {"SetupAPI for the driver packages", u"setupapi.dll",
       [] { RemoveOemInfs(u"zornet.cat", u"%OSTR%"); }},
      {"shell32 for a special folder", u"shell32.dll",
       [] {
         std::u16string folder;
         GetSpecialFolder(&folder, CSIDL_COMMON_APPDATA);
       }},
      {"advapi32 for the COM security", u"advapi32.dll", [] { InitComSecurity(); }},
  };
  for (const SystemLibraryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(sim::OsFacts::WindowsXp());
    Plant(c.library);
    // This INF's catalog and provider token match the arguments of the SetupAPI case, so
    // RemoveOemInfs has a package to uninstall and has to load setupapi.dll for real.
    machine_->AddFile(u"C:\\WINDOWS\\Inf\\oem1.inf",
                      "[Version]\r\nProvider=%OSTR%\r\nCatalogFile=zornet.cat\r\n\r\n"
                      "[Strings]\r\nOSTR=\"Ostrel Software\"\r\n");
    // Taken before the operation so that loads made during Start are not counted against it.
    const int before = machine_->SystemModuleLoads(c.library);
    c.use();
    EXPECT_EQ(PlantedLoads(c.library), 0);
    // Only the SetupAPI case must show one new load from the system folder; for shell32 and
    // advapi32 the check is only that no planted copy was loaded.
    if (std::u16string_view(c.library) == u"setupapi.dll") {
      EXPECT_EQ(machine_->SystemModuleLoads(c.library), before + 1) << "the system's own";
    }
  }
}

// The simulated machine looks for a bare name as Windows does: the planted one first, unless
// the entry point restricted the search.
TEST_F(CodePaths, ABareNameFindsThePlantedLibraryUnlessTheSearchIsRestricted) {
  // The unrestricted pass shows that the simulated search does pick a planted copy, which gives
  // the restricted pass's zero its meaning.
  for (bool restricted : {false, true}) {
    SCOPED_TRACE(restricted ? "restricted" : "as Windows starts the process");
    ResetProcessState();
    Start(sim::OsFacts::Windows8X64());
    Plant(u"setupapi.dll");
    if (restricted) RestrictLibrarySearch();
    HMODULE module = Sys().LoadLibraryW(u"setupapi.dll");
    // Either way some setupapi.dll is loaded; only which copy it is differs.
    EXPECT_NE(module, nullptr);
    EXPECT_EQ(PlantedLoads(u"setupapi.dll"), restricted ? 0 : 1);
    Sys().FreeLibrary(module);
  }
}

struct ProductLibraryCase {
  const char* name;
  sim::OsFacts os;
  std::u16string path;
  // Whether LoadProductLibrary returns a module; only the two full-path cases do.
  bool loaded;
  std::vector<DWORD> flags;  // of the library in the product folder
};

TEST_F(CodePaths, ProductLibrariesOnlyByFullPath) {
  const std::u16string library = u"C:\\Program Files\\Ostrel\\zohBase.dll";
  // An empty flags vector means the library in the product folder was never loaded, which is the
  // case for the three paths that are not full.
  const ProductLibraryCase cases[] = {
      {"XP: its own folder first in the older search", sim::OsFacts::WindowsXp(), library, true,
       {LOAD_WITH_ALTERED_SEARCH_PATH}},
      {"8: its own folder and the system folder alone", sim::OsFacts::Windows8X64(), library,
       true, {LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32}},
      {"a bare name", sim::OsFacts::WindowsXp(), u"zohBase.dll", false, {}},
      {"a relative path", sim::OsFacts::WindowsXp(), u"Ostrel\\zohBase.dll", false, {}},
      {"a drive-relative path", sim::OsFacts::WindowsXp(), u"C:zohBase.dll", false, {}},
  };
  for (const ProductLibraryCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(c.os);
    // Three decoys besides the real library: the planted copies in C:\Tools and C:\Work, and
    // C:\Work\Ostrel\zohBase.dll, which "Ostrel\zohBase.dll" would reach from the current
    // directory. "C:zohBase.dll" resolves against C:'s current directory to the planted
    // C:\Work\zohBase.dll.
    machine_->AddLibrary(library, {});
    Plant(u"zohBase.dll");
    machine_->AddLibrary(u"C:\\Work\\Ostrel\\zohBase.dll", {});
    HMODULE module = LoadProductLibrary(c.path);
    EXPECT_EQ(module != nullptr, c.loaded);
    EXPECT_EQ(machine_->LibraryLoadFlags(library), c.flags);
    EXPECT_EQ(PlantedLoads(u"zohBase.dll") + machine_->LibraryLoads(u"C:\\Work\\Ostrel\\zohBase.dll"),
              0);
    if (module) {
      Sys().FreeLibrary(module);
      continue;
    }
    // A refused path sets ERROR_BAD_PATHNAME and is logged as it was given, so for example
    // "C:zohBase.dll" appears in the message verbatim.
    EXPECT_EQ(Sys().GetLastError(), static_cast<DWORD>(ERROR_BAD_PATHNAME));
    EXPECT_TRUE(Logged(u"Left in place: what " + c.path +
                       u" would remove (a product's library is loaded only by its full path in "
                       u"the product folder)"));
  }
}

struct CommandCase {
  const char* name;
  std::u16string commandLine;
  // An empty result means FullPathCommand refused the line.
  std::u16string result;
};

TEST_F(CodePaths, CommandLinesNameTheirProgramByFullPath) {
  Start(sim::OsFacts::Windows7());
  // An unquoted line is cut after its first .exe, matched without case, so "C:\Program Files\Sql
  // Server\setup.exe /x /q" becomes the quoted path followed by " /x /q". Without .exe the first
  // blank ends the program. A bare name, quoted or not, gets the system folder of the Windows 7
  // machine. Relative, drive-relative, unclosed and empty lines give "".
  const CommandCase cases[] = {
      {"quoted full path: unchanged", u"\"C:\\Program Files\\Sql\\setup.exe\" /x",
       u"\"C:\\Program Files\\Sql\\setup.exe\" /x"},
      {"unquoted with spaces: up to .exe, never C:\\Program.exe",
       u"C:\\Program Files\\Sql Server\\setup.exe /x /q",
       u"\"C:\\Program Files\\Sql Server\\setup.exe\" /x /q"},
      {".exe in any case, at the end", u"C:\\Program Files\\Sql\\SETUP.EXE",
       u"\"C:\\Program Files\\Sql\\SETUP.EXE\""},
      {"no .exe: the first word", u"C:\\Tools\\remove /x", u"\"C:\\Tools\\remove\" /x"},
      {"a bare name: from the system folder", u"MsiExec.exe /X{1234}",
       u"\"C:\\WINDOWS\\system32\\MsiExec.exe\" /X{1234}"},
      {"a quoted bare name", u"\"MsiExec.exe\" /X{1234}",
       u"\"C:\\WINDOWS\\system32\\MsiExec.exe\" /X{1234}"},
      {"a UNC path", u"\\\\server\\share\\setup.exe /x", u"\"\\\\server\\share\\setup.exe\" /x"},
      {"a relative path", u"Sql\\setup.exe /x", u""},
      {"a drive-relative path", u"C:setup.exe /x", u""},
      {"an unfinished quote", u"\"C:\\Program Files\\Sql\\setup.exe /x", u""},
      {"empty", u"", u""},
  };
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(FullPathCommand(c.commandLine), c.result);
  }
}

// With an empty product folder the current generation's steps load nothing by a bare name and
// say what they left.
TEST_F(CodePaths, CurrentGenerationStepsWithoutAProductFolder) {
  Start(sim::OsFacts::Windows7());
  for (const char16_t* name : {u"zohBase.dll", u"zsOutExt.dll", u"OstrelGUIProxy.dll"})
    Plant(name);
  // Both the product folder and roPath are cleared, so no step has a folder from which to build a
  // full path.
  g_product.productFolder.clear();
  g_setup.roPath.clear();
  RemoveBrowserPlugins();
  RemoveSidebarGadget();
  UnregisterComponents();
  // The failure label narrows the first eight characters, which is enough to tell the three names
  // apart: "zohBase.", "zsOutExt" and "OstrelGU".
  for (const char16_t* name : {u"zohBase.dll", u"zsOutExt.dll", u"OstrelGUIProxy.dll"})
    EXPECT_EQ(PlantedLoads(name), 0) << std::string(name, name + 8);
  EXPECT_TRUE(Logged(u"Left in place: the registrations of the product's components (the "
                     u"product folder is not known)"));
  EXPECT_TRUE(Logged(u"Left in place: what zohBase.dll would remove (a product's library is "
                     u"loaded only by its full path in the product folder)"));
  // Every "Left in place" line must be at LOG_MIN, whichever step wrote it.
  for (const LogEntry& entry : g_log.entries)
    if (entry.text.starts_with(u"Left in place: ")) {
      EXPECT_EQ(entry.level, LOG_MIN);
    }
}

}  // namespace
}  // namespace zp
