// The Qt widgets behind the controls of layout tables, and the application-wide event filter.
#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QApplication>
#include <QCache>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QMenuBar>
#include <QMimeData>
#include <QPaintEngine>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QToolTip>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/resources.h"
#include "platform/ui/application.h"
#include "platform/ui/detail.h"
#include "platform/ui/dialog.h"

namespace ui::detail {

QColor ToQColor(Color c) { return QColor(GetRValue(c), GetGValue(c), GetBValue(c)); }
// The reverse conversion keeps red, green and blue only, so a colour's alpha is lost on the way
// back; ToQColor gives a fully opaque QColor.
Color FromQColor(const QColor& c) { return RGB(c.red(), c.green(), c.blue()); }

// Starts from a copy of base, so an empty face or a zero height keeps base's family or size, while
// weight, italic and underline are overwritten. The sign of the height is dropped: 12 and -12 both
// give 12 pixels. Weights fall into steps, so 650 becomes DemiBold and everything below 600
// becomes Normal. Base's family stays second in the list as the fallback for a face that is not
// installed.
QFont ToQFont(const Font& f, const QFont& base) {
  QFont q = base;
  if (!f.face.empty()) q.setFamilies({Q(MapFontFace(f.face)), base.family()});
  if (f.height != 0) q.setPixelSize(std::max(1, std::abs(f.height)));
  q.setWeight(f.weight >= 800 ? QFont::ExtraBold
              : f.weight >= 700 ? QFont::Bold
              : f.weight >= 600 ? QFont::DemiBold
                                : QFont::Normal);
  q.setItalic(f.italic);
  q.setUnderline(f.underline);
  return q;
}

// A single ampersand is dropped and a doubled one becomes one: "&Open" gives "Open", "A && B"
// gives "A & B". An ampersand at the very end is dropped as well.
QString StripMnemonic(const QString& s) {
  QString out;
  out.reserve(s.size());
  for (int i = 0; i < s.size(); ++i) {
    if (s[i] == u'&') {
      if (i + 1 < s.size() && s[i + 1] == u'&') {
        out += u'&';
        ++i;
      }
      continue;
    }
    out += s[i];
  }
  return out;
}

// Returns a null pixmap for an id of zero or less, for a resource that is not found and for data
// that does not decode as PNG. Callers test isNull() and record icon 0 in that case.
QPixmap IconPixmap(int iconId) {
  if (iconId <= 0) return {};
  const auto data = platform::ResourceData("data/icons/" + std::to_string(iconId) + ".png");
  QPixmap p;
  if (data) p.loadFromData(reinterpret_cast<const uchar*>(data->data()), static_cast<uint>(data->size()), "PNG");
  return p;
}

// Rounds to the nearest pixel instead of truncating: at a scale of 1.5, 7 becomes 10.5 and so 11.
int Scaled(int v) { return static_cast<int>(std::lround(v * LayoutScale())); }

// The property holds an untyped pointer that is cast straight back, so whoever sets it must store
// a Window* as void*, as ConnectControl does. A widget without the property gives null.
Window* OwnerOf(const QWidget* w) {
  return w ? static_cast<Window*>(w->property(kPropOwner).value<void*>()) : nullptr;
}
Window* WindowOf(const QWidget* w) {
  return w ? static_cast<Window*>(w->property(kPropWindow).value<void*>()) : nullptr;
}
int IdOf(const QWidget* w) {
  bool ok = false;
  const int id = w ? w->property(kPropId).toInt(&ok) : 0;
  return ok ? id : 0;
}
Kind KindOf(const QWidget* w) {
  return w ? static_cast<Kind>(w->property(kPropKind).toInt()) : Kind::None;
}
// Climbs from an inner widget, such as a viewport or a combo's line edit, to the first ancestor
// that carries an id. The window test comes before the id test, so the climb ends with 0 at a
// window's own widget instead of leaking into the surrounding window.
int NearestId(const QWidget* w) {
  for (; w; w = w->parentWidget()) {
    if (WindowOf(w)) return 0;
    if (w->property(kPropId).isValid()) return IdOf(w);
  }
  return 0;
}

// A control with no owner stays silent, so whatever changes while CreateControl is still building
// it reports nothing; reports start once ConnectControl has set the owner property.
void Notify(QWidget* control, int code) {
  Window* owner = OwnerOf(control);
  if (owner) owner->SendCommand(IdOf(control), code);
}

// --- ComboWidget ---
void ComboWidget::showPopup() {
  // The handler may also destroy this combo, so the guard is checked before the popup is opened on
  // it.
  QPointer<ComboWidget> self(this);
  Notify(this, CBN_DROPDOWN);  // the handler may refill the items
  if (self) QComboBox::showPopup();
}
// Closes the popup before notifying, and touches nothing of this object afterwards, so no guard
// like the one in showPopup is needed.
void ComboWidget::hidePopup() {
  QComboBox::hidePopup();
  Notify(this, CBN_CLOSEUP);
}

// --- PlainEdit ---
void PlainEdit::keyPressEvent(QKeyEvent* e) {
  // Blocks only printable keys, so Backspace and the arrows still work at the limit. Selected text
  // does not count because typing replaces it: with limit 10, ten characters and three of them
  // selected, 10 - 3 = 7 is below 10 and the key goes through.
  if (limit > 0 && !e->text().isEmpty() && e->text()[0].isPrint() && !(e->modifiers() & Qt::ControlModifier) &&
      toPlainText().size() - textCursor().selectedText().size() >= limit)
    return;
  QPlainTextEdit::keyPressEvent(e);
}
// Pasted text is cut to the room left instead of being refused. With limit 10, eight characters
// and three of them selected, the room is 10 - (8 - 3) = 5 characters. A limit of zero or less
// means no limit.
void PlainEdit::insertFromMimeData(const QMimeData* source) {
  if (limit <= 0) return QPlainTextEdit::insertFromMimeData(source);
  const int room = limit - static_cast<int>(toPlainText().size() - textCursor().selectedText().size());
  if (room <= 0) return;
  insertPlainText(source->text().left(room));
}

// --- TabWidget ---
TabWidget::TabWidget(QWidget* parent) : QWidget(parent) {
  frame = new QFrame(this);
  frame->setFrameShape(QFrame::StyledPanel);
  frame->setFrameShadow(QFrame::Raised);
  bar = new QTabBar(this);
  bar->setDrawBase(false);
  bar->setExpanding(false);
  bar->setFocusPolicy(Qt::TabFocus);
}
// Reads the frame's current geometry, so the result is right only after resizeEvent has placed the
// frame. The two pixels on each side keep page content off the frame's border.
QRect TabWidget::DisplayRect() const {
  const QRect f = frame->geometry();
  return f.adjusted(2, 2, -2, -2);
}
void TabWidget::resizeEvent(QResizeEvent*) {
  // The bar takes no height when headers are off or there are no tabs yet, and the frame then
  // fills the whole widget.
  const int h = headers && bar->count() > 0 ? bar->sizeHint().height() : 0;
  bar->setGeometry(0, 0, width(), h);
  bar->setVisible(headers);
  // The frame starts one pixel above the bar's lower edge so that the tabs join it. With a height
  // of 100 and a bar of 24 it sits at y 23 and is 77 high, still ending at 100. Lowering it
  // afterwards lets the bar paint over the shared row.
  frame->setGeometry(0, h > 0 ? h - 1 : 0, width(), height() - (h > 0 ? h - 1 : 0));
  frame->lower();
}

// --- RichView ---
RichView::RichView(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(false);
  setMouseTracking(true);
  // Without tracking, move events arrive only while a button is held, and mouseMoveEvent could not
  // change the cursor when the mouse merely passes over a link.
  viewport()->setMouseTracking(true);
  setLineWrapMode(QTextEdit::WidgetWidth);
}
void RichView::keyPressEvent(QKeyEvent* e) {
  // In this mode the view takes no typing: paste is swallowed, and a printable key moves the focus
  // on without being entered anywhere. Keys with Ctrl or Alt, and keys without printable text,
  // still reach the base class, so copying and scrolling work.
  if (typingMovesFocus) {
    if (e->matches(QKeySequence::Paste)) return;
    const QString t = e->text();
    if (!t.isEmpty() && t[0].isPrint() && !(e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
      focusNextChild();
      return;
    }
  }
  QTextEdit::keyPressEvent(e);
}
void RichView::mousePressEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton && linkHandler) {
    const QString href = anchorAt(e->pos());
    if (!href.isEmpty()) {
      // Set before the handler runs, so that the release belonging to this press is swallowed in
      // mouseReleaseEvent even if it arrives while the handler is still busy. The base class never
      // saw the press and must not see its release.
      pressedOnLink_ = true;
      // Override cursors form a stack, so each one set here needs its restore after the handler.
      QApplication::setOverrideCursor(Qt::WaitCursor);
      linkHandler(W(href));
      QApplication::restoreOverrideCursor();
      return;  // the selection stays as it was
    }
  }
  // Clears a flag left over from a link press whose release never arrived; otherwise the release
  // of this ordinary press would be swallowed.
  pressedOnLink_ = false;
  QTextEdit::mousePressEvent(e);
}
void RichView::mouseReleaseEvent(QMouseEvent* e) {
  if (pressedOnLink_) {
    pressedOnLink_ = false;
    return;
  }
  QTextEdit::mouseReleaseEvent(e);
}
void RichView::mouseMoveEvent(QMouseEvent* e) {
  if (linkHandler) viewport()->setCursor(anchorAt(e->pos()).isEmpty() ? Qt::IBeamCursor : Qt::PointingHandCursor);
  QTextEdit::mouseMoveEvent(e);
}
void RichView::contextMenuEvent(QContextMenuEvent* e) {
  if (menuHandler) {
    // Focus moves here before the menu opens, so the handler already finds this view focused. It
    // receives screen coordinates, not positions within the view.
    setFocus(Qt::MouseFocusReason);
    menuHandler(Point{e->globalPos().x(), e->globalPos().y()});
    return;
  }
  QTextEdit::contextMenuEvent(e);
}
void RichView::insertFromMimeData(const QMimeData* source) {
  if (typingMovesFocus || isReadOnly()) return;
  if (source->hasText()) {
    // Only the text of the source is used, and it takes defaultFormat instead of the format found
    // at the cursor.
    QTextCursor c = textCursor();
    c.insertText(source->text(), defaultFormat);
  }
}

