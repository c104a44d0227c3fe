/*
 * Starts and ends the Qt application and plugs Qt into the program's platform layer. The
 * constructor creates the QApplication under a temporary message handler, restores stderr and the
 * numeric locale, sets the font and then installs the services object and the poster that moves
 * work onto the UI thread; the destructor unplugs both before it deletes the QApplication. The
 * services, the translator, the dpi override and the layout scale are globals of this namespace.
 * Several of the free functions test for a running application first and return a neutral value
 * without one.
 */
#include "platform/ui/application.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontDatabase>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QStringList>
#include <QTimer>
#include <QTranslator>
#include <QUrl>

#include <atomic>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>
#include <map>

#include "platform/lang.h"
#include "platform/services.h"
#include "platform/ui/detail.h"

namespace ui {

using namespace detail;

namespace {

// The override counts when both values are above zero; GetScreenDpi asks the screen otherwise.
std::atomic<int> g_dpiX{0}, g_dpiY{0};
double g_layoutScale = 1.0;

bool HasFamily(const QString& f) { return QFontDatabase::families().contains(f, Qt::CaseInsensitive); }

// The order of the names is the order of preference. The result is empty when none of them is
// installed.
QString FirstInstalled(std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (HasFamily(QString::fromUtf8(n))) return QString::fromUtf8(n);
  return {};
}

// --- the Qt services ---
class QtServices final : public platform::Services {
 public:
  // Builds the box with button texts of its own, so the labels follow the thread's UI language and
  // not Qt's translation. The result is the id of the clicked button, or a fallback id when the
  // box was closed without a click.
  int MessageBox(const platform::MessageBoxRequest& r) override {
    using namespace platform;
    QMessageBox box(ParentWidget());
    box.setWindowTitle(Q(r.caption));
    box.setText(Q(r.text));
    // Without this Qt guesses the format, and a text with angle brackets could be shown as markup.
    box.setTextFormat(Qt::PlainText);
    switch (r.flags & MB_ICONMASK) {
      case MB_ICONHAND: box.setIcon(QMessageBox::Critical); break;
      case MB_ICONQUESTION: box.setIcon(QMessageBox::Question); break;
      case MB_ICONEXCLAMATION: box.setIcon(QMessageBox::Warning); break;
      case MB_ICONASTERISK: box.setIcon(QMessageBox::Information); break;
      default: break;
    }
    const bool zh = GetThreadUILanguage() != kLangEnglish;
    struct B {
      int id;
      const char* en;
      const char* zh;
      QMessageBox::ButtonRole role;
    };
    const B ok{IDOK, "OK", "确定", QMessageBox::AcceptRole}, cancel{IDCANCEL, "Cancel", "取消", QMessageBox::RejectRole},
        yes{IDYES, "&Yes", "是(&Y)", QMessageBox::YesRole}, no{IDNO, "&No", "否(&N)", QMessageBox::NoRole},
        abort{IDABORT, "&Abort", "中止(&A)", QMessageBox::RejectRole},
        retry{IDRETRY, "&Retry", "重试(&R)", QMessageBox::AcceptRole},
        ignore{IDIGNORE, "&Ignore", "忽略(&I)", QMessageBox::AcceptRole};
    std::vector<B> set;
    switch (r.flags & MB_TYPEMASK) {
      case MB_OKCANCEL: set = {ok, cancel}; break;
      case MB_ABORTRETRYIGNORE: set = {abort, retry, ignore}; break;
      case MB_YESNOCANCEL: set = {yes, no, cancel}; break;
      case MB_YESNO: set = {yes, no}; break;
      case MB_RETRYCANCEL: set = {retry, cancel}; break;
      default: set = {ok}; break;
    }
    std::map<QAbstractButton*, int> ids;
    QPushButton* escape = nullptr;
    for (size_t i = 0; i < set.size(); ++i) {
      QPushButton* b = box.addButton(QString::fromUtf8(zh ? set[i].zh : set[i].en), set[i].role);
      ids[b] = set[i].id;
      // Escape and the window's close button act as Cancel, or as the one button of a
      // single-button box. For the other sets Qt decides from the button roles.
      if (set[i].id == IDCANCEL || (set.size() == 1)) escape = b;
      // The default button is coded as an index in the mask's bits: 0x100 shifted by 8 gives 1,
      // the second button of the set. An index beyond the set matches no button and leaves the
      // default to Qt.
      const unsigned def = (r.flags & MB_DEFMASK) >> 8;
      if (i == def) box.setDefaultButton(b);
    }
    if (escape) box.setEscapeButton(escape);
    if (r.flags & MB_TOPMOST) box.setWindowFlag(Qt::WindowStaysOnTopHint, true);
    box.exec();
    const auto it = ids.find(box.clickedButton());
    if (it != ids.end()) return it->second;
    // No known button was clicked. The escape button answers if there is one, else the last of the
    // set: a Yes/No box gives IDNO, and Abort/Retry/Ignore gives IDIGNORE.
    return escape ? ids[escape] : set.back().id;
  }

