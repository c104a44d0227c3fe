/*
 * Backs a dialog-style window with Qt widgets built from a layout table chosen by template id.
 * Construction makes no widgets; CreateWidgets builds them and fills the id map that the control
 * lookups and the DDX helpers read. Commands, messages and menu updates are looked up in handler
 * tables held by the window, with accelerators fed into the same command path. Posted calls and
 * timers share an alive token, which the destructor clears so that late callbacks do nothing.
 * UpdateData runs DoDataExchange, whose DDX functions move values between controls and variables
 * in the direction given by the saving flag.
 */
#include "platform/ui/window.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScreen>
#include <QWindow>

#include <cwchar>

#include "platform/debug.h"
#include "platform/lang.h"
#include "platform/services.h"
#include "platform/ui/application.h"
#include "platform/ui/detail.h"
#include "platform/ui/menu_detail.h"

namespace ui {

using namespace detail;

// The alive token holds a pointer to this window and is shared by copy with posted calls and timer
// callbacks, so it can outlive the window.
Window::Window(int templateId) : templateId_(templateId), impl_(std::make_unique<Impl>()) {
  impl_->self = this;
  impl_->alive = std::make_shared<Window*>(this);
}

Window::~Window() {
  // Timers on a host of the test's are left alone (the host may be gone already); their callbacks check alive.
  *impl_->alive = nullptr;
  impl_->timerIds.clear();
  menu_ = nullptr;  // may be a member of the derived window, destroyed already; the bar goes with the widgets
  DestroyWidgets();
}

bool Window::IsCreated() const { return !impl_->client.isNull(); }

QWidget* Window::GetWidget() const { return impl_->top.data(); }
QWidget* Window::GetClientWidget() const { return impl_->client.data(); }

// Returns null for an unknown id, and find is used so that a lookup never adds an empty entry to
// the map.
QWidget* Window::FindControlWidget(int id) const {
  const auto it = impl_->controls.find(id);
  return it == impl_->controls.end() ? nullptr : it->second.data();
}

// Builds the widgets once; a repeated call keeps the existing ones and reports success. It returns
// false when there is no QApplication, which widgets need, or when the template has no layout. A
// top-level window gets a FrameDialog with a separate client widget inside it, while a page uses
// one hidden widget as both top and client.
bool Window::CreateWidgets(QWidget* parent, bool topLevel) {
  if (IsCreated()) return true;
  if (!qApp) return false;
  EnsureAppFilter();
  impl_->layout = LoadLayout(templateId_);
  if (!impl_->layout) {
    platform::DebugOutput("no layout table for template " + std::to_string(templateId_) + "\n");
    return false;
  }
  const Layout& layout = *impl_->layout;
  const platform::LangId lang = platform::GetThreadUILanguage();
  impl_->topLevel = topLevel;
  QWidget* client = nullptr;
  if (topLevel) {
    auto* frame = new FrameDialog(this, parent);
    frame->resizable = layout.flags.count("resizable") != 0;
    if (layout.flags.count("minbox")) frame->setWindowFlag(Qt::WindowMinimizeButtonHint, true);
    frame->setWindowTitle(Q(layout.caption.Get(lang)));
    client = new QWidget(frame);
    frame->client = client;
    impl_->top = frame;
  } else {
    client = new QWidget(parent);
    client->setVisible(false);
    client->setAutoFillBackground(true);
    impl_->top = client;
  }
  impl_->client = client;
  impl_->top->setProperty(kPropWindow, QVariant::fromValue<void*>(this));
  client->setProperty(kPropWindow, QVariant::fromValue<void*>(this));
  client->setObjectName(QStringLiteral("client-") + QString::number(templateId_));
  if (!topLevel) impl_->top->setObjectName(QStringLiteral("page-") + QString::number(templateId_));

  int radioGroup = 0;
  std::vector<QWidget*> groups;
  for (const LayoutItem& item : layout.items) {
    // The counter goes up before the control is made, so the item carrying the flag belongs to the
    // new group. Items ahead of the first flag share group 0.
    if (item.HasFlag("group")) ++radioGroup;
    QWidget* w = CreateControl(item, client, lang, radioGroup);
    if (!w) continue;
    if (item.kind == Kind::Group) groups.push_back(w);
    ConnectControl(w, this);
    // Items with id -1 exist as widgets but can't be looked up. For a duplicate id the first item
    // keeps the entry, and order records each registered id once, in layout order.
    if (item.id != -1 && !impl_->controls.count(item.id)) {
      impl_->controls[item.id] = w;
      impl_->order.push_back(item.id);
    }
  }
  // Group boxes go to the bottom of the stacking order once all siblings exist, so they don't
  // cover the controls they surround.
  for (QWidget* g : groups) g->lower();

  const int w = Scaled(layout.width), h = Scaled(layout.height);
  if (topLevel) {
    static_cast<FrameDialog*>(impl_->top.data())->SetClientSize(w, h);
    if (impl_->iconId) SetIcon(impl_->iconId);
  } else {
    client->setGeometry(0, 0, w, h);
  }
  // A menu set before the widgets existed was only remembered; this call attaches it to the new
  // frame.
  if (menu_) SetMenu(menu_);
  return true;
}

// The pointers and the id map are cleared before the delete, so code that runs during widget
// destruction finds the window not created. Deleting top also removes the client, which is its
// child or the same widget. The icon id stays for a later CreateWidgets.
void Window::DestroyWidgets() {
  if (menu_) MenuAccess::Detach(*menu_);
  QWidget* top = impl_->top.data();
  impl_->controls.clear();
  impl_->order.clear();
  impl_->top = nullptr;
  impl_->client = nullptr;
  delete top;
}

// The handle is built without checking that the id exists; HasControl is the test for that.
Control Window::GetDlgItem(int id) { return Control(this, id); }
bool Window::HasControl(int id) const { return FindControlWidget(id) != nullptr; }
std::vector<int> Window::ControlIds() const { return impl_->order; }

void Window::SetDlgItemText(int id, const std::wstring& text) { GetDlgItem(id).SetWindowText(text); }
std::wstring Window::GetDlgItemText(int id) { return GetDlgItem(id).GetWindowText(); }
// With isSigned false the bits are read as unsigned, so -1 is shown as 4294967295.
void Window::SetDlgItemInt(int id, int value, bool isSigned) {
  SetDlgItemText(id, isSigned ? std::to_wstring(value) : std::to_wstring(static_cast<unsigned>(value)));
}
// Accepts blanks around one decimal number, and a sign only when isSigned is true. Empty text,
// stray characters or an out-of-range value give 0 with ok false, so ok is what tells a real 0
// from a failure. Unsigned values above 2147483647 come back as negative ints and have to be cast
// back.
int Window::GetDlgItemInt(int id, bool* ok, bool isSigned) {
  const std::wstring t = GetDlgItemText(id);
  size_t i = 0;
  while (i < t.size() && (t[i] == L' ' || t[i] == L'\t')) ++i;
  bool neg = false;
  if (isSigned && i < t.size() && (t[i] == L'-' || t[i] == L'+')) neg = t[i++] == L'-';
  long long v = 0;
  const size_t digits = i;
  for (; i < t.size() && t[i] >= L'0' && t[i] <= L'9'; ++i) {
    v = v * 10 + (t[i] - L'0');
    // Stopping here keeps a long run of digits from overflowing v. The index is left on the
    // current digit, so the end-of-text test below fails too: 4294967296 stops at its tenth digit
    // with i at 9.
    if (v > 0xFFFFFFFFLL) break;
  }
  while (i < t.size() && (t[i] == L' ' || t[i] == L'\t')) ++i;
  // The negative range reaches one further, so -2147483648 passes while 2147483648 is refused.
  const bool good = i > digits && i == t.size() && v <= (isSigned ? 0x7FFFFFFFLL + (neg ? 1 : 0) : 0xFFFFFFFFLL);
  if (ok) *ok = good;
  if (!good) return 0;
  return static_cast<int>(neg ? -v : v);
}
void Window::CheckDlgButton(int id, int state) { GetDlgItem(id).SetCheck(state); }
int Window::IsDlgButtonChecked(int id) { return GetDlgItem(id).GetCheck(); }

// Returns 0 when nothing has the focus or when it lies outside this window's client area.
int Window::GetFocusId() const {
  QWidget* f = QApplication::focusWidget();
  if (!f || !impl_->client || !impl_->client->isAncestorOf(f)) return 0;
  return NearestId(f);
}

// Has no effect before the widgets exist, and CreateWidgets gives a top-level frame the caption
// from the layout.
void Window::SetWindowText(const std::wstring& text) {
  if (impl_->top) impl_->top->setWindowTitle(Q(text));
}
std::wstring Window::GetWindowText() const { return impl_->top ? W(impl_->top->windowTitle()) : L""; }
void Window::ShowWindow(bool show) {
  if (impl_->top) impl_->top->setVisible(show);
}
bool Window::IsWindowVisible() const { return impl_->top && impl_->top->isVisible(); }
// Differs from IsWindowVisible for a page inside a hidden parent: a page that was itself shown
// counts as shown here but not as visible there.
bool Window::IsShown() const { return impl_->top && !impl_->top->isHidden(); }
void Window::EnableWindow(bool enable) {
  if (impl_->top) impl_->top->setEnabled(enable);
}
void Window::MoveWindow(const Rect& r) {
  QWidget* top = impl_->top.data();
  if (!top) return;
  if (impl_->topLevel) {
    // Position of the frame, size without the desktop's decorations: the same kind of rectangle as
    // GetWindowRect, whether or not the window manager has framed the window yet.
    auto* f = static_cast<FrameDialog*>(top);
    f->move(r.left, r.top);
    const int w = std::max(1, r.Width()), h = std::max(1, r.Height());
    // A scrolling frame is sized through its client, so the menu height is taken off first: a
    // height of 400 with a 20 high menu leaves 380.
    if (f->Scrolls())
      f->SetClientSize(w, std::max(1, h - f->MenuHeight()));
    else if (f->resizable)
      f->resize(w, h);
    else
      f->setFixedSize(w, h);
  } else {
    top->setGeometry(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
  }
}
Rect Window::GetWindowRect() const {
  QWidget* top = impl_->top.data();
  if (!top) return {};
  if (impl_->topLevel) {
    const QSize s = static_cast<FrameDialog*>(top)->FullSize();
    return Rect::FromSize(top->pos().x(), top->pos().y(), s.width(), s.height());
  }
  const QRect g = top->geometry();
  return Rect::FromSize(g.x(), g.y(), g.width(), g.height());
}
Rect Window::GetClientRect() const {
  QWidget* c = impl_->client.data();
  return c ? Rect::FromSize(0, 0, c->width(), c->height()) : Rect{};
}
void Window::SetClientSize(int width, int height) {
  QWidget* top = impl_->top.data();
  if (!top) return;
  if (impl_->topLevel)
    static_cast<FrameDialog*>(top)->SetClientSize(width, height);
  else
    top->resize(width, height);
}
bool Window::IsMinimized() const { return impl_->top && impl_->top->isMinimized(); }
void Window::SetResizable(bool resizable) {
  QWidget* top = impl_->top.data();
  if (!top || !impl_->topLevel) return;
  auto* f = static_cast<FrameDialog*>(top);
  f->resizable = resizable;
  const QSize s = f->client ? f->client->size() : QSize();
  f->SetClientSize(s.width(), s.height());
}
// Changing a window flag makes Qt hide the window, so one that was visible is put back at its old
// position and shown again.
void Window::SetTopMost(bool topMost) {
  QWidget* top = impl_->top.data();
  if (!top || !impl_->topLevel) return;
  if (top->windowFlags().testFlag(Qt::WindowStaysOnTopHint) == topMost) return;
  const bool visible = top->isVisible();
  const QPoint pos = top->pos();
  top->setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
  if (visible) {
    top->move(pos);
    top->show();
  }
}
// The id is kept even without widgets, and CreateWidgets applies it later. If no pixmap is found
// the window icon is cleared and the property becomes 0, though GetIcon still returns the
// requested id.
void Window::SetIcon(int iconId) {
  impl_->iconId = iconId;
  if (!impl_->top) return;
  const QPixmap p = IconPixmap(iconId);
  impl_->top->setWindowIcon(p.isNull() ? QIcon() : QIcon(p));
  impl_->top->setProperty(kPropIcon, p.isNull() ? 0 : iconId);
}
int Window::GetIcon() const { return impl_->iconId; }
void Window::SetFocus() {
  if (impl_->top) impl_->top->setFocus(Qt::OtherFocusReason);
}

// True copies controls into variables, false the other way. A failed field doesn't stop the
// exchange by itself, so other variables may already have changed when this returns false.
bool Window::UpdateData(bool saveAndValidate) {
  DataExchange dx(*this, saveAndValidate);
  DoDataExchange(dx);
  return !dx.failed;
}

bool Window::SendCommand(int id, int code) { return OnCommand(id, code); }

// An exact id and code pair wins over the ranges, which are tried only for BN_CLICKED, include
// both ends and stop at the first match. False means no handler was found.
bool Window::OnCommand(int id, int code) {
  const auto it = commands_.find({id, code});
  if (it != commands_.end()) {
    auto fn = it->second;  // the handler may remap
    fn();
    return true;
  }
  if (code == BN_CLICKED)
    for (const Range& r : ranges_)
      if (id >= r.first && id <= r.last) {
        // Copied for the same reason as above: the running function must survive a change to
        // ranges_.
        auto fn = r.fn;
        fn(id);
        return true;
      }
  return false;
}

std::intptr_t Window::SendMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  return OnMessage(msg, wParam, lParam);
}

// Returns before the handler runs and drops its result. Capturing this relies on the alive check
// in Post.
void Window::PostMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  Post([this, msg, wParam, lParam] { OnMessage(msg, wParam, lParam); });
}