// --- GradientHeader ---
GradientHeader::GradientHeader(QWidget* parent) : QHeaderView(Qt::Horizontal, parent) {
  setSectionsClickable(false);
  setHighlightSections(false);
  setDefaultAlignment(Qt::AlignCenter);
}
// Builds the same font as paintSection, so the height fits what is drawn there. A change to the
// face or size in one has to be made in the other. The six extra pixels are the vertical margin.
int GradientHeader::DefaultHeight() const {
  QFont f = font();
  f.setFamilies({Q(MapFontFace(L"宋体")), font().family()});
  f.setPixelSize(std::max(1, style.fontHeight));
  return QFontMetrics(f).height() + 6;
}
void GradientHeader::ApplyStyle() {
  // The product is truncated to whole pixels and kept at one or more: a default height of 21 with
  // a factor of 1.5 gives 31. The resize modes below reach only the sections that exist now, so
  // columns added later need another call.
  const int h = static_cast<int>(DefaultHeight() * style.heightFactor);
  setFixedHeight(std::max(1, h));
  for (int i = 0; i < count(); ++i)
    setSectionResizeMode(i, i < style.fixedColumns ? QHeaderView::Fixed : QHeaderView::Interactive);
  viewport()->update();
}
static void PaintGradient(QPainter* p, const QRect& r, const ListTable::HeaderStyle& s) {
  int red = s.red, green = s.green, blue = s.blue;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    // Clamped only for drawing, so a start value above 255 stays at full brightness until the
    // steps bring it down. Starting at 200 with a step of 5, the rows get 200, 195, 190 and so on,
    // stopping at 0.
    p->setPen(QColor(std::clamp(red, 0, 255), std::clamp(green, 0, 255), std::clamp(blue, 0, 255)));
    p->drawLine(r.left(), y, r.right(), y);
    red = std::max(0, red - s.gradientStep);
    green = std::max(0, green - s.gradientStep);
    blue = std::max(0, blue - s.gradientStep);
  }
}
void GradientHeader::paintSection(QPainter* p, const QRect& rect, int logicalIndex) const {
  p->save();
  // The gradient leaves the section's leftmost pixel column alone, which shows as a thin separator
  // between sections. The strip painted in paintEvent starts one pixel in for the same reason.
  PaintGradient(p, rect.adjusted(1, 0, 0, 0), style);
  QFont f = font();
  f.setFamilies({Q(MapFontFace(L"宋体")), font().family()});
  f.setPixelSize(std::max(1, style.fontHeight));
  p->setFont(f);
  p->setPen(ToQColor(style.textColor));
  const QString text = model() ? model()->headerData(logicalIndex, orientation()).toString() : QString();
  p->drawText(rect, Qt::AlignCenter, text);
  p->restore();
}
void GradientHeader::paintEvent(QPaintEvent* e) {
  QHeaderView::paintEvent(e);
  // The strip right of the last section gets the same gradient.
  const int end = count() > 0 ? sectionViewportPosition(logicalIndex(count() - 1)) + sectionSize(logicalIndex(count() - 1)) : 0;
  if (end < viewport()->width()) {
    QPainter p(viewport());
    PaintGradient(&p, QRect(end + 1, 0, viewport()->width() - end - 1, viewport()->height()), style);
  }
}

// --- TableWidget ---
namespace {

// One cell as fill and one line of text.
void PaintCellContent(QPainter* p, const QRect& rect, const QBrush* fill, const QColor& pen, const QFont& font,
                      int flags, const QString& text) {
  // With no fill, the text goes over whatever is already there, so the caller must have painted
  // the background.
  if (fill) p->fillRect(rect, *fill);
  if (text.isEmpty()) return;
  p->setPen(pen);
  p->setFont(font);
  // Two pixels are kept free on each side, so text is shortened as soon as it is wider than the
  // cell less four pixels: a cell 80 wide has room for 76.
  const QRect r = rect.adjusted(2, 0, -2, 0);
  const QFontMetrics fm = p->fontMetrics();
  p->drawText(r, flags, fm.horizontalAdvance(text) > r.width() ? fm.elidedText(text, Qt::ElideRight, r.width())
                                                               : text);
}

// The image the painter's engine draws on, when painting there may copy cached pixels: a 32-bit image at one
// device pixel per pixel, reached through whole-pixel offsets, painted over at full opacity. A widget's painter is
// redirected to its backing store.
const QImage* CacheTarget(QPainter* p) {
  // A null result is no error: it tells callers to paint through the painter as usual. A returned
  // image belongs to the painter's engine and is to be used only while that painter is active.
  if (p->opacity() != 1.0 || p->compositionMode() != QPainter::CompositionMode_SourceOver) return nullptr;
  const QPaintDevice* device = p->paintEngine() ? p->paintEngine()->paintDevice() : nullptr;
  if (!device || device->devType() != QInternal::Image) return nullptr;
  const auto* image = static_cast<const QImage*>(device);
  const QTransform& t = p->deviceTransform();
  // At a fractional offset or under scaling, copied pixels would be resampled and no longer match
  // text drawn in place, so anything beyond a whole-pixel translation is refused.
  if (image->depth() != 32 || image->devicePixelRatio() != 1.0 || t.type() > QTransform::TxTranslate ||
      t.dx() != std::round(t.dx()) || t.dy() != std::round(t.dy()))
    return nullptr;
  return image;
}

// The pixel an opaque colour's fill leaves in an image of the format.
quint32 FillPixel(QImage::Format format, QRgb colour) {
  // Lets Qt paint a single pixel and reads it back, so the channel order and premultiplication of
  // the format need no handling of their own. The pixel is read as 32 bits, so the format must be
  // a 32-bit one, as CacheTarget ensures for its targets.
  QImage one(1, 1, format);
  {
    // The inner scope ends the painter before the image's memory is read.
    QPainter p(&one);
    p.fillRect(QRect(0, 0, 1, 1), QColor::fromRgba(colour));
  }
  return reinterpret_cast<const quint32*>(one.constScanLine(0))[0];
}

// What a cell's pixels depend on, when it is filled with an opaque colour.
struct CellLook {
  QString text;
  QRgb fill, pen;
  int font;  // index into the delegate's fonts
  int width, height, flags;
  QImage::Format format;
  bool operator==(const CellLook& o) const {
    // The text is compared last because the numbers are cheaper and usually settle the matter.
    return fill == o.fill && pen == o.pen && font == o.font && width == o.width && height == o.height &&
           flags == o.flags && format == o.format && text == o.text;
  }
};
size_t qHash(const CellLook& k, size_t seed = 0) {
  // Must cover no field that operator== ignores, or equal looks could land in different buckets
  // and never be found again.
  return qHashMulti(seed, k.text, k.fill, k.pen, k.font, k.width, k.height, k.flags, int(k.format));
}
// The pixels of a cell's text as they come out on its fill, and where in the cell they start. Every pixel of the
// cell outside them is the fill's.
struct CellInk {
  // Null when the text left no pixel that differs from the fill; the cell is then its fill alone.
  QImage image;
  QPoint at;
};

// Paints a cell as fill and one line of text: the style's item painting costs several times more per cell, and a
// table of values repainted on every frame of a live feed cannot afford it. Shaping and rasterising the text is
// most of a cell's cost, so a text on an opaque fill is drawn once per look into an image of the target's format,
// and afterwards the fill is painted and the text's pixels copied (the same pixels: same code, same format, whole
// pixel offsets).
class PlainCellDelegate : public QAbstractItemDelegate {
 public:
  explicit PlainCellDelegate(QObject* parent) : QAbstractItemDelegate(parent), looks_(kLookCacheBytes) {}
  bool cacheLooks = true;

  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The empty base makes Paint skip its own background fill. On this path the item view does the
    // painting, and TableWidget::paintEvent has already filled the region.
    Paint(p, option, [&index](int role) { return index.data(role); }, QBrush());
  }
  // As paint, from the item itself; a cell without an opaque fill is filled with base first.
  void PaintItem(QPainter* p, const QStyleOptionViewItem& option, const QTableWidgetItem& item,
                 const QBrush& base) const {
    Paint(p, option, [&item](int role) { return item.data(role); }, base);
  }

