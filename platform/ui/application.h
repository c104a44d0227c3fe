#pragma once
// The toolkit application of the program and screen facts. No Qt in this header.
// The C library's numeric formats stay those of the "C" locale after the application is created.
//
// High dpi: the program computes its own scale from the screen's dots per inch (g_uiScale of the main dialog,
// 0.25 steps per 24 dpi above 96) and scales layouts by LayoutScale(). Qt's own scaling of widgets is therefore
// switched off (QT_ENABLE_HIGHDPI_SCALING=0 unless the user set it), so the two never stack: device pixels are
// layout pixels x LayoutScale(). Fonts given in points follow the screen's logical dpi as usual.
#include <memory>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/ui/types.h"

namespace ui {

class Application {
 public:
  // Prepares the environment, creates the QApplication on argc/argv (which Qt may shorten: parse the command
  // line from a copy taken before), sets the program font (with a Chinese-capable face) and installs the Qt
  // services (message boxes, file dialogs, shell open, processes, PostToUi).
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;
};

// True when a QApplication exists (the program's or a test's).
bool ApplicationRunning();

// Qt's own texts (file dialogs, standard buttons) in the UI language: Qt's Chinese translation for 2052, its
// built-in English otherwise. True when a translation is installed. Call after the UI language is known.
bool LoadToolkitTranslation(int langId);

// An MFC filter "desc|pattern;pattern|...||" as Qt name filters "desc (pattern pattern)". A description that
// ends with a parenthesised pattern keeps its text, with the pattern in Qt's form in place of its own.
std::vector<std::wstring> ConvertFileFilter(const std::wstring& mfc);

// Installs the Qt services (unless other services, such as a test's answerer, are installed) and the UI poster on
// an existing QApplication. The Application constructor does this; widget tests whose main owns the QApplication
// call it for Qt's PostToUi.
void InstallQtServices();

// Logical dots per inch of the primary screen (96, 96 without a screen). Tests may override.
void GetScreenDpi(int* x, int* y);
void SetScreenDpiForTesting(int x, int y);  // 0, 0 removes the override

// The factor by which layout tables (written at 96 dpi) are scaled when windows are built. Default 1.0.
double LayoutScale();
void SetLayoutScale(double scale);

// An installed face for a face name of the layout tables ("宋体", "新宋体", "Arial", "MS Shell Dlg" ...).
std::wstring MapFontFace(const std::wstring& face);

// A timer host on the UI event loop (precise QTimers); callbacks run on the UI thread.
std::unique_ptr<platform::TimerHost> MakeUiTimerHost();

// Runs pending UI events (posted tasks, timers that fell due) for up to ms milliseconds; for tests and for the
// few places that must let the loop breathe. UI thread only.
void ProcessEvents(int ms = 0);

// Copies text to the clipboard; false when there is no clipboard.
bool SetClipboardText(const std::wstring& text);
std::wstring GetClipboardText();

}  // namespace ui
