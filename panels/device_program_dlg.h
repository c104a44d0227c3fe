#pragma once
// CDeviceProgramDlg: the Writer panel (template 164) in the main window's mode tab. It edits the Writer settings
// (count limit, rolling user code, writer-ID binding, body key), starts and cancels the download of the loaded
// program into the Writer, and writes an encrypted program file or a production project file. The settings live
// in the main dialog, reached through PanelHost (MainHost()); the panel keeps the download itself (its reply
// thread).
// Handlers run on the UI thread; what the reply thread shows comes back to it by posting.
#include <memory>
#include <string>

#include "engine/writer_download.h"
#include "platform/ui/dialog.h"

class CDeviceProgramDlg : public ui::Page, private WriterDownloadView {
 public:
  CDeviceProgramDlg();
  ~CDeviceProgramDlg() override;

  // The first exchange (when the panel is created) sets the controls up.
  void DoDataExchange(ui::DataExchange& dx) override;
  bool OnInitDialog() override;
  // Enter is swallowed: the panel does not close and presses nothing.
  bool PreTranslateKey(const ui::KeyEvent& key) override;

  void OnBnClickedDownload();
  void OnBnClickedCancel();
  void OnBnClickedMaxTimes();
  void OnEnChangeMaxTimes();
  void OnBnClickedUserCode();
  void OnEnChangeUserCode();
  void OnBnClickedKey();
  void OnEnChangeKey();
  void OnBnClickedWriterId();
  void OnEnChangeWriterId();
  void OnBnClickedGenerate();
  void EmptyHandler() {}
  // Static 1058 yellow on the panel's brush; everything else as the base dialog.
  void OnCtlColor();

  void WriteEncryptedProgramFile();
  void WriteProductionProjectFile();

  // 8 hexadecimal digits to the 32-bit writer ID, the first the most significant nibble; false for anything else.
  static bool ParseWriterId(const std::string& eight, std::uint32_t& value);

  // The main window's mode: the download's reply thread does not read while it is ISP mode.
  void NoteMode(bool ispMode);
  WriterDownload& Download() { return *m_download; }

  ui::IconButton m_btnDownload, m_btnCancel;
  ui::CheckBox m_checkMaxTimes, m_checkUserCode, m_checkKey, m_checkWriterId;
  ui::Edit m_editMaxTimes, m_editUserCode, m_editKey, m_editWriterId;
  ui::Button m_btnGenerate;
  std::wstring m_strMaxTimes;  // the text of edit 1047
  // The panel's brush, behind the title.
  ui::Color m_brPanel = ui::RGB(125, 125, 255);

 private:
  // The reply thread's view: each call posts its work to the UI thread.
  void Log(const std::string& line, bool red) override;
  void ClearLog() override;
  void SetProgressRange(int max) override;
  void SetProgressPos(int pos) override;
  void DownloadEnded() override;

  void ShowIdle();  // Download enabled, Cancel disabled
  void ShowWarning(unsigned textId, unsigned flags);

  std::unique_ptr<WriterDownload> m_download;
  bool m_setUp = false;
};