 private:
  // What a cell shows: its fill (none: the base shows through), text, pen, font and text flags.
  struct Look {
    QBrush fill;
    bool filled = true;
    QString text;
    QColor pen;
    QFont font;
    int flags = 0;
  };
  // The variant's value as a T, taken directly when it holds one (most of a cell's reading otherwise goes to the
  // conversion machinery); false when it cannot be one.
  template <typename T>
  static bool Read(const QVariant& v, T& out) {
    // The stored value may be read through a cast pointer only when the types match exactly, which
    // this test establishes.
    if (v.metaType() == QMetaType::fromType<T>()) {
      out = *static_cast<const T*>(v.constData());
      return true;
    }
    // On failure the output keeps its old value. Resolve relies on that: it presets the defaults
    // and lets each role overwrite them only if it is present.
    if (!v.canConvert<T>()) return false;
    out = v.value<T>();
    return true;
  }
  template <typename Data>
  static Look Resolve(const QStyleOptionViewItem& option, const Data& data) {
    Look l{QBrush(), true, QString(), option.palette.color(QPalette::Text), option.font, 0};
    const bool selected = option.state & QStyle::State_Selected;
    if (selected) {
      // The Active colour group is named outright, so a selected cell looks the same when its
      // window is not the active one.
      l.fill = option.palette.brush(QPalette::Active, QPalette::Highlight);
    } else {
      l.filled = Read(data(Qt::BackgroundRole), l.fill);
    }
    Read(data(Qt::DisplayRole), l.text);
    l.flags = int(Qt::AlignLeft | Qt::AlignVCenter);
    // Without text, the pen, font and alignment cannot affect the pixels, so they are not read and
    // keep their defaults. Two blank cells with the same fill thus compare as equal whatever their
    // font is.
    if (!l.text.isEmpty()) {
      QBrush fg;
      if (selected)
        l.pen = option.palette.color(QPalette::Active, QPalette::HighlightedText);
      else if (Read(data(Qt::ForegroundRole), fg))
        l.pen = fg.color();
      Read(data(Qt::FontRole), l.font);
      const QVariant align = data(Qt::TextAlignmentRole);
      // The role may hold a Qt::Alignment or a plain number; either ends up as the integer flags
      // drawText takes.
      if (align.metaType() == QMetaType::fromType<Qt::Alignment>())
        l.flags = int(*static_cast<const Qt::Alignment*>(align.constData()));
      else if (align.isValid() && !Read(align, l.flags))
        l.flags = align.toInt();
    }
    l.flags |= Qt::TextSingleLine;
    return l;
  }
  static bool Opaque(const Look& l) {
    // Only a solid fill with full alpha can stand as one repeated pixel value. Patterns, gradients
    // and translucent colours depend on position or on what lies beneath, so they take the
    // ordinary painting path.
    return l.filled && l.fill.style() == Qt::SolidPattern && l.fill.color().alpha() == 255;
  }
  const CellInk* FindInk(const Look& l, const QSize& size, QImage::Format format,
                         QPainter::RenderHints hints) const {
    // The key keeps the fill without its alpha, so callers must have checked Opaque first.
    // Building it calls FontIndex, which may empty both caches, and so it has to be complete
    // before the lookup.
    const CellLook key{l.text, l.fill.color().rgb(), l.pen.rgba(), FontIndex(l.font), size.width(), size.height(),
                       l.flags, format};
    // The cache owns what it returns, and a later insertion may evict it, so the pointer is to be
    // used before the next lookup that can insert.
    if (const CellInk* ink = looks_.object(key)) return ink;
    auto* made = new CellInk(Ink(key, l.fill, l.pen, l.font, hints));
    // The cache takes ownership at once and deletes an entry that costs more than its whole
    // capacity; after a false result the pointer is dead, hence null. The minimum cost of 64 makes
    // entries without an image count too.
    if (!looks_.insert(key, made, std::max<qsizetype>(64, made->image.sizeInBytes()))) return nullptr;
    return made;
  }

 public:
  // The item's look, as the table records it for the cell's pixels; with its text's pixels and their box when
  // known.
  TableWidget::ShownCell Shown(const QStyleOptionViewItem& option, const QTableWidgetItem& item, const QBrush& base,
                               const QSize& size) const {
    const Look l = Resolve(option, [&item](int role) { return item.data(role); });
    // Built whole: a default font is a copy of the application's, taken under its lock.
    TableWidget::ShownCell s{l.text, (l.filled ? l.fill : base).color().rgba(), l.pen.rgba(), l.font, l.flags, size,
                              QRect(), QImage()};
    s.valid = true;
    s.opaque = Opaque(l);
    // This runs outside painting and has no target to ask, so it uses the format and hints noted
    // by the last cached Paint. Until such a paint has happened, the look is recorded without text
    // pixels.
    if (s.opaque && cacheLooks && inkFormat != QImage::Format_Invalid && !size.isEmpty()) {
      if (l.text.isEmpty()) {
        // Known but empty: the cell consists of its fill alone, and PaintCells can write it
        // without any image.
        s.inkKnown = true;
      } else if (const CellInk* ink = FindInk(l, size, inkFormat, inkHints)) {
        s.inkKnown = true;
        // Relative to the cell's top-left corner, so it stays right when the table scrolls.
        s.ink = ink->image.isNull() ? QRect() : QRect(ink->at, ink->image.size());
        // QImage shares its data, so the record keeps these pixels alive even after the cache
        // evicts the entry.
        s.inkPixels = ink->image;
      }
    }
    return s;
  }
  // The format and hints of the last target that cached pixels were copied to.
  mutable QImage::Format inkFormat = QImage::Format_Invalid;
  mutable QPainter::RenderHints inkHints;

 private:
  template <typename Data>
  void Paint(QPainter* p, const QStyleOptionViewItem& option, const Data& data, const QBrush& base) const {
    const Look l = Resolve(option, data);
    const QImage* target = CacheTarget(p);
    const bool opaque = Opaque(l);
    // The viewport does not clear itself, so a cell whose fill lets something show through needs
    // the base colour under it first.
    if (!opaque && base.style() != Qt::NoBrush) p->fillRect(option.rect, base);
    // Whatever rules out copying cached pixels leads to drawing fill and text directly. A blank
    // cell also goes this way, since there is no text to save on.
    if (l.text.isEmpty() || !opaque || !target || !cacheLooks || option.rect.isEmpty()) {
      PaintCellContent(p, option.rect, l.filled ? &l.fill : nullptr, l.pen, l.font, l.flags, l.text);
      return;
    }
    // Noted for Shown, which prepares text pixels for the next repaint and must match this
    // target's format.
    inkFormat = target->format();
    inkHints = p->renderHints();
    const CellInk* ink = FindInk(l, option.rect.size(), target->format(), p->renderHints());
    if (!ink) {  // larger than the whole cache
      PaintCellContent(p, option.rect, &l.fill, l.pen, l.font, l.flags, l.text);
      return;
    }
    // The cached image covers only the box around the text, so the fill has to be painted first
    // for the rest of the cell.
    p->fillRect(option.rect, l.fill);
    if (!ink->image.isNull()) p->drawImage(option.rect.topLeft() + ink->at, ink->image);
  }

 public:
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    const QVariant font = index.data(Qt::FontRole);
    const QFontMetrics fm(font.canConvert<QFont>() ? font.value<QFont>() : option.font);
    return QSize(fm.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + 6, fm.height() + 4);
  }

 private:
  // 4 << 20 is 4,194,304, in the same unit as the costs FindInk passes to insert. At the minimum
  // cost of 64 the cache holds at most 65,536 looks.
  static constexpr qsizetype kLookCacheBytes = 4 << 20;
  static CellInk Ink(const CellLook& key, const QBrush& fill, const QColor& pen, const QFont& font,
                     QPainter::RenderHints hints) {
    // Draws the whole cell off screen, then keeps only the box of pixels that differ from the
    // fill. The image starts uninitialised, which is harmless because the opaque fill covers it.
    // In an 80 by 20 cell with text pixels in columns 10 to 49 and rows 4 to 15, the result is a
    // 40 by 12 image placed at (10, 4).
    QImage cell(key.width, key.height, key.format);
    {
      QPainter ip(&cell);
      // Takes over the target's hints so that edges are smoothed as they would be when drawn there
      // directly.
      ip.setRenderHints(hints);
      PaintCellContent(&ip, QRect(0, 0, key.width, key.height), &fill, pen, font, key.flags, key.text);
    }
    const quint32 bg = FillPixel(key.format, fill.color().rgba());
    // The bounds start inside out, so the first differing pixel sets all four. If right is still
    // -1 after the scan, nothing differed.
    int left = key.width, right = -1, top = key.height, bottom = -1;
    for (int y = 0; y < key.height; ++y) {
      const auto* line = reinterpret_cast<const quint32*>(cell.constScanLine(y));
      for (int x = 0; x < key.width; ++x)
        if (line[x] != bg) {
          left = std::min(left, x);
          right = std::max(right, x);
          top = std::min(top, y);
          bottom = std::max(bottom, y);
        }
    }
    if (right < 0) return {};
    const QRect box(QPoint(left, top), QPoint(right, bottom));
    return {cell.copy(box), box.topLeft()};
  }
  int FontIndex(const QFont& f) const {
    // A linear search is enough because the list never grows beyond 16 fonts.
    for (std::size_t i = 0; i < fonts_.size(); ++i)
      if (fonts_[i] == f) return int(i);
    if (fonts_.size() >= 16) {  // a table that keeps changing fonts: start over
      fonts_.clear();
      // Cached looks name their font by its index, so once the list restarts, an old entry would
      // match a different font; the two must be emptied together.
      looks_.clear();
    }
    fonts_.push_back(f);
    return int(fonts_.size() - 1);
  }
  mutable std::vector<QFont> fonts_;
  mutable QCache<CellLook, CellInk> looks_;
};
}  // namespace

