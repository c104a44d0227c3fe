// Device arrival and removal in the main dialog, and the search for the Writer's or programmer's raw handle.
#include <gtest/gtest.h>

#include <memory>

#include "app/device_arrival.h"
#include "app/flashdesk_dlg.h"
#include "app/operation_log.h"
#include "device/hid_presence.h"
#include "device/hid_raw_device.h"
#include "engine/isp_state.h"
#include "platform/services.h"
#include "platform/strings.h"
#include "platform/ui/application.h"
#include "tests/hid/hid_test_support.h"

namespace {

using platform::DeviceChange;
using platform::DeviceClass;
using platform::DeviceEvent;

// Builds the event a test hands to Emit or to ClassifyDeviceEvent. Passing idsKnown as false with
// zero ids imitates a removal that names the device by sysPath alone, so such a removal needs the
// same path as its arrival.
DeviceEvent Event(DeviceChange change, DeviceClass cls, std::uint16_t vid, std::uint16_t pid,
                  std::string sysPath = "/sys/devices/x", bool idsKnown = true) {
  DeviceEvent e;
  e.change = change;
  e.deviceClass = cls;
  e.vendorId = vid;
  e.productId = pid;
  e.idsKnown = idsKnown;
  e.sysPath = std::move(sysPath);
  return e;
}

// Delivers what the test emits, as the udev monitor would.
struct FakeSourceHub {
  // Empty until the source is started and again after Stop, so a test can tell from it whether the
  // dialog is listening.
  std::function<void(const DeviceEvent&)> deliver;
};

// The source itself is handed over as a unique_ptr, so the test cannot keep hold of it. It leaves
// its callback in the hub instead, which the fixture owns. The hub is held by reference and must
// outlive the source, which is why it belongs to the fixture and not to the factory.
class FakeSource : public platform::DeviceEventSource {
 public:
  explicit FakeSource(FakeSourceHub& hub) : hub_(hub) {}
  bool Start(std::function<void(const DeviceEvent&)> deliver) override {
    hub_.deliver = std::move(deliver);
    return true;
  }
  void Stop() override { hub_.deliver = nullptr; }

