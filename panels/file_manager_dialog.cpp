/*
 * Lists the firmware stored in a connected programmer and lets the user add files, delete entries
 * or choose the default one. OnInitDialog finds the programmer, and the handlers do nothing
 * without it. Adding runs on a worker thread that has the programmer to itself: adding_ keeps the
 * UI handlers away from it until OnAddEnded has joined the thread. The worker reaches the controls
 * by posting through AddHost. Deleting and choosing the default run on the UI thread and open the
 * link themselves.
 */
#include "panels/file_manager_dialog.h"

#include <cstdio>
#include <exception>

#include "device/common_helpers.h"
#include "engine/online_program.h"
#include "panels/panel_host.h"
#include "platform/debug.h"
#include "platform/profile.h"
#include "platform/services.h"
#include "platform/text.h"
#include "res/string_ids.h"

namespace {

// The numbers have to match the controls of template 104, since they are all looked up by ID.
constexpr int kList = 1002, kSeries = 1000, kModel = 1003, kRefresh = 1016, kAdd = 1015, kDelete = 1079,
              kDefault = 1084, kUserCodeCheck = 1095, kUserCode = 1093, kProgress = 1099;
constexpr int kIconFirmwareStore = 170;
// The controls that keep their size and their distance to the right edge.
constexpr int kRightAnchored[] = {1081, kSeries, 1082, kModel, kRefresh, kAdd, kDelete, kDefault, kUserCodeCheck,
                                  kUserCode};

// The text behind id must hold exactly one %s. Formatting is done in UTF-8 and a result beyond
// 2047 bytes is cut.
std::wstring Format(unsigned id, const std::string& detail) {
  const std::string format = LoadStdString(id);
  char buffer[2048];
  std::snprintf(buffer, sizeof buffer, format.c_str(), detail.c_str());
  return platform::Utf8ToWide(buffer);
}

void Box(const std::wstring& text, unsigned icon) {
  platform::MessageBox(text, LoadCString(kTextTip), platform::MB_OK | icon);
}

}  // namespace

// The dialog as an add on the worker sees it: everything is posted to the UI thread.
class CFileManagerDialog::AddHost : public FirmwareAddHost {
 public:
  explicit AddHost(CFileManagerDialog& dlg) : dlg_(dlg) {}
  void Box(unsigned textId, const std::string& detail) override {
    // Without a detail the text is shown as it stands, so one that has no %s does not pass through
    // the formatter. The text is built on the worker; the UI thread only displays it.
    const std::wstring text = detail.empty() ? LoadCString(textId) : Format(textId, detail);
    // The leading :: is needed: inside this class plain Box would find the member function and not
    // the helper above.
    dlg_.Post([text] { ::Box(text, platform::MB_ICONWARNING); });
  }
  void Log(const std::string& line, bool red) override {
    // The line is copied into the posted work, which may run after the worker's own string is
    // gone.
    dlg_.Post([d = &dlg_, line, red] { d->LogLine(line, red); });
  }
  void Progress(int percent) override {
    dlg_.Post([d = &dlg_, percent] { d->GetDlgItem(kProgress).SetPos(percent); });
  }
  void Refresh() override {
    // The programmer is the worker's while it runs: the listing is read here, shown on the UI thread.
    StoreListing listing = ReadFirmwareStore(*dlg_.tool_);
    // The finished listing moves into the posted work, so showing it needs no access to the
    // programmer.
    dlg_.Post([d = &dlg_, listing = std::move(listing)] { d->ShowListing(listing); });
  }

 private:
  CFileManagerDialog& dlg_;
};

CFileManagerDialog::CFileManagerDialog(ui::Window* parent) : ui::Dialog(104, parent) {
  MapCommand(kRefresh, &CFileManagerDialog::OnBnClickedRefresh);
  MapCommand(kAdd, &CFileManagerDialog::OnBnClickedAdd);
  MapCommand(kDelete, &CFileManagerDialog::OnBnClickedDelete);
  MapCommand(kDefault, &CFileManagerDialog::OnBnClickedDefault);
  MapCommand(kUserCodeCheck, &CFileManagerDialog::OnBnClickedUserCode);
  MapNotify(kSeries, ui::CBN_SELCHANGE, &CFileManagerDialog::OnCbnSelchangeSeries);
  MapNotify(kModel, ui::CBN_SELCHANGE, &CFileManagerDialog::OnCbnSelchangeModel);
}