TableWidget::TableWidget(QWidget* parent) : QTableWidget(parent) {
  setItemDelegate(new PlainCellDelegate(this));
  header = new GradientHeader(this);
  setHorizontalHeader(header);
  header->setMinimumSectionSize(1);
  verticalHeader()->hide();
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setSelectionMode(QAbstractItemView::NoSelection);
  setFocusPolicy(Qt::StrongFocus);
  setWordWrap(false);
  // One shared editor lives on the viewport, so its position is in the same coordinates as the
  // cells. It carries an id and a kind of its own, so its focus changes are reported like those of
  // any edit control once ConnectControl has given it an owner.
  editor = new QLineEdit(viewport());
  editor->setObjectName(QStringLiteral("1"));
  editor->setProperty(kPropId, 1);
  editor->setProperty(kPropKind, static_cast<int>(Kind::Edit));
  editor->hide();
  editor->installEventFilter(this);
  cellFont = font();
  // Qt no longer clears the background before a paint, so both paths in paintEvent have to cover
  // each pixel of the region themselves.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // Cells that move or go: what their pixels showed no longer belongs to their place.
  QAbstractItemModel* m = model();
  const auto forget = [this] { ForgetShown(); };
  forgetting.push_back(connect(m, &QAbstractItemModel::rowsInserted, this, forget));
  forgetting.push_back(connect(m, &QAbstractItemModel::rowsRemoved, this, forget));
  forgetting.push_back(connect(m, &QAbstractItemModel::columnsInserted, this, forget));
  forgetting.push_back(connect(m, &QAbstractItemModel::columnsRemoved, this, forget));
  forgetting.push_back(connect(m, &QAbstractItemModel::rowsMoved, this, forget));
  forgetting.push_back(connect(m, &QAbstractItemModel::columnsMoved, this, forget));
  forgetting.push_back(connect(m, &QAbstractItemModel::modelReset, this, forget));
  forgetting.push_back(connect(m, &QAbstractItemModel::layoutChanged, this, forget));
  forgetting.push_back(connect(horizontalHeader(), &QHeaderView::sectionMoved, this, forget));
  forgetting.push_back(connect(verticalHeader(), &QHeaderView::sectionMoved, this, forget));
  connect(this, &QTableWidget::cellDoubleClicked, this, [this](int r, int c) {
    if (dblClick) dblClick(r, c);
  });
}
TableWidget::~TableWidget() {
  // The item view's own destruction removes the rows, after this object's members are gone.
  for (const QMetaObject::Connection& c : forgetting) disconnect(c);
}
// Creates the item on first access, so a caller gets null only for a position outside the table.
// The item is inserted before Repaint, which looks it up by position and does nothing if it is not
// there.
QTableWidgetItem* TableWidget::Cell(int row, int col) {
  if (row < 0 || col < 0 || row >= rowCount() || col >= columnCount()) return nullptr;
  QTableWidgetItem* it = item(row, col);
  if (!it) {
    it = new QTableWidgetItem();
    it->setTextAlignment(Qt::AlignCenter);
    setItem(row, col, it);
    Repaint(row, col);
  }
  return it;
}
void TableWidget::Repaint(int row, int col) {
  QTableWidgetItem* it = item(row, col);
  if (!it) return;
  const auto c = colors.find({row, col});
  // The background and the text colour fall back separately: a cell with only its own background
  // still takes the table's text colour.
  const Color bg = c != colors.end() && c->second.bg != kNoColor ? c->second.bg : bk;
  const Color fg = c != colors.end() && c->second.fg != kNoColor ? c->second.fg : text;
  {
    // Unmuted, each of the three setters would reach dataChanged, which forgets all records and
    // repaints the whole viewport. UpdateCell after the block queues just this one cell.
    const QSignalBlocker quiet(model());  // the change notices would only repaint the cells, as below
    it->setBackground(ToQColor(bg));
    it->setForeground(ToQColor(fg));
    it->setFont(cellFont);
  }
  UpdateCell(row, col);
}
void TableWidget::RepaintAll() {
  for (int r = 0; r < rowCount(); ++r)
    for (int c = 0; c < columnCount(); ++c) Repaint(r, c);
}
namespace {
// Writes into a 32-bit image's pixels within an area, from rectangles given in the painter's coordinates.
class PixelWriter {
 public:
  PixelWriter(const QImage& image, const QPoint& offset, const QRect& area)
      // The painter's engine writes these pixels itself: no detach, nothing shared to copy.
      : bits_(const_cast<uchar*>(image.constBits())),
        stride_(image.bytesPerLine()),
        offset_(offset),
        area_(area.translated(offset) & image.rect()) {}
  void Fill(const QRect& rect, quint32 pixel) const {
    const QRect r = rect.translated(offset_) & area_;
    if (r.isEmpty()) return;
    if (r.width() <= 8) {  // a grid line, a narrow strip: a call per row costs more than the stores
      for (int y = r.top(); y <= r.bottom(); ++y) std::fill_n(Line(y) + r.left(), r.width(), pixel);
      return;
    }
    // The first row is filled pixel by pixel and then serves as the source that the remaining rows
    // are copied from.
    quint32* first = Line(r.top()) + r.left();
    std::fill_n(first, r.width(), pixel);
    for (int y = r.top() + 1; y <= r.bottom(); ++y)
      std::memcpy(Line(y) + r.left(), first, std::size_t(r.width()) * sizeof(quint32));
  }
  // A cell's fill with its text's pixels: the fill only around them.
  void FillAround(const QRect& cell, quint32 pixel, const QImage& ink, const QPoint& at) const {
    // The fill goes into four strips around the text's box, so no pixel is written twice. For an
    // 80 by 20 cell with a 40 by 12 box at (10, 4), these are 80 by 4 above, 10 by 12 to the left,
    // 30 by 12 to the right from x 50, and 80 by 4 below from y 16.
    if (ink.isNull()) return Fill(cell, pixel);
    const QRect box(cell.topLeft() + at, ink.size());
    Fill(QRect(cell.left(), cell.top(), cell.width(), box.top() - cell.top()), pixel);
    Fill(QRect(cell.left(), box.top(), box.left() - cell.left(), box.height()), pixel);
    Fill(QRect(box.right() + 1, box.top(), cell.right() - box.right(), box.height()), pixel);
    Fill(QRect(cell.left(), box.bottom() + 1, cell.width(), cell.bottom() - box.bottom()), pixel);
    Copy(ink, box.topLeft());
  }
  void Copy(const QImage& from, const QPoint& at) const {
    // Copies raw 32-bit pixels without conversion, so the source must have the target's format.
    // When the area cuts off part of the image, subtracting its origin finds the matching source
    // row and column.
    const QPoint to = at + offset_;
    const QRect r = QRect(to, from.size()) & area_;
    for (int y = r.top(); y <= r.bottom(); ++y)
      std::memcpy(Line(y) + r.left(),
                  reinterpret_cast<const quint32*>(from.constScanLine(y - to.y())) + (r.left() - to.x()),
                  std::size_t(r.width()) * sizeof(quint32));
  }

 private:
  // Widened before multiplying, so the byte offset of a far row cannot overflow an int.
  quint32* Line(int y) const { return reinterpret_cast<quint32*>(bits_ + qsizetype(y) * stride_); }
  uchar* bits_;
  qsizetype stride_;
  QPoint offset_;
  QRect area_;
};
}  // namespace

