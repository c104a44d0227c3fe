// The firmware store dialog over the main window, against the simulated programmer and its store.
#include <gtest/gtest.h>

#include "app/flashdesk_dlg.h"
#include "engine/online_program.h"
#include "panels/file_manager_dialog.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/ui/application.h"
#include "platform/ui/testing.h"
#include "tests/fw_store_dialog/fw_store_test_support.h"
#include "tests/modes/window_rig.h"

namespace {

using window_test::Options;
using window_test::WindowRig;

// Drives the store dialog as a user would, with clicks, typing, keys and dropped files, and checks
// both what the window shows and what the simulated store holds. A test queues its answers to
// message boxes and file dialogs before the action that brings them up. An add runs on a worker,
// so the tests process events until Adding() is false before they look at its result; deleting,
// refreshing and setting the default are checked straight after the click. The ids below are those
// of the dialog's controls.
constexpr int kList = 1002, kSeries = 1000, kModel = 1003, kRefresh = 1016, kAdd = 1015, kDelete = 1079,
              kDefault = 1084, kUserCodeCheck = 1095, kUserCode = 1093, kProgress = 1099;

sim::StoredImage Stored(const std::string& name, std::uint32_t addTime, std::uint16_t model = 0x1080,
                        std::size_t size = 10) {
  sim::StoredImage image;
  image.name = name;
  image.addTime = addTime;
  // The model fills the low 16 bits under a fixed upper half: 0x1080 gives 0x41311080.
  image.chipCode = 0x4131'0000u | model;
  image.verifyCode = 0x00ABCDEF;
  image.data = storetest::Pattern(size);
  return image;
}

class StoreWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    rig = std::make_unique<WindowRig>(Options(platform::kLangEnglish, "", true));
    store = std::make_unique<sim::SimFirmwareStore>(*rig->programmer);
  }
  // The dialog has the rig's main window as its parent and the store works on the rig's
  // programmer, so both must go before the rig.
  void TearDown() override {
    dlg.reset();
    store.reset();
    rig.reset();
  }
  // The dialog, modeless over the main window (its set-up and first refresh have run).
  CFileManagerDialog& Open() {
    // An earlier dialog would be destroyed only after the new one is constructed, so tests that
    // open twice reset dlg first. Create is checked with EXPECT because a fatal ASSERT cannot be
    // used in a function that returns a value.
    dlg = std::make_unique<CFileManagerDialog>(&rig->dlg());
    EXPECT_TRUE(dlg->Create(&rig->dlg(), true));
    return *dlg;
  }
  ui::ListTable List() { return ui::ListTable(dlg.get(), kList); }
  std::vector<std::wstring> Column(int c) {
    std::vector<std::wstring> out;
    for (int r = 0; r < List().GetItemCount(); ++r) out.push_back(List().GetItemText(r, c));
    return out;
  }
  bool WaitAdded() {
    return rig->RunUntil([&] { return !dlg->Adding(); }, 10000);
  }
  std::string Path(const std::string& name) { return rig->home.path() + "/" + name; }
  std::string PlainFile(const std::string& name, std::size_t n = 1300) {
    return storetest::WriteFile(Path(name), storetest::Pattern(n));
  }
  bool Enabled(int id) { return dlg->GetDlgItem(id).IsWindowEnabled(); }

  std::unique_ptr<WindowRig> rig;
  std::unique_ptr<sim::SimFirmwareStore> store;
  std::unique_ptr<CFileManagerDialog> dlg;
};

TEST_F(StoreWindowTest, TheListShowsTheEntriesOldestFirstWithTheirTimes) {
  // Added out of order, with names whose alphabetical order differs from their age and with a
  // different size each, so that a mixed-up row shows. Model 0x7777 is there to be listed as
  // Unknown.
  store->Add(Stored("late", 1700000300, 0x1080, 12));
  store->Add(Stored("early", 1700000100, 0x7777, 13));
  store->Add(Stored("middle", 1700000200, 0x1080, 15));
  Open();
  EXPECT_EQ(dlg->GetWindowText(), L"Software Management");
  EXPECT_EQ(List().GetColumnText(0), L"Name");
  EXPECT_EQ(List().GetColumnText(4), L"Time");
  EXPECT_EQ(Column(0), (std::vector<std::wstring>{L"early", L"middle", L"late"}));
  EXPECT_EQ(Column(1), (std::vector<std::wstring>{L"13", L"15", L"12"}));
  EXPECT_EQ(Column(2), (std::vector<std::wstring>{L"Unknown", L"PX10B008S8", L"PX10B008S8"}));
  EXPECT_EQ(Column(3)[0], L"00ABCDEF");
  // Formatted with the same function, because the text depends on the time zone of the machine.
  EXPECT_EQ(Column(4)[0], platform::Utf8ToWide(FormatAddTime(1700000100)));
  EXPECT_TRUE(Enabled(kDelete));
  EXPECT_TRUE(Enabled(kDefault));
  EXPECT_TRUE(Enabled(kAdd));
}

