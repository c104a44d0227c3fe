#pragma once
// Helpers for tests that drive windows as a user would (offscreen platform). They emit what the toolkit emits
// for a real user action, so handlers see user notifications (clicks, activations), not program-set changes.
#include <functional>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"

namespace ui::drive {

// A user click: toggles a check box, checks a radio, then BN_CLICKED. Disabled or hidden controls ignore it
// (returns false), as they would a mouse click.
bool Click(Control control);
// A user choice in a combo box, list box or tab control (CBN_SELCHANGE / LBN_SELCHANGE / TCN_SELCHANGE).
bool SelectByUser(Control control, int index);
// Opens a combo's drop-down (CBN_DROPDOWN reaches the owner first) and closes it again.
bool OpenDropDown(Control combo);
// Types text into an edit at the caret, key by key (typing limits apply; EN_CHANGE follows each change). On a
// table whose in-place editor is open, into the editor.
bool TypeText(Control edit, const std::wstring& text);
// Gives the control the focus, or takes it away (focus to nothing), with the focus events.
void Focus(Control control);
void ClearFocus(Window& window);
// Sends a key press to the widget with the focus in window (or to the window itself), through the same path as
// a real key: PreTranslateKey of the windows, then the dialog's Enter/Esc rules, then the widget.
void PressKey(Window& window, int vk, bool ctrl = false, bool shift = false, bool alt = false);
void DoubleClickCell(ListTable table, int row, int column);
void ClickCell(ListTable table, int row, int column);
// Drops local files onto the window (as a file manager would).
void DropFiles(Window& window, const std::vector<std::wstring>& paths);
// The tooltip a hover over control id would show ("" for none).
std::wstring ToolTipFor(Window& window, int id);

// Chooses a menu item as a user would: the update pass of its popup (or, for a command on the bar itself, of the
// bar) runs first, and a disabled item does nothing. false when the window's menu has no such item or it is
// disabled.
bool ChooseMenuItem(Window& window, int id);
// Runs the update pass of the popup holding id (as opening it would; the bar's pass for a command on the bar)
// and returns the item's state.
Menu::Item MenuItemState(Window& window, int id);
// The caption texts of the menu bar, left to right.
std::vector<std::wstring> MenuBarTexts(Window& window);

// Called once a dialog's modal loop runs (the dialog is shown); the hook may inspect it, drive it and end it.
// A null hook removes it. The hook is not called for nested message boxes (those go to the Services answerer).
void SetModalHook(std::function<void(Dialog&)> hook);
// Answers context popups (TrackPopupMenu): returns the chosen command id (0: none).
void SetPopupMenuAnswer(std::function<int(const Menu&)> answer);

// Renders the window to a PNG file (for looking at the layout); false on failure.
bool GrabToPng(Window& window, const std::string& path);
// The texts of the window's shown one-line labels, check boxes and radio buttons that are wider than their
// control (cut off on screen).
std::vector<std::wstring> ClippedTexts(Window& window);

// Every text the window holds, shown or hidden, each as "<control id>: <text>": its title, its menu bar with every
// popup, and of each widget: label and button texts, group titles, every combo and list entry, tab labels, table
// header and cell texts, edit and rich-edit contents, tooltips.
std::vector<std::wstring> WindowTexts(Window& window);

// Text of the QToolTip-free property "iconId" of a control (0 when it shows no icon); the same as GetIcon().
int IconOf(Control control);

}  // namespace ui::drive
