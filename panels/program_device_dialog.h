#pragma once
// ProgramDeviceDialog: the dialog that the verb "load" shows instead of the main window (template 108, Chinese
// only): series and model lists, a log box, the Program button and a progress bar. Each press programs the
// file's raw bytes into the chip through the USB programmer (engine/raw_file_program.h) on a worker thread;
// the button is disabled meanwhile, and a close asked for during a press waits for its end.
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/mcu_catalogue.h"
#include "engine/raw_file_program.h"
#include "platform/ui/dialog.h"

class ProgramDeviceDialog : public ui::Dialog {
 public:
  ProgramDeviceDialog(std::string target, std::string file);
  // Waits for a running press (the worker reports to this object).
  ~ProgramDeviceDialog() override;

  bool OnInitDialog() override;
  void OnBnClickedProgram();
  void OnCbnSelchangeSeries();
  void FillModelCombo(int group);
  // printf-style text appended at the end of the log box 1012 (at most 4095 characters).
  void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Enter, Esc and the close box: the dialog ends, once a running press has ended.
  void OnOK() override;
  void OnCancel() override;

  const std::string& Target() const { return target_; }
  const std::string& File() const { return file_; }
  // True while a press runs.
  bool Running() const { return running_; }
  // The result of the last press that ended: true when it programmed the chip. The process's exit code
  // follows it.
  bool Programmed() const { return programmed_; }
  // Programmer lookup for the presses (tests); empty: the first programmer plugged in.
  void SetProgrammerFinder(std::function<std::shared_ptr<zk::ZEMRIKTool>()> finder) {
    finder_ = std::move(finder);
  }

 private:
  class PressHost;
  // The chip a press programs: the catalogue chip of the given name, else the one chosen in the combos.
  McuPtr ChipToProgram();
  void OnPressEnded(bool programmed);
  void JoinWorker();

  bool programmed_ = false;
  bool closePending_ = false;
  std::atomic<bool> running_{false};
  std::thread worker_;
  std::unique_ptr<PressHost> host_;
  std::function<std::shared_ptr<zk::ZEMRIKTool>()> finder_;
  std::vector<McuFamilyGroup> groups_;
  std::string target_;
  std::string file_;
};
