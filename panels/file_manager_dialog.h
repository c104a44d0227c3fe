#pragma once
// CFileManagerDialog: the programmer's firmware store ("Software Management", template 104), modal over the
// main window. It lists the stored programs, adds program files (the Add button or dropped files) on a worker
// thread with a progress bar, deletes entries and chooses the active one. The programmer is found once when the
// dialog opens; every operation opens its link when needed and closes it when done. Results go to the main
// window's operation log, the dialog's own errors to message boxes. The dialog refuses to close while an add
// runs. UI thread only.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "device/zemrik_tool.h"
#include "engine/firmware_store.h"
#include "engine/mcu_catalogue.h"
#include "platform/ui/dialog.h"

class CFileManagerDialog : public ui::Dialog {
 public:
  explicit CFileManagerDialog(ui::Window* parent);
  // Waits for a running add (it reports to this object).
  ~CFileManagerDialog() override;

  bool OnInitDialog() override;
  void OnBnClickedRefresh();
  void OnBnClickedAdd();
  void OnDropFiles(const std::vector<std::wstring>& paths) override;
  void OnBnClickedDelete();
  void OnBnClickedDefault();
  void OnCbnSelchangeSeries();
  void OnCbnSelchangeModel();
  void OnBnClickedUserCode();
  void OnSize(int width, int height) override;
  void FillModelCombo(int series);
  // Record: the layout's geometry of the anchored controls; apply: the list grows with the dialog, the other
  // controls keep their size and their distance to the right edge, the progress bar spans the bottom.
  void AnchorControls(bool apply);
  // Esc and the close box: refused while an add runs.
  void OnCancel() override;
  void OnOK() override;

  // True while the add worker runs.
  bool Adding() const { return adding_; }

 private:
  class AddHost;
  struct Anchor {
    int id;
    ui::Rect rect;
  };
  // Steps common to Add and drops: a series and a model chosen, the user code read. False: nothing to add
  // (invalid code: box 134 shown).
  bool TakeAddInputs(bool& shown);
  void StartAddWorker(std::vector<std::string> paths);
  void OnAddEnded();
  void SetOperatingControls(bool enable);
  // The rows and buttons of a listing (UI thread); a firmware too old ends the dialog unless an add runs.
  void ShowListing(const StoreListing& listing);
  bool OpenLinkOrSay();
  void CloseLink();
  void LogLine(const std::string& line, bool red);

  std::shared_ptr<zk::ZEMRIKTool> tool_;
  std::vector<McuFamilyGroup> groups_;
  McuPtr addChip_;
  std::uint32_t addUserCode_ = 0;
  std::vector<std::string> addQueue_;
  std::atomic<bool> adding_{false};
  std::thread worker_;
  std::unique_ptr<AddHost> host_;
  std::vector<Anchor> anchors_;
  ui::Rect list_{}, progress_{};
  int clientWidth_ = 0, clientHeight_ = 0;
  bool recorded_ = false;
};