 private:
  FakeSourceHub& hub_;
};

// Answers every message box with OK and keeps its text.
class BoxRecorder : public platform::Services {
 public:
  // Text and caption are pushed together, so equal indexes in the two vectors belong to the same
  // box. Returning at once keeps a test from waiting for a user.
  int MessageBox(const platform::MessageBoxRequest& request) override {
    texts.push_back(request.text);
    captions.push_back(request.caption);
    return platform::IDOK;
  }
  // The remaining services decline: no file is chosen, nothing is launched, and TerminateProgram
  // returns so that a request to quit cannot end the test process.
  std::optional<std::wstring> FileDialog(const platform::FileDialogRequest&) override { return std::nullopt; }
  bool ShellOpen(const std::string&) override { return false; }
  bool StartProcess(const std::string&, const std::vector<std::string>&) override { return false; }
  void TerminateProgram(int) override {}
  std::vector<std::wstring> texts;
  std::vector<std::wstring> captions;
};

// Runs a real dialog against a simulated HID bus, a fake event source and recorded message boxes.
// Plugging a peer and emitting its event are separate steps: the bus decides what a search can
// open, the event decides what the dialog is told. Tests therefore plug or unplug first and then
// call Emit, as hardware has already changed when its notification arrives.
class DeviceArrival : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recorder goes in before the dialog is created, so a box raised during creation is caught
    // too. The former services are kept for TearDown, because boxes dies with the fixture.
    previousServices_ = platform::SetServices(&boxes);
    bus().Reset();
    // Must be set before Create, so that the dialog gets the fake source. The lambda captures this
    // fixture, so TearDown has to clear the factory again.
    SetDeviceEventSourceFactory([this] { return std::make_unique<FakeSource>(hub); });
    dlg = std::make_unique<CFlashdeskDlg>();
    ASSERT_TRUE(dlg->Create(nullptr, false));
    // Work posted during creation is run now. Left in the queue, it would run inside the first
    // Emit, after the state below has been set and the log cleared.
    platform::RunPostedTasks();
    ui::ProcessEvents(0);
    // These are globals that outlive a test, so each test starts from the same idle ISP state
    // whatever the one before it left.
    g_currentMode = MODE_ISP;
    SetIspState(ISP_IDLE);
    g_writerConnected = 0;
    g_usbProgrammerPresent = 0;
    g_writerDownloadStop = 0;
    // Two ports fill slots 0 and 1, so slot 2, the index equal to the count, is the first free
    // one. The programmer's arrival is expected to write its entry there.
    dlg->m_nPortCount = 2;
    dlg->m_portNames[0] = L"COM1";
    dlg->m_portNames[1] = L"COM3";
    dlg->m_portNames[2] = L"";
    dlg->m_bPortListChanged = 0;
    dlg->m_log.Clear();
    boxes.texts.clear();
    boxes.captions.clear();
  }
  void TearDown() override {
    if (dlg) dlg->SetMenu(nullptr);  // the window must let go of the menu before its member is destroyed
    dlg.reset();
    // The handle is global and does not go away with the dialog. It is released before the bus is
    // reset, so no open handle is carried into the next test.
    g_hidDevice.Reset();
    SetDeviceEventSourceFactory(nullptr);
    bus().Reset();
    platform::SetServices(previousServices_);
    g_currentMode = MODE_ISP;
    SetIspState(ISP_IDLE);
  }

  sim::HidBus& bus() { return sim::HidBus::Instance(); }

  // The peer is returned so that a test can unplug it later or count the handles open on it. No
  // event is sent from here.
  std::shared_ptr<sim::SimProgrammer> PlugProgrammer() {
    auto p = std::make_shared<sim::SimProgrammer>();
    bus().Plug(p);
    return p;
  }
  // The ids are those that the classification table below maps to kWriter.
  std::shared_ptr<sim::PlainHidPeer> PlugWriter() {
    auto w = std::make_shared<sim::PlainHidPeer>();
    w->vendorId = 0xF5E7;
    w->productId = 0x0123;
    w->serialNumber = L"W1";
    w->manufacturer = L"ZEMRIK";
    w->product = L"Writer";
    bus().Plug(w);
    return w;
  }

  // Through the monitor and the UI thread, as a real event travels.
  void Emit(const DeviceEvent& e) {
    // A fatal assertion leaves Emit but not the calling test. It also prevents the call of an
    // empty std::function, which would throw.
    ASSERT_TRUE(hub.deliver) << "the dialog did not start its device notifications";
    hub.deliver(e);
    platform::RunPostedTasks();  // the test's UI thread takes the posted work (no Qt poster installed)
    ui::ProcessEvents(0);
  }

  struct Line {
    std::wstring text;
    ui::Color color;
  };
  // The log's lines without their time stamps, with the colour each was written in.
  std::vector<Line> LogLines() {
    std::vector<Line> lines;
    // A run is text of one colour and may hold several lines. For example, "[10:00:00]-->
    // A\r\n[10:00:01]--> B" gives "--> A" and "--> B", both with the run's colour.
    for (const auto& run : dlg->m_log.GetRuns()) {
      std::size_t start = 0;
      while (start < run.text.size()) {
        std::size_t end = run.text.find(L'\n', start);
        // The last line of a run may lack a line break; it then ends with the run, and start moves
        // past the size, which ends the loop.
        if (end == std::wstring::npos) end = run.text.size();
        std::wstring line = run.text.substr(start, end - start);
        if (!line.empty() && line.back() == L'\r') line.pop_back();
        const std::size_t stamp = line.find(L']');
        // Text up to the first ']' is cut when the line begins with '['. Other lines stay whole,
        // so a bracket later in a message does no harm.
        if (!line.empty() && line[0] == L'[' && stamp != std::wstring::npos) line.erase(0, stamp + 1);
        // Blank lines, and lines that held nothing but a stamp, are left out, so the tests can
        // compare exact line counts.
        if (!line.empty()) lines.push_back({line, run.color});
        start = end + 1;
      }
    }
    return lines;
  }
  std::vector<std::wstring> LogTexts() {
    std::vector<std::wstring> texts;
    for (const auto& l : LogLines()) texts.push_back(l.text);
    return texts;
  }

  // Members are destroyed in reverse order, so the dialog goes before the hub, the recorder, the
  // language and the home folder it may still use. TearDown normally destroys it even earlier.
  hidtest::TempHome home;
  hidtest::LangScope lang{platform::kLangEnglish};
  BoxRecorder boxes;
  FakeSourceHub hub;
  std::unique_ptr<CFlashdeskDlg> dlg;

 private:
  platform::Services* previousServices_ = nullptr;
};

