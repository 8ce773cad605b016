// Tests of the host stand-in's application operators against small fake interface modules: loading,
// the open sequence and its failures, close, grabs and image ownership, parameters, info, callbacks.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "host/halcon_host.h"
#include "host/host_app.h"
#include "host/host_errors.h"
#include "host/host_testing.h"

namespace ht = host::testing;

namespace {

// Names of the routines the fake announced since the last reset, in call order.
std::vector<std::string> Calls() {
  // Filters the spy log by module name, so entries logged by other modules do not disturb the
  // exact sequences the tests compare. ht::Reset() starts a new log; a test that cares about one
  // step resets just before it.
  std::vector<std::string> names;
  for (const auto& c : ht::SpyCalls())
    if (c.module == "hAcqFake") names.push_back(c.text);
  return names;
}

// Sets a variable for this process, or removes it when value is null. The platforms differ in the
// call: _putenv_s on Windows, setenv or unsetenv elsewhere. The 1 passed to setenv overwrites an
// existing value.
void SetEnv(const char* name, const char* value) {
#if defined(_WIN32)
  _putenv_s(name, value != nullptr ? value : "");
#else
  if (value != nullptr)
    setenv(name, value, 1);
  else
    unsetenv(name);
#endif
}

// Gives a test the loaded "Fake" interface with no instance open and an empty call log. Tests may
// overwrite routine pointers in the class record; TearDown puts them back, closes what is still
// open and checks that no image or host allocation is left over, so leak checks run even in tests
// that do not mention them.
class HostOperators : public ::testing::Test {
 protected:
  // The order matters: load first, then copy the untouched record, then measure memory, then
  // reset. A baseline taken before the load would count whatever loading keeps as a leak.
  void SetUp() override {
    ht::Reset();
    host::SetInterfaceDirectory("");
    // A failed assertion here skips the test body, which would otherwise work with a null cls_.
    ASSERT_EQ(host::LoadInterface("Fake", &cls_), H_MSG_OK);
    saved_ = std::make_unique<FGClass>(*cls_);
    baseline_ = ht::LiveAllocations();
    // Second reset: drops the FGInit entry that a fresh load leaves in the log, so that Calls() in
    // a test starts with the test's own operators.
    ht::Reset();
  }
  // Routines are restored before closing, since a test may have installed a Close that refuses.
  // The class is looked up again rather than taken from cls_, because a test may have unloaded the
  // interface or loaded it anew; if it is not loaded there is nothing to restore.
  void TearDown() override {
    if (FGClass* c = host::InterfaceClass("Fake")) RestoreRoutines(c);
    host::CloseAllFramegrabbers();
    EXPECT_EQ(host::OpenFramegrabberCount(), 0);
    EXPECT_EQ(ht::LiveImages(), 0);
    // Compared with the baseline and not with zero, because the loaded interface stays registered
    // across the end of a test.
    EXPECT_EQ(ht::LiveAllocations(), baseline_);
    host::SetInterfaceDirectory("");
    ht::Reset();
  }
  // Copies back the routine pointers one by one. Assigning the whole saved record would also
  // overwrite the instance table and num_instances with their state from SetUp, while instances
  // may still be open. A routine added to FGClass and replaced by a test needs its line here too.
  void RestoreRoutines(FGClass* c) {
    c->OpenRequest = saved_->OpenRequest;
    c->Open = saved_->Open;
    c->Close = saved_->Close;
    c->Grab = saved_->Grab;
    c->GrabStart = saved_->GrabStart;
    c->GrabAsync = saved_->GrabAsync;
    c->GrabData = saved_->GrabData;
    c->GrabDataAsync = saved_->GrabDataAsync;
    c->Info = saved_->Info;
    c->SetParam = saved_->SetParam;
    c->GetParam = saved_->GetParam;
    c->SetLut = saved_->SetLut;
    c->GetLut = saved_->GetLut;
    c->SetCallback = saved_->SetCallback;
    c->GetCallback = saved_->GetCallback;
  }
  // Opens one instance with the remaining parameters at their OpenParams defaults. It uses EXPECT
  // because ASSERT cannot be used in a function that returns a value; after a failed open the
  // caller still gets the pointer back, so tests that go on to dereference it should assert on it
  // first.
  FGInstance* OpenFake(const std::string& device = "default", const std::string& colour = "default") {
    host::OpenParams p;
    p.name = "Fake";
    p.device = device;
    p.color_space = colour;
    FGInstance* h = nullptr;
    EXPECT_EQ(host::OpenFramegrabber(p, &h), H_MSG_OK);
    return h;
  }
  // Class record of "Fake". Tests that unload and load again store the new record here, since the
  // old pointer no longer stands for a registered interface.
  FGClass* cls_ = nullptr;
  // Copy of the class record made before a test changes it; source of the original routines for
  // RestoreRoutines and for tests that undo a replacement midway.
  std::unique_ptr<FGClass> saved_;
  // Live host allocations right after loading, the level to which TearDown and the information
  // tests expect the count to return.
  int64_t baseline_ = 0;
};

// ---- Loading ------------------------------------------------------------------------------------

TEST(HostInterfaceFiles, NameGivesTheModuleFile) {
#if defined(_WIN32)
  EXPECT_EQ(host::InterfaceFileName("Quelmar"), "hAcqQuelmar.dll");
#else
  EXPECT_EQ(host::InterfaceFileName("Quelmar"), "hAcqQuelmar.so");
#endif
}

// The search directory: explicit setting, else the environment, else the program's directory.
TEST(HostInterfaceFiles, SearchDirectoryPrecedence) {
  // With neither the variable nor an explicit directory set, the last fallback becomes visible and
  // can be remembered for the comparison at the end.
  SetEnv("QM_HOST_INTERFACE_DIR", nullptr);
  host::SetInterfaceDirectory("");
  const std::string programDir = host::InterfaceDirectory();
  EXPECT_FALSE(programDir.empty());
  SetEnv("QM_HOST_INTERFACE_DIR", "/from/environment");
  EXPECT_EQ(host::InterfaceDirectory(), "/from/environment");
  // The variable is still set at this point, so this shows that the explicit setting wins over it.
  host::SetInterfaceDirectory("/set/explicitly");
  EXPECT_EQ(host::InterfaceDirectory(), "/set/explicitly");
  host::SetInterfaceDirectory("");
  EXPECT_EQ(host::InterfaceDirectory(), "/from/environment");
  // Removing the variable brings the fallback back and also keeps this test's path from affecting
  // loads in later tests of the same process.
  SetEnv("QM_HOST_INTERFACE_DIR", nullptr);
  EXPECT_EQ(host::InterfaceDirectory(), programDir);
}

// The module is loaded from the search directory and registered exactly once.
TEST_F(HostOperators, InterfaceIsLoadedAndRegisteredOnce) {
  // SetUp has already loaded the module, so it is unloaded first; otherwise neither the failing
  // directory nor FGInit would be exercised.
  host::UnloadInterface("Fake");
  EXPECT_EQ(host::InterfaceClass("Fake"), nullptr);
  host::SetInterfaceDirectory("/no/such/directory");
  // A load that fails must leave nothing registered, or the next load would return that leftover
  // without running FGInit.
  EXPECT_EQ(host::LoadInterface("Fake"), host::kErrNoInterface);
  host::SetInterfaceDirectory("");
  FGClass* first = nullptr;
  FGClass* second = nullptr;
  ASSERT_EQ(host::LoadInterface("Fake", &first), H_MSG_OK);
  ASSERT_EQ(host::LoadInterface("Fake", &second), H_MSG_OK);
  EXPECT_EQ(first, second);
  EXPECT_EQ(host::InterfaceClass("Fake"), first);
  // Two successful loads and one failed one leave a single FGInit: the second load answers from
  // the registration.
  EXPECT_EQ(Calls(), std::vector<std::string>{"FGInit"});
  EXPECT_STREQ(first->name, "Fake");
  EXPECT_NE(first->library, nullptr);
  EXPECT_EQ(first->interface_version, 6);
  EXPECT_EQ(first->max_instances, 4);
  // The record SetUp stored was given up by the unload above.
  cls_ = first;
}

// Goes through the refusals of a load. Names that could leave the search directory or overflow the
// record are bad arguments and are told apart from a well-formed name without a file; a result
// from FGInit itself is passed on.
TEST_F(HostOperators, LoadRefusals) {
  struct Case {
    const char* name;
    std::string interfaceName;
    Herror expected;
  };
  const Case cases[] = {
      {"no module file", "Missing", host::kErrNoInterface},
      {"module without FGInit", "FakeWithoutInit", host::kErrNoInitEntry},
      {"FGInit refuses: its result", "FakeRefusing", H_MSG_FAIL},
      {"empty name", "", host::kErrBadArgument},
      {"name with a path", "../Fake", host::kErrBadArgument},
      {"name with a backslash", "a\\b", host::kErrBadArgument},
      {"name too long for the record", std::string(64, 'x'), host::kErrBadArgument},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts as a non-null dummy, so that the null check below proves the operator cleared the
    // output on failure.
    FGClass* out = reinterpret_cast<FGClass*>(0x1);
    EXPECT_EQ(host::LoadInterface(c.interfaceName, &out), c.expected);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(host::InterfaceClass(c.interfaceName), nullptr);
    std::string info;
    std::vector<host::Value> values;
    // An information query loads the interface on demand, so the same bad name must give the same
    // code by this route.
    EXPECT_EQ(host::InfoFramegrabber(c.interfaceName, 2, info, values), c.expected);
  }
}

// ---- Open and close -----------------------------------------------------------------------------

// The host's sequence: open request, the instance in the returned element, then open; "default"
// open parameters take the class defaults, the device text is passed on as given.
TEST_F(HostOperators, OpenFollowsTheHostSequenceWithClassDefaults) {
  FGInstance* h = OpenFake();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"OpenRequest", "Open"}));
  EXPECT_EQ(h->fgclass, cls_);
  ASSERT_EQ(h->host_index, 0);
  // The host enters the instance in the element the open request returned; host_index is that
  // element's position in the table.
  EXPECT_EQ(cls_->instance[0], h);
  EXPECT_EQ(cls_->num_instances, 1);
  EXPECT_EQ(host::OpenFramegrabberCount("Fake"), 1);
  EXPECT_STREQ(h->color_space, "Gray");
  EXPECT_STREQ(h->camera_type, "auto");
  EXPECT_STREQ(h->device, "default");
  EXPECT_EQ(h->field, 4);
  EXPECT_EQ(h->bits_per_channel, 8);
  EXPECT_EQ(h->gain, 1.0f);
  EXPECT_FALSE(h->external_trigger);
  EXPECT_EQ(h->line_in, 0);
  EXPECT_EQ(h->horizontal_resolution, 1);
  // An application that gives no generic values still passes one to the interface, the integer -1,
  // so the routine does not see an empty list.
  ASSERT_EQ(h->num_generic, 1);
  EXPECT_EQ(h->generic[0].type, LONG_PAR);
  EXPECT_EQ(h->generic[0].par.l, -1);

  // The first instance holds element 0, so the fake offers element 1 to the second one.
  FGInstance* h2 = OpenFake("other");
  ASSERT_NE(h2, nullptr);
  EXPECT_EQ(h2->host_index, 1);
  EXPECT_EQ(cls_->num_instances, 2);
}

