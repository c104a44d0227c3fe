#pragma once
// Dialog: a top-level window (modal with DoModal, or modeless with Create). Page: a child panel inside another
// window (a plain widget: it has no Enter/Esc behaviour of its own, and never closes).
#include "platform/ui/window.h"

namespace ui {

class Dialog : public Window {
 public:
  // parent: the owner window (the box is centred on it and stays above it); nullptr for the main window.
  explicit Dialog(int templateId, Window* parent = nullptr);
  ~Dialog() override;

  // Builds the window, runs OnInitDialog, shows it modally and returns the EndDialog code once it closed.
  // The widgets are destroyed afterwards; the object can run again. -1 when the template is missing.
  int DoModal();
  // Builds and shows the window modelessly (OnInitDialog runs). Tests use it to drive a dialog directly.
  bool Create(Window* parent = nullptr, bool show = true);
  void DestroyWindow();
  // Ends the modal loop (or, modeless, hides the window) with result.
  void EndDialog(int result);
  bool IsModal() const;
  int GetResult() const { return result_; }

  // Runs once the controls exist; the default runs UpdateData(false). Return value: focus to the first control.
  virtual bool OnInitDialog();
  // IDOK: UpdateData(true), then EndDialog(IDOK) when that succeeded. IDCANCEL: EndDialog(IDCANCEL).
  virtual void OnOK();
  virtual void OnCancel();
  // The close box (WM_CLOSE); the default calls OnCancel.
  virtual void OnClose();
  // The control id that Enter presses when no PreTranslateKey took the key (DM_GETDEFID): by default the layout's
  // button with the "default" flag, else IDOK. 0: Enter does nothing.
  virtual int OnGetDefID();

  bool OnCommand(int id, int code) override;

 private:
  Window* owner_;
  int result_ = 0;
  bool endedEarly_ = false;  // EndDialog ran before the modal loop started
};

class Page : public Window {
 public:
  explicit Page(int templateId);
  ~Page() override;
  // Builds the page as a child of host (a control of owner, e.g. its tab control) or, with a null host, of owner's
  // client area; hidden until ShowWindow(true). OnInitDialog runs once the controls exist.
  bool Create(Window& owner, Control host = Control());
  void DestroyWindow();
  virtual bool OnInitDialog();
};

}  // namespace ui