TEST(DeviceClassification, ByClassVendorAndProduct) {
  struct Row {
    DeviceClass cls;
    int vid, pid;
    bool known;
    ArrivalDeviceKind kind;
  };
  const Row rows[] = {
      {DeviceClass::kHid, 0xF5E7, 0x0123, true, ArrivalDeviceKind::kWriter},
      {DeviceClass::kHid, 0xF5E7, 0x0125, true, ArrivalDeviceKind::kProgrammer},
      {DeviceClass::kHid, 0xF5E7, 0x0124, true, ArrivalDeviceKind::kOther},
      {DeviceClass::kHid, 0x046D, 0xC077, true, ArrivalDeviceKind::kOther},
      {DeviceClass::kUsb, 0x1A86, 0x7523, true, ArrivalDeviceKind::kSerialAdapter},
      {DeviceClass::kUsb, 0xF5E7, 0x0125, true, ArrivalDeviceKind::kOther},  // the programmer as a USB device
      {DeviceClass::kUsb, 0xF5E7, 0x0999, true, ArrivalDeviceKind::kOther},
      {DeviceClass::kUsb, 0x1A86, 0x7523, false, ArrivalDeviceKind::kOther},  // ids unknown: nothing to match
  };
  for (const Row& r : rows) {
    // Class and ids count together: F5E7:0125 is the programmer as a HID device but kOther as a
    // USB device, and 1A86:7523 is an adapter only while its ids are known.
    EXPECT_EQ(ClassifyDeviceEvent(Event(DeviceChange::kArrival, r.cls, std::uint16_t(r.vid), std::uint16_t(r.pid),
                                        "/sys/x", r.known)),
              r.kind)
        << std::hex << r.vid << ":" << r.pid;
  }
}

TEST_F(DeviceArrival, SerialAdapterArrivalLogsAndMarksThePortLists) {
  Emit(Event(DeviceChange::kArrival, DeviceClass::kUsb, 0x1A86, 0x7523));
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"--> USB serial port plug...");
  EXPECT_EQ(lines[0].color, kLogColorNormal);
  EXPECT_EQ(dlg->m_bPortListChanged, 1);
}

// The first event has the vendor's id with an unlisted product, the second a foreign HID device.
// Both are kOther, which still marks the port lists although nothing is logged.
TEST_F(DeviceArrival, VendorDeviceThatIsNeitherLogsNothingButMarksTheLists) {
  Emit(Event(DeviceChange::kArrival, DeviceClass::kUsb, 0xF5E7, 0x0999));
  Emit(Event(DeviceChange::kArrival, DeviceClass::kHid, 0x046D, 0xC077));
  EXPECT_TRUE(LogLines().empty());
  EXPECT_EQ(dlg->m_bPortListChanged, 1);
}

TEST_F(DeviceArrival, ProgrammerArrivalOffersUsbAndOpensItsHandle) {
  // The event carries ids and a path but no device. The peer must already be on the bus for the
  // arrival to find something to open.
  auto programmer = PlugProgrammer();
  Emit(Event(DeviceChange::kArrival, DeviceClass::kHid, 0xF5E7, 0x0125, "/sys/hidraw5"));
  EXPECT_EQ(dlg->m_portNames[2], L"USB");
  EXPECT_EQ(dlg->m_nPortCount, 2) << "the count is not changed";
  EXPECT_EQ(g_usbProgrammerPresent, 1);
  EXPECT_EQ(LogTexts(), std::vector<std::wstring>{L"--> USB connection successful!"});
  auto handle = g_hidDevice.Get();
  ASSERT_TRUE(handle);
  EXPECT_TRUE(handle->Is(0xF5E7, 0x0125));
  EXPECT_EQ(bus().OpenHandleCount(*programmer), 1);
}

TEST_F(DeviceArrival, FullPortListGetsNoUsbEntry) {
  PlugProgrammer();
  // The count now equals the size of m_portNames, so the slot used for the new entry would be
  // index 256, one past the end. The entry has to be skipped while the presence flag is still set.
  dlg->m_nPortCount = 256;
  Emit(Event(DeviceChange::kArrival, DeviceClass::kHid, 0xF5E7, 0x0125));
  EXPECT_EQ(dlg->m_portNames.size(), 256u);
  EXPECT_EQ(g_usbProgrammerPresent, 1);
}