// Neighbouring fields get different numbers (width 10 and height 11, row 4 and column 5), so that
// a mix-up in copying them would show.
TEST_F(HostOperators, OpenForwardsTheApplicationsValues) {
  host::OpenParams p;
  p.name = "Fake";
  p.horizontal_resolution = 2;
  p.vertical_resolution = 3;
  p.image_width = 10;
  p.image_height = 11;
  p.start_row = 4;
  p.start_column = 5;
  p.bits_per_channel = 12;
  p.color_space = "BGR24";
  // The application passes a double and the record holds a float. 2.5 is exact in both, which is
  // why the comparison below can demand equality.
  p.gain = 2.5;
  // Given as text and turned into the record's boolean; text that is no switch is refused, as a
  // later test shows.
  p.external_trigger = "true";
  p.camera_type = "area";
  p.device = "Line3@ETH12";
  p.port = 3;
  p.line_in = 2;
  // Values given here replace the default -1, so the record counts two and not three.
  p.generic = {host::Value::Text("a=1"), host::Value::Text("")};
  FGInstance* h = nullptr;
  ASSERT_EQ(host::OpenFramegrabber(p, &h), H_MSG_OK);
  EXPECT_EQ(h->horizontal_resolution, 2);
  EXPECT_EQ(h->vertical_resolution, 3);
  EXPECT_EQ(h->image_width, 10);
  EXPECT_EQ(h->image_height, 11);
  EXPECT_EQ(h->start_row, 4);
  EXPECT_EQ(h->start_col, 5);
  EXPECT_EQ(h->bits_per_channel, 12);
  EXPECT_STREQ(h->color_space, "BGR24");
  EXPECT_EQ(h->gain, 2.5f);
  EXPECT_TRUE(h->external_trigger);
  EXPECT_STREQ(h->camera_type, "area");
  EXPECT_STREQ(h->device, "Line3@ETH12");
  EXPECT_EQ(h->port, 3);
  EXPECT_EQ(h->line_in, 2);
  ASSERT_EQ(h->num_generic, 2);
  EXPECT_EQ(h->generic[0].type, STRING_PAR);
  EXPECT_STREQ(h->generic[0].par.s, "a=1");
  EXPECT_STREQ(h->generic[1].par.s, "");
  EXPECT_EQ(h->num_channels, 3);  // what the fake's open wrote
}

// A refused open returns the interface's code; the instance is freed and its element cleared, so
// the next open request offers the same element again.
TEST_F(HostOperators, RefusedOpenKeepsNothing) {
  host::OpenParams p;
  p.name = "Fake";
  p.device = "refuse";
  // A non-null dummy again: the refused open has to set it to null, so that an application cannot
  // mistake it for a handle.
  FGInstance* h = reinterpret_cast<FGInstance*>(0x1);
  // This device name makes the fake's Open fail after its open request has succeeded, so the host
  // already has an instance and an element to give back.
  EXPECT_EQ(host::OpenFramegrabber(p, &h), H_ERR_FGNV);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(cls_->instance[0], nullptr);
  EXPECT_EQ(cls_->num_instances, 0);
  EXPECT_EQ(host::OpenFramegrabberCount(), 0);
  // Had the element kept its pointer, the fake would have offered the next one and host_index
  // would be 1.
  FGInstance* next = OpenFake();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(next->host_index, 0);
}