  std::optional<std::wstring> FileDialog(const platform::FileDialogRequest& r) override {
    QFileDialog dlg(ParentWidget(), Q(r.title), Q(r.initialDir));
    dlg.setAcceptMode(r.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    dlg.setFileMode(r.save ? QFileDialog::AnyFile
                           : (r.flags & platform::OFN_ALLOWMULTISELECT ? QFileDialog::ExistingFiles
                                                                        : QFileDialog::ExistingFile));
    QString ext = Q(r.defaultExt);
    // The suffix is handed to Qt without wildcard or dot: "*.bin" and ".bin" both become "bin".
    if (ext.startsWith(QStringLiteral("*."))) ext = ext.mid(2);
    if (ext.startsWith(u'.')) ext = ext.mid(1);
    if (!ext.isEmpty()) dlg.setDefaultSuffix(ext);
    const QStringList filters = ConvertFilter(Q(r.filter));
    if (!filters.isEmpty()) dlg.setNameFilters(filters);
    // Qt asks before overwriting by default, so the question has to be switched off when the
    // caller did not request it.
    if (r.save && !(r.flags & platform::OFN_OVERWRITEPROMPT)) dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!r.fileName.empty()) dlg.selectFile(Q(r.fileName));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return W(dlg.selectedFiles().first());
  }

  bool ShellOpen(const std::string& target) override {
    const QString t = QString::fromStdString(target);
    // A leading slash marks a local path, whose special characters are then encoded properly.
    // Other targets must parse as a URL in strict mode, or the call returns false.
    const QUrl url = t.startsWith(u'/') ? QUrl::fromLocalFile(t) : QUrl(t, QUrl::StrictMode);
    return url.isValid() && QDesktopServices::openUrl(url);
  }

  // The arguments go to the new process as separate strings with no shell between, so they need no
  // quoting. The process is detached and outlives this program.
  bool StartProcess(const std::string& exe, const std::vector<std::string>& args) override {
    QStringList a;
    for (const auto& s : args) a << QString::fromStdString(s);
    return QProcess::startDetached(QString::fromStdString(exe), a);
  }

  void TerminateProgram(int code) override {
    // _Exit runs no destructors or exit handlers and flushes nothing, so buffered output would be
    // lost without this.
    std::fflush(nullptr);
    std::_Exit(code);
  }

  static QStringList ConvertFilter(const QString& mfc) {
    QStringList out;
    for (const std::wstring& f : ConvertFileFilter(W(mfc))) out << Q(f);
    return out;
  }

