// The load-order tags of the drivers the two drivers steps delete: a tag is found through the
// driver's service key, which the service manager removes with the service, so each tag has to
// leave its group's list before its service is deleted. Other drivers' tags stay.
#include <gtest/gtest.h>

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

constexpr const char16_t* kServices = u"HKLM\\System\\CurrentControlSet\\Services\\";
constexpr const char16_t* kGroupOrderList =
    u"HKLM\\System\\CurrentControlSet\\Control\\GroupOrderList";

std::vector<BYTE> Dwords(std::initializer_list<DWORD> values) {
  std::vector<BYTE> bytes;
  for (DWORD v : values)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
  return bytes;
}

// A group's list as the machine holds it: others' tags on both sides of the product's.
struct Group {
  const char16_t* name;
  const char16_t* driver;  // the product's driver in it
  DWORD tag;
  std::vector<BYTE> before, without;
};
const Group kNdis = {u"NDIS", u"zorNdisR", 21, Dwords({3, 2, 21, 4}), Dwords({2, 2, 4})};
const Group kAntiVirus = {u"FSFilter Anti-Virus", u"zormonflt", 7, Dwords({3, 1, 7, 9}),
                          Dwords({2, 1, 9})};
const Group kOthers = {u"Keyboard Port", u"otherKbd", 5, Dwords({2, 5, 6}), Dwords({2, 5, 6})};

class LoadOrderTags : public test::FreshProcess {};

TEST_F(LoadOrderTags, GoBeforeTheirServicesWhereTheStepRemovesThem) {
  enum class Step { Current, Gen4 };
  struct Case {
    const char* name;
    Step step;
    sim::OsFacts os;
    bool filterManager;  // the "fltmgr" service key exists
    bool ndisTagGoes;
    bool antiVirusTagGoes;
  };
  const Case cases[] = {
      {"current, 98: no service manager, no load order", Step::Current, sim::OsFacts::Windows98(),
       true, false, false},
      {"current, NT 4", Step::Current, sim::OsFacts::WindowsNt4(), true, true, false},
      {"current, 2000", Step::Current, sim::OsFacts::Windows2000(), true, true, false},
      {"current, XP", Step::Current, sim::OsFacts::WindowsXp(), true, true, false},
      {"current, Server 2003", Step::Current, sim::OsFacts::Server2003(), true, true, true},
      {"current, Server 2003 without the filter manager", Step::Current,
       sim::OsFacts::Server2003(), false, true, false},
      {"current, 7 64-bit", Step::Current, sim::OsFacts::Windows7X64(), true, true, true},
      {"current, 8 64-bit", Step::Current, sim::OsFacts::Windows8X64(), true, true, true},
      // Generation 4 knows no network driver: its list is never touched.
      {"generation 4, 98", Step::Gen4, sim::OsFacts::Windows98(), true, false, false},
      {"generation 4, 2000", Step::Gen4, sim::OsFacts::Windows2000(), true, false, false},
      {"generation 4, XP", Step::Gen4, sim::OsFacts::WindowsXp(), true, false, false},
      {"generation 4, Server 2003", Step::Gen4, sim::OsFacts::Server2003(), true, false, true},
      {"generation 4, Server 2003 without the filter manager", Step::Gen4,
       sim::OsFacts::Server2003(), false, false, false},
      {"generation 4, 7 64-bit", Step::Gen4, sim::OsFacts::Windows7X64(), true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetProcessState();
    sim::Machine machine(c.os);
    machine.Install();
    g_setup.Init();
    g_product.productFolder = u"C:\\Program Files\\Ostrel";
    if (c.filterManager) machine.CreateKey(std::u16string(kServices) + u"fltmgr");
    for (const Group* group : {&kNdis, &kAntiVirus, &kOthers}) {
      // A stopped driver: its entry and key vanish as soon as it is deleted.
      machine.AddService(group->driver, SERVICE_KERNEL_DRIVER);
      machine.SetDword(std::u16string(kServices) + group->driver, u"Tag", group->tag);
      machine.SetValue(kGroupOrderList, group->name, REG_BINARY, group->before);
    }

    if (c.step == Step::Current) RemoveDriversAndFilters();
    else RemoveDriversGen4(false);

    DWORD type = 0;
    EXPECT_EQ(machine.Value(kGroupOrderList, kNdis.name, &type),
              c.ndisTagGoes ? kNdis.without : kNdis.before);
    EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
    EXPECT_EQ(machine.Value(kGroupOrderList, kAntiVirus.name),
              c.antiVirusTagGoes ? kAntiVirus.without : kAntiVirus.before);
    EXPECT_EQ(machine.Value(kGroupOrderList, kOthers.name), kOthers.before);
    EXPECT_TRUE(machine.ServiceExists(kOthers.driver));
    if (c.antiVirusTagGoes || c.ndisTagGoes)  // the service went too: the tag went first
      EXPECT_FALSE(machine.ServiceExists(kAntiVirus.driver));
  }
}

}  // namespace
}  // namespace zp