// Bad open parameters are refused before the interface sees anything.
TEST_F(HostOperators, BadOpenParametersAreRefusedUpFront) {
  // One spoiled field per case: spoil changes parameters that are otherwise valid, so the refusal
  // can only come from that field.
  struct Case {
    const char* name;
    std::function<void(host::OpenParams&)> spoil;
  };
  // A device text of FG_TEXT_LEN characters leaves no room for the terminating NUL. The colour
  // space is built with an explicit length of 5, because without it the string would end at the
  // embedded NUL and be an ordinary "Gr".
  const Case cases[] = {
      {"external trigger not a switch", [](host::OpenParams& p) { p.external_trigger = "maybe"; }},
      {"device text too long", [](host::OpenParams& p) { p.device = std::string(FG_TEXT_LEN, 'd'); }},
      {"colour space with a NUL", [](host::OpenParams& p) { p.color_space = std::string("Gr\0ay", 5); }},
      {"generic value of unknown type",
       [](host::OpenParams& p) {
         p.generic = {host::Value::Int(1)};
         // Int() gives a valid type, which is then overwritten with one the host does not accept.
         p.generic[0].type = 3;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ht::Reset();
    host::OpenParams p;
    p.name = "Fake";
    c.spoil(p);
    FGInstance* h = reinterpret_cast<FGInstance*>(0x1);
    EXPECT_EQ(host::OpenFramegrabber(p, &h), host::kErrBadArgument);
    EXPECT_EQ(h, nullptr);
    // Not even OpenRequest may appear, so the parameters have to be checked before the sequence
    // starts.
    EXPECT_TRUE(Calls().empty());
  }
  host::OpenParams p;
  p.name = "Fake";
  // Without a place for the handle the application could not close the instance, so the call is
  // refused.
  EXPECT_EQ(host::OpenFramegrabber(p, nullptr), host::kErrBadArgument);
  // A device text of exactly 1023 characters fits the record.
  p.device = std::string(FG_TEXT_LEN - 1, 'd');
  FGInstance* h = nullptr;
  EXPECT_EQ(host::OpenFramegrabber(p, &h), H_MSG_OK);
  EXPECT_EQ(std::strlen(h->device), static_cast<size_t>(FG_TEXT_LEN - 1));
}

// The class's instance limit, and an open request that finds no element.
TEST_F(HostOperators, InstanceLimitAndRefusedOpenRequest) {
  // Four opens reach the fake's max_instances of 4; the fifth below is over the limit.
  for (int i = 0; i < 4; ++i) ASSERT_NE(OpenFake("dev" + std::to_string(i)), nullptr);
  ht::Reset();
  host::OpenParams p;
  p.name = "Fake";
  FGInstance* h = nullptr;
  EXPECT_EQ(host::OpenFramegrabber(p, &h), host::kErrInstanceLimit);
  EXPECT_TRUE(Calls().empty());  // the host counts its open instances itself
  // Brings the count back to zero, so that the limit error in the second half can only come from
  // the open request's null answer.
  host::CloseAllFramegrabbers();

  // Valid as a routine because a lambda without captures converts to a plain function pointer.
  // TearDown restores the original.
  cls_->OpenRequest = [](Hproc_handle, FGInstance*) -> FGInstance** { return nullptr; };
  EXPECT_EQ(host::OpenFramegrabber(p, &h), host::kErrInstanceLimit);
  EXPECT_EQ(h, nullptr);
  EXPECT_EQ(cls_->num_instances, 0);
}

// An open request answering anything but a free element of the class's table is an interface fault.
TEST_F(HostOperators, OpenRequestOutsideTheTableIsAFault) {
  // Static because the fault routines must be captureless lambdas, which cannot reach locals of
  // the test but can use its statics.
  static FGInstance* stray = nullptr;
  static FGClass* fgclass = nullptr;
  // Assigned separately from the definition, so that a repeated run in the same process uses the
  // current class record.
  fgclass = cls_;
  // Three wrong answers: an address outside the table, an address inside it that is not the start
  // of an element, and a proper element that is already taken.
  const FGOpenRequestProc faults[] = {
      [](Hproc_handle, FGInstance*) { return &stray; },
      [](Hproc_handle, FGInstance*) {
        // One byte past the start of element 1. A check of the table's bounds alone would accept
        // it; the host also has to check alignment to an element.
        return reinterpret_cast<FGInstance**>(reinterpret_cast<char*>(&fgclass->instance[1]) + 1);
      },
      [](Hproc_handle, FGInstance*) { return &fgclass->instance[0]; },  // occupied below
  };
  // Occupies element 0, which makes the third answer wrong and shows below that a faulty request
  // leaves an open instance alone.
  FGInstance* keep = OpenFake();
  ASSERT_EQ(keep->host_index, 0);
  for (FGOpenRequestProc fault : faults) {
    ht::Reset();
    cls_->OpenRequest = fault;
    host::OpenParams p;
    p.name = "Fake";
    FGInstance* h = nullptr;
    EXPECT_EQ(host::OpenFramegrabber(p, &h), host::kErrInterfaceFault);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(Calls(), std::vector<std::string>{});  // Open was not called (the fake request is replaced)
    EXPECT_EQ(cls_->instance[0], keep);
    EXPECT_EQ(cls_->num_instances, 1);
  }
}

TEST_F(HostOperators, CloseReleasesTheInstanceAndItsElement) {
  FGInstance* a = OpenFake("a");
  FGInstance* b = OpenFake("b");
  ht::Reset();
  EXPECT_EQ(host::CloseFramegrabber(a), H_MSG_OK);
  EXPECT_EQ(Calls(), std::vector<std::string>{"Close"});
  // Closing empties the element in place. The others are not moved up: b keeps element 1, and so
  // its host_index stays true.
  EXPECT_EQ(cls_->instance[0], nullptr);
  EXPECT_EQ(cls_->instance[1], b);
  EXPECT_EQ(cls_->num_instances, 1);
  // Tried before c is opened, since a new instance could be given the same address and would then
  // make the old pointer valid again.
  EXPECT_EQ(host::CloseFramegrabber(a), host::kErrBadHandle);  // closed handles are not handles
  // Takes the gap left by a instead of the next unused element 2.
  FGInstance* c = OpenFake("c");
  EXPECT_EQ(c->host_index, 0);
  host::CloseAllFramegrabbers();
  EXPECT_EQ(cls_->num_instances, 0);
  EXPECT_EQ(cls_->instance[0], nullptr);
  EXPECT_EQ(cls_->instance[1], nullptr);
}

// When the interface refuses to close, the instance stays open and usable, and can be closed later.
TEST_F(HostOperators, RefusedCloseKeepsTheInstanceOpen) {
  FGInstance* h = OpenFake();
  // An arbitrary code, so that finding it in the result shows it was passed on and not replaced by
  // one of the host's own.
  cls_->Close = [](Hproc_handle, FGInstance*) -> Herror { return 6001; };
  EXPECT_EQ(host::CloseFramegrabber(h), 6001u);
  EXPECT_EQ(cls_->instance[0], h);
  EXPECT_EQ(cls_->num_instances, 1);
  // The grab proves that the instance is still a valid handle and that the refusal released
  // nothing it needs.
  std::vector<host::Image> images;
  EXPECT_EQ(host::GrabImage(h, images), H_MSG_OK);
  host::UnloadInterface("Fake");  // cannot close: the interface stays loaded
  EXPECT_EQ(host::InterfaceClass("Fake"), cls_);
  // With the original routine back, the same handle closes normally, which also lets TearDown find
  // nothing open.
  cls_->Close = saved_->Close;
  EXPECT_EQ(host::CloseFramegrabber(h), H_MSG_OK);
}

// Unloading closes the open instances first; a later load registers the interface again.
TEST_F(HostOperators, UnloadClosesInstancesAndReloadRegistersAgain) {
  OpenFake("a");
  OpenFake("b");
  ht::Reset();
  host::UnloadInterface("Fake");
  // One Close per open instance; the log was reset after the opens, so they do not appear.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Close", "Close"}));
  EXPECT_EQ(host::InterfaceClass("Fake"), nullptr);
  EXPECT_EQ(host::OpenFramegrabberCount(), 0);
  ASSERT_EQ(host::LoadInterface("Fake", &cls_), H_MSG_OK);
  // The log is cumulative, so FGInit after both closes shows the order: old instances go before
  // the interface is registered anew.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"Close", "Close", "FGInit"}));
  EXPECT_EQ(cls_->num_instances, 0);
}

// Every operator refuses a pointer that is not an open instance, without calling the interface.
TEST_F(HostOperators, BadHandlesAreRefusedByEveryOperator) {
  // Closed at once, and nothing is opened afterwards that could take over its address.
  FGInstance* closed = OpenFake();
  ASSERT_EQ(host::CloseFramegrabber(closed), H_MSG_OK);
  // A zeroed record that exists in memory but was not opened through the host, which therefore has
  // to compare with its own open instances rather than trust what the pointer refers to.
  FGInstance local{};
  FGInstance* handles[] = {nullptr, &local, closed};
  std::vector<host::Image> images;
  std::vector<host::Value> values;
  FGCallback cb = nullptr;
  void* ctx = nullptr;
  // Sentinel for the look-up table count; it must still be -1 after the refused calls.
  int32_t num = -1;
  // Other arguments are valid in each entry, so kErrBadHandle can be blamed on the handle. A new
  // operator that takes a handle should get an entry here.
  const std::vector<std::pair<const char*, std::function<Herror(FGInstance*)>>> ops = {
      {"close", [&](FGInstance* h) { return host::CloseFramegrabber(h); }},
      {"grab", [&](FGInstance* h) { return host::GrabImage(h, images); }},
      {"grab start", [&](FGInstance* h) { return host::GrabImageStart(h); }},
      {"grab async", [&](FGInstance* h) { return host::GrabImageAsync(h, -1.0, images); }},
      {"grab data", [&](FGInstance* h) { return host::GrabData(h, images); }},
      {"grab data async", [&](FGInstance* h) { return host::GrabDataAsync(h, -1.0, images); }},
      {"set param", [&](FGInstance* h) { return host::SetFramegrabberParam(h, "level", host::Value::Int(1)); }},
      {"get param", [&](FGInstance* h) { return host::GetFramegrabberParam(h, "level", values); }},
      {"set callback",
       [&](FGInstance* h) { return host::SetFramegrabberCallback(h, "transfer_end", nullptr, nullptr); }},
      {"get callback", [&](FGInstance* h) { return host::GetFramegrabberCallback(h, "transfer_end", &cb, &ctx); }},
      {"set lut",
       [&](FGInstance* h) {
         return host::SetFramegrabberLut(h, {1, 2});
       }},
      {"get lut", [&](FGInstance* h) { return host::GetFramegrabberLut(h, &num); }},
  };
  ht::Reset();
  // Three handles times twelve operators give 36 refused calls, with the interface's log still
  // empty at the end.
  for (FGInstance* h : handles) {
    for (const auto& op : ops) {
      SCOPED_TRACE(op.first);
      EXPECT_EQ(op.second(h), host::kErrBadHandle);
    }
  }
  EXPECT_TRUE(Calls().empty());
  EXPECT_EQ(num, -1);
}

// ---- Grabs --------------------------------------------------------------------------------------

// Grabbed images belong to the application: they hold the interface's pixels and are freed with it.
TEST_F(HostOperators, GrabbedImagesAreOwnedByTheApplication) {
  FGInstance* grey = OpenFake("grey");
  FGInstance* colour = OpenFake("colour", "BGR24");
  // The fake fills its images with the level, so the value 7 can be looked for in the pixels.
  ASSERT_EQ(host::SetFramegrabberParam(grey, "level", host::Value::Int(7)), H_MSG_OK);
  std::vector<host::Image> images;
  ASSERT_EQ(host::GrabImage(grey, images), H_MSG_OK);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].img.kind, BYTE_IMAGE);
  EXPECT_EQ(images[0].img.width, 64);
  EXPECT_EQ(images[0].img.height, 48);
  EXPECT_EQ(images[0].img.pixel.b[0], 7);
  // Last pixel of the 64 by 48 image, index 3071: the buffer is filled over its full size and not
  // just at the start.
  EXPECT_EQ(images[0].img.pixel.b[64 * 48 - 1], 7);
  EXPECT_EQ(ht::LiveImages(), 1);

  ASSERT_EQ(host::GrabImage(colour, images), H_MSG_OK);  // replaces (and frees) the grey image
  // The colour instance delivers one image per channel. The live count of 3, not 4, shows that the
  // grey image went when the vector was replaced.
  EXPECT_EQ(images.size(), 3u);
  EXPECT_EQ(ht::LiveImages(), 3);
  // Moving hands the images over without copying or freeing, so the count stays 3. Clearing the
  // moved-from vector must not free them a second time either; they go when their new owner is
  // cleared.
  std::vector<host::Image> kept = std::move(images);
  images.clear();
  EXPECT_EQ(ht::LiveImages(), 3);
  kept.clear();
  EXPECT_EQ(ht::LiveImages(), 0);
}