// Remembers the pixel value of each colour by linear search and starts over at 64 entries. The
// values hold only for fillFormat, which PaintCells sets, emptying this list whenever the format
// changes.
quint32 TableWidget::PixelOf(QRgb colour) {
  for (const auto& [rgba, pixel] : fillPixels)
    if (rgba == colour) return pixel;
  if (fillPixels.size() >= 64) fillPixels.clear();
  return fillPixels.emplace_back(colour, FillPixel(fillFormat, colour)).second;
}
TableWidget::LookContext TableWidget::CurrentLookContext() const {
  return {palette().cacheKey(), viewport()->palette().cacheKey(), font(), style()};
}
// Palettes, font and style change how cells look without any cell being written, so a difference
// from the last time makes all records worthless.
void TableWidget::CheckLookContext() {
  LookContext now = CurrentLookContext();
  if (now == lookContext) return;
  ForgetShown();
  lookContext = std::move(now);
}
void TableWidget::paintEvent(QPaintEvent* e) {
  CheckLookContext();
  // Cells written since the last flush are painted here as they are now; the flush must not take their pixels
  // for what it last recorded.
  for (const int i : pendingCells)
    if (i < int(shown.size())) shown[std::size_t(i)].valid = false;
  const QHeaderView* h = horizontalHeader();
  const QHeaderView* v = verticalHeader();
  auto* delegate = dynamic_cast<PlainCellDelegate*>(itemDelegate());
  // Tests compare with the item view's painting and no cached cells: the dynamic property "itemViewPaint".
  const bool itemView = property("itemViewPaint").toBool();
  if (delegate) delegate->cacheLooks = !itemView;
  // PaintCells handles only this plain layout. Right-to-left order, alternating rows, selections,
  // hidden sections, an empty table or a different delegate all go to the item view's own
  // painting.
  const bool plain = delegate && !itemView && !isRightToLeft() && !alternatingRowColors() &&
                     selectionMode() == NoSelection && selectionModel() && !selectionModel()->hasSelection() &&
                     !h->sectionsHidden() && !v->sectionsHidden() && h->count() > 0 && v->count() > 0;
  if (!plain) {
    ForgetShown();
    {
      // The scope matters: a widget takes only one active painter, and this one must be finished
      // before the base class opens its own on the viewport.
      QPainter p(viewport());
      const QBrush base = viewport()->palette().brush(viewport()->backgroundRole());
      for (const QRect& r : e->region()) p.fillRect(r, base);
    }
    return QTableWidget::paintEvent(e);
  }
  QPainter painter(viewport());
  PaintCells(painter, e->region());
}
// Works through the region one rectangle at a time: background outside the cells first, then the
// cells, then the grid lines between them. A cell with a matching record is written straight into
// the image, any other goes through the delegate, and both give the same picture.
void TableWidget::PaintCells(QPainter& painter, const QRegion& region) {
  // The viewport paints its own background (WA_OpaquePaintEvent): the cells cover most of it, and a second fill
  // of every pixel is a good part of a frame.
  const QBrush base = viewport()->palette().brush(viewport()->backgroundRole());
  const QHeaderView* h = horizontalHeader();
  const QHeaderView* v = verticalHeader();
  auto* delegate = static_cast<PlainCellDelegate*>(itemDelegate());
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const int gridSize = showGrid() ? 1 : 0;
  const QColor gridColor = QColor::fromRgba(
      static_cast<QRgb>(style()->styleHint(QStyle::SH_Table_GridLineColor, &option, this)));
  // A solid one-pixel grid line is a one-pixel rectangle; other pen styles are drawn as lines.
  const bool solidGrid = gridStyle() == Qt::SolidLine;
  const QPen gridPen(gridColor, 1, gridStyle());
  // Cells whose look the table recorded with their text's pixels are written straight into the image the painter
  // draws on: their fill, then their text's pixels (what the delegate paints, without the painter's work per
  // cell). Not under a clip of the caller's (a widget rendered through the caller's painter): the writes keep to
  // the region alone.
  const QImage* target = delegate->cacheLooks && !painter.hasClipping() ? CacheTarget(&painter) : nullptr;
  const int columns = columnCount();
  // Records are found by row times columns plus column, so their number and row length must match
  // the table as it is now. After ForgetShown they do not, and the cells go through the delegate
  // until FlushCells has recorded them again.
  const bool direct = target && target->format() == delegate->inkFormat && shownColumns == columns &&
                      int(shown.size()) == rowCount() * columns;
  if (direct && fillFormat != target->format()) {
    fillPixels.clear();
    fillFormat = target->format();
  }
  const QPoint offset = direct ? QPoint(int(painter.deviceTransform().dx()), int(painter.deviceTransform().dy()))
                               : QPoint();
  // The last pixel covered by the sections, in viewport coordinates: columns 500 wide in total,
  // scrolled by 100, end at 500 - 100 - 1 = 399.
  const int x = h->length() - h->offset() - 1;
  const int y = v->length() - v->offset() - 1;
  const QRect cells(QPoint(0, 0), QPoint(x, y));  // the cells and their grid lines
  for (const QRect& r : region - QRegion(cells)) painter.fillRect(r, base);
  // Each rectangle of a region of several is painted clipped to itself: the painter fills and copies within one
  // rectangle directly, and through spans under a clip of many.
  const bool several = region.rectCount() > 1;
  for (QRect dirty : region) {
    dirty.setBottom(std::min(dirty.bottom(), y));
    dirty.setRight(std::min(dirty.right(), x));
    if (!dirty.isValid()) continue;
    if (several) painter.setClipRect(dirty);
    // Positions and visual indices run in screen order and differ from logical ones when sections
    // have been moved, so each is mapped through logicalIndex before it is used on an item or a
    // record.
    int left = h->visualIndexAt(dirty.left()), right = h->visualIndexAt(dirty.right());
    if (left == -1) left = 0;
    if (right == -1) right = h->count() - 1;
    int bottom = v->visualIndexAt(dirty.bottom());
    if (bottom == -1) bottom = v->count() - 1;
    const int top = v->visualIndexAt(dirty.top());
    if (top == -1 || top > bottom) continue;
    std::optional<PixelWriter> pixels;
    // Direct writes bypass the painter and its clip, so the writer receives this rectangle as its
    // own limit.
    if (direct) pixels.emplace(*target, offset, dirty);
    struct Column {
      int logical, at, width;
    };
    std::vector<Column> across;  // the columns in the rectangle, left to right
    across.reserve(std::size_t(right - left + 1));
    for (int vc = left; vc <= right; ++vc) {
      const int col = h->logicalIndex(vc);
      across.push_back({col, columnViewportPosition(col), columnWidth(col)});
    }
    for (int vr = top; vr <= bottom; ++vr) {
      const int row = v->logicalIndex(vr);
      // The last pixel of a row or column belongs to the grid line. A row at y 40 with height 20
      // has cells from 40 to 58 and its line at 59.
      const int rowY = rowViewportPosition(row), rowH = rowHeight(row) - gridSize;
      for (const Column& c : across) {
        const int col = c.logical;
        option.rect = QRect(c.at, rowY, c.width - gridSize, rowH);
        if (pixels) {
          const ShownCell& s = shown[std::size_t(row * columns + col)];
          // Text pixels made for a target of another layout (the table rendered elsewhere since) are not copied.
          if (s.valid && s.opaque && s.inkKnown && s.size == option.rect.size() &&
              (s.inkPixels.isNull() || s.inkPixels.format() == target->format())) {
            pixels->FillAround(option.rect, PixelOf(s.fill), s.inkPixels, s.ink.topLeft());
            continue;
          }
        }
        // A position that was never given an item shows only the base, which must still be painted
        // because nothing else clears it.
        if (const QTableWidgetItem* it = item(row, col))
          delegate->PaintItem(&painter, option, *it, base);
        else
          painter.fillRect(option.rect, base);
      }
    }
    if (gridSize == 0) continue;
    // A translucent line would have to blend with what is beneath it, and a stored pixel value
    // cannot do that, so it is left to the painter.
    if (pixels && solidGrid && gridColor.alpha() == 255) {
      const quint32 line = PixelOf(gridColor.rgba());
      for (int vr = top; vr <= bottom; ++vr) {
        const int row = v->logicalIndex(vr);
        pixels->Fill(QRect(dirty.left(), rowViewportPosition(row) + rowHeight(row) - gridSize, dirty.width(), 1),
                     line);
      }
      for (const Column& c : across)
        pixels->Fill(QRect(c.at + c.width - gridSize, dirty.top(), 1, dirty.height()), line);
      continue;
    }
    const QPen old = painter.pen();
    painter.setPen(gridPen);
    for (int vr = top; vr <= bottom; ++vr) {
      const int row = v->logicalIndex(vr);
      const int lineY = rowViewportPosition(row) + rowHeight(row) - gridSize;
      // Unlike the writer above, this path does no clipping of its own, so lines outside the
      // rectangle are skipped here.
      if (lineY < dirty.top() || lineY > dirty.bottom()) continue;
      if (solidGrid)
        painter.fillRect(QRect(dirty.left(), lineY, dirty.width(), 1), gridColor);
      else
        painter.drawLine(dirty.left(), lineY, dirty.right(), lineY);
    }
    for (const Column& c : across) {
      const int lineX = c.at + c.width - gridSize;
      if (lineX < dirty.left() || lineX > dirty.right()) continue;
      if (solidGrid)
        painter.fillRect(QRect(lineX, dirty.top(), 1, dirty.height()), gridColor);
      else
        painter.drawLine(lineX, dirty.top(), lineX, dirty.bottom());
    }
    painter.setPen(old);
  }
}
void TableWidget::dataChanged(const QModelIndex&, const QModelIndex&, const QList<int>&) {
  // Reached by changes that Repaint did not mute, such as a caller setting an item's text. Nothing
  // is kept from before, and the whole viewport is repainted.
  ForgetShown();
  if (isVisible()) viewport()->update();
}
void TableWidget::ForgetShown() {
  shown.clear();
  shownColumns = 0;
}
void TableWidget::UpdateCell(int row, int col) {
  if (!isVisible()) {  // shown later in a paint of everything
    if (!shown.empty()) ForgetShown();
    return;
  }
  const std::size_t i = std::size_t(row * columnCount() + col);
  // The marks keep a cell that is written many times in one batch from being queued more than
  // once.
  if (pendingMarks.size() <= i) pendingMarks.resize(std::size_t(rowCount() * columnCount()) + 1);
  if (pendingMarks[i]) return;
  pendingMarks[i] = 1;
  pendingCells.push_back(int(i));
  if (flushPosted) return;
  // One flush for all the writes of a batch, as the window's next repaint begins, so that the cells it asks for
  // are painted in that same repaint (a flush of its own would post the repaint after itself).
  flushPosted = true;
  QWidget* w = window();
  // The table may have been moved to another top-level window since the last flush, and the filter
  // has to sit on the window that gets the event.
  if (w != flushWindow) {
    if (flushWindow) flushWindow->removeEventFilter(this);
    flushWindow = w;
    w->installEventFilter(this);
  }
  // The event queue takes ownership of the event. eventFilter sees it before the window does, runs
  // FlushCells, and lets the window go on to repaint in the same step.
  QCoreApplication::postEvent(w, new QEvent(QEvent::UpdateRequest), Qt::LowEventPriority);
}
void TableWidget::FlushCells() {
  // The flag, list and marks are reset before any work, so a write that comes in during the flush
  // queues a new one and is not lost.
  flushPosted = false;
  std::vector<int> cells;
  cells.swap(pendingCells);
  for (const int i : cells) pendingMarks[std::size_t(i)] = 0;
  const int columns = columnCount(), count = rowCount() * columns;
  auto* delegate = dynamic_cast<PlainCellDelegate*>(itemDelegate());
  if (!isVisible() || !delegate) {
    ForgetShown();
    if (isVisible()) viewport()->update();
    return;
  }
  std::sort(cells.begin(), cells.end());  // row by row: the region grows at its end
  CheckLookContext();
  // A different table shape gives each index another meaning, so the records start again as
  // invalid, and each queued cell then counts as changed.
  if (shownColumns != columns || int(shown.size()) != count) {
    shown.assign(std::size_t(count), ShownCell{});
    shownColumns = columns;
  }
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const QBrush base = viewport()->palette().brush(viewport()->backgroundRole());
  const int gridSize = showGrid() ? 1 : 0;
  // Beyond this many changed cells, their bounding rectangle is repainted: a region of many rectangles costs more
  // to build and clip to than the rectangle costs to paint from cached pixels.
  constexpr std::size_t kMostDirtyRects = 24;
  struct Changed {
    int index;
    QRect rect;
    ShownCell now;
  };
  std::vector<Changed> changed;
  changed.reserve(cells.size());
  std::vector<std::pair<int, int>> across(std::size_t(columns), {0, -1});  // each column's place and width
  int rowAt = -1, rowY = 0, rowH = 0;
  for (const int i : cells) {
    // Rows or columns may have gone since the cell was queued. The test also protects the division
    // below, as a table without columns has a count of zero.
    if (i >= count) continue;
    const int row = i / columns, col = i % columns;
    if (row != rowAt) {
      rowAt = row;
      rowY = rowViewportPosition(row);
      rowH = rowHeight(row) - gridSize;
    }
    // Each column's place is looked up once, on its first changed cell; a negative width marks one
    // not asked for yet.
    auto& [colX, colW] = across[std::size_t(col)];
    if (colW < 0) {
      colX = columnViewportPosition(col);
      colW = columnWidth(col) - gridSize;
    }
    const QRect rect(colX, rowY, colW, rowH);
    const QTableWidgetItem* it = item(row, col);
    // A position without an item yields an invalid record, so it is never taken for unchanged.
    ShownCell now = it ? delegate->Shown(option, *it, base, rect.size()) : ShownCell{};
    const ShownCell& was = shown[std::size_t(i)];
    if (was.valid && now.valid && was.text == now.text && was.fill == now.fill && was.pen == now.pen &&
        was.flags == now.flags && was.size == now.size && was.opaque == now.opaque && was.font == now.font)
      continue;  // the same pixels
    changed.push_back({i, rect, std::move(now)});
  }
  if (changed.empty()) return;
  // For many changes one enclosing rectangle is requested. Cells inside it that did not change
  // keep their valid records and are copied from them.
  if (changed.size() > kMostDirtyRects) {
    QRect bounds;
    for (Changed& c : changed) {
      bounds |= c.rect;
      shown[std::size_t(c.index)] = std::move(c.now);
    }
    return viewport()->update(bounds);
  }
  QRegion dirty;
  for (Changed& c : changed) {
    ShownCell& was = shown[std::size_t(c.index)];
    ShownCell& now = c.now;
    QRect box = c.rect;
    if (was.valid && was.inkKnown && now.inkKnown && was.fill == now.fill && was.size == now.size) {
      // Same fill: only the columns of either text's pixels change (the cell's full height keeps the region's
      // rows whole).
      const QRect ink = was.ink | now.ink;
      // If the old text covered columns 10 to 29 and the new one covers 10 to 39, only columns 10
      // to 39 of the cell are repainted. If neither text left any pixels, nothing is.
      box = ink.isEmpty() ? QRect() : QRect(c.rect.left() + ink.left(), c.rect.top(), ink.width(), c.rect.height());
    }
    // The record is replaced before the update is requested, since the following paint draws from
    // it. The old one is needed for the box above, so the order matters.
    was = std::move(now);
    if (!box.isEmpty()) dirty += box;
  }
  if (!dirty.isEmpty()) viewport()->update(dirty);
}
bool TableWidget::eventFilter(QObject* o, QEvent* e) {
  if (o == editor && e->type() == QEvent::FocusOut) {
    // Only a visible editor reports the loss of focus, so a hidden one triggers no callback.
    if (editorFocusLost && editor->isVisible()) editorFocusLost();
  }
  if (o == flushWindow && e->type() == QEvent::UpdateRequest && flushPosted) FlushCells();
  return QTableWidget::eventFilter(o, e);
}

