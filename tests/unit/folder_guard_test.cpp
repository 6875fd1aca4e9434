// The folder guard: drive roots, the roots of the system and every folder above them are never
// deleted as a product folder or a data folder, however they are written.
#include "toolkit/folder_guard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/catalogue.h"
#include "engine/steps.h"
#include "platform/constants.h"
#include "setup/setup_globals.h"
#include "test_support.h"

namespace zp {
namespace {

// The registry key MachineWithProfiles fills. The cases expect each profile written under it to be
// refused, so the guard has to learn the profiles from the machine and not from fixed names.
constexpr std::u16string_view kNtList =
    u"HKLM\\Software\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// Chooses which OsFacts factory builds the machine. Xp also switches to the "Documents and
// Settings" profile layout.
enum class Os { Xp, Seven, SevenX64 };

// Windows 7 with two profiles, or XP with its profiles below "Documents and Settings". (The
// profile list is one key for both registry views on 64-bit Windows, which the simulated
// machine does not model: the profiles are given on the 32-bit machines.)
std::unique_ptr<sim::Machine> MachineWithProfiles(Os os) {
  const bool xp = os == Os::Xp;
  // Nested choice: Xp gives WindowsXp(), Seven gives Windows7(), and the remaining value,
  // SevenX64, gives Windows7X64().
  auto machine = std::make_unique<sim::Machine>(xp                 ? sim::OsFacts::WindowsXp()
                                                : os == Os::Seven ? sim::OsFacts::Windows7()
                                                                   : sim::OsFacts::Windows7X64());
  // Copied into a u16string so that `list + u"\\S-1-5-..."` can build each profile's subkey path
  // by concatenation.
  const std::u16string list(kNtList);
  if (xp) {
    // Stored unexpanded as REG_EXPAND_SZ. The "XP: Documents and Settings" case passes only if
    // %SystemDrive% is expanded through the variable set at the end of this function.
    machine->SetString(list, u"ProfilesDirectory", u"%SystemDrive%\\Documents and Settings",
                       REG_EXPAND_SZ);
    // On XP the special profiles are bare names. The "XP: all users" and "XP: the default user"
    // cases are refused only if these names are joined to ProfilesDirectory.
    machine->SetString(list, u"AllUsersProfile", u"All Users");
    machine->SetString(list, u"DefaultUserProfile", u"Default User");
    machine->SetString(list + u"\\S-1-5-21-1001", u"ProfileImagePath",
                       u"%SystemDrive%\\Documents and Settings\\alice", REG_EXPAND_SZ);
  } else {
    machine->SetString(list, u"ProfilesDirectory", u"%SystemDrive%\\Users", REG_EXPAND_SZ);
    machine->SetString(list, u"Public", u"%SystemDrive%\\Users\\Public", REG_EXPAND_SZ);
    machine->SetString(list, u"Default", u"%SystemDrive%\\Users\\Default", REG_EXPAND_SZ);
    // Written with a literal "C:" rather than %SystemDrive%, so both spellings of a profile path
    // are exercised.
    machine->SetString(list + u"\\S-1-5-21-1001", u"ProfileImagePath", u"C:\\Users\\alice",
                       REG_EXPAND_SZ);
    // This profile lies outside ProfilesDirectory. Only this value can make "D:\\Home\\bob" and
    // the folder above it, "D:\\Home", refused.
    machine->SetString(list + u"\\S-1-5-21-1002", u"ProfileImagePath", u"D:\\Home\\bob",
                       REG_EXPAND_SZ);
  }
  // Set before Install, like every other setting here, so each %SystemDrive% value above expands
  // to "C:".
  machine->SetEnvironment(u"SystemDrive", u"C:");
  machine->AddFolder(u"C:\\Program Files");
  // The short name lets the "C:\\PROGRA~1\\" case be recognised as Program Files.
  machine->SetShortName(u"C:\\Program Files", u"PROGRA~1");
  return machine;
}

// One row of the guard table. `name` feeds SCOPED_TRACE, `os` selects the machine, and `folder` is
// passed as written.
struct GuardCase {
  const char* name;
  Os os;
  std::u16string folder;
  // True when ProtectedFolderReason is expected to return a non-empty reason.
  bool refused;
};

TEST(FolderGuard, RootsOfTheSystemAndFoldersAboveThem) {
  // Rows vary case, trailing and doubled backslashes, short names, relative and drive-relative
  // forms and "..". A share root is refused, yet a folder inside the share is not. The final rows
  // show that folders below the roots pass.
  const GuardCase cases[] = {
      {"a drive root", Os::Seven, u"C:\\", true},
      {"a drive root without its backslash", Os::Seven, u"c:", true},
      {"another drive, several backslashes", Os::Seven, u"D:\\\\", true},
      {"a share", Os::Seven, u"\\\\server\\share\\", true},
      {"a folder of a share", Os::Seven, u"\\\\server\\share\\Ostrel", false},
      {"the Windows folder", Os::Seven, u"c:\\windows\\", true},
      {"the system folder", Os::Seven, u"C:\\WINDOWS\\System32", true},
      {"Program Files", Os::Seven, u"C:\\PROGRAM FILES", true},
      {"Program Files by its short name", Os::Seven, u"C:\\PROGRA~1\\", true},
      {"Program Files (x86)", Os::SevenX64, u"C:\\Program Files (x86)\\", true},
      {"64-bit: the native Program Files", Os::SevenX64, u"c:\\program files", true},
      {"the profiles root", Os::Seven, u"C:\\Users", true},
      {"a profile", Os::Seven, u"c:\\users\\ALICE\\", true},
      {"a profile on another drive", Os::Seven, u"D:\\Home\\bob", true},
      {"above a profile", Os::Seven, u"D:\\Home", true},
      {"the public profile", Os::Seven, u"C:\\Users\\Public", true},
      {"the default profile", Os::Seven, u"C:\\Users\\Default\\", true},
      {"the common application data", Os::Seven, u"C:\\ProgramData\\", true},
      {"Documents and Settings", Os::Seven, u"C:\\Documents and Settings", true},
      {"XP: Documents and Settings", Os::Xp, u"C:\\DOCUMENTS AND SETTINGS\\", true},
      {"XP: all users", Os::Xp, u"C:\\Documents and Settings\\All Users", true},
      {"XP: the default user", Os::Xp, u"C:\\Documents and Settings\\Default User", true},
      {"XP: a profile", Os::Xp, u"C:\\Documents and Settings\\alice", true},
      {"XP: the common application data", Os::Xp,
       u"C:\\Documents and Settings\\All Users\\Application Data", true},
      {"a relative path", Os::Seven, u"Ostrel", true},
      {"a drive-relative path", Os::Seven, u"C:Ostrel", true},
      {"through \"..\"", Os::Seven, u"C:\\Ostrel\\..\\Windows", true},
      // Below the roots: the product's own folders.
      {"below Program Files", Os::Seven, u"C:\\Program Files\\Keswin Software\\Ostrel5", false},
      {"below the common application data", Os::Seven, u"C:\\ProgramData\\Ostrel", false},
      {"below a profile", Os::Seven, u"C:\\Users\\alice\\AppData\\Local\\Ostrel", false},
      {"XP: below the common application data", Os::Xp,
       u"C:\\Documents and Settings\\All Users\\Application Data\\Ostrel", false},
      {"a folder of its own", Os::Seven, u"D:\\Ostrel", false},
  };
  // Each row starts from a reset process and a new machine, so no state from an earlier row
  // affects the next.
  for (const GuardCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    std::unique_ptr<sim::Machine> machine = MachineWithProfiles(c.os);
    machine->Install();
    // Runs after Install, as in every test of this document, so Init works on the installed
    // simulated machine.
    g_setup.Init();
    // Refusal is read as a non-empty reason. The folder is narrowed one char16_t at a time for the
    // failure message, which is enough for these paths.
    EXPECT_EQ(!ProtectedFolderReason(c.folder).empty(), c.refused)
        << testing::PrintToString(std::string(c.folder.begin(), c.folder.end()));
  }
}

// The product folder and the data folder alike: nothing of the system goes, the step says why.
TEST(FolderGuard, TheProgramFilesStepLeavesRootsInPlace) {
  // A call of RemoveProgramFiles with a chosen product folder and data folder, plus the exact log
  // line it must write.
  struct StepCase {
    const char* name;
    std::u16string productFolder;
    std::u16string dataFolder;
    // The format is "Left in place: the <product|data> folder <as given> (<reason>)". The reason
    // spells the system folder canonically: "c:\\programdata" gives "C:\\ProgramData", and
    // "C:\\Users\\" gives "C:\\Users".
    std::u16string line;
  };
  // The default product folder. It holds a.dll, so its survival shows whether it was deleted.
  const std::u16string product = u"C:\\Program Files\\Keswin Software\\Ostrel5";
  // The first row puts a profile in place of the product folder. The other rows keep the real
  // product folder and aim the data folder at a root.
  const StepCase cases[] = {
      {"a profile as the product folder", u"C:\\Users\\alice", u"",
       u"Left in place: the product folder C:\\Users\\alice (a folder of the system: "
       u"C:\\Users\\alice)"},
      {"the profiles root as the data folder", product, u"C:\\Users\\",
       u"Left in place: the data folder C:\\Users\\ (a folder of the system: C:\\Users)"},
      {"the common application data as the data folder", product, u"c:\\programdata",
       u"Left in place: the data folder c:\\programdata (a folder of the system: "
       u"C:\\ProgramData)"},
      {"a drive root as the data folder", product, u"D:\\",
       u"Left in place: the data folder D:\\ (the root of a drive)"},
  };
  for (const StepCase& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    std::unique_ptr<sim::Machine> machine = MachineWithProfiles(Os::Seven);
    test::AddProgramStrings(*machine);
    // One file in each protected place and one in the product folder. The first three must survive
    // every row.
    for (const char16_t* file :
         {u"C:\\Users\\alice\\Documents\\letter.doc", u"C:\\ProgramData\\Other\\keep.dat",
          u"D:\\data.bin", u"C:\\Program Files\\Keswin Software\\Ostrel5\\a.dll"})
      machine->AddFile(file);
    machine->Install();
    g_setup.Init();
    g_setup.hInstance = machine->ProgramModule();
    g_setup.silentLevel = 3;
    // The default folder is written with the %PRGFILES% placeholder, not as a literal path.
    g_product.defaultProgramFolder = u"%PRGFILES%\\Keswin Software\\Ostrel5";
    g_product.productFolder = c.productFolder;
    // Empty in the first row, so only the product folder is judged there.
    g_product.dataFolder = c.dataFolder;
    RemoveProgramFiles();
    for (const char16_t* kept :
         {u"C:\\Users\\alice\\Documents\\letter.doc", u"C:\\ProgramData\\Other\\keep.dat",
          u"D:\\data.bin"})
      EXPECT_TRUE(machine->Exists(kept)) << std::string(kept, kept + 12);
    // In the first row the real product folder is never named, so it stays. In the other rows it
    // goes even though the data folder is refused, so one refusal does not stop the other folder's
    // removal.
    EXPECT_EQ(machine->Exists(product), c.productFolder != product);
    const std::vector<std::u16string> texts = test::LogTexts();
    // The refusal must appear as one whole log entry, matched exactly.
    const auto line = std::find(texts.begin(), texts.end(), c.line);
    ASSERT_NE(line, texts.end());
    // The index into the texts equals the index into g_log.entries, because LogTexts is read from
    // the same log.
    EXPECT_EQ(g_log.entries[line - texts.begin()].level, LOG_MIN);
  }
}

}  // namespace
}  // namespace zp