// A failed grab returns the interface's code; images it created are freed, the output is untouched.
TEST_F(HostOperators, FailedGrabFreesWhatTheInterfaceCreated) {
  FGInstance* ok = OpenFake("ok");
  FGInstance* failing = OpenFake("grab_fails");
  std::vector<host::Image> images;
  ASSERT_EQ(host::GrabImage(ok, images), H_MSG_OK);
  // Pixel address of the first image. Finding the same address after the failure shows that the
  // image was kept, not replaced by an equal one.
  const uint8_t* before = images[0].img.pixel.b;
  EXPECT_EQ(host::GrabImage(failing, images), H_ERR_FGTIMEOUT);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].img.pixel.b, before);
  EXPECT_EQ(ht::LiveImages(), 1);
  // The asynchronous operator has to clean up in the same way as the plain grab.
  EXPECT_EQ(host::GrabImageAsync(failing, 1.0, images), H_ERR_FGTIMEOUT);
  EXPECT_EQ(ht::LiveImages(), 1);
  // Makes the next image creation fail with 6001. The code travels from the host service through
  // the fake's Grab to the application, and the earlier image is still the one alive.
  ht::FailNthNewImage(1, 6001);
  EXPECT_EQ(host::GrabImage(ok, images), 6001u);
  EXPECT_EQ(ht::LiveImages(), 1);
}

