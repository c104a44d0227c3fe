/*
 * Runs the edit-menu commands and the font choice of an editing RichEdit directly on its Qt
 * widget. Each edit call looks the widget up afresh through owner window and control id, and does
 * nothing or answers false when there is none. The font choice asks an installable answer first,
 * held in one static function object until it is replaced.
 */
#include "platform/ui/rich_edit_editing.h"

#include <QApplication>
#include <QClipboard>
#include <QFontDialog>
#include <QMimeData>
#include <QTextCursor>

#include "platform/ui/detail.h"

namespace ui {
namespace {

using detail::RichView;

// Null without an owner, and also when the control is not a RichView, so callers must test the
// result.
RichView* ViewOf(const RichEdit& edit) {
  Window* owner = edit.GetOwner();
  return owner ? dynamic_cast<RichView*>(owner->FindControlWidget(edit.GetDlgCtrlID())) : nullptr;
}

FontDialogAnswer& Answer() {
  static FontDialogAnswer answer;
  return answer;
}

}  // namespace

bool RichEditCanUndo(const RichEdit& edit) {
  RichView* v = ViewOf(edit);
  return v && !v->isReadOnly() && v->document()->isUndoAvailable();
}

void RichEditUndo(RichEdit& edit) {
  if (RichView* v = ViewOf(edit); v && !v->isReadOnly()) v->undo();
}

void RichEditCut(RichEdit& edit) {
  if (RichView* v = ViewOf(edit); v && !v->isReadOnly()) v->cut();
}

bool RichEditCanPaste(const RichEdit& edit) {
  RichView* v = ViewOf(edit);
  if (!v || v->isReadOnly() || v->typingMovesFocus) return false;
  const QMimeData* data = QGuiApplication::clipboard() ? QGuiApplication::clipboard()->mimeData() : nullptr;
  return data && data->hasText() && !data->text().isEmpty();
}

void RichEditPastePlain(RichEdit& edit) {
  RichView* v = ViewOf(edit);
  if (!v || v->isReadOnly() || v->typingMovesFocus || !QGuiApplication::clipboard()) return;
  const QString text = QGuiApplication::clipboard()->text();
  if (text.isEmpty()) return;
  QTextCursor c = v->textCursor();
  // Replaces the selection and uses defaultFormat, not the format at the caret. textCursor() gave
  // a copy, hence the setTextCursor after it.
  c.insertText(text, v->defaultFormat);
  v->setTextCursor(c);
}

void RichEditGetDefaultFormat(const RichEdit& edit, Font& font, Color& color) {
  RichView* v = ViewOf(edit);
  if (!v) return;
  const QTextCharFormat& f = v->defaultFormat;
  const QFont q = f.font();
  const QStringList families = q.families();
  font.face = detail::W(families.isEmpty() ? q.family() : families.front());
  // Points to pixels at 96 dpi, negative for a character height: 12 pt gives 16.5, cut to 16, so
  // -16. A font sized in pixels has no positive point size and gives 0.
  font.height = q.pointSizeF() > 0 ? -static_cast<int>(q.pointSizeF() * 96.0 / 72.0 + 0.5) : 0;
  font.weight = q.bold() ? 700 : 400;
  font.italic = q.italic();
  font.underline = q.underline();
  color = f.hasProperty(QTextFormat::ForegroundBrush) ? detail::FromQColor(f.foreground().color()) : RGB(0, 0, 0);
}

bool ChooseFontDialog(Window& owner, Font& font, Color& color) {
  if (Answer()) return Answer()(font, color);
  bool ok = false;
  const QFont initial = detail::ToQFont(font, QApplication::font());
  const QFont chosen = QFontDialog::getFont(&ok, initial, owner.GetWidget());
  if (!ok) return false;
  const QStringList families = chosen.families();
  font.face = detail::W(families.isEmpty() ? chosen.family() : families.front());
  font.height = chosen.pointSizeF() > 0 ? -static_cast<int>(chosen.pointSizeF() * 96.0 / 72.0 + 0.5) : font.height;
  font.weight = chosen.bold() ? 700 : 400;
  font.italic = chosen.italic();
  font.underline = chosen.underline();
  return true;
}

// After the swap the parameter holds the previous answer, which the caller can install again
// later.
FontDialogAnswer SetFontDialogAnswer(FontDialogAnswer answer) {
  std::swap(Answer(), answer);
  return answer;
}

}  // namespace ui