std::intptr_t Window::OnMessage(unsigned msg, std::uintptr_t wParam, std::intptr_t lParam) {
  const auto it = messages_.find(msg);
  if (it == messages_.end()) return 0;
  auto fn = it->second;
  return fn(wParam, lParam);
}

void Window::Post(std::function<void()> fn) {
  std::shared_ptr<Window*> alive = impl_->alive;
  platform::PostToUi([alive, fn = std::move(fn)] {
    if (*alive) fn();
  });
}

// Only a FrameDialog can show a menu bar; otherwise the menu is just stored. The client size is
// read and applied again after the bar changes, so the frame adjusts around the client.
void Window::SetMenu(Menu* menu) {
  if (menu_ && menu_ != menu) MenuAccess::Detach(*menu_);
  menu_ = menu;
  auto* frame = dynamic_cast<FrameDialog*>(impl_->top.data());
  if (!frame) return;
  if (!menu) {
    delete frame->menuBar;
    frame->menuBar = nullptr;
  } else {
    if (!frame->menuBar) frame->menuBar = new QMenuBar(frame);
    MenuAccess::AttachBar(*menu, frame->menuBar, this);
  }
  const QSize s = frame->client ? frame->client->size() : QSize();
  frame->SetClientSize(s.width(), s.height());
}