// Image counts that do not match the images created are interface faults; nothing leaks.
TEST_F(HostOperators, GrabImageCountMustMatchTheImagesCreated) {
  // A replacement Grab with the expected result and the number of images that should reach the
  // application.
  struct Case {
    const char* name;
    FGGrabProc grab;
    Herror expected;
    size_t delivered;
  };
  const Case cases[] = {
      {"count above the images created",
       [](Hproc_handle p, FGInstance*, Himage* img, int32_t* n) -> Herror {
         *n = 2;
         // One image is created although two are reported. The host must refuse the grab and also
         // free the image that does exist.
         return HNewImage(p, &img[0], BYTE_IMAGE, 2, 2);
       },
       host::kErrInterfaceFault, 0},
      {"negative count",
       [](Hproc_handle, FGInstance*, Himage*, int32_t* n) -> Herror {
         *n = -1;
         // 2 is the success result (the last case returns it and expects H_MSG_OK), so the fault
         // is found from the count, not from the routine's result.
         return 2;
       },
       host::kErrInterfaceFault, 0},
      {"count above the room",
       [](Hproc_handle, FGInstance*, Himage*, int32_t* n) -> Herror {
         *n = host::kMaxGrabImages + 1;
         // One more than the host's image array can hold, so the count has to be checked before it
         // is used as an index.
         return 2;
       },
       host::kErrInterfaceFault, 0},
      {"images beyond the count are freed",
       [](Hproc_handle p, FGInstance*, Himage* img, int32_t* n) -> Herror {
         *n = 1;
         HNewImage(p, &img[0], BYTE_IMAGE, 2, 2);
         // Two images against a count of 1: the first is delivered and the second, which the
         // application will not hear of, is freed by the host.
         return HNewImage(p, &img[1], UINT2_IMAGE, 2, 2);
       },
       H_MSG_OK, 1},
      {"no images",
       [](Hproc_handle, FGInstance*, Himage*, int32_t* n) -> Herror {
         *n = 0;
         // Zero is a legal count and gives an empty vector with a successful result.
         return 2;
       },
       H_MSG_OK, 0},
  };
  FGInstance* h = OpenFake();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cls_->Grab = c.grab;
    // Declared inside the loop, so the images of one case are freed before the next case counts
    // live images.
    std::vector<host::Image> images;
    EXPECT_EQ(host::GrabImage(h, images), c.expected);
    EXPECT_EQ(images.size(), c.delivered);
    EXPECT_EQ(ht::LiveImages(), static_cast<int64_t>(c.delivered));
  }
}

// Start, asynchronous grab and the grab-data requests reach their routines; results pass unchanged.
TEST_F(HostOperators, AsynchronousAndGrabDataRequestsPassThrough) {
  FGInstance* h = OpenFake();
  ht::Reset();
  std::vector<host::Image> images;
  EXPECT_EQ(host::GrabImageStart(h, 0.5), H_MSG_OK);
  EXPECT_EQ(host::GrabImageAsync(h, 0.5, images), H_MSG_OK);
  EXPECT_EQ(images.size(), 1u);
  // Refused by the fake with its own code. The image from the asynchronous grab stays in the
  // vector, as the size check below confirms.
  EXPECT_EQ(host::GrabData(h, images), H_ERR_FGGDNS);
  EXPECT_EQ(host::GrabDataAsync(h, 0.5, images), H_ERR_FGGDNS);
  EXPECT_EQ(images.size(), 1u);
  // Four operators but five entries: the fake's GrabAsync calls its own Grab, which logs itself as
  // well.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"GrabStart", "GrabAsync", "Grab", "GrabData", "GrabDataAsync"}));
}

// ---- Parameters ---------------------------------------------------------------------------------

TEST_F(HostOperators, ParametersSetAndGetTypedValues) {
  FGInstance* h = OpenFake();
  EXPECT_EQ(host::SetFramegrabberParam(h, "level", host::Value::Int(9)), H_MSG_OK);
  std::vector<host::Value> values;
  ASSERT_EQ(host::GetFramegrabberParam(h, "level", values), H_MSG_OK);
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].type, LONG_PAR);
  EXPECT_EQ(values[0].i, 9);

  // One name may answer with several values, here four. Exact comparison is fine because 255.0 and
  // 0.5 have exact binary forms.
  ASSERT_EQ(host::GetFramegrabberParam(h, "level_range", values), H_MSG_OK);
  ASSERT_EQ(values.size(), 4u);
  EXPECT_EQ(values[1].type, DOUBLE_PAR);
  EXPECT_EQ(values[1].d, 255.0);
  EXPECT_EQ(values[3].d, 0.5);

  // The interface's refusals come back unchanged; the output keeps its last answer.
  EXPECT_EQ(host::SetFramegrabberParam(h, "level", host::Value::Text("high")), H_ERR_FGWPT);
  EXPECT_EQ(host::SetFramegrabberParam(h, "nothing", host::Value::Real(1.5)), H_ERR_FGPARAM);
  EXPECT_EQ(host::GetFramegrabberParam(h, "nothing", values), H_ERR_FGPARAM);
  EXPECT_EQ(values.size(), 4u);
  // Still 9: the refused text value did not change the parameter.
  ASSERT_EQ(host::GetFramegrabberParam(h, "level", values), H_MSG_OK);
  EXPECT_EQ(values[0].i, 9);

  // A list: the interface reads its first value.
  EXPECT_EQ(
      host::SetFramegrabberParam(h, "level", std::vector<host::Value>{host::Value::Int(3), host::Value::Text("x")}),
      H_MSG_OK);
  ASSERT_EQ(host::GetFramegrabberParam(h, "level", values), H_MSG_OK);
  EXPECT_EQ(values[0].i, 3);
}

TEST_F(HostOperators, BadParameterRequestsAreRefusedByTheHost) {
  FGInstance* h = OpenFake();
  ht::Reset();
  host::Value odd = host::Value::Int(1);
  // Overwrites the type that Int() set with one the host does not accept.
  odd.type = 3;
  std::vector<host::Value> values;
  EXPECT_EQ(host::SetFramegrabberParam(h, "level", odd), host::kErrBadArgument);
  // An empty list has no first value to hand to the routine, so the host refuses it itself.
  EXPECT_EQ(host::SetFramegrabberParam(h, "level", std::vector<host::Value>{}), host::kErrBadArgument);
  // The length of 6 keeps the embedded NUL. Passed on as a C string the name would end there and
  // reach the interface as "lev", a different parameter.
  EXPECT_EQ(host::SetFramegrabberParam(h, std::string("lev\0el", 6), host::Value::Int(1)), host::kErrBadArgument);
  EXPECT_EQ(host::GetFramegrabberParam(h, std::string("lev\0el", 6), values), host::kErrBadArgument);
  EXPECT_TRUE(Calls().empty());
}

