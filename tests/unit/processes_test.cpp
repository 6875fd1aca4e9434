// Programs started and waited for, the 64-bit registration program started from the product
// folder, DllUnregisterServer of the products' COM servers and the argument-less exports:
// every failure and every crash of the product's code is logged and the run goes on.
#include "toolkit/processes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/constants.h"
#include "platform/platform.h"
#include "setup/log.h"
#include "setup/setup_globals.h"
#include "test_support.h"

namespace zp {
namespace {

// Start makes this g_setup.roPath. The 64-bit registration program is expected to start only from
// here.
constexpr const char16_t* kProduct = u"C:\\Program Files\\Ostrel";
// Start makes this the current directory. Started programs are expected to inherit it, and
// UnregisterServer64 must restore it.
constexpr const char16_t* kWork = u"C:\\Work";
// The library loaded in the DLL tests; some cases also give it a SharedDLLs count under this path.
constexpr const char16_t* kServer = u"C:\\Program Files\\Ostrel\\zsOutExt.dll";

// Compares whole log texts, so the line must match exactly and not just appear as part of another.
bool Logged(std::u16string_view text) {
  const std::vector<std::u16string> texts = test::LogTexts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// What a stand-in entry point of the product does when called, and what it saw.
struct EntryScript {
  // What StandInEntry returns when it does not crash.
  HRESULT result = S_OK;
  bool crash = false;  // raise an access violation after setting the last error
  // Set just before the crash. CallDllExport reports it as the exception code: with 0x1F it
  // returns 0x1F and logs code 0x0000001F.
  DWORD lastError = 0;
  int calls = 0;
  int oleAtCall = -1;  // OleInitialize calls in force when it ran
  sim::Machine* machine = nullptr;
};
EntryScript g_entry;

// Stands in for any argument-less export of the product. It records the call and the OLE count,
// then crashes or returns the scripted result.
HRESULT ZP_STDCALL StandInEntry() {
  ++g_entry.calls;
  g_entry.oleAtCall = g_entry.machine->OleInitializations();
  if (g_entry.crash) {
    Sys().SetLastError(g_entry.lastError);
    // The access-violation code 0xC0000005, raised as the simulated machine's structured
    // exception, which the code under test is expected to catch and log.
    throw sim::StructuredException{0xC0000005};
  }
  return g_entry.result;
}

const void* Entry() { return reinterpret_cast<const void*>(&StandInEntry); }

class Processes : public test::FreshProcess {
 protected:
  // Builds a fresh machine for each case. Install comes before g_setup.Init and
  // SetCurrentDirectoryW, which are checked to succeed against this machine.
  void Start(sim::OsFacts os) {
    machine_ = std::make_unique<sim::Machine>(std::move(os));
    machine_->AddFolder(kProduct);
    machine_->AddFolder(kWork);
    machine_->Install();
    ASSERT_TRUE(g_setup.Init());
    g_setup.roPath = kProduct;
    ASSERT_TRUE(Sys().SetCurrentDirectoryW(kWork));
    // Emptied after Init, so the expectations see only the lines of the call under test.
    g_log = CLog();
    g_entry = EntryScript{};
    g_entry.machine = machine_.get();
  }
  std::unique_ptr<sim::Machine> machine_;
};

// ---- RunProcess

struct RunCase {
  const char* name;
  const char16_t* commandLine;
  ProgramWait wait;
  LONG injectedError;  // CreateProcessW fails with it (0: none)
  // Whether RunProcess reports that the program started; exactly one process record is expected if
  // it did.
  bool started;
  // The expected exit code: the program's own when waited for, 0 when not waited for, otherwise
  // the failure's error code.
  DWORD exitCode;
  std::vector<std::u16string> lines;
};

TEST_F(Processes, RunProcessStartsWaitsAndLogs) {
  const std::u16string tool = u"\"C:\\Tools\\helper.exe\" /x";
  // An injected ERROR_SXS_CANT_GEN_ACTCTX, 14001 or 0x000036B1, adds a third line naming
  // side-by-side configuration. A missing program fails with 2. Any line that is not a quoted full
  // path starts nothing and returns ERROR_BAD_PATHNAME.
  const RunCase cases[] = {
      {"waited for: the program's exit code",
       u"\"C:\\Tools\\helper.exe\" /x",
       kPopupWizardWait,
       0,
       true,
       7,
       {u"Executing:" + tool, u"Executed:" + tool}},
      {"not waited for: 0 although the program fails later",
       u"\"C:\\Tools\\helper.exe\" /x",
       kNoWait,
       0,
       true,
       0,
       {u"Executing:" + tool, u"Executed:" + tool}},
      {"a program that does not exist",
       u"\"C:\\Tools\\missing.exe\" /x",
       kPopupWizardWait,
       0,
       false,
       2,
       {u"Executing:\"C:\\Tools\\missing.exe\" /x",
        u"ERROR:Not executed:\"C:\\Tools\\missing.exe\" /x, code:0x00000002"}},
      {"side-by-side configuration",
       u"\"C:\\Tools\\helper.exe\" /x",
       kPopupWizardWait,
       ERROR_SXS_CANT_GEN_ACTCTX,
       false,
       14001,
       {u"Executing:" + tool, u"ERROR:Not executed:" + tool + u", code:0x000036B1",
        u"The previous error is caused by side-by-side configuration"}},
      // Named otherwise, Windows would look for the program in this program's folder and the
      // current directory first, or take "C:\Program.exe" for "C:\Program Files\...".
      {"a bare name",
       u"helper.exe /x",
       kPopupWizardWait,
       0,
       false,
       ERROR_BAD_PATHNAME,
       {u"Left in place: what helper.exe /x would do (a program is started only by its full "
        u"path in quotes)"}},
      {"a full path without quotes",
       u"C:\\Tools\\helper.exe /x",
       kPopupWizardWait,
       0,
       false,
       ERROR_BAD_PATHNAME,
       {u"Left in place: what C:\\Tools\\helper.exe /x would do (a program is started only by "
        u"its full path in quotes)"}},
      {"a relative path in quotes",
       u"\"Tools\\helper.exe\" /x",
       kPopupWizardWait,
       0,
       false,
       ERROR_BAD_PATHNAME,
       {u"Left in place: what \"Tools\\helper.exe\" /x would do (a program is started only by "
        u"its full path in quotes)"}},
  };
  for (const RunCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(sim::OsFacts::Windows7());
    // helper exits with 7. C:\Program.exe exists so that a lookup that cut a path at a space could
    // find a program, yet no unquoted line may start anything.
    machine_->AddProgram(u"C:\\Tools\\helper.exe", 7);
    machine_->AddProgram(u"C:\\Program.exe");
    // Makes CreateProcessW fail with the injected error even though helper exists.
    if (c.injectedError) machine_->FailCall("CreateProcessW", c.injectedError);
    // Prefilled with 12345 so that each case proves RunProcess wrote the exit code, failures
    // included.
    DWORD exitCode = 12345;
    EXPECT_EQ(RunProcess(c.commandLine, c.wait, &exitCode), c.started);
    EXPECT_EQ(exitCode, c.exitCode);
    EXPECT_EQ(test::LogTexts(), c.lines);
    // Checked for failures too: no handle may stay open however RunProcess returns.
    EXPECT_EQ(machine_->OpenProcessHandles(), 0) << "both handles closed";
    ASSERT_EQ(machine_->processesStarted().size(), c.started ? 1u : 0u);
    if (!c.started) continue;
    const sim::StartedProcess& process = machine_->processesStarted()[0];
    EXPECT_EQ(process.commandLine, c.commandLine);
    // The program is created suspended; the checks below show it was then resumed and allowed to
    // take the foreground.
    EXPECT_EQ(process.flags, CREATE_SUSPENDED | NORMAL_PRIORITY_CLASS);
    EXPECT_TRUE(process.resumed);
    EXPECT_TRUE(process.foregroundAllowed);
    // Only kNoWait, with a silentLimitMs of 0, leaves the program unwaited. In these runs every
    // other wait asks for INFINITE.
    EXPECT_EQ(process.waitedFor, c.wait.silentLimitMs != 0);
    EXPECT_EQ(process.waitLimit, c.wait.silentLimitMs != 0 ? INFINITE : 0u)
        << "an interactive run waits until the program ends";
    EXPECT_EQ(process.currentDirectory, kWork) << "the caller's current directory";
    // Every line RunProcess wrote here is in the system category.
    for (const LogEntry& entry : g_log.entries) EXPECT_EQ(entry.category, CAT_SYSTEM);
  }
}

TEST_F(Processes, RunProcessWithoutExitCodeOutput) {
  // Passing null for the exit code must work both on a failed start and on a successful one.
  Start(sim::OsFacts::Windows2000());
  EXPECT_FALSE(RunProcess(u"\"C:\\Tools\\missing.exe\"", kPopupWizardWait, nullptr));
  machine_->AddProgram(u"C:\\Tools\\helper.exe", 3);
  EXPECT_TRUE(RunProcess(u"\"C:\\Tools\\helper.exe\"", kPopupWizardWait, nullptr));
}

// A program that never ends: a silent run waits at most the program's limit and goes on; an
// interactive run waits as long as the program runs.
struct EndlessCase {
  const char* name;
  // 0 is interactive, 2 silent and 3 very silent, as the cases below use them.
  int silentLevel;
  ProgramWait wait;
  DWORD waitLimit;       // what the run asked Windows to wait
  const char16_t* line;  // the line that says so; null: none
};

TEST_F(Processes, AProgramThatNeverEndsHoldsUpOnlyAnInteractiveRun) {
  const EndlessCase cases[] = {
      {"silent: the pop-up wizard", 2, kPopupWizardWait, 120000,
       u"C:\\Tools\\hangs.exe did not end in time (120 s): the run goes on"},
      {"very silent: the database engine's uninstaller", 3, kDatabaseEngineUninstallWait,
       1800000, u"C:\\Tools\\hangs.exe did not end in time (1800 s): the run goes on"},
      {"very silent: bcdedit", 3, kBootConfigurationWait, 60000,
       u"C:\\Tools\\hangs.exe did not end in time (60 s): the run goes on"},
      {"interactive: no limit", 0, kPopupWizardWait, INFINITE, nullptr},
  };
  for (const EndlessCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(sim::OsFacts::Windows7());
    g_setup.silentLevel = c.silentLevel;
    // With STILL_ACTIVE as its exit code the program does not end on the machine, so a limited
    // wait runs out.
    machine_->AddProgram(u"C:\\Tools\\hangs.exe", STILL_ACTIVE);
    // The simulated clock must advance by exactly the limit, for example 120000 ms for the wizard,
    // which is logged as 120 s.
    const DWORD before = Sys().GetTickCount();
    DWORD exitCode = 0;
    EXPECT_TRUE(RunProcess(u"\"C:\\Tools\\hangs.exe\" /a-", c.wait, &exitCode));
    ASSERT_EQ(machine_->processesStarted().size(), 1u);
    EXPECT_EQ(machine_->processesStarted()[0].waitLimit, c.waitLimit);
    // waitedFor stays false because the wait ended on time, not on the program's exit.
    EXPECT_FALSE(machine_->processesStarted()[0].waitedFor) << "it still runs";
    EXPECT_EQ(exitCode, STILL_ACTIVE);
    EXPECT_EQ(machine_->OpenProcessHandles(), 0);
    // With no limit there is no timeout line; this case only checks that none was logged.
    if (c.line == nullptr) {
      for (const std::u16string& text : test::LogTexts())
        EXPECT_EQ(text.find(u"did not end"), std::u16string::npos);
      continue;
    }
    EXPECT_TRUE(Logged(c.line));
    EXPECT_EQ(Sys().GetTickCount() - before, c.waitLimit);
    EXPECT_TRUE(Logged(u"Executed:\"C:\\Tools\\hangs.exe\" /a-")) << "and the run goes on";
  }
}

// ---- UnregisterServer64

struct Server64Case {
  const char* name;
  sim::OsFacts os;
  std::u16string path;
  bool program;  // zorRegSvr64.exe in the product folder
  // False replaces roPath before the call: with an empty path when the expected result is
  // ERROR_BAD_PATHNAME, otherwise with a folder that does not exist.
  bool productFolder;
  // UnregisterServer64's return: 0, the failed start's code 2, or ERROR_BAD_PATHNAME.
  DWORD result;
  std::vector<std::u16string> commandLines;
  std::vector<std::u16string> lines;  // the file-category lines
};

TEST_F(Processes, UnregisterServer64QuotesAndSkips) {
  // The program by its full path in quotes, then /u and the DLL path, which is quoted only if it
  // is not quoted already.
  const std::u16string regsvr =
      u"\"C:\\Program Files\\Ostrel\\zorRegSvr64.exe\" /u \"C:\\P\\x.dll\"";
  // Only 64-bit Windows on x64 starts the program. 32-bit Windows and Itanium return 0 with no
  // start and no line.
  const Server64Case cases[] = {
      {"64-bit Windows on x64: quoted",
       sim::OsFacts::Windows7X64(),
       u"C:\\P\\x.dll",
       true,
       true,
       0,
       {regsvr},
       {u"Command \"" + regsvr + u"\" called successfully",
        u"64-bit object \"C:\\P\\x.dll\" unregistered sucessfully"}},
      {"a quoted path is not quoted again",
       sim::OsFacts::Windows8X64(),
       u"\"C:\\P\\x.dll\"",
       true,
       true,
       0,
       {regsvr},
       {u"Command \"" + regsvr + u"\" called successfully",
        u"64-bit object \"\"C:\\P\\x.dll\"\" unregistered sucessfully"}},
      {"32-bit Windows: nothing", sim::OsFacts::Windows7(), u"C:\\P\\x.dll", true, true, 0, {}, {}},
      {"64-bit Windows on Itanium: nothing",
       sim::OsFacts::Server2003Ia64(),
       u"C:\\P\\x.dll",
       true,
       true,
       0,
       {},
       {}},
      {"the program missing",
       sim::OsFacts::Windows7X64(),
       u"C:\\P\\x.dll",
       false,
       true,
       2,
       {},
       {u"Error calling \"" + regsvr + u"\", error code: 2 (0x00000002)",
        u"Error in 64-bit object \"C:\\P\\x.dll\" unregistration"}},
      {"the product folder missing",
       sim::OsFacts::Windows7X64(),
       u"C:\\P\\x.dll",
       false,
       false,
       2,
       {},
       {u"Call program \"zorRegSvr64.exe\" error: cannot change directory to \"C:\\Program "
        u"Files\\Gone\", error code: 0x00000002",
        u"Error in 64-bit object \"C:\\P\\x.dll\" unregistration"}},
      {"the product folder not known",
       sim::OsFacts::Windows7X64(),
       u"C:\\P\\x.dll",
       true,
       false,
       ERROR_BAD_PATHNAME,
       {},
       {u"Left in place: the 64-bit registrations of /u \"C:\\P\\x.dll\" (the product folder "
        u"is not known)",
        u"Error in 64-bit object \"C:\\P\\x.dll\" unregistration"}},
  };
  for (const Server64Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(c.os);
    // The program exits with 1, yet the first cases return 0: it is not waited for, as checked
    // below, so its exit code does not count.
    if (c.program) machine_->AddProgram(u"C:\\Program Files\\Ostrel\\zorRegSvr64.exe", 1);
    // Planted where a search for the bare name would find them first: this program's folder,
    // the current directory, the system and the Windows folder.
    for (const char16_t* planted :
         {u"C:\\Tools\\zorRegSvr64.exe", u"C:\\Work\\zorRegSvr64.exe",
          u"C:\\WINDOWS\\system32\\zorRegSvr64.exe", u"C:\\WINDOWS\\zorRegSvr64.exe"})
      machine_->AddProgram(planted);
    if (!c.productFolder)
      g_setup.roPath = c.result == ERROR_BAD_PATHNAME ? u"" : u"C:\\Program Files\\Gone";
    EXPECT_EQ(UnregisterServer64(c.path), c.result);

    std::vector<std::u16string> commandLines;
    for (const sim::StartedProcess& process : machine_->processesStarted()) {
      commandLines.push_back(process.commandLine);
      // Only the product folder's copy may start, never one of the planted programs.
      EXPECT_EQ(process.program, u"C:\\Program Files\\Ostrel\\zorRegSvr64.exe");
      // Started with the product folder as its current directory, although the test's current
      // directory is C:\Work.
      EXPECT_EQ(process.currentDirectory, kProduct) << "started from the product folder";
      EXPECT_FALSE(process.waitedFor);
    }
    EXPECT_EQ(commandLines, c.commandLines);
    std::vector<std::u16string> lines;
    // Only file-category lines are compared; lines of other categories do not affect this test.
    for (const LogEntry& entry : g_log.entries)
      if (entry.category == CAT_FILE) lines.push_back(entry.text);
    EXPECT_EQ(lines, c.lines);
    // In every case, failures included, the caller's directory must be current again.
    EXPECT_EQ(machine_->CurrentDirectory(), kWork) << "the current directory is restored";
  }
}

// ---- UnregisterServerDll

struct ServerDllCase {
  const char* name;
  // The server's SharedDLLs count; nullopt writes none.
  std::optional<DWORD> sharedCount;
  bool library;
  bool exported;
  HRESULT result;
  bool crash;
  int calls;
  std::vector<std::u16string> lines;
};

TEST_F(Processes, UnregisterServerDllSharedFailingAndCrashing) {
  const std::u16string server = kServer;
  const ServerDllCase cases[] = {
      {"no shared count",
       std::nullopt,
       true,
       true,
       S_OK,
       false,
       1,
       {u"DllUnregisterServer success"}},
      {"shared once", 1, true, true, S_OK, false, 1, {u"DllUnregisterServer success"}},
      {"shared twice: still used by others", 2, true, true, S_OK, false, 0, {}},
      {"failing",
       std::nullopt,
       true,
       true,
       static_cast<HRESULT>(0x80040201),
       false,
       1,
       {u"Error calling DllUnregisterServer \"" + server +
        u"\", error code -2147220991 (0x80040201)"}},
      {"crashing",
       std::nullopt,
       true,
       true,
       S_OK,
       true,
       1,
       {u"Caught exception in: " + server + u":DllUnregisterServer, code 0xC0000005"}},
      {"no such export: silent", std::nullopt, true, false, S_OK, false, 0, {}},
      {"no such DLL: silent", std::nullopt, false, false, S_OK, false, 0, {}},
  };
  for (const ServerDllCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(sim::OsFacts::WindowsXp());
    // A count of 2 or more means the server is still used elsewhere. It is then left alone: not
    // loaded, not called, and nothing is logged.
    if (c.sharedCount)
      machine_->SetDword(u"HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\SharedDLLs", kServer,
                         *c.sharedCount);
    std::map<std::string, const void*> exports;
    // Without this entry the library has no DllUnregisterServer, and the call is skipped without a
    // line.
    if (c.exported) exports["DllUnregisterServer"] = Entry();
    if (c.library) machine_->AddLibrary(kServer, exports);
    g_entry.result = c.result;
    g_entry.crash = c.crash;

    // Returns 0 in every case, including failure, crash and skip; the outcome shows only in the
    // log.
    EXPECT_EQ(UnregisterServerDll(kServer), 0u);
    EXPECT_EQ(g_entry.calls, c.calls);
    if (c.calls) {
      EXPECT_EQ(g_entry.oleAtCall, 1) << "called between OleInitialize and OleUninitialize";
    }
    EXPECT_EQ(test::LogTexts(), c.lines);
    // Every OleInitialize has been matched by an OleUninitialize, including after a crash.
    EXPECT_EQ(machine_->OleInitializations(), 0);
    // The library is unloaded in every case in which it was loaded.
    EXPECT_EQ(machine_->LibraryLoadCount(kServer), 0) << "freed";
    // When shared, the library is never loaded, so no load flags are recorded.
    const bool shared = c.sharedCount && *c.sharedCount >= 2;
    if (c.library) {
      // Loaded by its full path with LOAD_WITH_ALTERED_SEARCH_PATH, so the DLL's own folder is
      // searched for its dependencies.
      EXPECT_EQ(machine_->LibraryLoadFlags(kServer),
                shared ? std::vector<DWORD>{} : std::vector<DWORD>{LOAD_WITH_ALTERED_SEARCH_PATH});
    }
  }
}

TEST_F(Processes, AfterACrashTheNextServerIsStillUnregistered) {
  Start(sim::OsFacts::WindowsXp());
  machine_->AddLibrary(kServer, {{"DllUnregisterServer", Entry()}});
  g_entry.crash = true;
  // The first call crashes inside the export; the second must still load, call and log success,
  // with the OLE count back at 0.
  UnregisterServerDll(kServer);
  g_entry.crash = false;
  UnregisterServerDll(kServer);
  EXPECT_EQ(g_entry.calls, 2);
  EXPECT_TRUE(Logged(u"DllUnregisterServer success"));
  EXPECT_EQ(machine_->OleInitializations(), 0);
}

// ---- CallDllExport

struct ExportCase {
  const char* name;
  bool library;
  const char* exportName;
  HRESULT result;
  bool crash;
  // CallDllExport's return: the export's HRESULT, the Win32 code of a failed lookup or load, or on
  // a crash the last error at that moment.
  HRESULT expected;
  std::u16string line;  // empty: none
};

TEST_F(Processes, CallDllExportResultsAndFailures) {
  const std::u16string dll = kServer;
  // S_FALSE is logged as an unknown error with code 0x1. A missing export gives
  // ERROR_PROC_NOT_FOUND, logged as 0x0000007F; a missing DLL gives ERROR_MOD_NOT_FOUND, logged as
  // 0x0000007E.
  const ExportCase cases[] = {
      {"success", true, "ProductCleanup", S_OK, false, S_OK, u""},
      {"S_FALSE counts as an error", true, "ProductCleanup", S_FALSE, false, S_FALSE,
       u"Unknown error: " + dll + u":ProductCleanup, code: 0x1"},
      {"out of memory", true, "ProductCleanup", E_OUTOFMEMORY, false, E_OUTOFMEMORY,
       u"Error E_OUTOFMEMORY: " + dll + u":ProductCleanup"},
      {"unexpected", true, "ProductCleanup", E_UNEXPECTED, false, E_UNEXPECTED,
       u"Error E_UNEXPECTED: " + dll + u":ProductCleanup"},
      {"a missing export", true, "NoSuchExport", S_OK, false, ERROR_PROC_NOT_FOUND,
       u"Error GetProcAddress: " + dll + u":NoSuchExport, code: 0x0000007F"},
      {"a missing DLL", false, "ProductCleanup", S_OK, false, ERROR_MOD_NOT_FOUND,
       u"Error loading dll: " + dll + u", error code: 0x0000007E"},
      {"a crash: the last error at that moment", true, "ProductCleanup", S_OK, true, 0x1F,
       u"Caught exception in: " + dll + u":ProductCleanup, code 0x0000001F"},
  };
  for (const ExportCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    Start(sim::OsFacts::Windows7());
    if (c.library) machine_->AddLibrary(kServer, {{"ProductCleanup", Entry()}});
    g_entry.result = c.result;
    g_entry.crash = c.crash;
    // Set in every case, but only the crash case raises it; CallDllExport then returns and logs
    // 0x1F.
    g_entry.lastError = 0x1F;
    EXPECT_EQ(CallDllExport(kServer, c.exportName), c.expected);
    EXPECT_EQ(test::LogTexts(),
              c.line.empty() ? std::vector<std::u16string>{} : std::vector<std::u16string>{c.line});
    for (const LogEntry& entry : g_log.entries) {
      // Each line is logged at the minimum level in the file category.
      EXPECT_EQ(entry.level, LOG_MIN);
      EXPECT_EQ(entry.category, CAT_FILE);
    }
    EXPECT_EQ(machine_->LibraryLoadCount(kServer), 0) << "freed";
    if (c.library) {
      // Whenever the library exists it is loaded with this flag, failing exports included.
      EXPECT_EQ(machine_->LibraryLoadFlags(kServer),
                std::vector<DWORD>{LOAD_WITH_ALTERED_SEARCH_PATH});
    }
  }
}

}  // namespace
}  // namespace zp