CFileManagerDialog::~CFileManagerDialog() {
  // The thread uses this object's members, and destroying a std::thread that is still joinable
  // ends the program, so it is joined first.
  if (worker_.joinable()) worker_.join();
}

bool CFileManagerDialog::OnInitDialog() {
  ui::Dialog::OnInitDialog();
  // The first call records the positions given by the template, before any resizing. The second
  // lays the controls out for that same size and so moves nothing yet.
  AnchorControls(false);
  AnchorControls(true);
  SetIcon(kIconFirmwareStore);
  ui::Control progress = GetDlgItem(kProgress);
  progress.SetRange(0, 100);
  progress.SetPos(0);
  // 0 is the user code in force while its box is unticked, so the field always has something
  // TakeAddInputs can parse at the start.
  SetDlgItemText(kUserCode, L"0");
  GetDlgItem(kUserCode).EnableWindow(false);
  DragAcceptFiles(true);

  try {
    // The search can fail in two ways: an exception goes to the debug output alone, while finding
    // nothing also tells the user. Both close the dialog before the list is set up.
    tool_ = zk::FindFirstZemrikTool();
  } catch (const std::exception& e) {
    platform::DebugOutput(std::string("firmware store: ") + e.what() + "\n");
    EndDialog(ui::IDCANCEL);
    return true;
  }
  if (!tool_) {
    Box(LoadCString(kTextToolNotFound), platform::MB_ICONWARNING);
    EndDialog(ui::IDCANCEL);
    return true;
  }

  ui::ListTable list(this, kList);
  list.InsertColumn(0, LoadCString(kTextColumnName), ui::ListTable::kLeft, 180);
  list.InsertColumn(1, LoadCString(kTextColumnSize), ui::ListTable::kLeft, 80);
  list.InsertColumn(2, LoadCString(kTextColumnModel), ui::ListTable::kLeft, 120);
  list.InsertColumn(3, LoadCString(kTextColumnVerifyCode), ui::ListTable::kLeft, 100);
  // Wide enough for "2024-12-31 23:59:59" in the cell font.
  list.InsertColumn(4, LoadCString(kTextColumnTime), ui::ListTable::kLeft, 150);
  list.SetRowSelection(true, true);
  // A plain header, every column resizable.
  ui::ListTable::HeaderStyle header;
  header.red = header.green = header.blue = 236;
  header.gradientStep = 0;
  header.textColor = ui::RGB(0, 0, 0);
  header.fontHeight = 13;
  header.heightFactor = 1.2;
  header.fixedColumns = 0;
  list.SetHeaderStyle(header);

  // The combo entries are added in the order of groups_, because a selected index is later used
  // directly as an index into it. Sorting the combo would pick the wrong series.
  groups_ = GroupMcusByFamily(MainHost().McuCatalogue());
  ui::ComboBox series = GetDlgItem(kSeries);
  for (const auto& g : groups_) series.AddString(platform::Utf8ToWide(g.familyName));
  const int s = platform::GetProfileInt("General", "SelectedSeries", -1);
  // A saved index may be missing or no longer fit the catalogue: 7 with only five series falls
  // back to the first.
  const int chosen = s >= 0 && s < series.GetCount() ? s : 0;
  series.SetCurSel(chosen);
  // The models are filled in before the saved one is chosen, since filling empties the combo and
  // selects its first entry.
  FillModelCombo(chosen);
  ui::ComboBox models = GetDlgItem(kModel);
  const int m = platform::GetProfileInt("General", "SelectedModel", -1);
  models.SetCurSel(m >= 0 && m < models.GetCount() ? m : 0);

  // Comes last because the rows need the columns created above, and because reading the store may
  // close the dialog.
  OnBnClickedRefresh();
  return true;
}

// An index outside groups_, such as -1 for no selection, leaves the model combo empty. The models
// keep the order of the group, on which TakeAddInputs relies.
void CFileManagerDialog::FillModelCombo(int series) {
  ui::ComboBox models = GetDlgItem(kModel);
  models.ResetContent();
  if (series < 0 || series >= static_cast<int>(groups_.size())) return;
  for (const auto& mcu : groups_[static_cast<std::size_t>(series)].mcus)
    models.AddString(platform::Utf8ToWide(mcu->GetName()));
  if (models.GetCount() > 0) models.SetCurSel(0);
}