// Answers that break the routine's contract are interface faults and leave the output untouched.
TEST_F(HostOperators, ImpossibleParameterAnswersAreFaults) {
  FGInstance* h = OpenFake();
  // Known content, so that a partly copied answer would be noticed after any of the faults.
  std::vector<host::Value> values{host::Value::Text("kept")};
  const FGGetParamProc faults[] = {
      [](Hproc_handle, FGInstance*, const char*, Hcpar*, int32_t* n) -> Herror {
        *n = host::kGetParamRoom + 1;
        // Success with a count one above the room the host provided; reading that many values
        // would run past its array.
        return 2;
      },
      [](Hproc_handle, FGInstance*, const char*, Hcpar*, int32_t* n) -> Herror {
        *n = -1;
        // A negative count would turn into a huge one if converted to an unsigned size without a
        // check.
        return 2;
      },
      [](Hproc_handle, FGInstance*, const char*, Hcpar* v, int32_t* n) -> Herror {
        *n = 1;
        v[0].par.s = nullptr;
        // The count and the type are in order but the text pointer is null, so building a string
        // from it has to be avoided.
        v[0].type = STRING_PAR;
        return 2;
      },
      [](Hproc_handle, FGInstance*, const char*, Hcpar* v, int32_t* n) -> Herror {
        *n = 1;
        // A value of unknown type cannot be converted, since the type decides which member of the
        // value is read.
        v[0].type = 8;
        return 2;
      },
  };
  for (FGGetParamProc fault : faults) {
    cls_->GetParam = fault;
    EXPECT_EQ(host::GetFramegrabberParam(h, "level", values), host::kErrInterfaceFault);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].s, "kept");
  }
}

// ---- Information --------------------------------------------------------------------------------

// Information needs no open instance; the host frees the value list after reading it.
TEST_F(HostOperators, InfoWorksWithoutAnInstanceAndFreesTheList) {
  std::string info;
  // Starts with one value, so that the empty result below shows the old content was replaced.
  std::vector<host::Value> values{host::Value::Int(1)};
  ASSERT_EQ(host::InfoFramegrabber("Fake", 2, info, values), H_MSG_OK);
  EXPECT_EQ(info, "Unused.");
  EXPECT_TRUE(values.empty());

  ASSERT_EQ(host::InfoFramegrabber("Fake", 4, info, values), H_MSG_OK);
  EXPECT_EQ(info, "Additional parameters for this image acquisition interface.");
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].type, STRING_PAR);
  EXPECT_EQ(values[0].s, "level");
  EXPECT_EQ(values[1].s, "fire");
  // Two queries have run, one with an empty list and one with two values, and a single plain
  // allocation is counted: a list without values needs none.
  EXPECT_EQ(ht::PlainAllocCalls(), 1);
  EXPECT_EQ(ht::LiveAllocations(), baseline_);

  // The defaults query: the host's list built from the class record, freed the same way.
  ASSERT_EQ(host::InfoFramegrabber("Fake", 3, info, values), H_MSG_OK);
  EXPECT_EQ(info, "Default values (as used for open_framegrabber).");
  ASSERT_EQ(values.size(), 15u);
  // Positions 6 and 8 agree with what an open with "default" parameters puts into the record:
  // field 4 and colour space "Gray".
  EXPECT_EQ(values[6].i, 4);
  EXPECT_EQ(values[8].s, "Gray");
  EXPECT_EQ(values[9].type, DOUBLE_PAR);
  EXPECT_EQ(values[12].s, "0");
  EXPECT_EQ(ht::LiveAllocations(), baseline_);
}

// An interface not yet loaded is loaded by its first information query.
TEST_F(HostOperators, InfoLoadsTheInterface) {
  host::UnloadInterface("Fake");
  std::string info;
  std::vector<host::Value> values;
  ASSERT_EQ(host::InfoFramegrabber("Fake", 4, info, values), H_MSG_OK);
  EXPECT_NE(host::InterfaceClass("Fake"), nullptr);
  // The query triggers the load and then runs, so a single call gives both entries in this order.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"FGInit", "Info"}));
  // The load created a new registration, so the pointer from SetUp is replaced.
  cls_ = host::InterfaceClass("Fake");
}

// Failures of the host services inside the query come back through the checked call.
TEST_F(HostOperators, InfoReportsServiceFailures) {
  std::string info = "kept";
  std::vector<host::Value> values{host::Value::Int(5)};
  // The injected failure hits the value list's allocation, and its code comes back unchanged.
  ht::FailNthAlloc(1, 6001);
  EXPECT_EQ(host::InfoFramegrabber("Fake", 4, info, values), 6001u);
  // Query 3 takes the class defaults from a host service; that service's failure ends the query
  // with H_MSG_FAIL.
  ht::FailNthGetDefaults(1, 5);
  EXPECT_EQ(host::InfoFramegrabber("Fake", 3, info, values), H_MSG_FAIL);
  EXPECT_EQ(info, "kept");
  ASSERT_EQ(values.size(), 1u);
  // The checked call reports a failure as well as returning it, giving one report per failed query
  // in the order they happened.
  auto reports = ht::ErrorReports();
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].err, 6001u);
  EXPECT_EQ(reports[0].module, "hAcqFake");
  // The reported text is the source text of the failing call, so a change to the argument names at
  // that call in the fake changes this string too.
  EXPECT_EQ(reports[1].text, "HFgGetDefaults(proc_id, g_class, values, num_values)");
}

// A list that is not host memory, or shorter than its count, is an interface fault.
TEST_F(HostOperators, ImpossibleInfoListsAreFaults) {
  // Static storage that did not come from the host's allocator. The host must recognise this and
  // neither read it as a list nor free it.
  static Hcpar foreign[1];
  const FGInfoProc faults[] = {
      [](Hproc_handle, int32_t, char**, Hcpar** v, int32_t* n) -> Herror {
        foreign[0].type = LONG_PAR;
        *v = foreign;
        *n = 1;
        return 2;
      },
      [](Hproc_handle p, int32_t, char**, Hcpar** v, int32_t* n) -> Herror {
        void* list = nullptr;
        // Real host memory with room for one value while the count says two; reading the second
        // would run past the block, so the host has to compare the count with the block's size.
        HXAlloc(p, sizeof(Hcpar), &list);
        static_cast<Hcpar*>(list)->type = LONG_PAR;
        *v = static_cast<Hcpar*>(list);
        *n = 2;  // one element allocated
        return 2;
      },
      [](Hproc_handle, int32_t, char**, Hcpar**, int32_t* n) -> Herror {
        *n = 3;
        // A count without a list: the routine leaves the list pointer as the host set it, and the
        // host must not read three values through it.
        return 2;
      },  // no list
  };
  for (FGInfoProc fault : faults) {
    cls_->Info = fault;
    std::string info = "kept";
    std::vector<host::Value> values;
    EXPECT_EQ(host::InfoFramegrabber("Fake", 4, info, values), host::kErrInterfaceFault);
    EXPECT_EQ(info, "kept");
    EXPECT_EQ(ht::LiveAllocations(), baseline_);  // a host list is freed even so
  }
}

// ---- Callbacks and look-up tables ---------------------------------------------------------------

struct CallbackLog {
  // One entry per call of the callback, parallel to data.
  std::vector<void*> handles;
  std::vector<void*> data;
  // Instance the callback queries; set it before the callback can run.
  FGInstance* instance = nullptr;
  // Starts at 0, which differs from H_MSG_OK, so a success found here shows that the inner call
  // took place.
  Herror innerGet = 0;
};