TEST_F(StoreWindowTest, TheVersionGateEndsTheDialog) {
  for (const char* version : {"1.0.2.4", "not a version"}) {
    SCOPED_TRACE(version);
    rig->programmer->WithState([&](sim::ProgrammerState& s) { s.versionText = version; });
    rig->answer.ExpectBoxContaining(L"lower than v1.0.2.5");
    bool shown = false;
    // Runs only if the dialog comes up, and then ends it with IDCANCEL so that the test does not
    // hang. A dialog ended by its set-up returns IDOK instead, so the result and shown both tell
    // the cases apart.
    ui::drive::SetModalHook([&](ui::Dialog& d) {
      shown = true;
      d.EndDialog(ui::IDCANCEL);
    });
    CFileManagerDialog modal(&rig->dlg());
    EXPECT_EQ(modal.DoModal(), ui::IDOK);
    // The hook refers to locals of this pass and must not outlive them.
    ui::drive::SetModalHook(nullptr);
    EXPECT_FALSE(shown) << "the dialog ended during its set-up";
    EXPECT_EQ(rig->answer.boxes().back().flags & platform::MB_ICONMASK, platform::MB_ICONWARNING);
    EXPECT_TRUE(rig->programmer->RequestsFor(sim::cmd::kFwList).empty()) << "nothing listed";
  }
}

TEST_F(StoreWindowTest, AddIsOfferedBelowFiftyEntriesAndDropsIgnoreTheLimit) {
  // Raises the store's own limit well above 50, so that the dialog's limit is the one met: 49
  // entries leave Add enabled, the 50th disables it.
  store->With([](sim::FirmwareStoreState& s) { s.maxImages = 100; });
  for (int i = 0; i < 49; ++i) store->Add(Stored("fw" + std::to_string(i), 1700000000 + i));
  Open();
  EXPECT_EQ(List().GetItemCount(), 49);
  EXPECT_TRUE(Enabled(kAdd));

  store->Add(Stored("fw49", 1700000049));
  ui::drive::Click(dlg->GetDlgItem(kRefresh));
  EXPECT_EQ(List().GetItemCount(), 50);
  EXPECT_FALSE(Enabled(kAdd));

  // A drop does not look at the count, and the end of the add enables Add again.
  ui::drive::DropFiles(*dlg, {platform::Utf8ToWide(PlainFile("extra.bin"))});
  ASSERT_TRUE(WaitAdded());
  EXPECT_TRUE(store->Image("extra"));
  EXPECT_TRUE(Enabled(kAdd));
}

TEST_F(StoreWindowTest, AnEmptyStoreOffersNeitherDeleteNorDefault) {
  Open();
  EXPECT_EQ(List().GetItemCount(), 0);
  EXPECT_FALSE(Enabled(kDelete));
  EXPECT_FALSE(Enabled(kDefault));
  EXPECT_TRUE(Enabled(kAdd));
}

TEST_F(StoreWindowTest, AddByButtonStoresTheFileForTheChosenChipAndLogsIt) {
  Open();
  // Series 1 (PX10B), its first model; user code 123.
  ASSERT_TRUE(ui::drive::SelectByUser(dlg->GetDlgItem(kSeries), 1));
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kUserCodeCheck)));
  ASSERT_TRUE(Enabled(kUserCode));
  // Emptied first so that the typed digits are the whole code.
  dlg->SetDlgItemText(kUserCode, L"");
  ASSERT_TRUE(ui::drive::TypeText(dlg->GetDlgItem(kUserCode), L"123"));

  const std::string path = PlainFile("blink.bin");
  // Queued before the click, since the click itself asks for the file.
  rig->answer.NextFileDialog(platform::Utf8ToWide(path));
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kAdd)));
  EXPECT_FALSE(Enabled(kAdd)) << "the operating controls wait for the worker";
  EXPECT_FALSE(Enabled(kSeries));
  ASSERT_TRUE(WaitAdded());

  ASSERT_EQ(rig->answer.fileDialogs().size(), 1u);
  EXPECT_EQ(rig->answer.fileDialogs()[0].filter,
            L"Firmware files (*.bin;*.hex;*.zkb;*.zkp)|*.bin;*.hex;*.zkb;*.zkp||");
  const auto image = store->Image("blink");
  ASSERT_TRUE(image);
  EXPECT_EQ(image->chipName, "PX10B008S8");
  EXPECT_EQ(image->userCode, 123u);
  // The chunks are 512 + 512 + 276 bytes.
  EXPECT_EQ(image->syncs.size(), 3u) << "1300 bytes in chunks of 512";
  EXPECT_EQ(Column(0), std::vector<std::wstring>{L"blink"});
  EXPECT_EQ(dlg->GetDlgItem(kProgress).GetPos(), 100);
  EXPECT_TRUE(rig->LogHas(L"--> The firmware was added successfully.", false));
  for (int id : {kAdd, kDelete, kDefault, kRefresh, kSeries, kModel, kUserCodeCheck, kUserCode})
    EXPECT_TRUE(Enabled(id)) << id;
  EXPECT_EQ(platform::GetProfileInt("General", "SelectedSeries", -1), 1);
  EXPECT_EQ(platform::GetProfileInt("General", "SelectedModel", -1), 0);
}