// --- HexWidget ---
HexWidget::HexWidget(QWidget* parent) : QPlainTextEdit(parent) {
  setReadOnly(true);
  setLineWrapMode(QPlainTextEdit::NoWrap);
  QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  setFont(f);
}
std::wstring HexWidget::RowText(int row) const {
  // At least one byte per row, here and in Render alike; zero would otherwise divide by zero
  // there, and both must agree on where a row starts.
  const size_t per = static_cast<size_t>(std::max(1, bytesPerRow));
  const size_t start = static_cast<size_t>(row) * per;
  if (row < 0 || start >= data.size()) return L"";
  wchar_t buf[32];
  // The digit count is a minimum width, padded with zeros: with four digits, offset 16 is printed
  // as 0010, and a larger offset simply takes more room.
  std::swprintf(buf, 32, L"%0*zX  ", std::clamp(addressDigits, 1, 8), start);
  std::wstring s = buf;
  std::wstring asc;
  for (size_t i = 0; i < per; ++i) {
    if (start + i < data.size()) {
      const unsigned b = data[start + i];
      std::swprintf(buf, 32, L"%02X ", b);
      s += buf;
      asc += (b >= 0x20 && b < 0x7F) ? static_cast<wchar_t>(b) : L'.';
    } else {
      // Missing bytes in the last row take three blanks, the width of a printed byte, so the text
      // column stays aligned with the rows above.
      s += L"   ";
    }
  }
  if (ascii) s += L" " + asc;
  return s;
}
void HexWidget::Render() {
  const size_t per = static_cast<size_t>(std::max(1, bytesPerRow));
  // Rounds up so that a partial row gets its own line: 33 bytes at 16 per row give 48 / 16 = 3
  // rows. No data gives no rows and clears the view.
  const int rows = static_cast<int>((data.size() + per - 1) / per);
  std::wstring all;
  all.reserve(static_cast<size_t>(rows) * (per * 4 + 12));
  for (int r = 0; r < rows; ++r) {
    if (r) all += L'\n';
    all += RowText(r);
  }
  setPlainText(Q(all));
}

// --- FrameDialog ---
FrameDialog::FrameDialog(Window* o, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      owner(o) {
  setSizeGripEnabled(false);
}
// Asks isHidden, not isVisible: a menu bar counts as invisible until its dialog is shown, yet its
// height is needed for sizing before that.
int FrameDialog::MenuHeight() const { return menuBar && !menuBar->isHidden() ? menuBar->sizeHint().height() : 0; }
// Takes the size of the client without the menu bar. When scrolling, the client gets its full size
// and the frame stops at the allowed one: a client of 1000 by 900 with a menu of 20 and a limit of
// 800 by 600 gives a frame of 800 by 600, which leaves 580 pixels below the menu.
void FrameDialog::SetClientSize(int w, int h) {
  const int mh = MenuHeight();
  if (scroller_) {
    client->resize(w, h);
    w = std::min(w, most_.width());
    h = std::min(h + mh, most_.height()) - mh;
  }
  // Tells resizeEvent that this change comes from code; otherwise it would add the difference to a
  // scrolling client a second time.
  sizing_ = true;
  if (resizable) {
    // Lifts any limits left by an earlier setFixedSize, which would otherwise hold the frame at
    // its old size.
    setMinimumSize(0, 0);
    setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    resize(w, h + mh);
  } else {
    setFixedSize(w, h + mh);
  }
  sizing_ = false;
  // Called directly because a hidden frame gets its resize event only later.
  Relayout();
}
void FrameDialog::Relayout() {
  const int mh = MenuHeight();
  if (menuBar) menuBar->setGeometry(0, 0, width(), mh);
  if (scroller_)
    scroller_->setGeometry(0, mh, width(), height() - mh);
  else if (client)
    client->setGeometry(0, mh, width(), height() - mh);
}
bool ClientScroller::focusNextPrevChild(bool next) {
  const QWidget* leaving = QApplication::focusWidget();
  // When the focused widget has just been hidden, Qt passes the focus on and the scroll area
  // scrolls to the new holder. The position is put back in that case only; ordinary tabbing still
  // scrolls.
  if (leaving == nullptr || leaving->isVisible()) return QScrollArea::focusNextPrevChild(next);
  const int x = horizontalScrollBar()->value(), y = verticalScrollBar()->value();
  const bool moved = QScrollArea::focusNextPrevChild(next);
  horizontalScrollBar()->setValue(x);
  verticalScrollBar()->setValue(y);
  return moved;
}
QSize FrameDialog::FullSize() const {
  return scroller_ ? QSize(client->width(), client->height() + MenuHeight()) : size();
}
void FrameDialog::FitInto(QSize most) {
  // Nothing happens while the frame fits, so a frame that does not need it never gets a scroller.
  if (!client || !most.isValid() || (width() <= most.width() && height() <= most.height())) return;
  // Set before SetClientSize, which caps the frame with it as soon as a scroller exists.
  most_ = most;
  // The frame's size is the client's below the menu bar (a resize of a hidden frame reaches the client later).
  const QSize full = scroller_ ? client->size() : QSize(width(), height() - MenuHeight());
  if (!scroller_) {
    scroller_ = new ClientScroller(this);
    scroller_->setFrameShape(QFrame::NoFrame);
    scroller_->setWidgetResizable(false);
    // The scroll area takes over the client as its child, so the client's full size is read before
    // this.
    scroller_->setWidget(client);
    scroller_->show();
  }
  SetClientSize(full.width(), full.height());
}
void FrameDialog::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  // A scrolling client follows the user's resize of the frame by the same amount.
  if (scroller_ && resizable && !sizing_ && e->oldSize().isValid()) {
    // Growing the frame from 800 to 850 widens the client by 50 too, so the hidden part stays the
    // same size.
    const QSize d = e->size() - e->oldSize();
    client->resize(std::max(1, client->width() + d.width()), std::max(1, client->height() + d.height()));
  }
  Relayout();
  // Reported after the layout, so the owner receives the client's new size and not the frame's.
  if (owner && client) owner->OnSize(client->width(), client->height());
}
void FrameDialog::moveEvent(QMoveEvent* e) {
  QDialog::moveEvent(e);
  if (owner) owner->OnMove(pos().x(), pos().y());
}
void FrameDialog::closeEvent(QCloseEvent* e) {
  // The event is refused in every case, so Qt never closes the frame on its own; whether the
  // dialog ends is up to OnClose.
  e->ignore();
  if (auto* d = dynamic_cast<Dialog*>(owner)) d->OnClose();
}
void FrameDialog::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  if (owner) owner->OnShowWindow(true);
}
void FrameDialog::hideEvent(QHideEvent* e) {
  QDialog::hideEvent(e);
  if (owner) owner->OnShowWindow(false);
}
void FrameDialog::reject() {
  // Replaces QDialog's own handling, which would hide the dialog. The request becomes an ordinary
  // command, and the dialog decides what to do with it; accept does the same with IDOK.
  if (auto* d = dynamic_cast<Dialog*>(owner)) d->SendCommand(IDCANCEL);
}
void FrameDialog::accept() {
  if (auto* d = dynamic_cast<Dialog*>(owner)) d->SendCommand(IDOK);
}

