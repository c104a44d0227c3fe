/*
 * Acts on the Qt widgets behind control handles by emitting their signals or sending them events
 * synchronously, so handlers have run before a call returns. Control actions find the widget
 * through its owner and id, and most of them refuse one that is disabled or hidden. Menu actions
 * open no popup: they find the menu holding the id, run the owner's update pass on it and only
 * then read the item. The remaining calls collect texts, render the window or install the two
 * hooks, which are static function objects shared with the rest of the window layer.
 */
#include "platform/ui/testing.h"

#include <QAbstractButton>
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <QGroupBox>
#include <QTabBar>
#include <QTextEdit>
#include <QCheckBox>
#include <QLabel>
#include <QRadioButton>
#include <QApplication>
#include <QComboBox>
#include <QDropEvent>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QUrl>

#include "platform/ui/detail.h"
#include "platform/ui/menu_detail.h"
#include "platform/ui/testing_detail.h"

namespace ui {

namespace testing_detail {
// Returns the one stored hook by reference, for both setting and calling. It starts empty, and
// calling an empty std::function throws, so test it first.
std::function<void(Dialog&)>& ModalHook() {
  static std::function<void(Dialog&)> hook;
  return hook;
}
std::function<int(const Menu&)>& PopupAnswer() {
  static std::function<int(const Menu&)> answer;
  return answer;
}
}  // namespace testing_detail

namespace drive {

using namespace detail;

namespace {

QWidget* WidgetOf(const Control& c) {
  return c.GetOwner() ? c.GetOwner()->FindControlWidget(c.GetDlgCtrlID()) : nullptr;
}

// Usable by a user: enabled and on screen, or at least not hidden itself when its window is not shown.
bool Usable(QWidget* w) {
  if (!w || !w->isEnabled()) return false;
  // isVisible() is false for every widget of a window that is not shown, so in that case only the
  // widget's own hidden state counts.
  return w->window()->isVisible() ? w->isVisible() : !w->isHidden();
}

// Letters, digits and 24 function keys map by offset: VK_F1 + 4 (0x74) gives Key_F5. Other keys
// need a case of their own, or they arrive as Key_unknown.
Qt::Key QtKey(int vk) {
  if (vk >= 'A' && vk <= 'Z') return static_cast<Qt::Key>(Qt::Key_A + (vk - 'A'));
  if (vk >= '0' && vk <= '9') return static_cast<Qt::Key>(Qt::Key_0 + (vk - '0'));
  if (vk >= VK_F1 && vk < VK_F1 + 24) return static_cast<Qt::Key>(Qt::Key_F1 + (vk - VK_F1));
  switch (vk) {
    case VK_RETURN: return Qt::Key_Return;
    case VK_ESCAPE: return Qt::Key_Escape;
    case VK_TAB: return Qt::Key_Tab;
    case VK_BACK: return Qt::Key_Backspace;
    case VK_SPACE: return Qt::Key_Space;
    case VK_DELETE: return Qt::Key_Delete;
    case VK_LEFT: return Qt::Key_Left;
    case VK_RIGHT: return Qt::Key_Right;
    case VK_UP: return Qt::Key_Up;
    case VK_DOWN: return Qt::Key_Down;
    case VK_HOME: return Qt::Key_Home;
    case VK_END: return Qt::Key_End;
    default: return Qt::Key_unknown;
  }
}

}  // namespace

bool Click(Control control) {
  QWidget* w = WidgetOf(control);
  auto* b = qobject_cast<QAbstractButton*>(w);
  if (b && Usable(b)) {
    b->click();  // toggles a check box and emits clicked, as a mouse click does
    return true;
  }
  // A widget that is no button takes clicks only with its ui.notify property set. An unusable
  // button also gets here and fails the same Usable test.
  if (w && Usable(w) && w->property("ui.notify").toBool()) {
    Notify(w, STN_CLICKED);
    return true;
  }
  return false;
}

bool SelectByUser(Control control, int index) {
  QWidget* w = WidgetOf(control);
  if (!Usable(w)) return false;
  if (auto* c = qobject_cast<QComboBox*>(w)) {
    if (index < 0 || index >= c->count()) return false;
    c->setCurrentIndex(index);
    // Qt emits activated only for a user's choice, not for setCurrentIndex, so it is emitted by
    // hand. It goes out even when index was already current.
    emit c->activated(index);
    return true;
  }
  if (auto* l = qobject_cast<QListWidget*>(w)) {
    if (index < 0 || index >= l->count()) return false;
    l->setCurrentRow(index);
    // setCurrentRow alone produces no click, so the click signal is added after the row has become
    // current.
    emit l->itemClicked(l->item(index));
    return true;
  }
  if (auto* t = dynamic_cast<TabWidget*>(w)) {
    if (index < 0 || index >= t->bar->count()) return false;
    t->bar->setCurrentIndex(index);  // not programmatic: TCN_SELCHANGE follows when the tab changes
    return true;
  }
  return false;
}

bool OpenDropDown(Control combo) {
  auto* c = dynamic_cast<ComboWidget*>(WidgetOf(combo));
  if (!Usable(c)) return false;
  c->showPopup();
  c->hidePopup();
  return true;
}

bool TypeText(Control edit, const std::wstring& text) {
  QWidget* w = WidgetOf(edit);
  if (!Usable(w)) return false;
  QWidget* target = w;
  // An editable combo takes its typing in the inner line edit; without one the combo itself gets
  // the keys.
  if (auto* c = qobject_cast<QComboBox*>(w); c && c->lineEdit()) target = c->lineEdit();
  if (auto* t = dynamic_cast<TableWidget*>(w); t && t->editor->isVisible()) target = t->editor;
  target->setFocus(Qt::OtherFocusReason);
  for (wchar_t ch : text) {
    const QString s = QString::fromWCharArray(&ch, 1);
    // The key code stays unknown, so the widget has only the event's text to go by. The true
    // returned at the end means the keys were sent, not that the widget accepted them.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, s);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, s);
    QApplication::sendEvent(target, &release);
  }
  return true;
}

void Focus(Control control) {
  if (QWidget* w = WidgetOf(control)) {
    // Qt gives a widget the keyboard focus only in the active window, so activation comes first.
    if (w->window() && !w->window()->isActiveWindow()) w->window()->activateWindow();
    w->setFocus(Qt::OtherFocusReason);
  }
}

void ClearFocus(Window& window) {
  if (QWidget* f = QApplication::focusWidget()) f->clearFocus();
  (void)window;
}

void PressKey(Window& window, int vk, bool ctrl, bool shift, bool alt) {
  QWidget* top = window.GetWidget();
  if (!top) return;
  QWidget* target = QApplication::focusWidget();
  // When the focus is nowhere or in another window, the key goes to the widget this window
  // remembers as its focus widget, and failing that to the window itself.
  if (!target || (target != top && !top->isAncestorOf(target))) target = top->focusWidget();
  if (!target) target = top;
  Qt::KeyboardModifiers mods;
  if (ctrl) mods |= Qt::ControlModifier;
  if (shift) mods |= Qt::ShiftModifier;
  if (alt) mods |= Qt::AltModifier;
  QString text;
  // With Ctrl or Alt the event carries no text, so an edit does not insert a letter for a
  // shortcut. Otherwise 'S' (83) becomes 83 - 65 + 97 = 115, "s", and stays "S" with Shift.
  if (!ctrl && !alt) {
    if (vk >= 'A' && vk <= 'Z') text = QChar(shift ? vk : vk - 'A' + 'a');
    if (vk >= '0' && vk <= '9') text = QChar(vk);
    if (vk == VK_RETURN) text = QStringLiteral("\r");
    if (vk == VK_SPACE) text = QStringLiteral(" ");
  }
  QKeyEvent press(QEvent::KeyPress, QtKey(vk), mods, text);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, QtKey(vk), mods, text);
  QApplication::sendEvent(target, &release);
}

void DoubleClickCell(ListTable table, int row, int column) {
  auto* t = dynamic_cast<TableWidget*>(WidgetOf(table));
  if (!Usable(t)) return;
  // The emit itself moves neither the current cell nor the selection; a handler that reads those
  // needs them set beforehand. The indexes are passed on unchecked.
  emit t->cellDoubleClicked(row, column);
}

void ClickCell(ListTable table, int row, int column) {
  auto* t = dynamic_cast<TableWidget*>(WidgetOf(table));
  if (!Usable(t)) return;
  emit t->cellClicked(row, column);
}

void DropFiles(Window& window, const std::vector<std::wstring>& paths) {
  QWidget* target = window.GetClientWidget();
  if (!target) return;
  auto* mime = new QMimeData;
  QList<QUrl> urls;
  for (const auto& p : paths) urls << QUrl::fromLocalFile(Q(p));
  mime->setUrls(urls);
  const QPointF pos(target->width() / 2.0, target->height() / 2.0);
  QDragEnterEvent enter(pos.toPoint(), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  // A target that does not accept the drag enter gets no drop, as in a real drag.
  if (enter.isAccepted()) {
    QDropEvent drop(pos, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
  }
  // The events only borrow the mime data, so it is freed here after both have been handled; a
  // handler must copy what it wants to keep.
  delete mime;
}

std::wstring ToolTipFor(Window& window, int id) {
  QWidget* w = window.FindControlWidget(id);
  if (!w) return L"";
  std::wstring text;
  // A text supplied by the window's handler wins over the widget's own tooltip, but the handler is
  // asked only when toolTips is on.
  if (window.impl().toolTips && window.OnToolTipText(id, text)) return text;
  return W(w->toolTip());
}

namespace {
// Returns null, with topLevel false, when no menu under root holds id.
Menu* PopupHolding(Menu& root, int id, bool* topLevel) {
  Menu* m = MenuAccess::ParentOf(root, id);
  *topLevel = m == &root;
  return m;
}
}  // namespace

bool ChooseMenuItem(Window& window, int id) {
  Menu* root = window.GetMenu();
  if (!root) return false;
  bool top = false;
  Menu* holder = PopupHolding(*root, id, &top);
  if (!holder) return false;
  // The user reaches a bar command through the bar, which runs its update pass first.
  if (top) window.UpdateMenuBar();
  else window.OnInitMenuPopup(*holder);
  // Looked up after the update pass, because the handlers may just have enabled or disabled the
  // item.
  const Menu::Item* item = holder->FindItem(id);
  if (!item || !item->enabled) return false;
  window.SendCommand(id, BN_CLICKED);
  return true;
}

// Returns a copy taken after the update pass. An unknown id gives a default Item, whose enabled is
// true, so recognise it by its id of 0.
Menu::Item MenuItemState(Window& window, int id) {
  Menu* root = window.GetMenu();
  if (!root) return {};
  bool top = false;
  Menu* holder = PopupHolding(*root, id, &top);
  if (!holder) return {};
  if (top) window.UpdateMenuBar();
  else window.OnInitMenuPopup(*holder);
  const Menu::Item* item = holder->FindItem(id);
  return item ? *item : Menu::Item{};
}

std::vector<std::wstring> MenuBarTexts(Window& window) {
  std::vector<std::wstring> out;
  if (Menu* m = window.GetMenu())
    for (int i = 0; i < m->GetItemCount(); ++i) out.push_back(m->GetItem(i).text);
  return out;
}

void SetModalHook(std::function<void(Dialog&)> hook) { testing_detail::ModalHook() = std::move(hook); }
void SetPopupMenuAnswer(std::function<int(const Menu&)> answer) { testing_detail::PopupAnswer() = std::move(answer); }

bool GrabToPng(Window& window, const std::string& path) {
  QWidget* w = window.GetWidget();
  if (!w) return false;
  return w->grab().save(QString::fromStdString(path), "PNG");
}

std::vector<std::wstring> ClippedTexts(Window& window) {
  std::vector<std::wstring> out;
  QWidget* root = window.GetWidget();
  if (!root) return out;
  for (QWidget* w : root->findChildren<QWidget*>()) {
    if (w->isHidden()) continue;
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w)) {
      // A wrapping label may need more width on one line than it has without being cut off, so it
      // is not measured.
      if (l->wordWrap()) continue;
      text = l->text();
    } else if (qobject_cast<QCheckBox*>(w) || qobject_cast<QRadioButton*>(w)) {
      text = static_cast<QAbstractButton*>(w)->text();
    } else {
      continue;
    }
    // The hint covers the whole control, including the box of a check box. A hint of 120 in a
    // width of 100 is reported; an equal width is not.
    if (!text.isEmpty() && w->sizeHint().width() > w->width()) out.push_back(W(text));
  }
  return out;
}

namespace {

// Depth first: a popup's own line, such as "menu 0: File", comes before the lines of its items. No
// update pass runs, so texts appear as last set.
void AddMenuTexts(const Menu& menu, std::vector<std::wstring>& out) {
  for (int i = 0; i < menu.GetItemCount(); ++i) {
    const Menu::Item& item = menu.GetItem(i);
    if (!item.separator) out.push_back(L"menu " + std::to_wstring(item.id) + L": " + item.text);
    if (const Menu* sub = menu.GetSubMenu(i)) AddMenuTexts(*sub, out);
  }
}

// Column headers come first, then each row's header followed by its cells. Only top-level rows are
// visited, and values that convert to an empty string are left out.
void AddModelTexts(const QString& name, const QAbstractItemModel& model, std::vector<std::wstring>& out) {
  auto add = [&](const QVariant& v) {
    const QString s = v.toString();
    if (!s.isEmpty()) out.push_back(W(name) + L": " + W(s));
  };
  for (int c = 0; c < model.columnCount(); ++c) add(model.headerData(c, Qt::Horizontal, Qt::DisplayRole));
  for (int r = 0; r < model.rowCount(); ++r) {
    add(model.headerData(r, Qt::Vertical, Qt::DisplayRole));
    for (int c = 0; c < model.columnCount(); ++c) add(model.data(model.index(r, c), Qt::DisplayRole));
  }
}

}  // namespace

std::vector<std::wstring> WindowTexts(Window& window) {
  std::vector<std::wstring> out;
  QWidget* root = window.GetWidget();
  if (!root) return out;
  out.push_back(L"title: " + W(root->windowTitle()));
  if (const Menu* menu = window.GetMenu()) AddMenuTexts(*menu, out);
  // The search is recursive and includes widgets that Qt creates inside others, such as a combo's
  // line edit, so one text can appear more than once.
  for (QWidget* w : root->findChildren<QWidget*>()) {
    const QString name = w->objectName();
    auto add = [&](const QString& s) {
      if (!s.isEmpty()) out.push_back(W(name) + L": " + W(s));
    };
    add(w->toolTip());
    if (auto* l = qobject_cast<QLabel*>(w)) add(l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(w)) add(b->text());
    if (auto* g = qobject_cast<QGroupBox*>(w)) add(g->title());
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      add(e->text());
      add(e->placeholderText());
    }
    if (auto* t = qobject_cast<QTextEdit*>(w)) add(t->toPlainText());
    if (auto* t = qobject_cast<QPlainTextEdit*>(w)) add(t->toPlainText());
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      // The current text is listed apart from the entries because in an editable combo it may
      // match none of them; otherwise it appears twice.
      add(c->currentText());
      for (int i = 0; i < c->count(); ++i) add(c->itemText(i));
    }
    if (auto* t = qobject_cast<QTabBar*>(w))
      for (int i = 0; i < t->count(); ++i) add(t->tabText(i));
    if (auto* v = qobject_cast<QAbstractItemView*>(w); v && v->model())
      AddModelTexts(name, *v->model(), out);
  }
  return out;
}

int IconOf(Control control) { return control.GetIcon(); }

}  // namespace drive
}  // namespace ui