// Expects a CallbackLog as user context and notes what it was called with. Registering it with a
// null context is harmless only where the registration is refused, since it dereferences the
// pointer.
Herror RecordingCallback(void* handle, void* context_data, void* user_context) {
  auto* log = static_cast<CallbackLog*>(user_context);
  log->handles.push_back(handle);
  log->data.push_back(context_data);
  // The application may use the operators from inside its callback.
  std::vector<host::Value> values;
  // Setting "fire" is expected to have run the callback by the time it returns, so this get
  // happens while that set is still in progress. If the lock that serialises the class did not let
  // it through, the test would hang here.
  log->innerGet = host::GetFramegrabberParam(log->instance, "level", values);
  return 2;
}

TEST_F(HostOperators, CallbacksAreRegisteredReadAndCalled) {
  // Takes element 0, so that the tested instance sits at index 1 and a callback handed the table's
  // first element would fail the check.
  OpenFake("first");
  FGInstance* h = OpenFake("second");
  // Lives on the stack, and the interface holds its address while it is registered; the callback
  // is removed again before the function returns.
  CallbackLog log;
  log.instance = h;
  EXPECT_EQ(host::SetFramegrabberCallback(h, "transfer_end", RecordingCallback, &log), H_MSG_OK);
  FGCallback cb = nullptr;
  void* ctx = nullptr;
  ASSERT_EQ(host::GetFramegrabberCallback(h, "transfer_end", &cb, &ctx), H_MSG_OK);
  EXPECT_EQ(cb, &RecordingCallback);
  EXPECT_EQ(ctx, &log);
  ASSERT_EQ(host::SetFramegrabberParam(h, "fire", host::Value::Int(1)), H_MSG_OK);
  ASSERT_EQ(log.handles.size(), 1u);
  // The callback receives the address of the table element, not the instance pointer stored in it.
  EXPECT_EQ(log.handles[0], &cls_->instance[h->host_index]);  // the instance's element
  EXPECT_EQ(log.data[0], nullptr);
  EXPECT_EQ(log.innerGet, H_MSG_OK);

  // An unknown callback type is refused by the interface with its own code, for setting and for
  // reading alike.
  EXPECT_EQ(host::SetFramegrabberCallback(h, "frame_end", RecordingCallback, nullptr), H_ERR_FGWPV);
  EXPECT_EQ(host::GetFramegrabberCallback(h, "frame_end", &cb, &ctx), H_ERR_FGWPV);
  EXPECT_EQ(host::GetFramegrabberCallback(h, "transfer_end", nullptr, &ctx), host::kErrBadArgument);
  EXPECT_EQ(host::GetFramegrabberCallback(h, "transfer_end", &cb, nullptr), host::kErrBadArgument);
  // A null callback removes the registration; reading it back then succeeds with both outputs
  // null.
  EXPECT_EQ(host::SetFramegrabberCallback(h, "transfer_end", nullptr, nullptr), H_MSG_OK);
  ASSERT_EQ(host::GetFramegrabberCallback(h, "transfer_end", &cb, &ctx), H_MSG_OK);
  EXPECT_EQ(cb, nullptr);
  EXPECT_EQ(ctx, nullptr);
}

// Operators from several threads never run routines of one class at the same time.
TEST_F(HostOperators, OperatorsSerialiseTheClassRoutines) {
  static int inside = 0;  // deliberately plain: overlapping routines would race on them
  static int64_t calls = 0;
  static bool overlapped = false;
  // Statics keep their values between runs, so a repeated test in the same process has to start
  // them again.
  inside = 0;
  calls = 0;
  overlapped = false;
  cls_->SetParam = [](Hproc_handle, FGInstance*, const char*, Hcpar*) -> Herror {
    // A value other than 0 before the increment means that another thread is still between this
    // line and the decrement below.
    if (inside++ != 0) overlapped = true;
    ++calls;
    // Gives the other thread a chance to run while this one is inside, which makes a missing lock
    // far more likely to show.
    std::this_thread::yield();
    --inside;
    return 2;
  };
  // Two instances of one class, so a lock held per instance would not pass.
  FGInstance* a = OpenFake("a");
  FGInstance* b = OpenFake("b");
  constexpr int kRounds = 300;
  auto worker = [](FGInstance* h) {
    // The operator's result is not checked here; a call that did not reach the routine shows up as
    // a total below 600.
    for (int i = 0; i < kRounds; ++i) host::SetFramegrabberParam(h, "level", host::Value::Int(i));
  };
  std::thread t1(worker, a), t2(worker, b);
  // Joining both threads comes before reading the plain statics, which makes their final values
  // visible to this thread.
  t1.join();
  t2.join();
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(calls, 2 * kRounds);
}

TEST_F(HostOperators, LookUpTables) {
  FGInstance* h = OpenFake();
  ht::Reset();
  EXPECT_EQ(host::SetFramegrabberLut(h, {0, 1, 2, 3}), H_MSG_OK);
  // A table without entries is valid and is passed to the interface, as the second SetLut entry in
  // the log shows.
  EXPECT_EQ(host::SetFramegrabberLut(h, {}), H_MSG_OK);
  int32_t num = -1;
  EXPECT_EQ(host::GetFramegrabberLut(h, &num), H_MSG_OK);
  EXPECT_EQ(num, 0);
  EXPECT_EQ(Calls(), (std::vector<std::string>{"SetLut", "SetLut", "GetLut"}));
  // The remaining refusals come from the host: a missing output, and a table one entry longer than
  // the room it allows.
  EXPECT_EQ(host::GetFramegrabberLut(h, nullptr), host::kErrBadArgument);
  EXPECT_EQ(host::SetFramegrabberLut(h, std::vector<int32_t>(host::kLutRoom + 1, 0)), host::kErrBadArgument);
  cls_->GetLut = [](Hproc_handle, FGInstance*, int32_t*, int32_t*, int32_t*, int32_t* n) -> Herror {
    *n = host::kLutRoom + 1;
    return 2;
  };
  // Set back to the sentinel, because the successful call above left 0; the faulty answer must not
  // change it.
  num = -1;
  EXPECT_EQ(host::GetFramegrabberLut(h, &num), host::kErrInterfaceFault);
  EXPECT_EQ(num, -1);
}

// ---- In-process interfaces ------------------------------------------------------------------------

// An interface linked into the program: two elements; device "refuse" is not found; closes counted.
FGClass* g_linked = nullptr;
// Counts Close calls since the last LinkedInit, which sets it back to zero.
int g_linkedCloses = 0;

