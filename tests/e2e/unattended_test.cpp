// The real zorPurge.exe under Wine as a deployment tool runs it on many machines: the
// recommended line shows no box at all, removes the product that is installed and ends with
// the exit code such tools read; on a machine without the product it changes nothing; the
// network manager keeps its database when nobody can be asked.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "footprint.h"
#include "robot.h"

namespace zp::e2e {
namespace {

// One line shared by the first two tests, so both runs are the same deployment call. With it the
// log records the Safe Mode question as not shown and answered No, and `/prod auto` lets the run
// choose the product from what the machine holds, or none at all.
constexpr const wchar_t* kLine = L"/verysilent /suppressmsgboxes /prod auto";

// The log's last line (the program writes CR LF between lines).
std::wstring LastLogLine(const std::wstring& log) {
  std::wstring text = log;
  while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r')) text.pop_back();
  const size_t start = text.find_last_of(L'\n');
  // A text without any LF is one line and comes back whole; an empty log gives an empty line.
  return start == std::wstring::npos ? text : text.substr(start + 1);
}

bool Contains(const std::wstring& text, const std::wstring& part) {
  // An empty `part` is found at position 0 of any text, so it always counts as contained.
  return text.find(part) != std::wstring::npos;
}

// The restart-time operations Windows holds, as bytes; empty when there are none.
std::string PendingRenames() {
  HKEY key = nullptr;
  // The key is opened for reading only. A key that cannot be opened gives the same empty result as
  // a key with no operations.
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"System\\CurrentControlSet\\Control\\Session Manager", 0,
                    KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return {};
  std::string data(65536, '\0');
  DWORD size = static_cast<DWORD>(data.size());
  LONG result = RegQueryValueExW(key, L"PendingFileRenameOperations", nullptr, nullptr,
                                 reinterpret_cast<BYTE*>(&data[0]), &size);
  RegCloseKey(key);
  // Any result other than ERROR_SUCCESS, a missing value among them, leaves the string empty.
  // Otherwise it is cut to the byte count the query returned, so two reads compare byte for byte.
  data.resize(result == ERROR_SUCCESS ? size : 0);
  return data;
}

TEST(Unattended, TheRecommendedLineRemovesTheInstalledProductWithoutABox) {
  CurrentEdition edition;
  edition.generation = 7;
  edition.programFolder = L"C:\\Program Files (x86)\\Keswin Software\\Ostrel";
  edition.dataFolder = L"C:\\ProgramData\\Keswin Software\\Ostrel";
  edition.service = L"\"" + OwnFolder() + L"zp_test_service.exe\" 500";
  edition.components = OwnFolder();  // one file of the program folder is held open
  // The other footprint is planted next to the product's folder and is checked with Remnants after
  // the run and again after the restart.
  Planted others{Collateral(edition.programFolder)};
  Planted product{CurrentProduct(edition)};
  std::wstring error;
  // Planting stops the test at the first footprint that fails, with the error text it gave.
  ASSERT_TRUE(Plant(others.footprint, &error)) << Narrow(error);
  ASSERT_TRUE(Plant(product.footprint, &error)) << Narrow(error);

  // With an empty script, any box that did appear would still be answered, so the run ends and the
  // check below can report it.
  ProgramRun run = RunZorPurge(L"unattended", kLine, {});
  ASSERT_TRUE(run.ended) << "the run did not end";
  // Gtest evaluates the streamed message only when the expectation fails, so `front()` is reached
  // only when `seen` is not empty.
  EXPECT_TRUE(run.seen.empty()) << "a box appeared: " << Narrow(run.seen.front().text);
  EXPECT_EQ(run.exitCode, 3010u) << "the held file waits for the restart";
  EXPECT_TRUE(Contains(run.log, L"Question not shown, answered No: It is recommended to run "
                                L"this tool from Windows Safe Mode."));
  // The expected text is built from `edition.programFolder`, so a different planted folder changes
  // the line the log must hold.
  EXPECT_TRUE(Contains(run.log, L"Product chosen: ostrel! 7 Free/Pro/Internet Security (ois): "
                                L"the installed version is of generation 7, in " +
                                    edition.programFolder));
  // Taking the last line requires the Finished line to close the log, not merely to appear in it.
  EXPECT_TRUE(Contains(LastLogLine(run.log),
                       L"Finished: exit code 3010 (removed; a restart is needed to finish)"))
      << Narrow(LastLogLine(run.log));
  EXPECT_TRUE(Remnants(product.footprint).empty()) << Report(Remnants(product.footprint));
  EXPECT_TRUE(Remnants(others.footprint).empty()) << Report(Remnants(others.footprint));

  // The restart the deployment tool was told about finishes the removal.
  ReleaseHeldFiles();
  // Only after the held files are released can the restart carry out what the run scheduled;
  // NotAbsent is checked after it.
  ASSERT_TRUE(RestartWindows());
  EXPECT_TRUE(NotAbsent(product.footprint).empty()) << Report(NotAbsent(product.footprint));
  EXPECT_TRUE(Remnants(others.footprint).empty()) << "after the restart:"
                                                  << Report(Remnants(others.footprint));
}

TEST(Unattended, TheSameLineOnAMachineWithoutTheProductChangesNothing) {
  Planted others{Collateral(L"C:\\Program Files (x86)\\Keswin Software\\Ostrel")};
  std::wstring error;
  ASSERT_TRUE(Plant(others.footprint, &error)) << Narrow(error);
  // The snapshot is taken after planting and before the run, so the check below holds whatever
  // earlier tests left pending.
  const std::string pending = PendingRenames();

  ProgramRun run = RunZorPurge(L"unattended-none", kLine, {});
  ASSERT_TRUE(run.ended) << "the run did not end";
  EXPECT_TRUE(run.seen.empty()) << "a box appeared: " << Narrow(run.seen.front().text);
  // 1605 is the Windows code ERROR_UNKNOWN_PRODUCT, which the run gives when no product was
  // chosen. The 3010 above is ERROR_SUCCESS_REBOOT_REQUIRED.
  EXPECT_EQ(run.exitCode, 1605u);
  EXPECT_TRUE(Contains(run.log, L"Product chosen: none"));
  EXPECT_TRUE(Contains(LastLogLine(run.log), L"Finished: exit code 1605 ("))
      << Narrow(LastLogLine(run.log));
  EXPECT_FALSE(Contains(run.log, L"Deleted")) << "nothing was removed";
  // An empty call record means no component of any product was started.
  EXPECT_TRUE(run.calls.empty()) << "no component was called";
  EXPECT_EQ(PendingRenames(), pending) << "nothing was scheduled for the restart";
  EXPECT_TRUE(Remnants(others.footprint).empty()) << Report(Remnants(others.footprint));
}

TEST(Unattended, TheNetworkManagerKeepsItsDatabaseWhenNobodyCanBeAsked) {
  const std::wstring folder = L"C:\\Program Files\\Keswin Software\\Management Tools";
  // The engine's uninstall command line is recognised in the call record by its `/sqlengine`
  // argument.
  const std::wstring engineUninstall = L"\"" + OwnFolder() + L"zorRegSvr64.exe\" /sqlengine";
  Planted others{Collateral(folder)};
  Planted engine{DatabaseEngine(engineUninstall)};
  Planted product{SideProduct(L"qv_mgm", folder,
                              L"\"" + OwnFolder() + L"zp_test_service.exe\" 300", OwnFolder())};
  std::wstring error;
  // All three footprints are planted in this order; the error shown is the one from the footprint
  // that failed.
  for (const Footprint* footprint : {&others.footprint, &engine.footprint, &product.footprint})
    ASSERT_TRUE(Plant(*footprint, &error)) << Narrow(error);

  ProgramRun run = RunZorPurge(L"unattended-qv_mgm", L"/verysilent /suppressmsgboxes /prod qv_mgm",
                               {});
  ASSERT_TRUE(run.ended) << "the run did not end";
  EXPECT_TRUE(run.seen.empty()) << "a box appeared: " << Narrow(run.seen.front().text);
  EXPECT_TRUE(Contains(run.log, L"The database is kept"));
  EXPECT_TRUE(Contains(run.log, L"The database engine is kept"));
  // `rfind(prefix, 0) == 0` tests whether a line starts with the prefix. No line may call the
  // database export or run the engine's uninstall line.
  EXPECT_TRUE(std::none_of(run.calls.begin(), run.calls.end(), [](const std::string& line) {
    return line.rfind("Install.dll _instSQL@28", 0) == 0 ||
           line.find("/sqlengine") != std::string::npos;
  })) << "the database or its engine was removed";
  // The program's own removal export must still have been called, so keeping the database did not
  // stop the product's removal.
  EXPECT_NE(std::find(run.calls.begin(), run.calls.end(), "Install.dll _instFree@0"),
            run.calls.end());
  EXPECT_TRUE(Remnants(product.footprint).empty()) << Report(Remnants(product.footprint));
  EXPECT_TRUE(Remnants(engine.footprint).empty()) << Report(Remnants(engine.footprint));
  EXPECT_TRUE(Remnants(others.footprint).empty()) << Report(Remnants(others.footprint));
}

}  // namespace
}  // namespace zp::e2e