// --- creation ---
namespace {

void SetButtonIcon(QAbstractButton* b, int iconId) {
  const QPixmap p = IconPixmap(iconId);
  b->setIcon(p.isNull() ? QIcon() : QIcon(p));
  // Each side is capped at 24 before scaling, so a 48 pixel picture is shown at the scaled size of
  // 24 while a 16 pixel one keeps its own.
  if (!p.isNull()) b->setIconSize(QSize(Scaled(p.width() > 24 ? 24 : p.width()), Scaled(p.height() > 24 ? 24 : p.height())));
  b->setProperty(kPropIcon, p.isNull() ? 0 : iconId);
}

}  // namespace

// Builds the widget from the layout and sets its id, kind, geometry and initial state. No signals
// are connected yet: ConnectControl has to follow before the control reports anything. Kind::None
// gives null; otherwise the parent owns the result.
QWidget* CreateControl(const LayoutItem& item, QWidget* parent, platform::LangId lang, int radioGroup) {
  const QString text = Q(item.text.Get(lang));
  QWidget* w = nullptr;
  switch (item.kind) {
    case Kind::Static: {
      auto* l = new QLabel(StripMnemonic(text), parent);
      Qt::Alignment a = Qt::AlignVCenter;
      a |= item.HasFlag("center") ? Qt::AlignHCenter : item.HasFlag("right") ? Qt::AlignRight : Qt::AlignLeft;
      if (item.HasFlag("multiline")) {
        l->setWordWrap(true);
        a = (a & ~Qt::AlignVCenter) | Qt::AlignTop;
      }
      l->setAlignment(a);
      if (item.HasFlag("sunken")) l->setFrameStyle(QFrame::Panel | QFrame::Sunken);
      // Comes after the sunken style, so a control with both flags gets the plain box.
      if (item.HasFlag("border")) l->setFrameStyle(QFrame::Box | QFrame::Plain);
      l->setTextFormat(Qt::PlainText);
      w = l;
      break;
    }
    case Kind::Picture: {
      auto* l = new QLabel(parent);
      l->setAlignment(Qt::AlignCenter);
      const int icon = item.IntValue("icon", 0);
      const QPixmap p = IconPixmap(icon);
      if (!p.isNull()) l->setPixmap(p);
      l->setProperty(kPropIcon, p.isNull() ? 0 : icon);
      w = l;
      break;
    }
    case Kind::Group:
      w = new QGroupBox(text, parent);
      break;
    case Kind::Edit:
      if (item.HasFlag("multiline")) {
        auto* e = new PlainEdit(parent);
        e->setPlainText(text);
        e->setReadOnly(item.HasFlag("readonly"));
        e->setVerticalScrollBarPolicy(item.HasFlag("vscroll") ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        e->setLineWrapMode(item.HasFlag("hscroll") ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        e->limit = item.IntValue("limit", 0);
        e->setTabChangesFocus(true);
        w = e;
      } else {
        auto* e = new QLineEdit(text, parent);
        e->setReadOnly(item.HasFlag("readonly"));
        if (item.HasFlag("password")) e->setEchoMode(QLineEdit::Password);
        if (item.HasFlag("center")) e->setAlignment(Qt::AlignCenter);
        if (item.HasFlag("right")) e->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        const int lim = item.IntValue("limit", 0);
        if (lim > 0 || item.HasFlag("number")) e->setValidator(new MaxLengthValidator(lim, e, item.HasFlag("number")));
        if (item.HasFlag("noime")) e->setAttribute(Qt::WA_InputMethodEnabled, false);
        w = e;
      }
      break;
    case Kind::Button:
    case Kind::IconButton: {
      auto* b = new QPushButton(text, parent);
      // Qt's own default button is turned off because the application filter handles Return and
      // asks the dialog for its default id.
      b->setAutoDefault(false);
      b->setDefault(false);
      if (item.HasFlag("flat")) b->setFlat(true);
      SetButtonIcon(b, item.IntValue("icon", 0));
      w = b;
      break;
    }
    case Kind::Check: {
      auto* c = new QCheckBox(text, parent);
      c->setChecked(item.HasFlag("checked"));
      w = c;
      break;
    }
    case Kind::Radio: {
      auto* r = new QRadioButton(text, parent);
      // Qt would treat all radio buttons under one parent as a single group. Here a parent may
      // hold several, told apart by the group property, and the click handler in ConnectControl
      // clears the others.
      r->setAutoExclusive(false);
      r->setChecked(item.HasFlag("checked"));
      r->setProperty(kPropRadioGroup, radioGroup);
      w = r;
      break;
    }
    case Kind::Combo: {
      auto* c = new ComboWidget(parent);
      c->setEditable(item.HasFlag("dropdown"));
      c->setInsertPolicy(QComboBox::NoInsert);
      c->setMaxVisibleItems(16);
      if (c->isEditable()) {
        if (const int lim = item.IntValue("limit", 0); lim > 0)
          c->lineEdit()->setValidator(new MaxLengthValidator(lim, c->lineEdit()));
        c->setEditText(text);
      }
      w = c;
      break;
    }
    case Kind::ListBox:
      w = new QListWidget(parent);
      break;
    case Kind::Progress: {
      auto* p = new QProgressBar(parent);
      p->setRange(0, 100);
      p->setValue(0);
      p->setTextVisible(false);
      w = p;
      break;
    }
    case Kind::Tab:
      w = new TabWidget(parent);
      break;
    case Kind::RichEdit: {
      auto* r = new RichView(parent);
      r->setReadOnly(item.HasFlag("readonly"));
      w = r;
      break;
    }
    case Kind::Table:
      w = new TableWidget(parent);
      break;
    case Kind::HexView:
      w = new HexWidget(parent);
      break;
    case Kind::None:
      return nullptr;
  }
  w->setObjectName(QString::number(item.id));
  w->setProperty(kPropId, item.id);
  // ConnectControl chooses its casts by this value, so it must agree with the class created above.
  w->setProperty(kPropKind, static_cast<int>(item.kind));
  const Rect& r = item.rect;
  w->setGeometry(Scaled(r.left), Scaled(r.top), Scaled(r.Width()), Scaled(r.Height()));
  if (item.HasFlag("bold")) {
    QFont f = w->font();
    f.setBold(true);
    w->setFont(f);
  }
  // Read by the application filter, which reports clicks on labels and pictures only when this is
  // set.
  if (item.HasFlag("notify")) w->setProperty("ui.notify", true);
  if (item.HasFlag("disabled")) w->setEnabled(false);
  if (item.HasFlag("hidden")) w->setVisible(false);
  return w;
}

void ConnectControl(QWidget* w, Window* owner) {
  // Stored as a property and looked up at each notification, so the handlers below need no copy of
  // the owner. Each connection has the control as its context and ends with it.
  w->setProperty(kPropOwner, QVariant::fromValue<void*>(owner));
  switch (KindOf(w)) {
    case Kind::Button:
    case Kind::IconButton:
    case Kind::Check:
      QObject::connect(static_cast<QAbstractButton*>(w), &QAbstractButton::clicked, w, [w] { Notify(w, BN_CLICKED); });
      break;
    case Kind::Radio: {
      auto* r = static_cast<QRadioButton*>(w);
      QObject::connect(r, &QAbstractButton::clicked, w, [r] {
        // Without automatic exclusivity, a click on a checked button would switch it off, so it is
        // checked again here.
        r->setChecked(true);
        const QVariant group = r->property(kPropRadioGroup);
        for (QObject* o : r->parentWidget()->children()) {
          auto* other = qobject_cast<QRadioButton*>(o);
          if (other && other != r && other->property(kPropRadioGroup) == group) other->setChecked(false);
        }
        // Comes last: by now the group is consistent for the handler, and nothing touches the
        // button afterwards should the handler destroy it.
        Notify(r, BN_CLICKED);
      });
      break;
    }
    case Kind::Edit:
      // An edit control is a QLineEdit or a multi-line widget depending on its flags, so the class
      // is tested. Both signals also fire when code sets the text.
      if (auto* e = qobject_cast<QLineEdit*>(w))
        QObject::connect(e, &QLineEdit::textChanged, w, [w] { Notify(w, EN_CHANGE); });
      else if (auto* p = qobject_cast<QPlainTextEdit*>(w))
        QObject::connect(p, &QPlainTextEdit::textChanged, w, [w] { Notify(w, EN_CHANGE); });
      break;
    case Kind::Combo: {
      auto* c = static_cast<QComboBox*>(w);
      // Emitted for a choice by the user only, as is textEdited below, so a selection or text set
      // by code is not reported.
      QObject::connect(c, &QComboBox::activated, w, [w] { Notify(w, CBN_SELCHANGE); });
      if (c->isEditable())
        QObject::connect(c->lineEdit(), &QLineEdit::textEdited, w, [w] { Notify(w, CBN_EDITCHANGE); });
      break;
    }
    case Kind::ListBox: {
      auto* l = static_cast<QListWidget*>(w);
      QObject::connect(l, &QListWidget::itemClicked, w, [w] { Notify(w, LBN_SELCHANGE); });
      QObject::connect(l, &QListWidget::itemDoubleClicked, w, [w] { Notify(w, LBN_DBLCLK); });
      break;
    }
    case Kind::Tab: {
      auto* t = static_cast<TabWidget*>(w);
      QObject::connect(t->bar, &QTabBar::currentChanged, w, [t] {
        // The tab bar emits this signal for changes made by code as well; the flag is how such
        // code keeps them from being reported.
        if (!t->programmatic) Notify(t, TCN_SELCHANGE);
      });
      break;
    }
    case Kind::Table: {
      auto* t = static_cast<TableWidget*>(w);
      // With an owner, the editor's focus changes pass through the application filter and arrive
      // as edit notifications with the editor's own id.
      t->editor->setProperty(kPropOwner, QVariant::fromValue<void*>(owner));
      QObject::connect(t, &QTableWidget::cellClicked, w, [t] {
        t->clearSelection();
        Notify(t, NM_CLICK);
      });
      QObject::connect(t, &QTableWidget::cellDoubleClicked, w, [t] { Notify(t, NM_DBLCLK); });
      break;
    }
    default:
      break;
  }
}

// --- the application-wide filter: keys (PreTranslateKey walk, dialog keys), file drops, tooltips, focus and
// clicks of statics ---
namespace {

int VirtualKey(const QKeyEvent* e) {
  const int k = e->key();
  // Letters map to their capitals whatever the shift state; the modifiers travel separately in
  // KeyEvent. Keys with no counterpart here give 0.
  if (k >= Qt::Key_A && k <= Qt::Key_Z) return 'A' + (k - Qt::Key_A);
  if (k >= Qt::Key_0 && k <= Qt::Key_9) return '0' + (k - Qt::Key_0);
  if (k >= Qt::Key_F1 && k <= Qt::Key_F24) return VK_F1 + (k - Qt::Key_F1);
  switch (k) {
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Tab:
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
  }
}

// The windows holding w, innermost first; empty unless the outermost one owns w's top-level widget.
std::vector<Window*> WindowChain(QWidget* w) {
  std::vector<Window*> chain;
  // Up to the top-level window holding w: a dialog's owner is its parent widget but not part of its chain.
  for (QWidget* p = w; p; p = p->isWindow() ? nullptr : p->parentWidget()) {
    Window* win = WindowOf(p);
    // Only a repeat of the window just added is skipped, as when nested widgets belong to the same
    // one.
    if (win && (chain.empty() || chain.back() != win)) chain.push_back(win);
  }
  if (chain.empty() || chain.back()->GetWidget() != w->window()) return {};
  return chain;
}

bool HasLocalFiles(const QMimeData* m) {
  if (!m || !m->hasUrls()) return false;
  for (const QUrl& u : m->urls())
    if (u.isLocalFile()) return true;
  return false;
}

class AppFilter : public QObject {
 public:
  // Returning true keeps the event from the widget. Focus changes are only observed and always go
  // on to it.
  bool eventFilter(QObject* obj, QEvent* ev) override {
    if (!obj->isWidgetType()) return false;
    QWidget* w = static_cast<QWidget*>(obj);
    switch (ev->type()) {
      case QEvent::KeyPress: return Key(w, static_cast<QKeyEvent*>(ev));
      case QEvent::DragEnter:
      case QEvent::DragMove: return Drag(w, static_cast<QDragMoveEvent*>(ev));
      case QEvent::Drop: return Drop(w, static_cast<QDropEvent*>(ev));
      case QEvent::ToolTip: return Tip(w, static_cast<QHelpEvent*>(ev));
      case QEvent::FocusIn:
      case QEvent::FocusOut: Focus(w, static_cast<QFocusEvent*>(ev)); return false;
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick: return Mouse(w, ev);
      default: return false;
    }
  }

 private:
  static bool Key(QWidget* w, QKeyEvent* e) {
    // Only the first delivery (to the focus widget), not the propagation to its parents.
    QWidget* focus = QApplication::focusWidget();
    // If the application's focus is in another window, the focus widget this window remembers
    // stands in for it.
    if (!focus || focus->window() != w->window()) focus = w->window()->focusWidget();
    if (w != (focus ? focus : w->window())) return false;
    const auto chain = WindowChain(w);
    if (chain.empty()) return false;
    KeyEvent k;
    k.key = VirtualKey(e);
    k.ctrl = e->modifiers() & Qt::ControlModifier;
    k.shift = e->modifiers() & Qt::ShiftModifier;
    k.alt = e->modifiers() & Qt::AltModifier;
    k.autoRepeat = e->isAutoRepeat();
    k.focusId = NearestId(focus ? focus : w);
    // A handler may destroy the widget and its windows with it, so the chain is not touched again
    // once the guard is empty, and the event counts as handled.
    QPointer<QWidget> guard(w);
    // The innermost window is asked first, and the first one to accept the key ends the walk.
    for (Window* win : chain) {
      if (win->PreTranslateKey(k)) return true;
      if (!guard) return true;
    }
    auto* dlg = dynamic_cast<Dialog*>(chain.back());
    if (!dlg || k.ctrl || k.alt) return false;
    if (k.key == VK_RETURN) {
      const int id = dlg->OnGetDefID();
      // Without a default id, Return is swallowed, so it triggers nothing at all.
      if (id == 0) return true;
      Control c = dlg->GetDlgItem(id);
      // A default id without a control is sent only if it is IDOK; a control that exists must be
      // enabled, so Return cannot press a disabled button.
      if (c.IsNull() ? id == IDOK : c.IsWindowEnabled()) dlg->SendCommand(id, BN_CLICKED);
      return true;
    }
    if (k.key == VK_ESCAPE) {
      dlg->SendCommand(IDCANCEL, BN_CLICKED);
      return true;
    }
    return false;
  }

  static Window* DropTarget(QWidget* w) {
    const auto chain = WindowChain(w);
    // The outermost window alone decides and receives the files, whichever inner widget they are
    // dropped on.
    if (chain.empty() || !chain.back()->impl().acceptFiles) return nullptr;
    return chain.back();
  }
  static bool Drag(QWidget* w, QDragMoveEvent* e) {
    if (!HasLocalFiles(e->mimeData()) || !DropTarget(w)) return false;
    e->acceptProposedAction();
    return true;
  }
  static bool Drop(QWidget* w, QDropEvent* e) {
    Window* target = HasLocalFiles(e->mimeData()) ? DropTarget(w) : nullptr;
    if (!target) return false;
    std::vector<std::wstring> paths;
    for (const QUrl& u : e->mimeData()->urls())
      if (u.isLocalFile()) paths.push_back(W(u.toLocalFile()));
    e->acceptProposedAction();
    target->OnDropFiles(paths);
    return true;
  }
  static bool Tip(QWidget* w, QHelpEvent* e) {
    Window* owner = OwnerOf(w);
    const int id = IdOf(w);
    if (!owner || !owner->impl().toolTips || !w->property(kPropId).isValid()) return false;
    std::wstring text;
    // The owner's text comes first. If it has none, the widget's own tooltip is left to Qt; with
    // neither, any tip still on screen is hidden and the event goes no further.
    if (owner->OnToolTipText(id, text) && !text.empty()) {
      QToolTip::showText(e->globalPos(), Q(text), w);
      return true;
    }
    if (w->toolTip().isEmpty()) {
      QToolTip::hideText();
      e->ignore();
      return true;
    }
    return false;
  }
  static void Focus(QWidget* w, QFocusEvent* e) {
    // Opening a popup takes the focus away for a moment; reporting that would tell the owner the
    // user had left the control.
    if (!w->property(kPropOwner).isValid() || e->reason() == Qt::PopupFocusReason) return;
    const bool in = e->type() == QEvent::FocusIn;
    switch (KindOf(w)) {
      case Kind::Edit: Notify(w, in ? EN_SETFOCUS : EN_KILLFOCUS); break;
      case Kind::Combo: Notify(w, in ? CBN_SETFOCUS : CBN_KILLFOCUS); break;
      default: break;
    }
  }
  // Labels have no clicked signal, so their clicks are picked up here, for the left button and for
  // enabled controls with the notify flag. Other controls report theirs through ConnectControl.
  static bool Mouse(QWidget* w, QEvent* e) {
    if (KindOf(w) != Kind::Static && KindOf(w) != Kind::Picture) return false;
    if (!w->property(kPropOwner).isValid() || !w->property("ui.notify").toBool() || !w->isEnabled()) return false;
    if (static_cast<QMouseEvent*>(e)->button() != Qt::LeftButton) return false;
    Notify(w, e->type() == QEvent::MouseButtonDblClick ? STN_DBLCLK : STN_CLICKED);
    return true;
  }
};

}  // namespace

void EnsureAppFilter() {
  static AppFilter* filter = nullptr;
  // Does nothing before the application object exists, so it can be called again later; after the
  // first success, further calls have no effect, and keys and clicks are not handled twice.
  if (filter || !qApp) return;
  filter = new AppFilter;
  filter->setParent(qApp);
  qApp->installEventFilter(filter);
}

}  // namespace ui::detail
