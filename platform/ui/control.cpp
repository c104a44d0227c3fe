/*
 * Gives Qt widgets the interface of MFC-style controls. A control object is a light handle: it
 * finds its widget through its owner and id at each call, casts it to the Qt class the operation
 * needs, and does nothing or returns a neutral value when the widget is missing or of another
 * kind. What Qt does not store itself, such as colours, icon ids, step sizes and handlers, is kept
 * in the widget as properties or fields, so two handles to the same control agree. Tables, rich
 * text and hex views rely on widget classes of this program and redraw through them.
 */
#include "platform/ui/control.h"
#include <algorithm>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGroupBox>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>

#include "platform/ui/detail.h"
#include "platform/ui/window.h"

namespace ui {

using namespace detail;

namespace {

// Null when there is no widget or it has another class, so callers can test the kind and the
// presence in one step. The program's own widget classes go through dynamic_cast instead.
template <class T>
T* As(QWidget* w) {
  return w ? qobject_cast<T*>(w) : nullptr;
}

// A progress bar remembers its step (QProgressBar has none).
constexpr const char* kPropStep = "ui.step";
constexpr const char* kPropData = "ui.itemData";

}  // namespace

// Looked up anew on each call and not cached, so a handle holds no pointer to a widget that has
// since been destroyed. Null without an owner.
QWidget* Control::Widget() const { return owner_ ? owner_->FindControlWidget(id_) : nullptr; }

Kind Control::GetKind() const { return KindOf(Widget()); }

void Control::EnableWindow(bool enable) {
  if (QWidget* w = Widget()) w->setEnabled(enable);
}
bool Control::IsWindowEnabled() const {
  QWidget* w = Widget();
  return w && w->isEnabled();
}
void Control::ShowWindow(bool show) {
  if (QWidget* w = Widget()) w->setVisible(show);
}
// Tells the control's own state: a control shown on a hidden page counts as shown here, while
// IsWindowVisible returns false for it.
bool Control::IsShown() const {
  QWidget* w = Widget();
  return w && !w->isHidden();
}
bool Control::IsWindowVisible() const {
  QWidget* w = Widget();
  return w && w->isVisible();
}

// The kind picks the cast, and the casts of most kinds are not checked. A new kind must therefore
// match the Qt class named in its case, here and in GetWindowText.
void Control::SetWindowText(const std::wstring& text) {
  QWidget* w = Widget();
  if (!w) return;
  const QString t = Q(text);
  switch (KindOf(w)) {
    // A label would print the ampersand of a mnemonic, so it is taken out; GetWindowText then
    // returns the text without it.
    case Kind::Static: As<QLabel>(w)->setText(StripMnemonic(t)); break;
    case Kind::Group: As<QGroupBox>(w)->setTitle(t); break;
    case Kind::Edit:
      // An edit is a QLineEdit when it has one line and a QPlainTextEdit when it has several.
      if (auto* e = As<QLineEdit>(w))
        e->setText(t);
      else if (auto* p = As<QPlainTextEdit>(w))
        p->setPlainText(t);
      break;
    case Kind::Button:
    case Kind::IconButton:
    case Kind::Check:
    case Kind::Radio: As<QAbstractButton>(w)->setText(t); break;
    case Kind::Combo:
      // A plain drop-down has no text of its own: the call is ignored and does not select the
      // matching item.
      if (auto* c = As<QComboBox>(w); c->isEditable()) c->setEditText(t);
      break;
    case Kind::RichEdit: As<QTextEdit>(w)->setPlainText(t); break;
    default: break;
  }
}

std::wstring Control::GetWindowText() const {
  QWidget* w = Widget();
  if (!w) return L"";
  switch (KindOf(w)) {
    case Kind::Static: return W(As<QLabel>(w)->text());
    case Kind::Group: return W(As<QGroupBox>(w)->title());
    case Kind::Edit:
      if (auto* e = As<QLineEdit>(w)) return W(e->text());
      if (auto* p = As<QPlainTextEdit>(w)) return W(p->toPlainText());
      return L"";
    case Kind::Button:
    case Kind::IconButton:
    case Kind::Check:
    case Kind::Radio: return W(As<QAbstractButton>(w)->text());
    case Kind::Combo: return W(As<QComboBox>(w)->currentText());
    case Kind::RichEdit: return W(As<QTextEdit>(w)->toPlainText());
    default: return L"";
  }
}

void Control::SetFocus() {
  if (QWidget* w = Widget()) w->setFocus(Qt::OtherFocusReason);
}
bool Control::HasFocus() const {
  QWidget* w = Widget();
  // A control also has the focus when a widget inside it does, as the line edit within a compound
  // control.
  return w && (w->hasFocus() || (QApplication::focusWidget() && w->isAncestorOf(QApplication::focusWidget())));
}

void Control::MoveWindow(const Rect& r) {
  // Negative sizes are raised to 0; the position is relative to the parent, as in GetRect.
  if (QWidget* w = Widget()) w->setGeometry(r.left, r.top, std::max(0, r.Width()), std::max(0, r.Height()));
}
Rect Control::GetRect() const {
  QWidget* w = Widget();
  if (!w) return {};
  const QRect g = w->geometry();
  return Rect::FromSize(g.x(), g.y(), g.width(), g.height());
}
Rect Control::GetClientRect() const {
  QWidget* w = Widget();
  return w ? Rect::FromSize(0, 0, w->width(), w->height()) : Rect{};
}
void Control::SetFont(const Font& font) {
  // The application font is the base, not the widget's present one, so repeated calls do not build
  // on each other.
  if (QWidget* w = Widget()) w->setFont(ToQFont(font, QApplication::font()));
}
void Control::SetToolTip(const std::wstring& text) {
  if (QWidget* w = Widget()) w->setToolTip(Q(text));
}
void Control::Invalidate() {
  // Schedules a repaint for the event loop; several calls before it are merged into one.
  if (QWidget* w = Widget()) w->update();
}

namespace {
constexpr const char* kPropTextColor = "textColor";
constexpr const char* kPropBkColor = "bkColor";

// Limits the colour functions to statics: for other kinds the setters do nothing and the getters
// return kNoColor.
QLabel* StaticLabel(QWidget* w) { return KindOf(w) == Kind::Static ? As<QLabel>(w) : nullptr; }

// A static whose colour was never set has no such property and reads as kNoColor.
Color ColorProperty(QWidget* w, const char* name) {
  const QVariant v = w ? w->property(name) : QVariant();
  return v.isValid() ? static_cast<Color>(v.toUInt()) : kNoColor;
}

// The colour a role has when the static sets none: its parent's (or the application's).
QColor InheritedColor(QWidget* w, QPalette::ColorGroup group, QPalette::ColorRole role) {
  const QPalette p = w->parentWidget() ? w->parentWidget()->palette() : QApplication::palette(w);
  return p.color(group, role);
}
}  // namespace

// kNoColor goes back to the parent's colour as it is now; a later change of the parent is not
// followed. The value is also kept as a property, because the palette alone cannot tell a set
// colour from an inherited one.
void Control::SetTextColor(Color c) {
  QLabel* l = StaticLabel(Widget());
  if (!l) return;
  QPalette p = l->palette();
  // A disabled static keeps the greyed text of the style.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive})
    p.setColor(g, QPalette::WindowText, c == kNoColor ? InheritedColor(l, g, QPalette::WindowText) : ToQColor(c));
  l->setPalette(p);
  l->setProperty(kPropTextColor, static_cast<uint>(c));
}
Color Control::GetTextColor() const { return ColorProperty(StaticLabel(Widget()), kPropTextColor); }
void Control::SetBkColor(Color c) {
  QLabel* l = StaticLabel(Widget());
  if (!l) return;
  QPalette p = l->palette();
  // Unlike the text colour, the background also applies to a disabled static.
  for (QPalette::ColorGroup g : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
    p.setColor(g, QPalette::Window, c == kNoColor ? InheritedColor(l, g, QPalette::Window) : ToQColor(c));
  l->setPalette(p);
  // A label does not fill its background by itself, so the palette colour would stay invisible
  // without this.
  l->setAutoFillBackground(c != kNoColor);
  l->setProperty(kPropBkColor, static_cast<uint>(c));
}
Color Control::GetBkColor() const { return ColorProperty(StaticLabel(Widget()), kPropBkColor); }

void Control::SetCheck(int state) {
  QWidget* w = Widget();
  if (auto* c = As<QCheckBox>(w)) {
    // The third state is allowed once it is needed and stays allowed, so a later 0 or 1 does not
    // take it away.
    c->setTristate(state == 2 || c->isTristate());
    c->setCheckState(state == 1 ? Qt::Checked : state == 2 ? Qt::PartiallyChecked : Qt::Unchecked);
  } else if (auto* b = As<QAbstractButton>(w)) {
    // Push buttons that cannot be checked ignore the call, and GetCheck reports 0 for them.
    if (b->isCheckable()) b->setChecked(state == 1);
  }
}
int Control::GetCheck() const {
  QWidget* w = Widget();
  if (auto* c = As<QCheckBox>(w)) return c->checkState() == Qt::Checked ? 1 : c->checkState() == Qt::PartiallyChecked ? 2 : 0;
  if (auto* b = As<QAbstractButton>(w)) return b->isCheckable() && b->isChecked() ? 1 : 0;
  return 0;
}

void Control::SetIcon(int iconId) {
  QWidget* w = Widget();
  if (!w) return;
  const QPixmap p = IconPixmap(iconId);
  if (auto* b = As<QAbstractButton>(w)) {
    b->setIcon(p.isNull() ? QIcon() : QIcon(p));
    // Icons are limited to 24 pixels a side before scaling: one of 32 x 32 is drawn at Scaled(24),
    // one of 16 x 16 at Scaled(16).
    if (!p.isNull()) b->setIconSize(QSize(Scaled(std::min(p.width(), 24)), Scaled(std::min(p.height(), 24))));
  } else if (auto* l = As<QLabel>(w)) {
    if (p.isNull())
      l->clear();
    else
      l->setPixmap(p);
  } else {
    return;
  }
  // A missing picture is recorded as 0, so GetIcon tells the icon really shown and not the one
  // asked for.
  w->setProperty(kPropIcon, p.isNull() ? 0 : iconId);
}
int Control::GetIcon() const {
  QWidget* w = Widget();
  return w ? w->property(kPropIcon).toInt() : 0;
}

// The limit is a validator on line edits and on the line edit of an editable combo, and a field on
// multi-line edits. Zero or less means no limit for line edits.
void Control::SetLimitText(int maxChars) {
  QWidget* w = Widget();
  QLineEdit* e = As<QLineEdit>(w);
  if (auto* c = As<QComboBox>(w); c && c->isEditable()) e = c->lineEdit();
  if (e) {
    // Read before the exchange, because the new validator takes over the digits-only rule from the
    // old one.
    const QValidator* old = e->validator();
    const auto* oldLimit = dynamic_cast<const MaxLengthValidator*>(old);
    const bool digits = oldLimit && oldLimit->digits_;  // a digits-only edit stays one
    // A digits-only edit needs a validator even without a length limit; an ordinary one gets none.
    e->setValidator(maxChars > 0 || digits ? new MaxLengthValidator(maxChars, e, digits) : nullptr);
    // Deleted only when the edit owns it, since a shared validator belongs to somebody else, and
    // deferred because this call may come from within its own check.
    if (old && old->parent() == e) const_cast<QValidator*>(old)->deleteLater();
  } else if (auto* p = dynamic_cast<PlainEdit*>(w)) {
    p->limit = maxChars;
  }
}
void Control::SetReadOnly(bool readOnly) {
  QWidget* w = Widget();
  if (auto* e = As<QLineEdit>(w)) e->setReadOnly(readOnly);
  if (auto* p = As<QPlainTextEdit>(w)) p->setReadOnly(readOnly);
  if (auto* t = As<QTextEdit>(w)) t->setReadOnly(readOnly);
}
// A negative start removes the selection and puts the cursor at the end; a negative end means up
// to the end of the text. 0, -1 therefore selects everything.
void Control::SetSel(int start, int end) {
  QWidget* w = Widget();
  if (auto* e = As<QLineEdit>(w)) {
    if (start < 0) {
      e->deselect();
      e->setCursorPosition(static_cast<int>(e->text().size()));
    } else {
      const int len = static_cast<int>(e->text().size());
      const int to = end < 0 ? len : std::min(end, len);
      // QLineEdit takes a start and a length. With 5 characters, 1 and 99 become start 1 and
      // length 4; 2 and -1 become start 2 and length 3.
      e->setSelection(std::min(start, len), to - std::min(start, len));
    }
  } else if (auto* p = As<QPlainTextEdit>(w)) {
    // textCursor returns a copy, so changes to it have no effect until setTextCursor below.
    QTextCursor c = p->textCursor();
    const int len = static_cast<int>(p->toPlainText().size());
    if (start < 0) {
      c.movePosition(QTextCursor::End);
    } else {
      c.setPosition(std::min(start, len));
      // The first setPosition places the anchor; KeepAnchor then moves just the cursor, and the
      // range between them is the selection.
      c.setPosition(end < 0 ? len : std::min(end, len), QTextCursor::KeepAnchor);
    }
    p->setTextCursor(c);
  }
}
// Replaces the selected text, or inserts at the cursor when nothing is selected. In a line edit
// the validator still has its say.
void Control::ReplaceSel(const std::wstring& text) {
  QWidget* w = Widget();
  if (auto* e = As<QLineEdit>(w)) {
    e->insert(Q(text));
  } else if (auto* p = As<QPlainTextEdit>(w)) {
    p->textCursor().insertText(Q(text));
  }
}

// --- combo and list boxes ---
int Control::AddString(const std::wstring& text) { return InsertString(-1, text); }
// An index below 0 or beyond the end appends. The result is the position used, or -1 for a control
// that is no list.
int Control::InsertString(int index, const std::wstring& text) {
  QWidget* w = Widget();
  if (auto* c = As<QComboBox>(w)) {
    const int at = index < 0 || index > c->count() ? c->count() : index;
    // Text typed by the user would be overwritten when the current index changes, so it is saved
    // here and put back at the end.
    const QString editText = c->isEditable() ? c->currentText() : QString();
    // Taken before the insertion. With item 2 selected, a new item at 0 moves the selection to 3,
    // and one at 5 leaves it at 2.
    const int sel = c->currentIndex();
    c->insertItem(at, Q(text));
    // Adding items never changes the selection (Qt selects the first item added to an empty box).
    c->setCurrentIndex(sel >= at ? sel + 1 : sel);
    if (sel < 0) c->setCurrentIndex(-1);
    if (c->isEditable()) c->setEditText(editText);
    return at;
  }
  if (auto* l = As<QListWidget>(w)) {
    const int at = index < 0 || index > l->count() ? l->count() : index;
    l->insertItem(at, Q(text));
    return at;
  }
  return -1;
}
// Returns the number of items left, so 0 means that the last one was removed; -1 is a bad index or
// a control of another kind.
int Control::DeleteString(int index) {
  QWidget* w = Widget();
  if (auto* c = As<QComboBox>(w)) {
    if (index < 0 || index >= c->count()) return -1;
    c->removeItem(index);
    return c->count();
  }
  if (auto* l = As<QListWidget>(w)) {
    if (index < 0 || index >= l->count()) return -1;
    // takeItem hands the item over to the caller, who has to delete it.
    delete l->takeItem(index);
    return l->count();
  }
  return -1;
}
void Control::ResetContent() {
  QWidget* w = Widget();
  if (auto* c = As<QComboBox>(w)) {
    const QString editText = c->isEditable() ? c->currentText() : QString();
    c->clear();
    if (c->isEditable()) c->setEditText(QString());
    (void)editText;
  }
  if (auto* l = As<QListWidget>(w)) l->clear();
}
int Control::GetCount() const {
  QWidget* w = Widget();
  if (auto* c = As<QComboBox>(w)) return c->count();
  if (auto* l = As<QListWidget>(w)) return l->count();
  return 0;
}
int Control::GetCurSel() const {
  QWidget* w = Widget();
  if (auto* c = As<QComboBox>(w)) {
    // Typed text that differs from the selected item counts as no selection: with "COM1" selected
    // and "COM12" typed the result is -1, though Qt still reports the old index.
    if (c->isEditable() && c->currentIndex() >= 0 && c->currentText() != c->itemText(c->currentIndex())) return -1;
    return c->currentIndex();
  }
  if (auto* l = As<QListWidget>(w)) return l->currentRow();
  if (auto* t = dynamic_cast<TabWidget*>(w)) return t->bar->currentIndex();
  return -1;
}
// Combos and lists return the new index and drop the selection when the index is out of range.
// Tabs return the previous index, and an index out of range leaves them unchanged.
int Control::SetCurSel(int index) {
  QWidget* w = Widget();
  if (auto* c = As<QComboBox>(w)) {
    if (index < 0 || index >= c->count()) {
      c->setCurrentIndex(-1);
      if (c->isEditable()) c->setEditText(QString());
      return -1;
    }
    c->setCurrentIndex(index);
    return index;
  }
  if (auto* l = As<QListWidget>(w)) {
    if (index < 0 || index >= l->count()) {
      l->setCurrentRow(-1);
      return -1;
    }
    l->setCurrentRow(index);
    return index;
  }
  if (auto* t = dynamic_cast<TabWidget*>(w)) {
    if (index < 0 || index >= t->bar->count()) return -1;
    const int prev = t->bar->currentIndex();
    // The flag is up only while this code changes the tab, which sets the change apart from a
    // click by the user. It must come down again right after.
    t->programmatic = true;
    t->bar->setCurrentIndex(index);
    t->programmatic = false;
    return prev;
  }
  return -1;
}
std::wstring Control::GetLBText(int index) const {
  QWidget* w = Widget();
  if (auto* c = As<QComboBox>(w)) return index >= 0 && index < c->count() ? W(c->itemText(index)) : L"";
  if (auto* l = As<QListWidget>(w)) return index >= 0 && index < l->count() ? W(l->item(index)->text()) : L"";
  return L"";
}
// Starts behind startAfter and wraps around, so that item itself is tried last: with 3 items and
// startAfter 1 the order is 2, 0, 1, and -1 starts at the first item. An empty list skips the loop
// and with it the division by zero. Case is ignored.
int Control::FindStringExact(int startAfter, const std::wstring& text) const {
  const int n = GetCount();
  const QString t = Q(text);
  for (int k = 0; k < n; ++k) {
    const int i = (startAfter + 1 + k) % n;
    if (Q(GetLBText(i)).compare(t, Qt::CaseInsensitive) == 0) return i;
  }
  return -1;
}
// Combos store the value under their default role, which is Qt::UserRole too, the one named for
// lists. An index out of range is ignored.
void Control::SetItemData(int index, std::intptr_t data) {
  QWidget* w = Widget();
  if (auto* c = As<QComboBox>(w); c && index >= 0 && index < c->count())
    c->setItemData(index, QVariant::fromValue<qlonglong>(data));
  if (auto* l = As<QListWidget>(w); l && index >= 0 && index < l->count())
    l->item(index)->setData(Qt::UserRole, QVariant::fromValue<qlonglong>(data));
}
// An item that was never given data reads as 0. The -1 for a bad index looks the same as a stored
// -1.
std::intptr_t Control::GetItemData(int index) const {
  QWidget* w = Widget();
  if (auto* c = As<QComboBox>(w); c && index >= 0 && index < c->count())
    return static_cast<std::intptr_t>(c->itemData(index).toLongLong());
  if (auto* l = As<QListWidget>(w); l && index >= 0 && index < l->count())
    return static_cast<std::intptr_t>(l->item(index)->data(Qt::UserRole).toLongLong());
  return -1;
}

// --- progress bars ---
void Control::SetRange(int lower, int upper) {
  // An upper bound below the lower one is raised to it, which gives a range of one value.
  if (auto* p = As<QProgressBar>(Widget())) p->setRange(lower, std::max(lower, upper));
}
int Control::SetPos(int pos) {
  auto* p = As<QProgressBar>(Widget());
  if (!p) return 0;
  // A fresh or reset QProgressBar holds a value one below its minimum; callers get the minimum
  // instead.
  const int prev = p->value() < p->minimum() ? p->minimum() : p->value();
  // Qt ignores a value outside the range, so without the clamp the bar would stay where it was.
  p->setValue(std::clamp(pos, p->minimum(), p->maximum()));
  return prev;
}
int Control::GetPos() const {
  auto* p = As<QProgressBar>(Widget());
  return p ? std::max(p->value(), p->minimum()) : 0;
}
int Control::SetStep(int step) {
  auto* p = As<QProgressBar>(Widget());
  if (!p) return 0;
  const QVariant old = p->property(kPropStep);
  p->setProperty(kPropStep, step);
  // 10 is the step of a bar that was never given one; StepIt uses the same number, and both must
  // change together.
  return old.isValid() ? old.toInt() : 10;
}
int Control::StepIt() {
  auto* p = As<QProgressBar>(Widget());
  if (!p) return 0;
  const QVariant s = p->property(kPropStep);
  const int prev = GetPos();
  int next = prev + (s.isValid() ? s.toInt() : 10);
  // Past the end the bar starts over with the excess: in 0..100, position 95 and step 10 make 105,
  // which becomes 5. Exactly 100 is kept, so a full bar can be seen. The max avoids a division by
  // zero when both bounds are equal.
  if (next > p->maximum()) next = p->minimum() + (next - p->maximum()) % std::max(1, p->maximum() - p->minimum());
  p->setValue(next);
  return prev;
}

// --- tabs ---
int Control::InsertItem(int index, const std::wstring& text) {
  auto* t = dynamic_cast<TabWidget*>(Widget());
  if (!t) return -1;
  // Inserting the first tab also makes it the current one, so the change is marked as made by the
  // program.
  t->programmatic = true;
  const int at = t->bar->insertTab(index < 0 || index > t->bar->count() ? t->bar->count() : index, Q(text));
  t->programmatic = false;
  // The size has not changed, so Qt would send no resize event. Sending one by hand makes the
  // widget run its resize handling at once with the new tab in place.
  QResizeEvent ev(t->size(), t->size());
  QApplication::sendEvent(t, &ev);
  return at;
}
bool Control::DeleteAllItems() {
  auto* t = dynamic_cast<TabWidget*>(Widget());
  if (!t) return false;
  // Each removal can make another tab the current one; the flag covers the whole loop.
  t->programmatic = true;
  while (t->bar->count() > 0) t->bar->removeTab(0);
  t->programmatic = false;
  return true;
}
int Control::GetItemCount() const {
  auto* t = dynamic_cast<TabWidget*>(Widget());
  return t ? t->bar->count() : 0;
}
std::wstring Control::GetItemText(int index) const {
  auto* t = dynamic_cast<TabWidget*>(Widget());
  return t && index >= 0 && index < t->bar->count() ? W(t->bar->tabText(index)) : L"";
}
Rect Control::GetDisplayRect() const {
  auto* t = dynamic_cast<TabWidget*>(Widget());
  if (!t) return GetClientRect();
  // Qt holds back the resize event of a widget that is not shown yet, so one is delivered before
  // the area is measured. Controls that are no tabs return their client area above.
  QResizeEvent ev(t->size(), t->size());
  QApplication::sendEvent(t, &ev);
  const QRect r = t->DisplayRect();
  return Rect::FromSize(r.x(), r.y(), r.width(), r.height());
}
void Control::SetHeadersVisible(bool visible) {
  auto* t = dynamic_cast<TabWidget*>(Widget());
  if (!t) return;
  t->headers = visible;
  // Showing or hiding the headers changes the layout but not the outer size, hence the event sent
  // by hand.
  QResizeEvent ev(t->size(), t->size());
  QApplication::sendEvent(t, &ev);
}

// --- RichEdit ---
namespace {

RichView* Rich(QWidget* w) { return dynamic_cast<RichView*>(w); }

// Starts from the view's default format and replaces the colour; font attributes are replaced only
// when a font is given.
QTextCharFormat FormatFor(RichView* v, Color color, const Font& font) {
  QTextCharFormat f = v->defaultFormat;
  f.setForeground(ToQColor(color));
  if (!font.IsNull()) {
    const QFont q = ToQFont(font, v->font());
    f.setFontFamilies(q.families());
    // Heights are pixels at 96 dpi, of either sign, turned into points: 16 gives 12 points and -12
    // gives 9. A height of 0 keeps the default format's size.
    if (font.height != 0) f.setFontPointSize(std::abs(font.height) * 72.0 / 96.0);
    f.setFontWeight(q.weight());
    f.setFontItalic(font.italic);
    f.setFontUnderline(font.underline);
  }
  return f;
}

}  // namespace

void RichEdit::AppendText(const std::wstring& text, Color color, const Font& font) {
  RichView* v = Rich(Widget());
  if (!v) return;
  QString t = Q(text);
  // The pairs must go first: the next line would otherwise turn "\r\n" into two line breaks.
  t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  t.replace(u'\r', u'\n');
  QTextDocument* doc = v->document();
  const bool undo = doc->isUndoRedoEnabled();
  // Keeps appended text out of the undo history, which would grow with each line; switching it off
  // also clears the history. The former setting returns at the end.
  doc->setUndoRedoEnabled(false);
  // A separate cursor, so that text goes to the end of the document wherever the user's cursor or
  // selection is.
  QTextCursor c(doc);
  c.movePosition(QTextCursor::End);
  const QTextCharFormat f = FormatFor(v, color, font);
  // Links are recognised only while a handler is set. Text appended before that stays plain, so
  // the handler has to be installed first.
  if (!v->linkHandler) {
    c.insertText(t, f);
  } else {
    static const QRegularExpression re(QStringLiteral("(?:https?://|mailto:)[^\\s<>\"]+"),
                                       QRegularExpression::CaseInsensitiveOption);
    // pos is the end of the last link. With 20 characters and a link at 4 to 13, the first 4 go in
    // plain, the link as an anchor, pos becomes 14, and the last 6 follow after the loop.
    int pos = 0;
    auto it = re.globalMatch(t);
    while (it.hasNext()) {
      const auto m = it.next();
      c.insertText(t.mid(pos, m.capturedStart() - pos), f);
      QTextCharFormat lf = f;
      lf.setAnchor(true);
      lf.setAnchorHref(m.captured());
      lf.setFontUnderline(true);
      c.insertText(m.captured(), lf);
      pos = static_cast<int>(m.capturedEnd());
    }
    c.insertText(t.mid(pos), f);
  }
  doc->setUndoRedoEnabled(undo);
}
void RichEdit::ScrollToEnd() {
  // Appending does not scroll, so callers that want the newest text in view call this afterwards.
  if (RichView* v = Rich(Widget())) v->verticalScrollBar()->setValue(v->verticalScrollBar()->maximum());
}
void RichEdit::Clear() {
  if (RichView* v = Rich(Widget())) v->clear();
}
std::wstring RichEdit::GetText() const {
  RichView* v = Rich(Widget());
  return v ? W(v->toPlainText()) : L"";
}
void RichEdit::SetText(const std::wstring& text) {
  RichView* v = Rich(Widget());
  if (!v) return;
  v->clear();
  // Goes through AppendText, so line ends are unified and links marked as for appended text. The
  // colour is that of the default format.
  AppendText(text, FromQColor(v->defaultFormat.foreground().color()));
}
int RichEdit::GetLineCount() const {
  RichView* v = Rich(Widget());
  // Counts paragraphs, not the rows a long line wraps into; an empty document has one.
  return v ? v->document()->blockCount() : 0;
}
bool RichEdit::HasSelection() const {
  RichView* v = Rich(Widget());
  return v && v->textCursor().hasSelection();
}
std::wstring RichEdit::GetSelText() const {
  RichView* v = Rich(Widget());
  if (!v) return L"";
  QString s = v->textCursor().selectedText();
  // Qt separates the paragraphs of a selection with U+2029, which other programs would not read as
  // a line break.
  s.replace(QChar::ParagraphSeparator, u'\n');
  return W(s);
}
void RichEdit::Copy() {
  if (RichView* v = Rich(Widget())) v->copy();
}
void RichEdit::SelectAll() {
  if (RichView* v = Rich(Widget())) v->selectAll();
}
void RichEdit::SetDefaultFont(const Font& font, Color color) {
  RichView* v = Rich(Widget());
  if (!v) return;
  // FormatFor builds on the default format, so it is emptied first; otherwise attributes of the
  // former default would carry over. Text already in the document keeps its look.
  v->defaultFormat = QTextCharFormat();
  v->defaultFormat = FormatFor(v, color, font);
  v->setCurrentCharFormat(v->defaultFormat);
}
// Lists the text as pieces of one colour. Neighbours of the same colour are joined, even across a
// line break: a red "a" and a red "b" on the next line give the single run "a\nb".
std::vector<RichEdit::Run> RichEdit::GetRuns() const {
  std::vector<Run> runs;
  RichView* v = Rich(Widget());
  if (!v) return runs;
  auto add = [&](const QString& text, Color c) {
    if (text.isEmpty()) return;
    if (!runs.empty() && runs.back().color == c)
      runs.back().text += W(text);
    else
      runs.push_back(Run{W(text), c});
  };
  for (QTextBlock b = v->document()->begin(); b.isValid(); b = b.next()) {
    // An empty paragraph has no fragment to take a colour from, so its line break continues the
    // run before it.
    Color last = runs.empty() ? 0 : runs.back().color;
    for (auto it = b.begin(); !it.atEnd(); ++it) {
      const QTextFragment frag = it.fragment();
      last = FromQColor(frag.charFormat().foreground().color());
      add(frag.text(), last);
    }
    // The last paragraph gets no line break, so the joined runs equal the document's text.
    if (b.next().isValid()) add(QStringLiteral("\n"), last);
  }
  return runs;
}
void RichEdit::SetTypingMovesFocus(bool on) {
  if (RichView* v = Rich(Widget())) v->typingMovesFocus = on;
}
void RichEdit::SetLinkHandler(std::function<void(const std::wstring&)> handler) {
  // An empty function switches links off for text appended later.
  if (RichView* v = Rich(Widget())) v->linkHandler = std::move(handler);
}
void RichEdit::SetContextMenuHandler(std::function<void(Point)> handler) {
  if (RichView* v = Rich(Widget())) v->menuHandler = std::move(handler);
}

// --- ListTable ---
namespace {
TableWidget* Tab(QWidget* w) { return dynamic_cast<TableWidget*>(w); }
}  // namespace

// An index outside the range appends the column. The result is the position used.
int ListTable::InsertColumn(int index, const std::wstring& text, Align align, int width) {
  TableWidget* t = Tab(Widget());
  if (!t) return -1;
  const int at = index < 0 || index > t->columnCount() ? t->columnCount() : index;
  t->insertColumn(at);
  auto* h = new QTableWidgetItem(Q(text));
  h->setTextAlignment(align == kCenter ? Qt::AlignCenter : align == kRight ? (Qt::AlignRight | Qt::AlignVCenter)
                                                                            : (Qt::AlignLeft | Qt::AlignVCenter));
  t->setHorizontalHeaderItem(at, h);
  t->setColumnWidth(at, width);
  // Cell creates the item if it is missing, so the existing rows have one in the new column too.
  for (int r = 0; r < t->rowCount(); ++r) t->Cell(r, at);
  t->header->ApplyStyle();
  return at;
}
bool ListTable::DeleteColumn(int index) {
  TableWidget* t = Tab(Widget());
  if (!t || index < 0 || index >= t->columnCount()) return false;
  t->removeColumn(index);
  // Colours are stored by row and column and do not move with Qt's columns. After deleting column
  // 1, the entry for column 2 becomes 1, that of column 1 is dropped and column 0 stays. The keys
  // of a map cannot be changed, hence the new one.
  std::map<std::pair<int, int>, TableWidget::CellColors> moved;
  for (const auto& [k, v] : t->colors)
    if (k.second != index) moved[{k.first, k.second > index ? k.second - 1 : k.second}] = v;
  t->colors = std::move(moved);
  return true;
}
int ListTable::GetColumnCount() const {
  TableWidget* t = Tab(Widget());
  return t ? t->columnCount() : 0;
}
void ListTable::SetColumnWidth(int column, int width) {
  if (TableWidget* t = Tab(Widget())) t->setColumnWidth(column, width);
}
int ListTable::GetColumnWidth(int column) const {
  TableWidget* t = Tab(Widget());
  return t && column >= 0 && column < t->columnCount() ? t->columnWidth(column) : 0;
}
std::wstring ListTable::GetColumnText(int column) const {
  TableWidget* t = Tab(Widget());
  if (!t || column < 0 || column >= t->columnCount() || !t->horizontalHeaderItem(column)) return L"";
  return W(t->horizontalHeaderItem(column)->text());
}
// The text goes into the first column. A table without columns still gets its row, but the text is
// lost, so the columns have to be inserted first.
int ListTable::InsertItem(int row, const std::wstring& text) {
  TableWidget* t = Tab(Widget());
  if (!t) return -1;
  const int at = row < 0 || row > t->rowCount() ? t->rowCount() : row;
  t->insertRow(at);
  // Applies the height set by SetRowHeight; at 0 the row keeps the header's default.
  if (t->fixedRowHeight > 0) t->setRowHeight(at, t->fixedRowHeight);
  for (int c = 0; c < t->columnCount(); ++c) t->Cell(at, c);
  if (t->columnCount() > 0) t->Cell(at, 0)->setText(Q(text));
  return at;
}
void ListTable::SetRowSelection(bool on, bool multi) {
  TableWidget* t = Tab(Widget());
  if (!t) return;
  t->setSelectionBehavior(QAbstractItemView::SelectRows);
  // When selection is off, multi has no effect.
  t->setSelectionMode(!on ? QAbstractItemView::NoSelection
                          : multi ? QAbstractItemView::ExtendedSelection : QAbstractItemView::SingleSelection);
  // The selection keeps its colours while the table has no focus.
  QPalette pal = t->palette();
  pal.setColor(QPalette::Inactive, QPalette::Highlight, pal.color(QPalette::Active, QPalette::Highlight));
  pal.setColor(QPalette::Inactive, QPalette::HighlightedText, pal.color(QPalette::Active, QPalette::HighlightedText));
  t->setPalette(pal);
}
std::vector<int> ListTable::GetSelectedRows() const {
  TableWidget* t = Tab(Widget());
  std::vector<int> rows;
  if (!t || !t->selectionModel()) return rows;
  for (const QModelIndex& i : t->selectionModel()->selectedRows()) rows.push_back(i.row());
  // Qt does not promise an order for the selected rows; callers get them ascending.
  std::sort(rows.begin(), rows.end());
  return rows;
}
void ListTable::SetRowSelected(int row, bool selected) {
  TableWidget* t = Tab(Widget());
  if (!t || !t->selectionModel() || row < 0 || row >= t->rowCount()) return;
  // Select adds the row to the present selection and does not replace it. The Rows flag extends
  // the one index to the whole row.
  t->selectionModel()->select(t->model()->index(row, 0), (selected ? QItemSelectionModel::Select
                                                                   : QItemSelectionModel::Deselect) |
                                                             QItemSelectionModel::Rows);
}
bool ListTable::DeleteItem(int row) {
  TableWidget* t = Tab(Widget());
  if (!t || row < 0 || row >= t->rowCount()) return false;
  t->removeRow(row);
  // The stored colours follow their rows: after deleting row 3, the entry of row 5 moves to 4 and
  // that of row 3 is dropped.
  std::map<std::pair<int, int>, TableWidget::CellColors> moved;
  for (const auto& [k, v] : t->colors)
    if (k.first != row) moved[{k.first > row ? k.first - 1 : k.first, k.second}] = v;
  t->colors = std::move(moved);
  return true;
}
int ListTable::GetItemCount() const {
  TableWidget* t = Tab(Widget());
  return t ? t->rowCount() : 0;
}
bool ListTable::DeleteAllItems() {
  TableWidget* t = Tab(Widget());
  if (!t) return false;
  // Removes the rows but keeps the columns and their headers. The colours are stored apart and
  // have to be cleared with them, or new rows would show them.
  t->setRowCount(0);
  t->colors.clear();
  return true;
}
bool ListTable::SetItemText(int row, int column, const std::wstring& text) {
  TableWidget* t = Tab(Widget());
  QTableWidgetItem* it = t ? t->Cell(row, column) : nullptr;
  if (!it) return false;
  const QString q = Q(text);
  // Unchanged text is a success without a repaint, which matters for values written over and over.
  if (it->text() == q) return true;
  {
    // The item's change notice goes to nobody but this view, which repaints the cells whose look changed once
    // per batch of writes anyway; its delivery is most of a write's cost in a table of live values.
    const QSignalBlocker quiet(t->model());
    it->setText(q);
  }
  // Needed because the blocked signal also kept the view from learning of the change.
  t->UpdateCell(row, column);
  return true;
}
std::wstring ListTable::GetItemText(int row, int column) const {
  TableWidget* t = Tab(Widget());
  QTableWidgetItem* it = t && row >= 0 && column >= 0 && row < t->rowCount() && column < t->columnCount()
                             ? t->item(row, column)
                             : nullptr;
  return it ? W(it->text()) : L"";
}
void ListTable::SetCellColors(int row, int column, Color background, Color text) {
  TableWidget* t = Tab(Widget());
  if (!t || !t->Cell(row, column)) return;
  // Both colours are replaced together; kNoColor in either one means that the table's own colour
  // shows.
  t->colors[{row, column}] = TableWidget::CellColors{background, text};
  t->Repaint(row, column);
}
Color ListTable::GetCellBackground(int row, int column) const {
  TableWidget* t = Tab(Widget());
  if (!t) return kNoColor;
  const auto it = t->colors.find({row, column});
  // Gives the colour in effect: the cell's own, or the table's when it has none.
  return it != t->colors.end() && it->second.bg != kNoColor ? it->second.bg : t->bk;
}
Color ListTable::GetCellTextColor(int row, int column) const {
  TableWidget* t = Tab(Widget());
  if (!t) return kNoColor;
  const auto it = t->colors.find({row, column});
  return it != t->colors.end() && it->second.fg != kNoColor ? it->second.fg : t->text;
}
void ListTable::SetBkColor(Color c) {
  TableWidget* t = Tab(Widget());
  if (!t) return;
  t->bk = c;
  QPalette p = t->palette();
  // The field serves the cells; the palette colours the area of the view that no cell covers. Both
  // must be set for an even background.
  p.setColor(QPalette::Base, ToQColor(c));
  t->setPalette(p);
  t->RepaintAll();
}
Color ListTable::GetBkColor() const {
  TableWidget* t = Tab(Widget());
  return t ? t->bk : kNoColor;
}
void ListTable::SetTextColor(Color c) {
  TableWidget* t = Tab(Widget());
  if (!t) return;
  t->text = c;
  t->RepaintAll();
}
Color ListTable::GetTextColor() const {
  TableWidget* t = Tab(Widget());
  return t ? t->text : kNoColor;
}
void ListTable::SetGridLines(bool on) {
  if (TableWidget* t = Tab(Widget())) t->setShowGrid(on);
}
void ListTable::SetRowHeight(int pixels) {
  TableWidget* t = Tab(Widget());
  if (!t) return;
  // Remembered for rows inserted later. Zero or less means no fixed height, and the present
  // default is applied instead.
  t->fixedRowHeight = pixels;
  const int h = pixels > 0 ? pixels : t->verticalHeader()->defaultSectionSize();
  // Lowered first, so that heights below the style's minimum are allowed.
  t->verticalHeader()->setMinimumSectionSize(1);
  t->verticalHeader()->setDefaultSectionSize(h);
  for (int r = 0; r < t->rowCount(); ++r) t->setRowHeight(r, h);
}
int ListTable::GetRowHeight() const {
  TableWidget* t = Tab(Widget());
  if (!t) return 0;
  // The first row stands for the whole table; an empty table answers with the height new rows get.
  return t->rowCount() > 0 ? t->rowHeight(0) : t->verticalHeader()->defaultSectionSize();
}
void ListTable::SetCellFont(const Font& font) {
  TableWidget* t = Tab(Widget());
  if (!t) return;
  t->cellFont = ToQFont(font, t->font());
  t->RepaintAll();
}
// Recovers face, height and weight only. The height is 0 for a font sized in points, and the
// weight is reduced to 700 or 400.
Font ListTable::GetCellFont() const {
  TableWidget* t = Tab(Widget());
  if (!t) return {};
  Font f;
  f.face = W(t->cellFont.family());
  f.height = t->cellFont.pixelSize() > 0 ? t->cellFont.pixelSize() : 0;
  f.weight = t->cellFont.bold() ? 700 : 400;
  return f;
}
void ListTable::SetHeaderStyle(const HeaderStyle& style) {
  TableWidget* t = Tab(Widget());
  if (!t) return;
  // The style is kept in the header because InsertColumn applies it again after each new column.
  t->header->style = style;
  t->header->ApplyStyle();
}
ListTable::HeaderStyle ListTable::GetHeaderStyle() const {
  TableWidget* t = Tab(Widget());
  return t ? t->header->style : HeaderStyle{};
}
int ListTable::GetHeaderHeight() const {
  TableWidget* t = Tab(Widget());
  return t ? t->header->height() : 0;
}
void ListTable::SetCellDoubleClickHandler(std::function<void(int, int)> handler) {
  if (TableWidget* t = Tab(Widget())) t->dblClick = std::move(handler);
}
// Puts the table's one editor over the cell with the given text. Nothing is written back to the
// cell: the caller reads GetEditorText, stores it with SetItemText and calls HideEditor. A second
// call simply moves the editor, and text not yet read is lost.
bool ListTable::BeginEdit(int row, int column, const std::wstring& text, int maxChars) {
  TableWidget* t = Tab(Widget());
  if (!t || row < 0 || column < 0 || row >= t->rowCount() || column >= t->columnCount()) return false;
  const QRect r = t->visualRect(t->model()->index(row, column));
  t->editor->setGeometry(r);
  // The former validator is fetched before the exchange and deleted after it, so validators do not
  // pile up on the editor with each edit.
  const QValidator* old = t->editor->validator();
  t->editor->setValidator(maxChars > 0 ? new MaxLengthValidator(maxChars, t->editor) : nullptr);
  if (old) const_cast<QValidator*>(old)->deleteLater();
  t->editor->setText(Q(text));
  t->editor->show();
  t->editor->raise();
  t->editor->setFocus(Qt::OtherFocusReason);
  // Places the cursor behind the text without selecting it, so typing adds to the value.
  t->editor->end(false);
  return true;
}
bool ListTable::IsEditing() const {
  TableWidget* t = Tab(Widget());
  // Visibility is the only record of an edit in progress, so an editor in a hidden table counts as
  // not editing.
  return t && t->editor->isVisible();
}
std::wstring ListTable::GetEditorText() const {
  TableWidget* t = Tab(Widget());
  return t ? W(t->editor->text()) : L"";
}
void ListTable::SetEditorText(const std::wstring& text) {
  if (TableWidget* t = Tab(Widget())) t->editor->setText(Q(text));
}
void ListTable::HideEditor() {
  // The text stays in the editor and can still be read after this.
  if (TableWidget* t = Tab(Widget())) t->editor->hide();
}
void ListTable::SetEditorFocusLostHandler(std::function<void()> handler) {
  if (TableWidget* t = Tab(Widget())) t->editorFocusLost = std::move(handler);
}
Rect ListTable::GetCellRect(int row, int column) const {
  TableWidget* t = Tab(Widget());
  if (!t) return {};
  const QRect r = t->visualRect(t->model()->index(row, column));
  // visualRect counts from the viewport, which begins below the header. With the viewport at 0, 24
  // a cell at 10, 40 lies at 10, 64 in the table's own coordinates.
  const QPoint o = t->viewport()->mapTo(t, QPoint(0, 0));
  return Rect::FromSize(r.x() + o.x(), r.y() + o.y(), r.width(), r.height());
}

// --- HexView ---
namespace {
HexWidget* Hex(QWidget* w) { return dynamic_cast<HexWidget*>(w); }
}  // namespace

void HexView::SetData(const std::uint8_t* data, std::size_t size) {
  HexWidget* h = Hex(Widget());
  if (!h) return;
  // The bytes are copied, so the caller may free its buffer afterwards. A null pointer empties the
  // view whatever the size says.
  h->data.assign(data, data + (data ? size : 0));
  h->Render();
}
std::vector<std::uint8_t> HexView::GetData() const {
  HexWidget* h = Hex(Widget());
  return h ? h->data : std::vector<std::uint8_t>{};
}
void HexView::SetAddressDigits(int digits) {
  if (HexWidget* h = Hex(Widget())) {
    // Like the other layout setters, this renders the whole view again, so settings are best made
    // before large data is loaded.
    h->addressDigits = digits;
    h->Render();
  }
}
void HexView::SetBytesPerRow(int bytes) {
  if (HexWidget* h = Hex(Widget())) {
    // At least one byte per row; with 0 the data could not be divided into rows.
    h->bytesPerRow = std::max(1, bytes);
    h->Render();
  }
}
void HexView::SetShowAscii(bool on) {
  if (HexWidget* h = Hex(Widget())) {
    h->ascii = on;
    h->Render();
  }
}
std::wstring HexView::GetRowText(int row) const {
  HexWidget* h = Hex(Widget());
  return h ? h->RowText(row) : L"";
}

}  // namespace ui