TEST_F(StoreWindowTest, AnInvalidUserCodeAddsNothing) {
  Open();
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kUserCodeCheck)));
  for (const wchar_t* code : {L"4294967296", L"12x"}) {
    // Setting the text directly gets past the digit filter that typing goes through, so 12x can
    // reach the check made on Add. 4294967296 is one above the largest 32-bit code. The box comes
    // instead of the file dialog.
    dlg->SetDlgItemText(kUserCode, code);
    rig->answer.ExpectBox(L"Invalid user code.");
    ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kAdd)));
    EXPECT_TRUE(rig->answer.fileDialogs().empty());
  }
  // The edit takes digits only.
  dlg->SetDlgItemText(kUserCode, L"");
  ASSERT_TRUE(ui::drive::TypeText(dlg->GetDlgItem(kUserCode), L"7x-8 9"));
  EXPECT_EQ(dlg->GetDlgItemText(kUserCode), L"789");
  // Clearing the box resets the code to 0.
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kUserCodeCheck)));
  EXPECT_EQ(dlg->GetDlgItemText(kUserCode), L"0");
  EXPECT_FALSE(Enabled(kUserCode));
}

TEST_F(StoreWindowTest, DropsAddEveryFileOrNothing) {
  Open();
  const std::string hex = ":0400000001020304F2\n:00000001FF\n";
  const std::string a = storetest::WriteFile(Path("a.hex"), std::vector<std::uint8_t>(hex.begin(), hex.end()));
  const std::string b = PlainFile("b.BIN", 40);
  const std::string txt = storetest::WriteFile(Path("notes.txt"), {1});
  rig->answer.ExpectBox(L"Contains invalid firmware files.");
  // One file of the wrong kind refuses the whole drop: a.hex is acceptable by itself, yet it is
  // not stored and no add starts.
  ui::drive::DropFiles(*dlg, {platform::Utf8ToWide(a), platform::Utf8ToWide(txt)});
  EXPECT_FALSE(dlg->Adding());
  EXPECT_TRUE(store->Names().empty());

  ui::drive::DropFiles(*dlg, {platform::Utf8ToWide(a), platform::Utf8ToWide(b)});
  ASSERT_TRUE(WaitAdded());
  EXPECT_EQ(store->Names(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(store->Image("a")->data, (sim::Report{1, 2, 3, 4}));
  EXPECT_EQ(List().GetItemCount(), 2);
}

TEST_F(StoreWindowTest, AFailedAddShowsItsBoxAndLeavesNoEntry) {
  Open();
  rig->programmer->InjectStatus(sim::cmd::kFwSync, 1);
  rig->answer.ExpectBox(L"Failed to add firmware. Error The operation failed.");
  ui::drive::DropFiles(*dlg, {platform::Utf8ToWide(PlainFile("x.bin"))});
  ASSERT_TRUE(WaitAdded());
  // Waited for separately, so that the test does not rely on the box having been shown by the time
  // Adding() turns false.
  ASSERT_TRUE(rig->RunUntil([&] { return rig->answer.boxes().size() == 1; }, 5000));
  EXPECT_EQ(rig->answer.boxes()[0].caption, L"Tip");
  EXPECT_TRUE(store->Names().empty());
  EXPECT_TRUE(Enabled(kAdd));
}

TEST_F(StoreWindowTest, DeletingStopsAtAFailureAndOtherwiseRefreshesOnce) {
  for (auto [name, t] : {std::pair{"one", 1u}, {"two", 2u}, {"three", 3u}, {"four", 4u}}) store->Add(Stored(name, t));
  Open();
  for (int r : {0, 1, 2}) List().SetRowSelected(r, true);
  // "two" went away behind the dialog's back: the programmer refuses to delete it.
  store->With([](sim::FirmwareStoreState& s) {
    std::erase_if(s.images, [](const sim::StoredImage& i) { return i.name == "two"; });
  });
  rig->programmer->ClearRequests();
  rig->answer.ExpectBox(L"Are you sure to delete the selected firmware?", platform::IDOK);
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kDelete)));
  EXPECT_EQ(rig->answer.boxes().back().caption, L"Deletion confirmation");
  // Rows one, two and three were selected. The first is deleted and its row taken out, the second
  // is refused, and the third is not tried. The list still shows two, which the store no longer
  // has, because it is not read again after a failure.
  EXPECT_EQ(Column(0), (std::vector<std::wstring>{L"two", L"three", L"four"})) << "no refresh after the failure";
  EXPECT_TRUE(store->Image("three")) << "deleting stopped";
  EXPECT_TRUE(rig->LogHas(L"--> Deletion successful.", false));
  EXPECT_TRUE(rig->LogHas(L"--> Deletion failed.", true));
  EXPECT_TRUE(rig->programmer->RequestsFor(sim::cmd::kFwList).empty());

  // Cancel deletes nothing.
  rig->answer.ExpectBox(L"Are you sure to delete the selected firmware?", platform::IDCANCEL);
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kDelete)));
  // These are three and four.
  EXPECT_EQ(store->Names().size(), 2u);

  // Brings the list back in line with the store, so that rows 0 and 1 are now three and four.
  ui::drive::Click(dlg->GetDlgItem(kRefresh));
  for (int r : {0, 1}) List().SetRowSelected(r, true);
  rig->programmer->ClearRequests();
  rig->answer.ExpectBox(L"Are you sure to delete the selected firmware?", platform::IDOK);
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kDelete)));
  EXPECT_TRUE(store->Names().empty());
  EXPECT_EQ(rig->programmer->RequestsFor(sim::cmd::kFwDelete).size(), 2u);
  EXPECT_EQ(rig->programmer->RequestsFor(sim::cmd::kFwList).size(), 1u) << "one refresh at the end";
  EXPECT_EQ(List().GetItemCount(), 0);
  EXPECT_FALSE(Enabled(kDelete));
}