void CFileManagerDialog::OnCbnSelchangeSeries() {
  const int sel = GetDlgItem(kSeries).GetCurSel();
  platform::WriteProfileInt("General", "SelectedSeries", sel);
  // The saved model index belonged to the previous series; 0 matches the entry FillModelCombo
  // selects.
  platform::WriteProfileInt("General", "SelectedModel", 0);
  FillModelCombo(sel);
}

void CFileManagerDialog::OnCbnSelchangeModel() {
  const int sel = GetDlgItem(kModel).GetCurSel();
  if (sel >= 0) platform::WriteProfileInt("General", "SelectedModel", sel);
}

void CFileManagerDialog::OnBnClickedUserCode() {
  const bool ticked = GetDlgItem(kUserCodeCheck).GetCheck() == 1;
  GetDlgItem(kUserCode).EnableWindow(ticked);
  // The field goes back to 0 on an untick, so TakeAddInputs can read it without looking at the
  // box.
  if (!ticked) SetDlgItemText(kUserCode, L"0");
}

// --- the list ---------------------------------------------------------------------------------------------

void CFileManagerDialog::OnBnClickedRefresh() {
  // During an add the worker talks to the programmer, and a second reader would mix into its
  // exchange.
  if (!tool_ || adding_) return;
  ShowListing(ReadFirmwareStore(*tool_));
}

void CFileManagerDialog::ShowListing(const StoreListing& listing) {
  ui::ListTable list(this, kList);
  // The rows are removed before the result is looked at, so a failed read leaves an empty list and
  // not outdated entries.
  list.DeleteAllItems();
  switch (listing.result) {
    case StoreListing::kCannotOpen:
      Box(LoadCString(kTextCannotOpenTool), 0);
      return;
    case StoreListing::kVersionTooLow:
      Box(LoadCString(kTextStoreVersionTooLow), platform::MB_ICONWARNING);
      // During an add the dialog has to stay, because the worker is still using it.
      if (!adding_) EndDialog(ui::IDOK);
      return;
    case StoreListing::kFailed:
      Box(Format(kTextRefreshFailed, listing.error), platform::MB_ICONERROR);
      return;
    case StoreListing::kOk:
      break;
  }
  // While an add runs its end sets the buttons.
  if (!adding_) {
    const bool any = !listing.entries.empty();
    if (any) GetDlgItem(kAdd).EnableWindow(listing.entries.size() < kFirmwareStoreMaxEntries);
    GetDlgItem(kDelete).EnableWindow(any);
    GetDlgItem(kDefault).EnableWindow(any);
  }
  for (const FirmwareInfo& e : listing.entries) {
    // The row returned by the insertion is the one filled below, wherever the list has placed it.
    const int row = list.InsertItem(list.GetItemCount(), platform::Utf8ToWide(e.name));
    list.SetItemText(row, 1, std::to_wstring(e.size));
    // A model code the catalogue does not know gives no chip, and the entry is still listed with
    // the unknown-model text.
    const McuPtr chip = FindMcuByModelCode(MainHost().McuCatalogue(), e.model);
    list.SetItemText(row, 2, chip ? platform::Utf8ToWide(chip->GetName()) : LoadCString(kTextUnknownModel));
    char code[16];
    // Padded to eight digits, so 0x1A2B appears as 00001A2B.
    std::snprintf(code, sizeof code, "%08X", e.verifyCode);
    list.SetItemText(row, 3, platform::Utf8ToWide(code));
    list.SetItemText(row, 4, platform::Utf8ToWide(FormatAddTime(e.addTime)));
  }
}

// --- adding -----------------------------------------------------------------------------------------------

bool CFileManagerDialog::TakeAddInputs(bool& shown) {
  // shown turns true only when a message has been displayed here; a missing series or model fails
  // without one.
  shown = false;
  const int s = GetDlgItem(kSeries).GetCurSel();
  const int m = GetDlgItem(kModel).GetCurSel();
  if (s < 0 || s >= static_cast<int>(groups_.size())) return false;
  const auto& mcus = groups_[static_cast<std::size_t>(s)].mcus;
  if (m < 0 || m >= static_cast<int>(mcus.size())) return false;
  std::uint32_t code = 0;
  if (!ParseUserCode(platform::WideToUtf8(GetDlgItemText(kUserCode)), code)) {
    Box(LoadCString(kTextInvalidUserCode), 0);
    shown = true;
    return false;
  }
  // Both values are stored together once all checks have passed, so a refused input leaves the
  // previous pair whole.
  addUserCode_ = code;
  addChip_ = mcus[static_cast<std::size_t>(m)];
  return true;
}

