// The services toolkit on the simulated service control manager.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "platform/constants.h"
#include "platform/sim/machine.h"
#include "setup/setup_globals.h"
#include "test_support.h"
#include "toolkit/self_protection.h"
#include "toolkit/services.h"

namespace zp {
namespace {

// Every expected log line below embeds this name, so renaming it means rewriting those strings as
// well.
constexpr const char16_t* kName = u"zorSvc";
// Values under this key are REG_BINARY arrays of DWORDs: a count first, then that many tags, as
// the Dwords tables below lay them out.
constexpr const char16_t* kGroupOrderList =
    u"HKLM\\System\\CurrentControlSet\\Control\\GroupOrderList";
// The service's own registry key, where tests set "Tag" and later check that the key is gone after
// a real deletion.
constexpr const char16_t* kServiceKey = u"HKLM\\System\\CurrentControlSet\\Services\\zorSvc";

// One log entry reduced to level and text; the defaulted == lets a whole expected log sequence be
// compared in one EXPECT_EQ.
struct Line {
  std::int32_t level;
  std::u16string text;
  bool operator==(const Line&) const = default;
};

// gtest calls this to print a Line on failure; each char16_t is narrowed to char by truncation, so
// only ASCII text prints faithfully.
void PrintTo(const Line& line, std::ostream* os) {
  *os << line.level << " \"" << std::string(line.text.begin(), line.text.end()) << "\"";
}

class ServicesTest : public test::FreshProcess {
 protected:
  // The machine is installed before g_setup.Init so Init sees the simulated platform, and the log
  // is cleared afterwards so each check sees only lines written by the calls under test.
  void Start(sim::Machine& machine) {
    machine.Install();
    g_setup.Init();
    g_log.entries.clear();
  }
  // Every log line, which must all be of category system.
  static std::vector<Line> Lines() {
    std::vector<Line> lines;
    for (const LogEntry& entry : g_log.entries) {
      EXPECT_EQ(entry.category, CAT_SYSTEM);
      lines.push_back({entry.level, entry.text});
    }
    return lines;
  }
  // Counts entries whose text matches exactly, so a test can check a line was written once and not
  // merely last.
  static size_t Count(std::u16string_view text) {
    size_t n = 0;
    for (const LogEntry& entry : g_log.entries) n += entry.text == text;
    return n;
  }
};

// Both probes must open the manager with no more than SC_MANAGER_CONNECT, close every handle and
// log nothing; a stop-pending service is not running, and an unreadable status makes a present
// service read as not running.
TEST_F(ServicesTest, ProbesOpenTheServiceForWhatTheyAsk) {
  struct Case {
    const char* name;
    std::optional<DWORD> state;  // no service when empty
    const char* failing;         // an injected failure of this call
    bool exists, running;
  };
  const Case cases[] = {
      {"running", SERVICE_RUNNING, nullptr, true, true},
      {"stopped", SERVICE_STOPPED, nullptr, true, false},
      {"stopping", SERVICE_STOP_PENDING, nullptr, true, false},
      {"missing", std::nullopt, nullptr, false, false},
      {"status unreadable", SERVICE_RUNNING, "QueryServiceStatus", true, false},
      {"no manager", SERVICE_RUNNING, "OpenSCManagerW", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine;
    // The missing case adds no service at all, so the probes meet a manager without it.
    if (c.state) machine.AddService(kName, SERVICE_KERNEL_DRIVER, *c.state);
    Start(machine);
    if (c.failing) machine.FailCall(c.failing, ERROR_ACCESS_DENIED, {}, 2);
    EXPECT_EQ(ServiceExists(kName), c.exists);
    EXPECT_EQ(IsServiceRunning(kName), c.running);
    EXPECT_EQ(machine.OpenServiceHandles(), 0);
    // One connect-only open is expected per probe, two in all, and the failing-manager case
    // expects the same two requests even though neither open succeeds.
    EXPECT_EQ(machine.ServiceManagerOpens(), (std::vector<DWORD>{SC_MANAGER_CONNECT,
                                                                 SC_MANAGER_CONNECT}));
    EXPECT_TRUE(g_log.entries.empty());
  }
}

// StopService writes a verbose "Stopping" line, then a minimum-level line naming each call before
// it is made, and on a failure a second line with that call's code; the closing verbose line
// repeats the returned code in eight hex digits.
TEST_F(ServicesTest, StopWritesEachStepAndTheFirstFailure) {
  struct Case {
    const char* name;
    std::optional<DWORD> state;
    int stopPendingMs;
    const char* failing;
    LONG result;
    std::vector<Line> lines;
  };
  // Cases run in order of how far the sequence gets: a stopped service fails at ControlService, a
  // missing one at OpenService and a refused manager at OpenSCManager, and the code returned is
  // that failing call's code, not success.
  const Case cases[] = {
      {"already stopped", SERVICE_STOPPED, 1000, nullptr, ERROR_SERVICE_NOT_ACTIVE,
       {{LOG_VRB, u"Stopping service zorSvc"},
        {LOG_MIN, u"OpenSCManager"},
        {LOG_MIN, u"OpenService"},
        {LOG_MIN, u"ControlService"},
        {LOG_MIN, u"ControlService, errcode: 0x00000426"},
        {LOG_VRB, u"Service zorSvc stopped, errcode: 0x00000426"}}},
      {"missing", std::nullopt, 0, nullptr, ERROR_SERVICE_DOES_NOT_EXIST,
       {{LOG_VRB, u"Stopping service zorSvc"},
        {LOG_MIN, u"OpenSCManager"},
        {LOG_MIN, u"OpenService"},
        {LOG_MIN, u"OpenService, errcode: 0x00000424"},
        {LOG_VRB, u"Service zorSvc stopped, errcode: 0x00000424"}}},
      {"no manager", SERVICE_RUNNING, 1000, "OpenSCManagerW", ERROR_ACCESS_DENIED,
       {{LOG_VRB, u"Stopping service zorSvc"},
        {LOG_MIN, u"OpenSCManager"},
        {LOG_MIN, u"OpenSCManager, errcode: 0x00000005"},
        {LOG_VRB, u"Service zorSvc stopped, errcode: 0x00000005"}}},
      {"running, stops at once", SERVICE_RUNNING, 0, nullptr, ERROR_SUCCESS,
       {{LOG_VRB, u"Stopping service zorSvc"},
        {LOG_MIN, u"OpenSCManager"},
        {LOG_MIN, u"OpenService"},
        {LOG_MIN, u"ControlService"},
        {LOG_MIN, u"QueryServiceStatus"},
        {LOG_VRB, u"Service zorSvc stopped, errcode: 0x00000000"}}},
      // A status that cannot be read ends the wait; the stop itself was accepted.
      {"status unreadable", SERVICE_RUNNING, 1000, "QueryServiceStatus", ERROR_SUCCESS,
       {{LOG_VRB, u"Stopping service zorSvc"},
        {LOG_MIN, u"OpenSCManager"},
        {LOG_MIN, u"OpenService"},
        {LOG_MIN, u"ControlService"},
        {LOG_VRB, u"Service zorSvc stopped, errcode: 0x00000000"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine;
    // The last argument is how long the simulated service stays stop-pending after the request;
    // with 0 the single QueryServiceStatus poll already sees it stopped.
    if (c.state) machine.AddService(kName, SERVICE_WIN32_OWN_PROCESS, *c.state, c.stopPendingMs);
    if (c.failing) machine.FailCall(c.failing, ERROR_ACCESS_DENIED);
    Start(machine);
    EXPECT_EQ(StopService(kName), c.result);
    EXPECT_EQ(Lines(), c.lines);
    EXPECT_EQ(machine.OpenServiceHandles(), 0);
  }
}

// StopService polls QueryServiceStatus every kStopPollMs, at most kStopPolls times, with the first
// poll at the tick of the request; a service still pending after the last poll gives
// ERROR_SERVICE_REQUEST_TIMEOUT and is left stop-pending.
TEST_F(ServicesTest, StopPollsWhileStopPendingAndGivesUpAfterThirtySeconds) {
  // The first poll is at 0 ms, so with N polls the last one falls (N - 1) intervals after the
  // request.
  constexpr int kLastPoll = (kStopPolls - 1) * kStopPollMs;  // ms after the stop request
  struct Case {
    const char* name;
    int stopPendingMs;
    size_t polls;
    LONG result;
    DWORD finalState;
  };
  // "two seconds" is first seen stopped by the poll taken 2000 ms after the request, the 17th;
  // "just too slow" is still pending 1 ms past the last poll, so every poll sees it pending and
  // the count ends the wait; -1 never stops.
  const Case cases[] = {
      {"two seconds", 2000, 17, ERROR_SUCCESS, SERVICE_STOPPED},
      {"stops at the last poll", kLastPoll, kStopPolls, ERROR_SUCCESS, SERVICE_STOPPED},
      {"just too slow", kLastPoll + 1, kStopPolls, ERROR_SERVICE_REQUEST_TIMEOUT,
       SERVICE_STOP_PENDING},
      {"never stops", -1, kStopPolls, ERROR_SERVICE_REQUEST_TIMEOUT, SERVICE_STOP_PENDING},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine;
    machine.AddService(kName, SERVICE_KERNEL_DRIVER, SERVICE_RUNNING, c.stopPendingMs);
    // A nonzero start tick makes the check that the first poll is stamped at the request's own
    // tick meaningful.
    machine.SetTickCount(50000);
    Start(machine);
    EXPECT_EQ(StopService(kName), c.result);
    EXPECT_EQ(machine.ServiceState(kName), c.finalState);

    std::vector<DWORD> pollTicks;
    for (const LogEntry& entry : g_log.entries)
      if (entry.text == u"QueryServiceStatus") pollTicks.push_back(entry.ticks);
    ASSERT_EQ(pollTicks.size(), c.polls);
    EXPECT_EQ(pollTicks.front(), 50000u);
    // Each gap between consecutive polls must be exactly one interval, so the wait neither drifts
    // nor skips.
    for (size_t i = 1; i < pollTicks.size(); ++i)
      EXPECT_EQ(pollTicks[i] - pollTicks[i - 1], kStopPollMs) << "poll " << i;

    std::vector<Line> lines = Lines();
    bool timedOut = c.result == ERROR_SERVICE_REQUEST_TIMEOUT;
    EXPECT_EQ(Count(u"Service zorSvc did not stop in time"), timedOut ? 1u : 0u);
    if (timedOut) {
      // The timeout line comes second to last, at minimum level, just before the closing verbose
      // line.
      EXPECT_EQ(lines[lines.size() - 2], (Line{LOG_MIN, u"Service zorSvc did not stop in time"}));
    }
    // 0x0000041D is ERROR_SERVICE_REQUEST_TIMEOUT written in the hex form the closing line uses.
    const char16_t* last = timedOut ? u"Service zorSvc stopped, errcode: 0x0000041D"
                                    : u"Service zorSvc stopped, errcode: 0x00000000";
    EXPECT_EQ(lines.back(), (Line{LOG_VRB, last}));
    EXPECT_EQ(machine.OpenServiceHandles(), 0);
  }
}

// A stop that timed out does not keep RemoveService from marking the service; once the 40000 ms
// pending period passes, the simulated manager drops both the service and its registry key.
TEST_F(ServicesTest, AServiceThatDidNotStopIsStillDeletedOnceItStops) {
  sim::Machine machine;
  machine.AddService(kName, SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 40000);
  Start(machine);
  EXPECT_EQ(StopService(kName), ERROR_SERVICE_REQUEST_TIMEOUT);
  EXPECT_EQ(RemoveService(kName), ERROR_SUCCESS);
  EXPECT_TRUE(machine.ServiceMarkedForDeletion(kName));
  EXPECT_EQ(machine.ServiceState(kName), SERVICE_STOP_PENDING);
  // Moving the simulated clock past the pending period is what lets the pending stop complete and
  // the marked deletion take effect.
  machine.SetTickCount(Sys().GetTickCount() + 40000);
  EXPECT_FALSE(machine.ServiceExists(kName));
  EXPECT_FALSE(machine.KeyExists(kServiceKey));
}

// The expected opens trace RemoveService: a connect-only probe, a full-access open to delete, then
// another probe to tell a service that is gone from one only marked; a missing service succeeds
// after the first probe alone, and each failure writes one minimum-level line with its code.
TEST_F(ServicesTest, RemoveDeletesOrSaysWhyNot) {
  struct Case {
    const char* name;
    std::optional<DWORD> state;
    DWORD denied;         // rights the service's ACL refuses
    const char* failing;  // an injected failure of this call
    LONG result;
    Line line;
    bool gone;
    std::vector<DWORD> managerOpens;
  };
  // When the deletion fails, no third probe follows the full-access open.
  const std::vector<DWORD> probeAndDelete{SC_MANAGER_CONNECT, SC_MANAGER_ALL_ACCESS};
  // After the deletion a probe tells a service that is gone from one only marked for deletion.
  const std::vector<DWORD> probeDeleteAndCheck{SC_MANAGER_CONNECT, SC_MANAGER_ALL_ACCESS,
                                               SC_MANAGER_CONNECT};
  const Case cases[] = {
      {"stopped", SERVICE_STOPPED, 0, nullptr, ERROR_SUCCESS,
       {LOG_VRB, u"Service zorSvc uninstalled"}, true, probeDeleteAndCheck},
      {"missing: no full-access open", std::nullopt, 0, nullptr, ERROR_SUCCESS,
       {LOG_VRB, u"Service zorSvc uninstalled"}, true, {SC_MANAGER_CONNECT}},
      {"access denied on the open", SERVICE_STOPPED, DELETE, nullptr, ERROR_ACCESS_DENIED,
       {LOG_MIN, u"Service zorSvc NOT uninstalled, error code: 0x00000005"}, false,
       probeAndDelete},
      {"access denied on the deletion", SERVICE_STOPPED, 0, "DeleteService", ERROR_ACCESS_DENIED,
       {LOG_MIN, u"Service zorSvc NOT uninstalled, error code: 0x00000005"}, false,
       probeAndDelete},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine;
    if (c.state) machine.AddService(kName, SERVICE_WIN32_OWN_PROCESS, *c.state);
    if (c.denied) machine.DenyServiceAccess(kName, c.denied);
    if (c.failing) machine.FailCall(c.failing, ERROR_ACCESS_DENIED);
    Start(machine);
    EXPECT_EQ(RemoveService(kName), c.result);
    // Every case writes exactly one log line, whether success or failure.
    EXPECT_EQ(Lines(), std::vector<Line>{c.line});
    EXPECT_EQ(machine.ServiceExists(kName), !c.gone);
    EXPECT_EQ(machine.ServiceManagerOpens(), c.managerOpens);
    EXPECT_EQ(machine.OpenServiceHandles(), 0);
    EXPECT_FALSE(g_setup.serviceDeletionPending) << "nothing waits for the restart";
  }
}

// Removing a running service marks it and sets g_setup.serviceDeletionPending; a second removal
// returns ERROR_SERVICE_MARKED_FOR_DELETE but still sets the flag, and once the service is stopped
// the manager drops it.
TEST_F(ServicesTest, ARunningServiceIsMarkedAndASecondDeletionSaysSo) {
  sim::Machine machine;
  machine.AddService(kName, SERVICE_WIN32_OWN_PROCESS, SERVICE_RUNNING, 500);
  Start(machine);
  EXPECT_EQ(RemoveService(kName), ERROR_SUCCESS);
  EXPECT_TRUE(machine.ServiceMarkedForDeletion(kName));
  EXPECT_EQ(Lines().back(),
            (Line{LOG_NRM, u"Service zorSvc marked for deletion at the next restart"}));
  EXPECT_TRUE(g_setup.serviceDeletionPending) << "the run's exit code says a restart is needed";
  // The flag is cleared by hand so the test can see the second removal set it again.
  g_setup.serviceDeletionPending = false;
  EXPECT_EQ(RemoveService(kName), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_TRUE(g_setup.serviceDeletionPending) << "marked before: it goes with the restart too";
  EXPECT_EQ(Lines().back(),
            (Line{LOG_MIN, u"Service zorSvc NOT uninstalled, error code: 0x00000430"}));
  EXPECT_EQ(StopService(kName), ERROR_SUCCESS);
  EXPECT_FALSE(machine.ServiceExists(kName));
}

// On a Windows 98 machine the probes answer false, stop and group-list removal succeed without
// logging, and RemoveService still reports "uninstalled" although no manager is opened and the
// group order list stays byte for byte the same.
TEST_F(ServicesTest, NineXFamilyDoesNothing) {
  sim::Machine machine(sim::OsFacts::Windows98());
  const std::vector<BYTE> list{1, 0, 0, 0, 12, 0, 0, 0};
  machine.SetValue(kGroupOrderList, u"Boot Bus Extender", REG_BINARY, list);
  machine.SetDword(kServiceKey, u"Tag", 12);
  Start(machine);
  EXPECT_FALSE(ServiceExists(kName));
  EXPECT_FALSE(IsServiceRunning(kName));
  EXPECT_EQ(StopService(kName), ERROR_SUCCESS);
  EXPECT_EQ(RemoveFromGroupOrderList(u"Boot Bus Extender", kName), ERROR_SUCCESS);
  EXPECT_TRUE(g_log.entries.empty());
  EXPECT_EQ(RemoveService(kName), ERROR_SUCCESS);
  EXPECT_EQ(Lines(), (std::vector<Line>{{LOG_VRB, u"Service zorSvc uninstalled"}}));
  EXPECT_TRUE(machine.ServiceManagerOpens().empty());
  EXPECT_EQ(machine.Value(kGroupOrderList, u"Boot Bus Extender"), list);
}

// Each value becomes four little-endian bytes, e.g. {2, 5} gives 02 00 00 00 05 00 00 00, the
// layout of a group order list value.
std::vector<BYTE> Dwords(std::initializer_list<DWORD> values) {
  std::vector<BYTE> bytes;
  for (DWORD v : values)
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<BYTE>(v >> (8 * i)));
  return bytes;
}

// The service's Tag is logged and searched for among the first count tags; a match is removed and
// the count lowered, the count is first clamped to the tags actually present, and without a Tag
// nothing is logged or changed.
TEST_F(ServicesTest, GroupOrderListLosesTheServiceTag) {
  struct Case {
    const char* name;
    std::vector<BYTE> value;
    std::optional<DWORD> tag;  // the service's "Tag"; none when empty
    std::vector<BYTE> after;
    const char16_t* line;      // nullptr: no line
  };
  const char16_t* kLine12 =
      u"Removing service 'zorSvc' load order id=12 in group 'Boot Bus Extender'";
  // "count beyond the data": the count 10 is clamped to the three tags present, tag 12 is found
  // and removed, and {2, 5, 9} is written back, four bytes shorter than before.
  const Case cases[] = {
      {"last tag", Dwords({3, 5, 9, 12}), 12, Dwords({2, 5, 9}), kLine12},
      {"first tag", Dwords({3, 5, 9, 12}), 5, Dwords({2, 9, 12}),
       u"Removing service 'zorSvc' load order id=5 in group 'Boot Bus Extender'"},
      {"tag not listed", Dwords({3, 5, 9, 12}), 7, Dwords({3, 5, 9, 12}),
       u"Removing service 'zorSvc' load order id=7 in group 'Boot Bus Extender'"},
      {"count beyond the data", Dwords({10, 5, 9, 12}), 12, Dwords({2, 5, 9}), kLine12},
      {"tag beyond the count", Dwords({2, 5, 9, 12}), 12, Dwords({2, 5, 9, 12}), kLine12},
      {"shorter than a count", {3, 0}, 12, {3, 0}, kLine12},
      {"a count, no tags", Dwords({0}), 12, Dwords({0}), kLine12},
      {"negative tag", Dwords({2, 5, 0xFFFFFFFF}), 0xFFFFFFFF, Dwords({1, 5}),
       u"Removing service 'zorSvc' load order id=-1 in group 'Boot Bus Extender'"},
      {"service without a tag", Dwords({3, 5, 9, 12}), std::nullopt, Dwords({3, 5, 9, 12}),
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sim::Machine machine;
    machine.SetValue(kGroupOrderList, u"Boot Bus Extender", REG_BINARY, c.value);
    // The "Other" group also lists tag 12, which shows that only the named group's value is
    // changed.
    machine.SetValue(kGroupOrderList, u"Other", REG_BINARY, Dwords({1, 12}));
    if (c.tag) machine.SetDword(kServiceKey, u"Tag", *c.tag);
    Start(machine);
    EXPECT_EQ(RemoveFromGroupOrderList(u"Boot Bus Extender", kName), ERROR_SUCCESS);
    DWORD type = 0;
    EXPECT_EQ(machine.Value(kGroupOrderList, u"Boot Bus Extender", &type), c.after);
    // The rewritten value keeps the REG_BINARY type.
    EXPECT_EQ(type, REG_BINARY);
    EXPECT_EQ(machine.Value(kGroupOrderList, u"Other"), Dwords({1, 12}));
    std::vector<Line> expected;
    if (c.line) expected.push_back({LOG_NRM, c.line});
    EXPECT_EQ(Lines(), expected);
  }
}

// The value grows between the size query and the read; here {2, 5} becomes {2, 5, 12}, and reading
// it whole finds tag 12, leaving {1, 5}.
TEST_F(ServicesTest, GroupOrderListThatGrewAfterItsSizeWasAskedIsReadWhole) {
  sim::Machine machine;
  machine.SetValue(kGroupOrderList, u"Boot Bus Extender", REG_BINARY, Dwords({2, 5}));
  machine.GrowValueAfterQuery(u"Boot Bus Extender", Dwords({12}));
  machine.SetDword(kServiceKey, u"Tag", 12);
  Start(machine);
  EXPECT_EQ(RemoveFromGroupOrderList(u"Boot Bus Extender", kName), ERROR_SUCCESS);
  EXPECT_EQ(machine.Value(kGroupOrderList, u"Boot Bus Extender"), Dwords({1, 5}));
}

// Neither a missing key nor a key without the group's value is an error; both log nothing and
// create no value.
TEST_F(ServicesTest, GroupOrderListWithoutTheGroupIsLeftAlone) {
  sim::Machine machine;
  machine.SetDword(kServiceKey, u"Tag", 12);
  Start(machine);
  EXPECT_EQ(RemoveFromGroupOrderList(u"Boot Bus Extender", kName), ERROR_SUCCESS);
  machine.CreateKey(kGroupOrderList);
  EXPECT_EQ(RemoveFromGroupOrderList(u"Boot Bus Extender", kName), ERROR_SUCCESS);
  EXPECT_TRUE(g_log.entries.empty());
  EXPECT_FALSE(machine.Value(kGroupOrderList, u"Boot Bus Extender"));
}

// RemoveService sends the service name to the zorSP device with IOCTL_ZORSP_SERVICE_DELETE before
// the full-access open, and the deletion goes ahead whether the driver accepts or fails the
// request.
TEST_F(ServicesTest, DeletionIsAnnouncedToTheSelfProtectionDriverFirst) {
  struct Case {
    const char* name;
    bool driverFails;
  };
  for (const Case& c : {Case{"answering driver", false}, Case{"failing driver", true}}) {
    SCOPED_TRACE(c.name);
    sim::Machine machine;
    machine.AddService(kName, SERVICE_KERNEL_DRIVER, SERVICE_STOPPED);
    std::vector<std::u16string> announced;
    // 99 cannot be a real count here, so a handler that never ran stays distinguishable from one
    // that ran after zero opens.
    size_t managerOpensBefore = 99;
    machine.AddDevice(u"zorSP", [&](DWORD code, std::span<const BYTE> in, std::vector<BYTE>*) {
      if (code != IOCTL_ZORSP_SERVICE_DELETE) return false;
      // The input bytes are taken two per character; the expected 7 characters show the name is
      // sent with its terminating null.
      std::u16string name(in.size() / 2, u'\0');
      std::memcpy(name.data(), in.data(), name.size() * 2);
      announced.push_back(name);
      managerOpensBefore = machine.ServiceManagerOpens().size();
      return !c.driverFails;
    });
    Start(machine);
    EXPECT_EQ(RemoveService(kName), ERROR_SUCCESS);
    EXPECT_EQ(announced, std::vector<std::u16string>{std::u16string(u"zorSvc\0", 7)});
    // Only the connect-only existence probe comes before the announcement.
    EXPECT_EQ(managerOpensBefore, 1u) << "before the full-access open";
    EXPECT_FALSE(machine.ServiceExists(kName));
    // A service that is not there is not announced.
    EXPECT_EQ(RemoveService(u"zorOther"), ERROR_SUCCESS);
    EXPECT_EQ(announced.size(), 1u);
  }
}

}  // namespace
}  // namespace zp
