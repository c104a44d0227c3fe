#pragma once
// Private to platform/ui: the Qt side of windows and controls. Nothing outside platform/ui includes this.
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QHeaderView>
#include <QImage>
#include <QLineEdit>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QScrollArea>
#include <QString>
#include <QTabBar>
#include <QTableWidget>
#include <QTextEdit>
#include <QValidator>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/control.h"
#include "platform/ui/layout.h"
#include "platform/ui/window.h"

class QMenuBar;

namespace ui::detail {

inline QString Q(const std::wstring& s) {
  // Below U+D800 a character is one UTF-16 unit: copied as it is, several times faster than the general
  // conversion.
  QString q(qsizetype(s.size()), Qt::Uninitialized);
  char16_t* out = reinterpret_cast<char16_t*>(q.data());
  for (const wchar_t c : s) {
    if (static_cast<std::uint32_t>(c) >= 0xD800) return QString::fromStdWString(s);
    *out++ = char16_t(c);
  }
  return q;
}
inline std::wstring W(const QString& s) { return s.toStdWString(); }
QColor ToQColor(Color c);
Color FromQColor(const QColor& c);
QFont ToQFont(const Font& f, const QFont& base);
// Removes single '&' mnemonics ("&&" becomes "&"), for labels.
QString StripMnemonic(const QString& s);
// The icon res/data/icons/<id>.png (null pixmap when missing).
QPixmap IconPixmap(int iconId);
int Scaled(int v);  // layout pixels -> device pixels (LayoutScale)

// Widget properties.
constexpr const char* kPropId = "ui.id";
constexpr const char* kPropKind = "ui.kind";
constexpr const char* kPropOwner = "ui.owner";    // Window* (as void*) that receives the control's notifications
constexpr const char* kPropWindow = "ui.window";  // Window* on a window's top and client widgets
constexpr const char* kPropIcon = "iconId";
constexpr const char* kPropRadioGroup = "ui.radioGroup";

Window* OwnerOf(const QWidget* w);
Window* WindowOf(const QWidget* w);  // the window whose top or client widget w is
int IdOf(const QWidget* w);
Kind KindOf(const QWidget* w);
// The nearest widget (w or an ancestor) carrying a control id; 0 when none.
int NearestId(const QWidget* w);
void Notify(QWidget* control, int code);

// Typing limit that never cuts text set by the program.
// What the user may type into an edit: at most max_ characters (0: any number), only digits when digits_
// (a digits-only edit). Text set by the program is not validated.
class MaxLengthValidator : public QValidator {
 public:
  MaxLengthValidator(int max, QObject* parent, bool digits = false) : QValidator(parent), max_(max), digits_(digits) {}
  State validate(QString& input, int&) const override {
    if (max_ > 0 && input.size() > max_) return Invalid;
    if (digits_) {
      for (QChar c : input)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return Invalid;
    }
    return Acceptable;
  }
  int max_;
  bool digits_;
};

class ComboWidget : public QComboBox {
 public:
  using QComboBox::QComboBox;
  void showPopup() override;
  void hidePopup() override;
};

class PlainEdit : public QPlainTextEdit {
 public:
  using QPlainTextEdit::QPlainTextEdit;
  int limit = 0;
 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void insertFromMimeData(const QMimeData* source) override;
};

class TabWidget : public QWidget {
 public:
  explicit TabWidget(QWidget* parent);
  QTabBar* bar;
  QFrame* frame;
  bool headers = true;
  bool programmatic = false;
  QRect DisplayRect() const;
 protected:
  void resizeEvent(QResizeEvent*) override;
};

class RichView : public QTextEdit {
 public:
  explicit RichView(QWidget* parent);
  bool typingMovesFocus = false;
  std::function<void(const std::wstring&)> linkHandler;
  std::function<void(Point)> menuHandler;
  QTextCharFormat defaultFormat;
 protected:
  void keyPressEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;
  void insertFromMimeData(const QMimeData* source) override;
 private:
  bool pressedOnLink_ = false;
};

class GradientHeader : public QHeaderView {
 public:
  explicit GradientHeader(QWidget* parent);
  ListTable::HeaderStyle style;
  int DefaultHeight() const;
  void ApplyStyle();
 protected:
  void paintSection(QPainter* painter, const QRect& rect, int logicalIndex) const override;
  void paintEvent(QPaintEvent* e) override;
};

class TableWidget : public QTableWidget {
 public:
  explicit TableWidget(QWidget* parent);
  ~TableWidget() override;
  GradientHeader* header;
  QLineEdit* editor;
  Color bk = RGB(255, 255, 255);
  Color text = 0;
  int fixedRowHeight = 0;
  QFont cellFont;
  std::function<void(int, int)> dblClick;
  std::function<void()> editorFocusLost;
  // Per-cell colours set by the program (kNoColor: list default).
  struct CellColors {
    Color bg = kNoColor, fg = kNoColor;
  };
  std::map<std::pair<int, int>, CellColors> colors;
  QTableWidgetItem* Cell(int row, int col);  // created on demand
  void Repaint(int row, int col);
  void RepaintAll();
  // One repaint for all the writes before the next paint, of only the pixels of cells whose look changed.
  void UpdateCell(int row, int col);
  // What a cell's pixels show (or will show after the repaint already asked for): what they depend on, and the
  // box of its text's pixels within the cell when known.
  struct ShownCell {
    QString text;
    QRgb fill = 0, pen = 0;
    QFont font;
    int flags = 0;
    QSize size;
    QRect ink;
    QImage inkPixels;  // the text's pixels on the fill, when known and not empty
    bool valid = false, opaque = false, inkKnown = false;
  };
 private:
  void FlushCells();
  void ForgetShown();
  // The cells, the grid and the background outside the cells, within the region.
  void PaintCells(QPainter& painter, const QRegion& region);
  // What every cell's look depends on besides its item: when it changes, the recorded looks are forgotten.
  struct LookContext {
    qint64 palette = 0, viewportPalette = 0;
    QFont font;
    const void* style = nullptr;
    bool operator==(const LookContext& o) const {
      return palette == o.palette && viewportPalette == o.viewportPalette && style == o.style && font == o.font;
    }
  };
  LookContext CurrentLookContext() const;
  void CheckLookContext();
  LookContext lookContext;
  QImage::Format fillFormat = QImage::Format_Invalid;
  std::vector<std::pair<QRgb, quint32>> fillPixels;  // an opaque colour's pixel in fillFormat
  quint32 PixelOf(QRgb colour);
  std::vector<ShownCell> shown;  // row-major, rowCount() x columnCount() while valid
  int shownColumns = 0;
  std::vector<int> pendingCells;     // row * columnCount() + column, written since the last flush
  std::vector<char> pendingMarks;    // the same, as a mark per cell
  bool flushPosted = false;
  QPointer<QWidget> flushWindow;  // where the flush waits for the next repaint
  std::vector<QMetaObject::Connection> forgetting;
 protected:
  bool eventFilter(QObject* o, QEvent* e) override;
  // The cells through the delegate and the grid, without the per-cell style work of the item view (which has
  // nothing to draw here: no selection, no alternate rows); the item view's own painting otherwise.
  void paintEvent(QPaintEvent* e) override;
  // A change from elsewhere: every cell repainted.
  void dataChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight, const QList<int>& roles) override;
};