void CFileManagerDialog::OnBnClickedAdd() {
  bool shown = false;
  // adding_ has to be tested before TakeAddInputs is called: that function overwrites the user
  // code and chip the worker reads.
  if (adding_ || !tool_ || !TakeAddInputs(shown)) return;
  platform::FileDialogRequest request;
  request.filter = LoadCString(kTextFirmwareFilter);
  request.flags = platform::OFN_HIDEREADONLY;
  const auto path = platform::FileDialog(request);
  if (!path) return;
  StartAddWorker({platform::WideToUtf8(*path)});
}

void CFileManagerDialog::OnDropFiles(const std::vector<std::wstring>& paths) {
  bool shown = false;
  if (adding_ || !tool_ || !TakeAddInputs(shown)) return;
  std::vector<std::string> queue;
  for (const std::wstring& p : paths) {
    const std::string path = platform::WideToUtf8(p);
    // One unsuitable path rejects the whole drop. If the second of three files is no firmware
    // file, the first is not added either.
    if (!IsFirmwareFilePath(path)) {
      Box(LoadCString(kTextInvalidDrop), 0);
      return;
    }
    queue.push_back(path);
  }
  if (!queue.empty()) StartAddWorker(std::move(queue));
}

void CFileManagerDialog::StartAddWorker(std::vector<std::string> paths) {
  // Assigning to a std::thread that is still joinable would end the program. After a normal run
  // OnAddEnded has already joined it.
  if (worker_.joinable()) worker_.join();
  // The queue, the host and adding_ are set before the thread starts, and the UI thread leaves
  // them alone until it ends, which is why they need no lock.
  addQueue_ = std::move(paths);
  host_ = std::make_unique<AddHost>(*this);
  adding_ = true;
  SetOperatingControls(false);
  worker_ = std::thread([this] {
    // Runs before the first file, because AddHost loads its message texts on this thread.
    SetWorkerUiLanguage();
    // The files are added one after another, with the user code and chip taken when the add was
    // started.
    for (const std::string& path : addQueue_) AddFirmwareFile(*tool_, path, addUserCode_, addChip_, *host_);
    // Posted as the thread's last step, so the join in OnAddEnded has next to nothing to wait for.
    Post([this] { OnAddEnded(); });
  });
}

void CFileManagerDialog::OnAddEnded() {
  // The join comes before adding_ is cleared; otherwise a handler could use the programmer while
  // the thread was still finishing.
  if (worker_.joinable()) worker_.join();
  adding_ = false;
  SetOperatingControls(true);
}

void CFileManagerDialog::SetOperatingControls(bool enable) {
  DragAcceptFiles(enable);
  for (int id : {kSeries, kModel, kAdd, kDelete, kRefresh, kDefault, kUserCodeCheck}) GetDlgItem(id).EnableWindow(enable);
  // The user code edit needs both conditions, so the end of an add does not open it while its box
  // is unticked.
  GetDlgItem(kUserCode).EnableWindow(enable && GetDlgItem(kUserCodeCheck).GetCheck() == 1);
}

// --- deleting and the default entry ----------------------------------------------------------------------

bool CFileManagerDialog::OpenLinkOrSay() {
  // An open link is used again, so deleting several entries opens it once. The link pointer may be
  // null, hence the test before IsOpen.
  if ((tool_->link && tool_->link->IsOpen()) || tool_->Open()) return true;
  Box(LoadCString(kTextCannotOpenTool), 0);
  return false;
}

void CFileManagerDialog::CloseLink() {
  if (tool_->link && tool_->link->IsOpen()) tool_->link->Close();
}

void CFileManagerDialog::LogLine(const std::string& line, bool red) {
  // The colour is a global and is set right before printing, so that it holds for this line.
  // Passing the line through "%s" keeps a percent sign in a file name from being read as a format.
  g_logLineColor = red ? 1 : 0;
  MainHost().LogPrintf("%s", line.c_str());
}