void Window::OnInitMenuPopup(Menu& popup) {
  for (int i = 0; i < popup.GetItemCount(); ++i) {
    const Menu::Item& item = popup.GetItem(i);
    if (item.separator || item.popup || item.id == 0) continue;
    CmdUI cmd(item.id);
    if (OnUpdateCmdUI(cmd)) MenuAccess::Apply(popup, cmd);
    if (i >= popup.GetItemCount()) break;  // a handler removed items
  }
}

// Covers commands placed directly on the bar; entries that open a popup are skipped. menu_ is
// tested again for each id because a handler may remove the menu.
void Window::UpdateMenuBar() {
  if (!menu_) return;
  std::vector<int> ids;  // a handler may change the bar
  for (int i = 0; i < menu_->GetItemCount(); ++i) {
    const Menu::Item& item = menu_->GetItem(i);
    if (!item.separator && !item.popup && item.id != 0) ids.push_back(item.id);
  }
  for (int id : ids) {
    CmdUI cmd(id);
    if (menu_ && OnUpdateCmdUI(cmd)) MenuAccess::Apply(*menu_, cmd);
  }
}

bool Window::OnUpdateCmdUI(CmdUI& cmd) {
  const auto it = updates_.find(cmd.m_nID);
  if (it != updates_.end()) {
    it->second(cmd);
    return true;
  }
  for (const UpdateRange& r : updateRanges_)
    if (cmd.m_nID >= r.first && cmd.m_nID <= r.last) {
      r.fn(cmd);
      return true;
    }
  return false;
}