  // The modal widget comes first, so a box opened from within a modal dialog belongs to that
  // dialog and not to the window behind it. Null means no parent.
  static QWidget* ParentWidget() {
    QWidget* w = QApplication::activeModalWidget();
    if (!w) w = QApplication::activeWindow();
    return w;
  }
};

QtServices g_qtServices;

// Keeps one QTimer per id and runs the callbacks from the event loop. A callback may stop or
// re-arm its own timer, or run a nested event loop, so Fire holds no reference into the map across
// the call.
class QtTimerHost final : public platform::TimerHost {
 public:
  ~QtTimerHost() override {
    for (auto& [id, t] : timers_) delete t.timer;
  }
  // An id already in use keeps its QTimer, takes the new callback and starts counting anew with
  // the new period.
  void SetTimer(unsigned id, unsigned periodMs, Callback cb) override {
    Timer& t = timers_[id];
    if (!t.timer) {
      t.timer = new QTimer();
      t.timer->setTimerType(Qt::PreciseTimer);
      // The lambda captures the id and not the map entry, which may be gone by the time the timer
      // fires.
      QObject::connect(t.timer, &QTimer::timeout, t.timer, [this, id] { Fire(id); });
    }
    t.cb = std::move(cb);
    // QTimer takes a signed int; a larger period would turn negative, so it is capped.
    t.timer->start(static_cast<int>(std::min<unsigned>(periodMs, 0x7FFFFFFF)));
  }
  void KillTimer(unsigned id) override {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second.timer->stop();
    it->second.timer->deleteLater();  // may be inside its own timeout
    timers_.erase(it);
  }
  bool IsTimerSet(unsigned id) const override { return timers_.count(id) != 0; }

 private:
  struct Timer {
    QTimer* timer = nullptr;
    Callback cb;
    // Set while the callback runs. A timeout that arrives in a nested event loop is then skipped
    // and not queued.
    bool running = false;
  };
  void Fire(unsigned id) {
    auto it = timers_.find(id);
    if (it == timers_.end() || it->second.running) return;
    it->second.running = true;
    // A copy, because KillTimer or SetTimer called from the callback destroys or replaces the
    // stored function while it is still executing.
    Callback cb = it->second.cb;
    cb(id);
    // The callback may have erased the entry, so the old iterator cannot be used.
    it = timers_.find(id);
    if (it != timers_.end()) it->second.running = false;
  }
  std::map<unsigned, Timer> timers_;
};

}  // namespace

namespace {

// While the QApplication is being created: Qt's platform messages are held back, and a platform that cannot be
// started (no display, an unknown -platform) ends the program with one line and exit status 1 instead of
// Qt's abort. Qt writes some of its start messages to stderr itself: stderr points to /dev/null meanwhile, and
// the other messages are passed on to the real one.
int g_realStderr = -1;
// The first warning or critical message of the platform code. It names the cause better than the
// fatal message that follows, so that one is used only when this is empty.
QString g_platformProblem;

void StartMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  const bool platformMessage = context.category != nullptr && std::strncmp(context.category, "qt.qpa", 6) == 0;
  if (type == QtFatalMsg) {
    QString reason = g_platformProblem.isEmpty() ? message : g_platformProblem;
    // Keeps the first line only, so the report stays a single line.
    reason = reason.section(u'\n', 0, 0).trimmed();
    dprintf(g_realStderr, "Flashdesk: the window cannot be opened: %s\n", reason.toLocal8Bit().constData());
    std::_Exit(1);
  }
  // A failed start ends in a fatal message, handled above; when the start succeeds, these messages
  // are dropped.
  if (platformMessage) {
    if (g_platformProblem.isEmpty() && (type == QtWarningMsg || type == QtCriticalMsg)) g_platformProblem = message;
    return;
  }
  if (type == QtDebugMsg || type == QtInfoMsg) return;
  // Qt names its unnamed category "default"; that name is not printed as a prefix.
  const bool named = context.category != nullptr && std::strcmp(context.category, "default") != 0;
  dprintf(g_realStderr, "%s%s%s\n", named ? context.category : "", named ? ": " : "", message.toLocal8Bit().constData());
}

}  // namespace

