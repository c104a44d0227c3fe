#pragma once
// Window: the common base of dialogs and pages (MFC's CWnd/CDialog side). A window is built from its layout
// table res/data/layouts/<templateId>.tsv (see platform/ui/README.md); every control's Qt objectName is its id.
//
// Message routing, MFC-shaped:
//  - Register handlers in the constructor of the derived class (the message map):
//      MapCommand(1004, &CMyDlg::OnBnClickedButtonOpen);           // BN_CLICKED, menu item, accelerator
//      MapNotify(1003, CBN_SELCHANGE, &CMyDlg::OnCbnSelchangePort);  // any notification code
//      MapCommandRange(40000, 42000, &CMyDlg::OnSelectChip);         // void OnSelectChip(int id)
//      MapUpdate(33023, &CMyDlg::OnUpdateChinese);                   // void OnUpdateChinese(CmdUI&)
//      MapMessage(WM_USER + 7, &CMyDlg::OnRxByte);                   // intptr_t OnRxByte(uintptr_t, intptr_t)
//  - Controls notify the window that created them (a page's controls notify the page).
//  - Keys: before a key press reaches the focused widget, PreTranslateKey runs on the innermost window holding
//    the focus and then on each parent window up to the top-level one; true consumes the key. Then a Dialog
//    applies its Enter (default button) and Esc (OnCancel) rules.
// Everything here runs on the UI thread, except PostMessage.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/ui/control.h"
#include "platform/ui/menu.h"
#include "platform/ui/types.h"

class QWidget;

namespace ui {

class Window;

// The context of DoDataExchange: saving = true copies controls to members (UpdateData(TRUE)).
class DataExchange {
 public:
  DataExchange(Window& window, bool saving) : window(window), saving(saving) {}
  Window& window;
  const bool saving;
  bool failed = false;
};

void DDX_Control(DataExchange& dx, int id, Control& control);
void DDX_Text(DataExchange& dx, int id, std::wstring& value);
// Integers: an edit text that is no decimal number fails the exchange when saving (the value stays).
void DDX_Text(DataExchange& dx, int id, int& value);
void DDX_Text(DataExchange& dx, int id, unsigned& value);
// Limits what the user can type into edit id (program-set text is never cut).
void DDV_MaxChars(DataExchange& dx, int id, int maxChars);
void DDX_Check(DataExchange& dx, int id, int& value);
void DDX_CBIndex(DataExchange& dx, int id, int& index);
void DDX_CBString(DataExchange& dx, int id, std::wstring& value);
// Radio group starting at id: value = position of the checked button in the group (-1 none).
void DDX_Radio(DataExchange& dx, int id, int& value);

class Window {
 public:
  explicit Window(int templateId);
  virtual ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int GetTemplateId() const { return templateId_; }
  // True between the creation of its widgets and their destruction.
  bool IsCreated() const;
  Window* GetParentWindow() const { return parent_; }

  // --- controls by id ---
  Control GetDlgItem(int id);
  bool HasControl(int id) const;
  std::vector<int> ControlIds() const;  // ids of the layout (not -1), in table order
  void SetDlgItemText(int id, const std::wstring& text);
  std::wstring GetDlgItemText(int id);
  void SetDlgItemInt(int id, int value, bool isSigned = true);
  int GetDlgItemInt(int id, bool* ok = nullptr, bool isSigned = true);
  void CheckDlgButton(int id, int state);
  int IsDlgButtonChecked(int id);
  // The id of the control holding the focus in this window (0 when none of them has it).
  int GetFocusId() const;

  // --- the window itself ---
  void SetWindowText(const std::wstring& text);  // caption of a top-level window
  std::wstring GetWindowText() const;
  void ShowWindow(bool show);
  bool IsWindowVisible() const;
  bool IsShown() const;
  void EnableWindow(bool enable);
  // Top-level windows: the frame's position on screen and the window's size without the desktop's decorations
  // (menu bar included), so that a rectangle read before the window manager framed the window still fits after.
  // Pages: geometry in the parent's coordinates.
  void MoveWindow(const Rect& r);
  Rect GetWindowRect() const;
  // The client area (where the layout's controls are), (0, 0, width, height).
  Rect GetClientRect() const;
  // Sizes the client area (top-level: the frame follows).
  void SetClientSize(int width, int height);
  bool IsMinimized() const;
  // Fixed size (no border dragging) or resizable.
  void SetResizable(bool resizable);
  void SetTopMost(bool topMost);  // without moving or resizing; a visible window stays visible
  void SetIcon(int iconId);       // window icon from res/data/icons/<id>.png
  int GetIcon() const;
  void SetFocus();

  // --- data exchange ---
  virtual void DoDataExchange(DataExchange& dx) {}
  bool UpdateData(bool saveAndValidate = true);

  // --- commands and messages ---
  // Routes a command as WM_COMMAND does: OnCommand, which by default consults the message map.
  bool SendCommand(int id, int code = BN_CLICKED);
  virtual bool OnCommand(int id, int code);
  // Calls the handler mapped to msg on the UI thread now (UI thread only); 0 when none.
  std::intptr_t SendMessage(unsigned msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
  // Queues msg for this window from any thread; dropped when the window is gone by then.
  void PostMessage(unsigned msg, std::uintptr_t wParam = 0, std::intptr_t lParam = 0);
  virtual std::intptr_t OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam);
  // Runs fn on the UI thread later, unless this window was destroyed by then. Any thread.
  void Post(std::function<void()> fn);