TEST_F(DeviceArrival, UnpluggingTheProgrammerStopsARunningIspOperation) {
  auto programmer = PlugProgrammer();
  // The arrival is sent first so that its path is known with its ids; the removal below gives the
  // path alone. Clearing the log afterwards leaves just the removal's lines to count.
  Emit(Event(DeviceChange::kArrival, DeviceClass::kHid, 0xF5E7, 0x0125, "/sys/hidraw5"));
  dlg->m_log.Clear();
  // An ISP run under way: busy controls, receiving, its timers armed, the port open.
  dlg->EnterBusyUi();
  SetIspState(ISP_SYNC);
  dlg->m_bReceiving = 1;
  dlg->m_bPortOpen = 1;
  const unsigned timers[] = {TIMER_ISP_SYNC, TIMER_COUNT_HOLD, TIMER_ISP_BAUD_SWITCH, TIMER_ISP_BAUD_TEST, TIMER_DL_LINK, 8};
  // The interval is far longer than the test, so a timer found unset was killed by the removal and
  // did not simply expire.
  for (unsigned id : timers) dlg->SetTimer(id, 100000);
  // Confirms that the busy state really disabled this control; otherwise the check after the
  // removal would prove nothing.
  ASSERT_FALSE(dlg->GetDlgItem(1007).IsWindowEnabled());

  bus().Unplug(*programmer);
  // The removal carries no ids: the monitor knows them from the arrival.
  Emit(Event(DeviceChange::kRemoval, DeviceClass::kHid, 0, 0, "/sys/hidraw5", false));

  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, L"--> USB disconnected...");
  EXPECT_EQ(lines[1].text, L"--> Stop upgrading!");
  EXPECT_EQ(lines[0].color, kLogColorError);
  EXPECT_EQ(lines[1].color, kLogColorError);
  EXPECT_EQ(g_ispState, ISP_IDLE);
  EXPECT_EQ(dlg->m_bReceiving, 0);
  EXPECT_EQ(dlg->m_bPortOpen, 0);
  for (unsigned id : timers) EXPECT_FALSE(dlg->IsTimerSet(id)) << id;
  EXPECT_TRUE(dlg->GetDlgItem(1007).IsWindowEnabled()) << "the operation controls are usable again";
  EXPECT_FALSE(dlg->GetDlgItem(1010).IsWindowEnabled());
  EXPECT_EQ(g_usbProgrammerPresent, 0);
  EXPECT_EQ(g_writerDownloadStop, 1);
  EXPECT_FALSE(g_hidDevice) << "the removed programmer's handle is closed";
  EXPECT_EQ(dlg->m_bPortListChanged, 1);
}

TEST_F(DeviceArrival, UnpluggingTheProgrammerInSerialAssistantModeOnlyLogs) {
  g_currentMode = MODE_SERIAL_ASSISTANT;
  // The same state makes the removal log "Stop upgrading!" in ISP mode. Here the mode keeps the
  // run, the open port and the busy controls untouched.
  SetIspState(ISP_SYNC);  // not looked at in this mode
  dlg->m_bPortOpen = 1;
  dlg->EnterBusyUi();
  Emit(Event(DeviceChange::kRemoval, DeviceClass::kHid, 0xF5E7, 0x0125));
  EXPECT_EQ(LogTexts(), std::vector<std::wstring>{L"--> USB disconnected..."});
  EXPECT_EQ(g_ispState, ISP_SYNC);
  EXPECT_EQ(dlg->m_bPortOpen, 1);
  EXPECT_FALSE(dlg->GetDlgItem(1007).IsWindowEnabled());
}

// With the state at ISP_IDLE there is no run to stop, so the unplug line stands alone, yet the
// port is closed and the controls return.
TEST_F(DeviceArrival, IdleIspModeRemovalClosesAnOpenPortAndRestoresTheControls) {
  dlg->m_bPortOpen = 1;
  dlg->EnterBusyUi();
  Emit(Event(DeviceChange::kRemoval, DeviceClass::kUsb, 0x1A86, 0x7523));
  EXPECT_EQ(LogTexts(), std::vector<std::wstring>{L"--> USB serial port unplug..."});
  EXPECT_EQ(LogLines()[0].color, kLogColorError);
  EXPECT_EQ(dlg->m_bPortOpen, 0);
  EXPECT_TRUE(dlg->GetDlgItem(1007).IsWindowEnabled());
}