Application::Application(int& argc, char** argv) {
  // The program scales its layouts itself (see the header); Qt must not scale on top.
  if (!std::getenv("QT_ENABLE_HIGHDPI_SCALING")) setenv("QT_ENABLE_HIGHDPI_SCALING", "0", 1);
  g_platformProblem.clear();
  // Text already buffered must reach the real stderr before the descriptor is redirected.
  std::fflush(stderr);
  g_realStderr = ::dup(STDERR_FILENO);
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (g_realStderr >= 0 && null >= 0) ::dup2(null, STDERR_FILENO);
  if (null >= 0) ::close(null);
  // If stderr could not be duplicated it was not redirected either. The handler then writes to it
  // directly, and the restore below is skipped.
  if (g_realStderr < 0) g_realStderr = STDERR_FILENO;
  const QtMessageHandler previous = qInstallMessageHandler(StartMessageHandler);
  // The object registers itself as qApp, through which the destructor deletes it.
  new QApplication(argc, argv);
  qInstallMessageHandler(previous);
  // Whatever was buffered during the start still goes to /dev/null; after the restore it would
  // appear on the real stderr.
  std::fflush(stderr);
  if (g_realStderr != STDERR_FILENO) {
    ::dup2(g_realStderr, STDERR_FILENO);
    ::close(g_realStderr);
    g_realStderr = STDERR_FILENO;
  }
  // Qt switched the C library to the user's locale; the program's printf texts ("%.3f KB", "%.1fKB") must keep
  // the decimal point whatever the locale, as the string table's formats expect.
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setOrganizationName(QStringLiteral("ZEMRIK"));
  QApplication::setApplicationName(QStringLiteral("Flashdesk"));
  QFont font = QApplication::font();
  // The Chinese face is added behind the user's own font as a fallback, so Latin text keeps its
  // look.
  const QString cjk = FirstInstalled({"Noto Sans CJK SC", "Noto Sans SC", "WenQuanYi Micro Hei", "Droid Sans Fallback"});
  QStringList families{font.family()};
  if (!cjk.isEmpty()) families << cjk;
  font.setFamilies(families);
  font.setPointSize(9);
  QApplication::setFont(font);
  InstallQtServices();
}

Application::~Application() {
  // Both are removed before the QApplication goes, so that no later request reaches Qt objects
  // that no longer exist. This also removes services that somebody else had installed.
  platform::SetServices(nullptr);
  platform::SetUiPoster({});
  delete qApp;
}

bool ApplicationRunning() { return QCoreApplication::instance() != nullptr; }

namespace {
QPointer<QTranslator> g_toolkitTranslator;  // installed on qApp and owned by it (gone with it)
}  // namespace

bool LoadToolkitTranslation(int langId) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return false;
  // The old translator goes first whatever the new language is. For languages other than Chinese
  // that alone is the switch, as it brings back Qt's built-in English.
  if (g_toolkitTranslator) {
    QCoreApplication::removeTranslator(g_toolkitTranslator);
    delete g_toolkitTranslator.data();
  }
  if (langId != platform::kLangChinese) return false;
  // Owned by the application, so it needs no cleanup at exit. A failed load deletes it at once and
  // leaves the English texts.
  auto* t = new QTranslator(app);
  if (!t->load(QStringLiteral("qtbase_zh_CN"), QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    delete t;
    return false;
  }
  QCoreApplication::installTranslator(t);
  g_toolkitTranslator = t;
  return true;
}

// Splits at each bar and reads the parts in pairs. "Images|*.bin;*.hex||" gives "Images",
// "*.bin;*.hex" and two empty parts; the first pair becomes "Images (*.bin *.hex)" and the empty
// pair ends the list. A last part without a partner is ignored.
std::vector<std::wstring> ConvertFileFilter(const std::wstring& mfc) {
  const QStringList parts = Q(mfc).split(u'|');
  std::vector<std::wstring> out;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].isEmpty() && parts[i + 1].isEmpty()) break;
    QString desc = parts[i];
    QString patterns = parts[i + 1];
    patterns.replace(u';', u' ');
    // Qt filters by the last parenthesised part of the text: a description that already shows its pattern
    // ("Program files (*.bin;*.hex)") gets the pattern in Qt's form in place of it, not a second one.
    const qsizetype open = desc.lastIndexOf(u'(');
    if (desc.endsWith(u')') && open >= 0)
      desc.truncate(open);  // keeps the text's own spacing before the '('
    else
      desc += u' ';
    out.push_back(W(desc + QStringLiteral("(") + patterns + QStringLiteral(")")));
  }
  return out;
}