class HexWidget : public QPlainTextEdit {
 public:
  explicit HexWidget(QWidget* parent);
  std::vector<std::uint8_t> data;
  int addressDigits = 5;
  int bytesPerRow = 16;
  bool ascii = true;
  std::wstring RowText(int row) const;
  void Render();
};

// The scroll area of a client larger than its frame. When the focus leaves a control that was hidden (a mode
// switch hides a panel), the view stays where it is: only the user's own focus moves (Tab) scroll to the focus.
class ClientScroller : public QScrollArea {
 public:
  explicit ClientScroller(QWidget* parent) : QScrollArea(parent) {}
 protected:
  bool focusNextPrevChild(bool next) override;
};

// The frame of a top-level window (dialogs): menu bar on top, client area below.
class FrameDialog : public QDialog {
 public:
  FrameDialog(Window* owner, QWidget* parent);
  Window* owner;
  QWidget* client = nullptr;
  QMenuBar* menuBar = nullptr;
  bool resizable = false;
  void Relayout();
  int MenuHeight() const;
  void SetClientSize(int w, int h);
  // Makes the frame at most most (menu bar included); a client larger than what is left keeps its size and
  // scrolls below the menu bar.
  void FitInto(QSize most);
  // The frame's size as the program sees it: the client's and the menu bar's, also while the client scrolls.
  QSize FullSize() const;
  bool Scrolls() const { return scroller_ != nullptr; }
 private:
  QScrollArea* scroller_ = nullptr;  // between the frame and the client once the client does not fit
  QSize most_;                       // the limit of FitInto (invalid: none)
  bool sizing_ = false;              // SetClientSize is resizing the frame
 public:
 protected:
  void resizeEvent(QResizeEvent*) override;
  void moveEvent(QMoveEvent*) override;
  void closeEvent(QCloseEvent*) override;
  void showEvent(QShowEvent*) override;
  void hideEvent(QHideEvent*) override;
  void reject() override;
  void accept() override;
};

// Creates the widget of one layout item under parent (not yet connected to its owner).
QWidget* CreateControl(const LayoutItem& item, QWidget* parent, platform::LangId lang, int radioGroup);
// Connects the control's notifications to owner.
void ConnectControl(QWidget* w, Window* owner);
// Installs the application-wide filter (keys, drops, tooltips) once.
void EnsureAppFilter();

}  // namespace ui::detail

namespace ui {

struct Window::Impl {
  Window* self = nullptr;
  QPointer<QWidget> top;
  QPointer<QWidget> client;
  std::map<int, QPointer<QWidget>> controls;
  std::vector<int> order;
  std::optional<Layout> layout;
  std::unique_ptr<platform::TimerHost> ownTimers;
  platform::TimerHost* timers = nullptr;
  std::vector<unsigned> timerIds;
  std::shared_ptr<Window*> alive;
  bool toolTips = false;
  bool acceptFiles = false;
  int iconId = 0;
  bool topLevel = false;
};

}  // namespace ui