TEST_F(DeviceArrival, WriterComesAndGoes) {
  auto writer = PlugWriter();
  g_currentMode = MODE_WRITER;
  Emit(Event(DeviceChange::kArrival, DeviceClass::kHid, 0xF5E7, 0x0123, "/sys/hidraw2"));
  EXPECT_EQ(g_writerConnected, 1);
  EXPECT_EQ(LogTexts(), std::vector<std::wstring>{L"--> The Writer is connected."});

  dlg->FindHidProgrammer();  // as the download does before it starts
  ASSERT_TRUE(g_hidDevice);
  EXPECT_TRUE(g_hidDevice.Get()->Is(0xF5E7, 0x0123));
  dlg->SetTimer(8, 100000);
  dlg->m_log.Clear();

  bus().Unplug(*writer);
  Emit(Event(DeviceChange::kRemoval, DeviceClass::kHid, 0, 0, "/sys/hidraw2", false));
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, L"--> The Writer is disconnected.");
  EXPECT_EQ(lines[0].color, kLogColorError);
  EXPECT_EQ(g_writerConnected, 0);
  EXPECT_EQ(g_writerDownloadStop, 1);
  EXPECT_FALSE(dlg->IsTimerSet(8));
  EXPECT_FALSE(g_hidDevice);
  // Checked on the bus as well as through g_hidDevice: dropping the global reference is not
  // enough, the handle itself must be closed.
  EXPECT_EQ(bus().OpenHandleCount(*writer), 0);
}

TEST_F(DeviceArrival, AdapterRemovalInTouchModeEndsTheSerialTouchLink) {
  g_currentMode = MODE_TOUCH_DEBUG;
  g_touchSerialActive = 1;
  g_touchSerialRunning = 1;
  g_touchEditEnabled = 1;
  dlg->m_bPortOpen = 1;
  // The values set here differ from the ones expected after the removal, 0 and 0xFF, so the checks
  // show a real reset.
  dlg->m_nToolVersion = 516;
  dlg->m_nZkbQueryPortSel = 2;
  dlg->SetTimer(9, 100000);
  dlg->EnterBusyUi();
  Emit(Event(DeviceChange::kRemoval, DeviceClass::kUsb, 0x0403, 0x6001));
  EXPECT_EQ(LogTexts(), std::vector<std::wstring>{L"--> USB serial port unplug..."});
  EXPECT_FALSE(dlg->IsTimerSet(9));
  EXPECT_EQ(g_touchEditEnabled, 0);
  EXPECT_EQ(g_touchSerialRunning, 0);
  EXPECT_EQ(dlg->m_bPortOpen, 0);
  EXPECT_EQ(dlg->m_nToolVersion, 0);
  EXPECT_EQ(dlg->m_nZkbQueryPortSel, 0xFF);
  EXPECT_FALSE(dlg->GetDlgItem(1007).IsWindowEnabled()) << "this path does not restore the idle state";
  // Neither SetUp nor TearDown resets this global, so the test clears it for those that follow.
  g_touchSerialActive = 0;
}

TEST_F(DeviceArrival, SearchInTouchModeFindsNothingAndArrivalStillMarksTheProgrammer) {
  PlugProgrammer();
  g_currentMode = MODE_TOUCH_DEBUG;
  // Preset to 1 so that the search is seen to clear it, even though a programmer is on the bus.
  // The arrival then sets it again in the same mode.
  g_usbProgrammerPresent = 1;
  dlg->FindHidProgrammer();
  EXPECT_EQ(g_usbProgrammerPresent, 0);
  EXPECT_TRUE(LogLines().empty());
  EXPECT_FALSE(g_hidDevice);
  Emit(Event(DeviceChange::kArrival, DeviceClass::kHid, 0xF5E7, 0x0125));
  EXPECT_EQ(g_usbProgrammerPresent, 1);
}