// Fills the class record as a module's FGInit would. It keeps the record's address in g_linked,
// because OpenRequest receives no class and needs the table; that pointer is valid while "Linked"
// stays registered. The routines must be provided even if they just refuse, since a record without
// them is rejected as unusable.
Herror LinkedInit(Hproc_handle, FGClass* c) {
  g_linked = c;
  g_linkedCloses = 0;
  c->available = true;
  c->max_instances = 2;
  c->OpenRequest = [](Hproc_handle, FGInstance*) -> FGInstance** {
    // Finds the first empty element and returns its address without filling it, which is the
    // host's part. With element 0 taken it answers element 1; with both taken the loop ends and
    // the answer is null.
    for (int32_t i = 0; i < g_linked->max_instances; ++i)
      if (g_linked->instance[i] == nullptr) return &g_linked->instance[i];
    return nullptr;
  };
  c->Open = [](Hproc_handle, FGInstance* i) -> Herror {
    // The failure comes after the element was chosen, so it tests that the host gives the element
    // back.
    return std::strcmp(i->device, "refuse") == 0 ? H_ERR_FGNV : H_MSG_OK;
  };
  c->Close = [](Hproc_handle, FGInstance*) -> Herror {
    ++g_linkedCloses;
    return H_MSG_OK;
  };
  // From here on the routines are stubs that answer with fixed codes; the test opens and closes
  // "Linked" but does not grab from it.
  c->Grab = [](Hproc_handle, FGInstance*, Himage*, int32_t*) -> Herror { return H_ERR_FGTIMEOUT; };
  c->GrabStart = [](Hproc_handle, FGInstance*, double) -> Herror { return H_MSG_OK; };
  c->GrabAsync = [](Hproc_handle, FGInstance*, double, Himage*, int32_t*) -> Herror { return H_ERR_FGTIMEOUT; };
  c->GrabData = [](Hproc_handle, FGInstance*, Himage*, int32_t*, void**, int32_t*, Hcpar**, int32_t*) -> Herror {
    return H_ERR_FGTIMEOUT;
  };
  c->GrabDataAsync = [](Hproc_handle, FGInstance*, double, Himage*, int32_t*, void**, int32_t*, Hcpar**,
                        int32_t*) -> Herror { return H_ERR_FGTIMEOUT; };
  c->Info = [](Hproc_handle, int32_t, char**, Hcpar**, int32_t*) -> Herror { return H_ERR_FGWPV; };
  c->SetParam = [](Hproc_handle, FGInstance*, const char*, Hcpar*) -> Herror { return H_ERR_FGWPV; };
  c->GetParam = [](Hproc_handle, FGInstance*, const char*, Hcpar*, int32_t*) -> Herror { return H_ERR_FGWPV; };
  c->SetLut = [](Hproc_handle, FGInstance*, int32_t*, int32_t*, int32_t*, int32_t) -> Herror { return H_ERR_FGWPV; };
  c->GetLut = [](Hproc_handle, FGInstance*, int32_t*, int32_t*, int32_t*, int32_t*) -> Herror { return H_ERR_FGWPV; };
  c->SetCallback = [](Hproc_handle, FGInstance*, const char*, FGCallback, void*) -> Herror { return H_ERR_FGWPV; };
  c->GetCallback = [](Hproc_handle, FGInstance*, const char*, FGCallback*, void**) -> Herror { return H_ERR_FGWPV; };
  // Class defaults, which FillOpenRecord uses where the application asked for "default".
  c->bits_per_channel = 8;
  std::strcpy(c->color_space, "Gray");
  return H_MSG_OK;
}
// Its result must reach the caller of AttachInterface unchanged, with nothing registered.
Herror RefusingInit(Hproc_handle, FGClass*) { return 5; }
Herror EmptyInit(Hproc_handle, FGClass*) { return H_MSG_OK; }  // offers no routine

// Fault caught: an in-process interface registered or opened by rules other than a loaded one's.
TEST_F(HostOperators, InProcessInterfaceIsRegisteredAndOpenedAsALoadedOne) {
  EXPECT_EQ(host::AttachInterface("Fake", LinkedInit), host::kErrBadArgument) << "a loaded module keeps its name";
  EXPECT_EQ(host::AttachInterface("", LinkedInit), host::kErrBadArgument);
  EXPECT_EQ(host::AttachInterface("Linked", nullptr), host::kErrBadArgument);
  EXPECT_EQ(host::AttachInterface("Refusing", RefusingInit), 5);
  EXPECT_EQ(host::AttachInterface("Empty", EmptyInit), host::kErrInterfaceUnusable);
  EXPECT_EQ(host::InterfaceClass("Refusing"), nullptr);
  EXPECT_EQ(host::InterfaceClass("Empty"), nullptr);

  FGClass* cls = nullptr;
  ASSERT_EQ(host::AttachInterface("Linked", LinkedInit, &cls), H_MSG_OK);
  EXPECT_EQ(cls, host::InterfaceClass("Linked"));
  EXPECT_STREQ(cls->name, "Linked");

  host::OpenParams p;
  p.name = "Linked";
  p.device = "cam";
  // Records owned by the test, not by the host. Zeroed, so that an untouched field does not hold a
  // random value.
  FGInstance a{}, b{}, c{};
  std::vector<std::string> texts;
  std::vector<Hcpar> generic;
  // Translates the parameters into the record and does no more: it takes no element and calls no
  // Open, so a filled record can still be dropped without closing.
  ASSERT_EQ(host::FillOpenRecord(p, &a, texts, generic), H_MSG_OK);
  EXPECT_EQ(a.fgclass, cls);
  EXPECT_STREQ(a.device, "cam");
  EXPECT_STREQ(a.color_space, "Gray") << "\"default\" takes the class default";
  EXPECT_EQ(a.bits_per_channel, 8);
  ASSERT_EQ(a.num_generic, 1);
  EXPECT_EQ(a.generic[0].par.l, -1);
  p.external_trigger = "maybe";
  EXPECT_EQ(host::FillOpenRecord(p, &c, texts, generic), host::kErrBadArgument);
  // Restored because p is used again for the refused open below.
  p.external_trigger = "false";

  ASSERT_EQ(host::OpenRecordFramegrabber(&a), H_MSG_OK);
  // The table holds the address of the test's own record, so no copy is made and a has to stay in
  // place while it is open.
  EXPECT_EQ(cls->instance[0], &a);
  EXPECT_EQ(a.host_index, 0);
  EXPECT_EQ(host::OpenRecordFramegrabber(&a), host::kErrBadArgument) << "already open";
  // Its class pointer is null, so it belongs to no interface registered with this host.
  FGInstance foreign{};
  EXPECT_EQ(host::OpenRecordFramegrabber(&foreign), host::kErrBadArgument) << "no interface of this host";
  p.device = "refuse";
  // Filling succeeds, as the device text itself is acceptable; the refusal comes from the
  // interface's Open in the next call.
  ASSERT_EQ(host::FillOpenRecord(p, &b, texts, generic), H_MSG_OK);
  EXPECT_EQ(host::OpenRecordFramegrabber(&b), H_ERR_FGNV);
  EXPECT_EQ(cls->instance[1], nullptr) << "a failed open keeps nothing";
  EXPECT_EQ(host::OpenFramegrabberCount("Linked"), 1);

  EXPECT_EQ(host::CloseFramegrabber(&a), H_MSG_OK);
  EXPECT_EQ(cls->instance[0], nullptr);
  EXPECT_EQ(g_linkedCloses, 1);
  EXPECT_EQ(host::OpenFramegrabberCount("Linked"), 0);

  // Attached again, the interface starts afresh: its open instances are forgotten, not closed.
  ASSERT_EQ(host::OpenRecordFramegrabber(&a), H_MSG_OK);
  ASSERT_EQ(host::AttachInterface("Linked", LinkedInit, &cls), H_MSG_OK);
  EXPECT_EQ(g_linkedCloses, 0);
  EXPECT_EQ(host::OpenFramegrabberCount("Linked"), 0);
  // The record still exists in the test, but the host no longer lists it, so it is refused like a
  // closed handle.
  EXPECT_EQ(host::CloseFramegrabber(&a), host::kErrBadHandle);
  // The fixture looks after "Fake" alone, so this test removes its own registration.
  host::UnloadInterface("Linked");
  EXPECT_EQ(host::InterfaceClass("Linked"), nullptr);
}

}  // namespace