void Window::LoadAccelTable(int tableId) { accel_ = LoadAccelerators(tableId); }

// All three modifiers must be equal, so Ctrl+Shift+S doesn't trigger an entry for Ctrl+S. A
// matching key counts as handled even when no command handler takes it.
bool Window::TranslateAccelerator(const KeyEvent& key) {
  for (const Accelerator& a : accel_) {
    if (a.key == key.key && a.ctrl == key.ctrl && a.shift == key.shift && a.alt == key.alt) {
      SendCommand(a.command, BN_CLICKED);
      return true;
    }
  }
  return false;
}

void Window::SetTimer(unsigned id, unsigned periodMs) {
  platform::TimerHost& host = Timers();
  host.SetTimer(id, periodMs, [this, alive = impl_->alive](unsigned i) {
    if (*alive) OnTimer(i);
  });
  for (unsigned t : impl_->timerIds)
    if (t == id) return;
  impl_->timerIds.push_back(id);
}
void Window::KillTimer(unsigned id) { Timers().KillTimer(id); }
// Reads the host pointer directly, so asking doesn't create a default host as Timers would.
bool Window::IsTimerSet(unsigned id) const {
  return impl_->timers && impl_->timers->IsTimerSet(id);
}
// Running timers are killed on the old host, which must still exist, and are not carried over to
// the new one. Passing null makes the next use fall back to the window's own host.
void Window::SetTimerHost(platform::TimerHost* host) {
  if (impl_->timers)
    for (unsigned id : impl_->timerIds) impl_->timers->KillTimer(id);
  impl_->timerIds.clear();
  impl_->timers = host;
}
platform::TimerHost& Window::Timers() {
  if (!impl_->timers) {
    if (!impl_->ownTimers) impl_->ownTimers = MakeUiTimerHost();
    impl_->timers = impl_->ownTimers.get();
  }
  return *impl_->timers;
}