TEST_F(DeviceArrival, SearchInWriterModeWithoutWriterLeavesNoStaleHandle) {
  PlugProgrammer();
  // Puts the programmer's handle in place first. The later search for a Writer must remove it;
  // otherwise Writer traffic could go to the programmer.
  dlg->FindHidProgrammer();  // ISP mode: the programmer's handle
  ASSERT_TRUE(g_hidDevice);
  dlg->m_log.Clear();

  g_currentMode = MODE_WRITER;
  dlg->FindHidProgrammer();
  auto lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text,
            L"--> The ZEMRIK Tool was not detected. Please check if it is connected to the computer!");
  EXPECT_EQ(lines[0].color, kLogColorError);
  EXPECT_EQ(g_usbProgrammerPresent, 0);
  EXPECT_FALSE(g_hidDevice) << "no handle may point at the programmer when the Writer was searched for";
}

TEST_F(DeviceArrival, SearchKeepsTheOpenWriterLinkAndSkipsOneThatDoesNotOpen) {
  auto broken = PlugWriter();
  auto good = PlugWriter();
  bus().FailOpen(*broken, true);
  g_currentMode = MODE_WRITER;
  dlg->FindHidProgrammer();
  auto first = g_hidDevice.Get();
  ASSERT_TRUE(first);
  // Both peers have the same ids and serial number, so the path is what tells which one was
  // opened.
  EXPECT_EQ(first->info.path, good->path);
  dlg->FindHidProgrammer();
  // Compares the shared pointers, not the devices: reopening the same Writer would give a
  // different object. The handle count of 1 below confirms that no second one was opened.
  EXPECT_EQ(g_hidDevice.Get(), first) << "the open link is reused";
  EXPECT_TRUE(first->IsOpen());
  EXPECT_EQ(bus().OpenHandleCount(*good), 1);
  // Success is logged per search, so reusing the open link still adds a second line.
  EXPECT_EQ(LogTexts(), (std::vector<std::wstring>{L"--> USB connection successful!", L"--> USB connection successful!"}));
  EXPECT_TRUE(boxes.texts.empty());
}

TEST_F(DeviceArrival, InterfaceWithoutPathEndsTheSearchWithTheBox) {
  struct Row {
    platform::LangId lang;
    const wchar_t* caption;
    const wchar_t* text;
  };
  for (const Row& r : {Row{platform::kLangEnglish, L"Tip", L"Error while looking up the device path!\n"},
                       Row{platform::kLangChinese, L"提示", L"查找路径设备时出错!\n"}}) {
    SCOPED_TRACE(r.lang);
    // Removes the peers of the previous language; without it the second pass would start with two
    // of each.
    bus().Reset();
    boxes.texts.clear();
    boxes.captions.clear();
    hidtest::LangScope lang(r.lang);
    // The bus shares the peer object, so clearing its path after plugging changes what the search
    // will see.
    PlugWriter()->path.clear();  // hidapi lists it without a path
    // In the ISP mode set by SetUp this peer would be found if the search went on, which gives the
    // empty handle below its meaning.
    PlugProgrammer();
    dlg->FindHidProgrammer();
    EXPECT_EQ(boxes.texts, (std::vector<std::wstring>{r.text}));
    EXPECT_EQ(boxes.captions, (std::vector<std::wstring>{r.caption}));
    EXPECT_FALSE(g_hidDevice) << "the search ended before the programmer";
  }
}

TEST_F(DeviceArrival, ChineseLogTexts) {
  // The dialog was created while English was set, so the Chinese lines show that the texts are
  // looked up when they are logged, not when the dialog is built.
  hidtest::LangScope chinese(platform::kLangChinese);
  Emit(Event(DeviceChange::kArrival, DeviceClass::kUsb, 0x1A86, 0x7523));
  Emit(Event(DeviceChange::kArrival, DeviceClass::kHid, 0xF5E7, 0x0123));
  EXPECT_EQ(LogTexts(), (std::vector<std::wstring>{L"--> USB转串口插上...", L"--> 烧录器已连接。"}));
}

}  // namespace

namespace {
TEST(DeviceStrings, TableHasTheLogTextsOnce) {
  EXPECT_TRUE(platform::StringTableProblems().empty());
  // Reads the table without a dialog. A missing id is reported by its number and the loop goes on,
  // so one run names all that are absent.
  for (unsigned id : {195u, 241u, 242u, 288u, 294u, 295u, 296u, 297u, 308u}) {
    EXPECT_TRUE(platform::FindString(id, platform::kLangEnglish).has_value()) << id;
  }
}
}  // namespace