void InstallQtServices() {
  // Services installed before (a test's answerer) stay.
  if (platform::Services* previous = platform::SetServices(&g_qtServices); previous && previous != &g_qtServices)
    platform::SetServices(previous);
  // The function is queued even when the caller is on the UI thread already, so it runs after the
  // current event and not inside this call. Without an application it is dropped.
  platform::SetUiPoster([](std::function<void()> fn) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) return;
    QMetaObject::invokeMethod(app, std::move(fn), Qt::QueuedConnection);
  });
  EnsureAppFilter();
}

void GetScreenDpi(int* x, int* y) {
  if (g_dpiX > 0 && g_dpiY > 0) {
    *x = g_dpiX;
    *y = g_dpiY;
    return;
  }
  *x = *y = 96;
  // 96 stays the answer when there is no application or no primary screen.
  if (!qApp) return;
  if (QScreen* s = QGuiApplication::primaryScreen()) {
    *x = static_cast<int>(s->logicalDotsPerInchX());
    *y = static_cast<int>(s->logicalDotsPerInchY());
  }
}

void SetScreenDpiForTesting(int x, int y) {
  g_dpiX = x;
  g_dpiY = y;
}

double LayoutScale() { return g_layoutScale; }
// Zero, negative and tiny factors, 0.1 included, fall back to 1.0, so layouts cannot collapse to
// nothing; 1.25 is taken as it is.
void SetLayoutScale(double scale) { g_layoutScale = scale > 0.1 ? scale : 1.0; }

std::wstring MapFontFace(const std::wstring& face) {
  static const std::map<std::wstring, std::vector<const char*>> map = {
      {L"宋体", {"Noto Serif CJK SC", "Noto Sans CJK SC", "AR PL UMing CN"}},
      {L"新宋体", {"Noto Serif CJK SC", "Noto Sans CJK SC", "AR PL UMing CN"}},
      {L"SimSun", {"Noto Serif CJK SC", "Noto Sans CJK SC"}},
      {L"NSimSun", {"Noto Serif CJK SC", "Noto Sans CJK SC"}},
      {L"微软雅黑", {"Noto Sans CJK SC"}},
      {L"Arial", {"Liberation Sans", "Arimo", "DejaVu Sans"}},
      {L"MS Shell Dlg", {"Noto Sans", "DejaVu Sans"}},
      {L"Courier New", {"Liberation Mono", "DejaVu Sans Mono"}},
  };
  const auto it = map.find(face);
  // The font database needs a running application. An unlisted face is returned unchanged, as is a
  // listed one with no installed substitute.
  if (it == map.end() || !qApp) return face;
  for (const char* f : it->second)
    if (HasFamily(QString::fromUtf8(f))) return W(QString::fromUtf8(f));
  return face;
}

std::unique_ptr<platform::TimerHost> MakeUiTimerHost() { return std::make_unique<QtTimerHost>(); }

void ProcessEvents(int ms) {
  if (!qApp) return;
  if (ms <= 0) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    return;
  }
  // A positive time runs a nested loop until the timer ends it, so the call takes about that long
  // even when nothing is pending. Zero or less makes one pass over the waiting events.
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

bool SetClipboardText(const std::wstring& text) {
  if (!qApp) return false;
  QClipboard* c = QGuiApplication::clipboard();
  if (!c) return false;
  c->setText(Q(text));
  return true;
}

std::wstring GetClipboardText() {
  if (!qApp || !QGuiApplication::clipboard()) return L"";
  return W(QGuiApplication::clipboard()->text());
}

}  // namespace ui