void CFileManagerDialog::OnBnClickedDelete() {
  if (!tool_ || adding_) return;
  if (platform::MessageBox(LoadCString(kTextDeleteConfirm), LoadCString(kTextDeleteCaption),
                           platform::MB_OKCANCEL | platform::MB_ICONQUESTION) != platform::IDOK)
    return;
  ui::ListTable list(this, kList);
  try {
    // The selection is read again after each deletion because the rows below move up: with rows 1
    // and 3 selected, deleting row 1 turns row 3 into row 2.
    for (std::vector<int> rows = list.GetSelectedRows(); !rows.empty(); rows = list.GetSelectedRows()) {
      const std::string name = platform::WideToUtf8(list.GetItemText(rows.front(), 0));
      if (!OpenLinkOrSay()) return;
      if (!tool_->DeleteFirmware(name)) {
        LogLine("--> " + LoadStdString(kTextDeleteFailed), true);
        return;
      }
      // The row goes only after the programmer has confirmed the deletion. This also shortens the
      // selection, so the loop comes to an end.
      list.DeleteItem(rows.front());
      LogLine("--> " + LoadStdString(kTextDeleted), false);
    }
  } catch (const std::exception& e) {
    // An exception ends the loop with the remaining entries untouched; the refresh below then
    // shows what the store really holds.
    LogLine(platform::WideToUtf8(Format(kTextDeleteError, e.what())), true);
  }
  // Closing has its own try, so that a failure in it does not prevent the refresh.
  try {
    CloseLink();
  } catch (const std::exception&) {
  }
  OnBnClickedRefresh();
}

void CFileManagerDialog::OnBnClickedDefault() {
  if (!tool_ || adding_) return;
  ui::ListTable list(this, kList);
  const std::vector<int> rows = list.GetSelectedRows();
  // Only the first selected row is used further on, as a single entry can be made the default per
  // click.
  if (rows.empty()) return;
  try {
    if (!OpenLinkOrSay()) return;
    if (tool_->SetActiveFirmware(platform::WideToUtf8(list.GetItemText(rows.front(), 0))))
      LogLine(LoadStdString(kTextSettingDone), false);
    else
      LogLine(LoadStdString(kTextSettingFailed), true);
    CloseLink();
  } catch (const std::exception& e) {
    LogLine(platform::WideToUtf8(Format(kTextSettingError, e.what())), true);
    // The exception may have come while the link was open, so closing is tried here too. A second
    // failure is dropped, because the first is already in the log.
    try {
      CloseLink();
    } catch (const std::exception&) {
    }
  }
}

// --- closing and layout -------------------------------------------------------------------------------------

void CFileManagerDialog::OnCancel() {
  // The worker uses this dialog and the programmer until it ends.
  if (adding_) return;
  ui::Dialog::OnCancel();
}

// Closing by OK takes the same way as Cancel, so a running add holds the dialog open here as well.
void CFileManagerDialog::OnOK() { OnCancel(); }

void CFileManagerDialog::AnchorControls(bool apply) {
  if (!apply) {
    const ui::Rect client = GetClientRect();
    clientWidth_ = client.Width();
    clientHeight_ = client.Height();
    anchors_.clear();
    for (int id : kRightAnchored) anchors_.push_back({id, GetDlgItem(id).GetRect()});
    list_ = GetDlgItem(kList).GetRect();
    progress_ = GetDlgItem(kProgress).GetRect();
    recorded_ = true;
    return;
  }
  // A size change can arrive before the positions are recorded; there is nothing to measure from
  // then.
  if (!recorded_) return;
  const ui::Rect client = GetClientRect();
  const int w = client.Width(), h = client.Height();
  for (const Anchor& a : anchors_) {
    // The gap to the right edge stays constant. With a recorded width of 600, a control 80 wide
    // ending at 590 has a gap of 10; at a width of 800 its left edge becomes 800 - 10 - 80 = 710.
    const int right = clientWidth_ - a.rect.right;
    GetDlgItem(a.id).MoveWindow(
        ui::Rect::FromSize(w - right - a.rect.Width(), a.rect.top, a.rect.Width(), a.rect.Height()));
  }
  // The list keeps its top left corner and its gaps to the right and bottom edges, so it grows in
  // both directions.
  GetDlgItem(kList).MoveWindow(
      ui::Rect{list_.left, list_.top, w - (clientWidth_ - list_.right), h - (clientHeight_ - list_.bottom)});
  // Top and bottom move by the same amount, so the progress bar keeps its height and follows the
  // lower edge while its width stretches.
  GetDlgItem(kProgress).MoveWindow(ui::Rect{progress_.left, h - (clientHeight_ - progress_.top),
                                            w - (clientWidth_ - progress_.right), h - (clientHeight_ - progress_.bottom)});
}

void CFileManagerDialog::OnSize(int, int) {
  // Size messages can come before the window is fully created, when there are no controls to move.
  if (IsCreated()) AnchorControls(true);
}