TEST_F(StoreWindowTest, DefaultMakesTheFirstSelectedEntryActive) {
  for (auto [name, t] : {std::pair{"one", 1u}, {"two", 2u}, {"three", 3u}}) store->Add(Stored(name, t));
  Open();
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kDefault)));
  EXPECT_FALSE(store->With([](sim::FirmwareStoreState& s) { return s.active; })) << "no row selected";

  // Selected from the bottom up, to show that the topmost selected row counts and not the one
  // picked first: row 1 holds two.
  List().SetRowSelected(2, true);
  List().SetRowSelected(1, true);
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kDefault)));
  EXPECT_EQ(store->With([](sim::FirmwareStoreState& s) { return s.active; }), "two");
  EXPECT_TRUE(rig->LogHas(L"The setting was successful.", false));

  // Status 16 leads to the plain failure line, status 1 to the one that adds the error's text.
  rig->programmer->InjectStatus(sim::cmd::kFwSetActive, 16);
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kDefault)));
  EXPECT_TRUE(rig->LogHas(L"Setting failed.", true));
  rig->programmer->InjectStatus(sim::cmd::kFwSetActive, 1);
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kDefault)));
  EXPECT_TRUE(rig->LogHas(L"Setting failed, error: The operation failed.", true));
}

TEST_F(StoreWindowTest, ARefreshThatFailsSaysWhy) {
  Open();
  // Injected after Open(), whose own first refresh would otherwise meet the failure.
  rig->programmer->InjectStatus(sim::cmd::kFwList, 5);
  rig->answer.ExpectBoxContaining(L"Refresh failed, error: ");
  ASSERT_TRUE(ui::drive::Click(dlg->GetDlgItem(kRefresh)));
  EXPECT_EQ(rig->answer.boxes().back().flags & platform::MB_ICONMASK, platform::MB_ICONERROR);
  EXPECT_TRUE(dlg->IsWindowVisible());
}

