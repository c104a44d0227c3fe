#pragma once
// Editing commands of an editable RichEdit that the handle itself does not offer: the edit menu of a view in
// editing mode (undo, cut, plain-text paste) and the choice of its default font. No Qt in this header.
#include <functional>

#include "platform/ui/control.h"

namespace ui {

bool RichEditCanUndo(const RichEdit& edit);
void RichEditUndo(RichEdit& edit);
void RichEditCut(RichEdit& edit);
// True when the clipboard holds text the view can paste.
bool RichEditCanPaste(const RichEdit& edit);
// Pastes the clipboard as plain text in the view's default format (nothing in a read-only view).
void RichEditPastePlain(RichEdit& edit);
// The view's default character format (font and text colour).
void RichEditGetDefaultFormat(const RichEdit& edit, Font& font, Color& color);

// Runs the font dialog with font and color as the initial choice (screen fonts, with effects); true and the
// choice written back on OK. Tests install an answer instead (an empty function restores the dialog).
bool ChooseFontDialog(Window& owner, Font& font, Color& color);
using FontDialogAnswer = std::function<bool(Font& font, Color& color)>;
FontDialogAnswer SetFontDialogAnswer(FontDialogAnswer answer);

}  // namespace ui