  // --- menus, accelerators, update handlers ---
  // Makes menu the window's menu bar (the caller keeps ownership; nullptr removes it).
  void SetMenu(Menu* menu);
  Menu* GetMenu() const { return menu_; }
  // Runs the update handlers for every item of popup (items that open a submenu are skipped).
  virtual void OnInitMenuPopup(Menu& popup);
  // Runs the update handlers of the commands that sit on the menu bar itself (not in a popup). Called when the
  // bar is about to be used (the pointer enters it, a press, a mnemonic key, keyboard focus); popups keep their
  // own pass when they open.
  void UpdateMenuBar();
  // Runs the update handler mapped to cmd.m_nID; false when there is none.
  virtual bool OnUpdateCmdUI(CmdUI& cmd);
  // Loads the accelerator table; TranslateAccelerator sends the matching command and returns true.
  void LoadAccelTable(int tableId);
  bool TranslateAccelerator(const KeyEvent& key);

  // --- keys ---
  virtual bool PreTranslateKey(const KeyEvent& key) { return false; }

  // --- timers (WM_TIMER) ---
  void SetTimer(unsigned id, unsigned periodMs);
  void KillTimer(unsigned id);
  bool IsTimerSet(unsigned id) const;
  virtual void OnTimer(unsigned id) {}
  // Replaces the window's timer host (tests: a VirtualTimerHost). nullptr restores the window's own (QTimer,
  // precise). Running timers are not carried over.
  void SetTimerHost(platform::TimerHost* host);
  platform::TimerHost& Timers();

  // --- tooltips, files dropped, window events ---
  // Enables on-demand tooltips: hovering a control asks OnToolTipText(id, text).
  void EnableToolTips(bool enable = true);
  virtual bool OnToolTipText(int id, std::wstring& text) { return false; }
  void DragAcceptFiles(bool accept = true);
  virtual void OnDropFiles(const std::vector<std::wstring>& paths) {}
  virtual void OnSize(int width, int height) {}  // client size after a resize
  virtual void OnMove(int x, int y) {}            // frame top-left after a move
  virtual void OnShowWindow(bool show) {}

  // --- toolkit side (platform/ui internal and test helpers) ---
  QWidget* GetWidget() const;        // the top widget (frame of a top-level window)
  QWidget* GetClientWidget() const;  // the widget that holds the controls
  QWidget* FindControlWidget(int id) const;
  struct Impl;
  Impl& impl() const { return *impl_; }

 protected:
  template <class T>
  void MapCommand(int id, void (T::*fn)()) {
    commands_[{id, BN_CLICKED}] = [this, fn] { (static_cast<T*>(this)->*fn)(); };
  }
  template <class T>
  void MapNotify(int id, int code, void (T::*fn)()) {
    commands_[{id, code}] = [this, fn] { (static_cast<T*>(this)->*fn)(); };
  }
  template <class T>
  void MapCommandRange(int first, int last, void (T::*fn)(int)) {
    ranges_.push_back({first, last, [this, fn](int id) { (static_cast<T*>(this)->*fn)(id); }});
  }
  template <class T>
  void MapUpdate(int id, void (T::*fn)(CmdUI&)) {
    updates_[id] = [this, fn](CmdUI& c) { (static_cast<T*>(this)->*fn)(c); };
  }
  template <class T>
  void MapUpdateRange(int first, int last, void (T::*fn)(CmdUI&)) {
    updateRanges_.push_back({first, last, [this, fn](CmdUI& c) { (static_cast<T*>(this)->*fn)(c); }});
  }
  template <class T>
  void MapMessage(unsigned msg, std::intptr_t (T::*fn)(std::uintptr_t, std::intptr_t)) {
    messages_[msg] = [this, fn](std::uintptr_t w, std::intptr_t l) { return (static_cast<T*>(this)->*fn)(w, l); };
  }

  // Builds the widgets of the layout table under parent (nullptr: a top-level frame). Used by Dialog and Page.
  bool CreateWidgets(QWidget* parent, bool topLevel);
  void DestroyWidgets();
  void SetParentWindow(Window* parent) { parent_ = parent; }

 private:
  struct Range {
    int first, last;
    std::function<void(int)> fn;
  };
  struct UpdateRange {
    int first, last;
    std::function<void(CmdUI&)> fn;
  };
  const int templateId_;
  Window* parent_ = nullptr;
  Menu* menu_ = nullptr;
  std::map<std::pair<int, int>, std::function<void()>> commands_;
  std::vector<Range> ranges_;
  std::map<int, std::function<void(CmdUI&)>> updates_;
  std::vector<UpdateRange> updateRanges_;
  std::map<unsigned, std::function<std::intptr_t(std::uintptr_t, std::intptr_t)>> messages_;
  std::vector<Accelerator> accel_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace ui