TEST_F(StoreWindowTest, TheChipChoiceIsRememberedInTheProfile) {
  platform::WriteProfileInt("General", "SelectedSeries", 3);
  platform::WriteProfileInt("General", "SelectedModel", 2);
  Open();
  EXPECT_EQ(dlg->GetDlgItem(kSeries).GetCurSel(), 3);
  EXPECT_EQ(dlg->GetDlgItem(kModel).GetCurSel(), 2);
  ASSERT_TRUE(ui::drive::SelectByUser(dlg->GetDlgItem(kModel), 4));
  EXPECT_EQ(platform::GetProfileInt("General", "SelectedModel", -1), 4);
  dlg.reset();

  // Series and model are checked apart. 999 falls back to series 0, while the stored model 4 is
  // kept because the first series has an entry with that index; the model 99 further down falls
  // back to 0.
  platform::WriteProfileInt("General", "SelectedSeries", 999);
  Open();
  EXPECT_EQ(dlg->GetDlgItem(kSeries).GetCurSel(), 0) << "outside the list: the first series";
  EXPECT_EQ(dlg->GetDlgItem(kModel).GetCurSel(), 4) << "the stored model, inside the first series' list";
  platform::WriteProfileInt("General", "SelectedModel", 99);
  dlg.reset();
  Open();
  EXPECT_EQ(dlg->GetDlgItem(kModel).GetCurSel(), 0);
}

TEST_F(StoreWindowTest, TheDialogRefusesToCloseWhileAnAddRuns) {
  // In real time the reply delay actually passes. 2000 bytes go out in four chunks, 512 + 512 +
  // 512 + 464, each answered late, so the add is still running when Escape is pressed.
  sim::HidBus::Instance().UseRealTime(true);
  rig->programmer->SetReplyDelay(sim::cmd::kFwSync, 150);
  Open();
  ui::drive::DropFiles(*dlg, {platform::Utf8ToWide(PlainFile("slow.bin", 2000))});
  ASSERT_TRUE(dlg->Adding());
  ui::drive::PressKey(*dlg, ui::VK_ESCAPE);
  ui::ProcessEvents(20);
  EXPECT_TRUE(dlg->IsWindowVisible()) << "refused while adding";
  ASSERT_TRUE(WaitAdded());
  EXPECT_TRUE(store->Image("slow"));
  ui::drive::PressKey(*dlg, ui::VK_ESCAPE);
  EXPECT_FALSE(dlg->IsWindowVisible());
  // The bus is a single instance shared with later tests in the same process, so the setting is
  // put back.
  sim::HidBus::Instance().UseRealTime(false);
}

// As a user meets it: the ISP panel's port "USB", the menu item, add a file, see it listed.
TEST_F(StoreWindowTest, FromTheMainWindowsMenuWithUsbChosen) {
  // 1003 is a control of the ISP panel here; in the store dialog the same number is the model
  // list.
  ui::ComboBox ports = rig->isp().GetDlgItem(1003);
  int usb = -1;
  for (int i = 0; i < ports.GetCount(); ++i)
    if (ports.GetLBText(i) == L"USB") usb = i;
  ASSERT_GE(usb, 0);
  ASSERT_TRUE(ui::drive::SelectByUser(ports, usb));
  ASSERT_TRUE(ui::drive::MenuItemState(rig->dlg(), ID_FIRMWARE_MANAGER).enabled);

  const std::string path = PlainFile("from_menu.bin", 600);
  rig->answer.NextFileDialog(platform::Utf8ToWide(path));
  std::vector<std::wstring> names;
  int shown = 0;
  // Choosing the menu item blocks while the modal dialog is up, so the user's whole visit takes
  // place in this hook. What it sees goes into names and shown, which are checked once the dialog
  // has closed.
  ui::drive::SetModalHook([&](ui::Dialog& d) {
    shown = d.GetTemplateId();
    // The reference cast throws if a different dialog came up. Inside the hook this name hides the
    // fixture's store.
    auto& store = dynamic_cast<CFileManagerDialog&>(d);
    ui::drive::Click(d.GetDlgItem(kAdd));
    rig->RunUntil([&] { return !store.Adding(); }, 10000);
    ui::ListTable list(&d, kList);
    for (int r = 0; r < list.GetItemCount(); ++r) names.push_back(list.GetItemText(r, 0));
    // Closes the modal dialog; without it the menu call below would not return.
    ui::drive::PressKey(d, ui::VK_ESCAPE);
  });
  ASSERT_TRUE(ui::drive::ChooseMenuItem(rig->dlg(), ID_FIRMWARE_MANAGER));
  ui::drive::SetModalHook(nullptr);
  EXPECT_EQ(shown, 104);
  EXPECT_EQ(names, std::vector<std::wstring>{L"from_menu"});
  EXPECT_TRUE(store->Image("from_menu"));
  EXPECT_TRUE(rig->LogHas(L"--> The firmware was added successfully.", false));
}

}  // namespace