void Window::EnableToolTips(bool enable) { impl_->toolTips = enable; }
void Window::DragAcceptFiles(bool accept) {
  impl_->acceptFiles = accept;
  if (impl_->top) impl_->top->setAcceptDrops(accept);
}

// --- data exchange ---
void DDX_Control(DataExchange& dx, int id, Control& control) { control = dx.window.GetDlgItem(id); }

void DDX_Text(DataExchange& dx, int id, std::wstring& value) {
  Control c = dx.window.GetDlgItem(id);
  if (dx.saving)
    value = c.GetWindowText();
  else
    c.SetWindowText(value);
}

// Text that isn't a valid number leaves the variable unchanged and marks the whole exchange as
// failed.
void DDX_Text(DataExchange& dx, int id, int& value) {
  if (dx.saving) {
    bool ok = false;
    const int v = dx.window.GetDlgItemInt(id, &ok, true);
    if (ok)
      value = v;
    else
      dx.failed = true;
  } else {
    dx.window.SetDlgItemInt(id, value, true);
  }
}

void DDX_Text(DataExchange& dx, int id, unsigned& value) {
  if (dx.saving) {
    bool ok = false;
    const int v = dx.window.GetDlgItemInt(id, &ok, false);
    // The cast restores large values: 4294967295 arrives as -1 and becomes 4294967295 again.
    if (ok)
      value = static_cast<unsigned>(v);
    else
      dx.failed = true;
  } else {
    dx.window.SetDlgItemText(id, std::to_wstring(value));
  }
}

// Sets the limit on the control while loading; nothing is checked when saving.
void DDV_MaxChars(DataExchange& dx, int id, int maxChars) {
  if (!dx.saving) dx.window.GetDlgItem(id).SetLimitText(maxChars);
}

void DDX_Check(DataExchange& dx, int id, int& value) {
  Control c = dx.window.GetDlgItem(id);
  if (dx.saving)
    value = c.GetCheck();
  else
    c.SetCheck(value);
}

void DDX_CBIndex(DataExchange& dx, int id, int& index) {
  Control c = dx.window.GetDlgItem(id);
  if (dx.saving)
    index = c.GetCurSel();
  else
    c.SetCurSel(index);
}

// When loading, an exact list match is selected by index, and other text is written to the control
// directly.
void DDX_CBString(DataExchange& dx, int id, std::wstring& value) {
  Control c = dx.window.GetDlgItem(id);
  if (dx.saving) {
    value = c.GetWindowText();
  } else {
    const int i = c.FindStringExact(-1, value);
    if (i >= 0)
      c.SetCurSel(i);
    else
      c.SetWindowText(value);
  }
}

// Maps a radio group to an index in layout order: with radios 101, 102 and 103, a check on 102
// saves 1. Saving gives -1 when none is checked, and loading -1 clears them all. A missing control
// leaves the value alone.
void DDX_Radio(DataExchange& dx, int id, int& value) {
  QWidget* first = dx.window.FindControlWidget(id);
  if (!first) return;
  const QVariant group = first->property(kPropRadioGroup);
  std::vector<int> ids;
  for (int cid : dx.window.ControlIds()) {
    QWidget* w = dx.window.FindControlWidget(cid);
    if (w && KindOf(w) == Kind::Radio && w->property(kPropRadioGroup) == group) ids.push_back(cid);
  }
  if (dx.saving) {
    value = -1;
    for (size_t i = 0; i < ids.size(); ++i)
      if (dx.window.GetDlgItem(ids[i]).GetCheck()) value = static_cast<int>(i);
  } else {
    for (size_t i = 0; i < ids.size(); ++i) dx.window.GetDlgItem(ids[i]).SetCheck(static_cast<int>(i) == value);
  }
}

}  // namespace ui
