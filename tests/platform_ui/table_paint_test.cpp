// The report table's own cell painting (cells copied from cached pixels, grid as rectangles, the viewport's
// background painted by the table) shows the same pixels as the item view's painting of the same cells, on the
// window's backing store, before and after the cells change, also where only the cells whose look changed were
// repainted.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QPalette>
#include <QPainter>
#include <QScreen>
#include <QSet>
#include <QTableWidget>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "platform/lang.h"
#include "platform/ui/application.h"
#include "platform/ui/dialog.h"
#include "platform/ui/layout.h"
#include "tests/support/answerer.h"

namespace {

using namespace ui;

// Must equal the id in the first line of kLayout, under which the layout is registered.
constexpr int kDlg = 9101;
// The table's id, 1000, is also its widget's object name, by which ShowTable finds it.
const char kLayout[] =
    "dialog\t9101\t-\t-\t760\t560\t-\tTable\t表格\n"
    "1000\ttable\t10\t10\t740\t540\t-\t-\n";

class TableDialog : public Dialog {
 public:
  TableDialog() : Dialog(kDlg) {}
};

// One look of the table and the writes that follow it. Own painting and item view painting are
// compared after fill and again after change, and the batches in "then" add a check of the partly
// repainted view.
struct PaintCase {
  const char* name;
  std::function<void(ListTable&)> fill;    // the table's columns, rows and cells
  std::function<void(ListTable&)> change;  // writes after the first paint
  // Batches of writes after those, each painted by the table alone before the next; the view is compared after
  // the last one as the writes left it, before any repaint of the whole view.
  std::vector<std::function<void(ListTable&, QWidget& view)>> then = {};
};

// The dialog created and shown; its table's widget (null when there is none).
QTableWidget* ShowTable(TableDialog& d) {
  if (!d.Create(nullptr, true)) return nullptr;
  // The pixels are read from the screen, so the dialog has to be shown and not merely created.
  d.ShowWindow(true);
  return d.GetClientWidget()->findChild<QTableWidget*>(QStringLiteral("1000"));
}

void Columns(ListTable& t, int n, int width) {
  for (int c = 0; c < n; ++c) t.InsertColumn(c, L"C" + std::to_wstring(c), ListTable::kCenter, width);
}

// A channel table as the touch panel draws it: grey, cyan text, labels on green or red, values, blanks.
void ChannelTable(ListTable& t) {
  t.SetBkColor(RGB(178, 178, 178));
  t.SetTextColor(RGB(0, 255, 255));
  t.SetCellFont(Font{L"宋体", 16, 0});
  t.SetRowHeight(24);
  Columns(t, 11, 65);
  for (int r = 0; r < 24; ++r) t.InsertItem(r, L"");
  // Two channel blocks per row, in columns 0 to 4 and 6 to 10, with column 5 as the gap. Row 3
  // holds TP6 on the left and TP7 on the right. Row 23 is left out and gets only the TP_REF entry
  // below.
  for (int r = 0; r < 23; ++r)
    for (int side = 0; side < 2; ++side) {
      const int c0 = side * 6;
      t.SetItemText(r, c0, L"TP" + std::to_wstring(r * 2 + side));
      // A label is red where r + side divides by 3 and green elsewhere, so row 3 is red on the
      // left and green on the right. One case below repeats this rule to restore a label.
      t.SetCellColors(r, c0, (r + side) % 3 ? RGB(45, 252, 41) : RGB(255, 0, 0), kNoColor);
      for (int k = 1; k <= 4; ++k) {
        // The third value runs from -11 to 11 to give short texts and minus signs; the others have
        // up to four digits, such as 3675 for row 2, right block, k = 4.
        t.SetItemText(r, c0 + k, std::to_wstring(k == 3 ? r - 11 : 900 * k + 37 * r + side));
        t.SetCellColors(r, c0 + k, RGB(255, 255, 255), kNoColor);
      }
    }
  // Spaces are a text without visible marks, so these cells must look just like the empty ones
  // between them.
  for (int r = 0; r < 24; r += 2) t.SetItemText(r, 5, L"    ");
  t.SetItemText(23, 0, L"TP_REF");
  t.SetItemText(23, 1, L"65534");
}

// Each case gets a new dialog and compares two full paintings, first as filled and then as
// changed. Cases with batches also compare what the partial repaints left on the screen.
TEST(TablePaint, OwnPaintingShowsTheItemViewsPixels) {
  InstallQtServices();
  RegisterLayoutForTesting(kDlg, kLayout);
  platform::SetThreadUILanguage(platform::kLangEnglish);
  test::Answerer answer;
  const PaintCase cases[] = {
      {"channel table, then every value and label colour changes", ChannelTable,
       [](ListTable& t) {
         for (int r = 0; r < 23; ++r) {
           t.SetItemText(r, 1, std::to_wstring(10000 + r));
           t.SetItemText(r, 9, L"-" + std::to_wstring(r));
           t.SetCellColors(r, 0, r % 2 ? RGB(255, 0, 0) : RGB(45, 252, 41), kNoColor);
         }
         t.SetItemText(3, 6, L"");
         t.SetCellColors(4, 7, RGB(0, 0, 255), RGB(255, 255, 0));
       }},
      {"texts wider than their cell, Chinese texts, cells without a colour, no grid",
       [](ListTable& t) {
         // Columns of 50 are too narrow for most of these texts, so cutting off or shortening has
         // to match the item view's.
         Columns(t, 4, 50);
         t.SetGridLines(false);
         for (int r = 0; r < 5; ++r) t.InsertItem(r, L"");
         t.SetItemText(0, 0, L"a text far too wide for its cell");
         t.SetItemText(1, 1, L"通道阈值");
         t.SetItemText(2, 2, L"12345678901234");
         t.SetCellColors(3, 3, RGB(10, 20, 30), RGB(250, 240, 230));
         t.SetItemText(3, 3, L"x");
       },
       [](ListTable& t) {
         t.SetItemText(0, 0, L"short");
         t.SetItemText(4, 0, L"通");
         t.SetCellColors(1, 1, RGB(200, 0, 200), kNoColor);
       }},
      {"grid lines with rows shorter than the view and columns narrower than it",
       [](ListTable& t) {
         t.SetBkColor(RGB(240, 240, 200));
         // Three columns of 90 and two rows leave most of the view without cells, which tests the
         // background the table paints itself.
         Columns(t, 3, 90);
         t.SetGridLines(true);
         t.InsertItem(0, L"1");
         t.InsertItem(1, L"22");
       },
       [](ListTable& t) {
         // A new row, a wider column and another background change areas that belonged to no cell
         // before.
         t.InsertItem(2, L"333");
         t.SetColumnWidth(1, 140);
         t.SetBkColor(RGB(20, 40, 60));
       }},
      {"then only some cells change: texts of other widths, a fill, a text gone, one cell twice",
       ChannelTable,
       [](ListTable& t) {
         for (int r = 0; r < 23; r += 2) t.SetItemText(r, 2, std::to_wstring(5 + r));
       },
       {[](ListTable& t, QWidget&) {
          t.SetItemText(0, 2, L"123456");  // wider than before
          t.SetItemText(2, 2, L"-");        // narrower
          t.SetItemText(4, 2, L"");
          // Two writes to one cell before a paint: only the last text may show.
          t.SetItemText(6, 2, L"77");
          t.SetItemText(6, 2, L"7");
          t.SetCellColors(8, 2, RGB(255, 0, 0), kNoColor);
          t.SetCellColors(9, 0, RGB(0, 0, 0), RGB(255, 255, 255));
          t.SetItemText(22, 10, L"通道");
        },
        [](ListTable& t, QWidget&) {
          t.SetItemText(0, 2, L"1");
          t.SetItemText(8, 2, L"8888");
          // Taking both colours away must bring back the table's own look, not leave the black
          // fill from the batch before.
          t.SetCellColors(9, 0, kNoColor, kNoColor);
        }}},
      {"then changes undone before the paint, and one painted in between",
       ChannelTable,
       [](ListTable& t) {
         t.SetItemText(1, 1, L"42");
         t.SetItemText(1, 3, L"43");
         t.SetItemText(5, 7, L"44");
       },
       {[](ListTable& t, QWidget&) {
          // The cell ends as it is on the screen, so a repaint may be skipped, but 99999 must not
          // show.
          t.SetItemText(1, 1, L"99999");
          t.SetItemText(1, 1, L"42");
          t.SetCellColors(1, 3, RGB(0, 0, 255), kNoColor);
          t.SetCellColors(1, 3, RGB(255, 255, 255), kNoColor);
        },
        [](ListTable& t, QWidget& view) {
          t.SetItemText(5, 7, L"-12345");
          t.SetCellColors(6, 0, RGB(0, 0, 255), kNoColor);
          view.repaint();  // paints them changed, before the table has taken up the writes
          // The screen now shows -12345, so going back to 44 needs a repaint although it equals
          // the look the table last took up.
          t.SetItemText(5, 7, L"44");
          // The same rule as in ChannelTable with r = 6 and side = 0, which gives the red the
          // label had before.
          t.SetCellColors(6, 0, (6 + 0) % 3 ? RGB(45, 252, 41) : RGB(255, 0, 0), kNoColor);
        }}},
      {"then every cell changes, batch after batch, with the in-place editor shown over a cell and hidden",
       ChannelTable,
       [](ListTable& t) {
         for (int r = 0; r < 23; ++r)
           for (int c = 1; c <= 4; ++c) t.SetItemText(r, c, std::to_wstring(r * 7 + c));
       },
       {[](ListTable& t, QWidget&) {
          // Gives each cell a different number, for example 9974 in row 2, column 4, so a cell
          // painted from another's pixels would show. Column 5 stays the gap.
          for (int r = 0; r < 23; ++r)
            for (int c = 0; c < 11; ++c)
              if (c != 5) t.SetItemText(r, c, std::to_wstring(10000 - r * 11 - c));
          t.BeginEdit(2, 4, L"123", 5);
        },
        [](ListTable& t, QWidget&) {
          for (int r = 0; r < 23; ++r) {
            // One digit where five stood: the rest of the old text has to be cleared.
            t.SetItemText(r, 2, std::to_wstring(r % 3));
            t.SetCellColors(r, 0, r % 2 ? RGB(0, 0, 255) : RGB(45, 252, 41), kNoColor);
          }
          t.SetItemText(2, 4, L"77");  // under the editor
        },
        [](ListTable& t, QWidget&) {
          // Uncovers cell (2, 4), whose text became 77 while the editor lay over it; the old text
          // must not reappear.
          t.HideEditor();
          for (int r = 0; r < 23; ++r) t.SetItemText(r, 9, L"-" + std::to_wstring(r * 101));
        },
        [](ListTable& t, QWidget&) {
          // The editor opens before the writes, and one of them goes to the very cell beneath it.
          t.BeginEdit(6, 10, L"4", 5);
          for (int r = 0; r < 23; ++r)
            for (int c = 6; c < 11; ++c) t.SetItemText(r, c, std::to_wstring(r * c));
        }}},
      {"rows below the view: scrolled, a column widened, then the cells in view change",
       [](ListTable& t) {
         Columns(t, 6, 80);
         t.SetRowHeight(24);
         // 60 rows of 24 need 1440 pixels, far more than the table's 540, so most rows start
         // outside the view.
         for (int r = 0; r < 60; ++r) {
           t.InsertItem(r, L"R" + std::to_wstring(r));
           for (int c = 1; c < 6; ++c) {
             t.SetItemText(r, c, std::to_wstring(r * 10 + c));
             t.SetCellColors(r, c, (r + c) % 4 ? RGB(255, 255, 255) : RGB(255, 200, 0), kNoColor);
           }
         }
       },
       [](ListTable& t) {
         for (int r = 0; r < 60; ++r) t.SetItemText(r, 2, std::to_wstring(r * 3));
       },
       {[](ListTable&, QWidget& view) { qobject_cast<QAbstractItemView*>(view.parentWidget())->scrollToBottom(); },
        [](ListTable& t, QWidget&) {
          // After scrolling to the bottom about the last 22 rows are in view; starting at row 30
          // covers them all and some above.
          for (int r = 30; r < 60; ++r)
            for (int c = 1; c < 6; ++c) t.SetItemText(r, c, std::to_wstring(99999 - r * c));
        },
        [](ListTable& t, QWidget&) { t.SetColumnWidth(1, 130); },
        [](ListTable& t, QWidget&) {  // the widened column's cells keep their texts
          for (int r = 30; r < 60; ++r) {
            // Column 1 grew from 80 to 130, so these cells now lie 50 pixels further right and
            // must be repainted there.
            t.SetItemText(r, 2, L"x" + std::to_wstring(r));
            t.SetCellColors(r, 3, RGB(0, 128, 0), RGB(255, 255, 255));
          }
        }}},
      {"then hidden and shown, disabled, its font, rows, palette, direction and sections changed between paints",
       ChannelTable,
       [](ListTable& t) {
         for (int r = 0; r < 23; ++r) t.SetItemText(r, 3, std::to_wstring(r * 5));
       },
       {[](ListTable& t, QWidget&) {
          t.ShowWindow(false);
          // Written while the table is hidden, so the changes have to appear with the paint that
          // showing it brings.
          for (int r = 0; r < 23; r += 3) t.SetItemText(r, 4, L"h" + std::to_wstring(r));
          t.ShowWindow(true);
        },
        [](ListTable& t, QWidget&) {
          t.EnableWindow(false);
          // One write to a disabled table: the cells not written must have changed to the disabled
          // look as well.
          t.SetItemText(5, 2, L"off");
        },
        [](ListTable& t, QWidget&) {
          t.EnableWindow(true);
          t.SetCellFont(Font{L"宋体", 12, 0});
        },
        [](ListTable& t, QWidget&) { t.SetRowHeight(19); },
        [](ListTable& t, QWidget& view) {
          // The viewport's parent is the table widget. This batch and later ones change it
          // directly, past ListTable, so the table has to notice such changes by itself.
          QWidget* table = view.parentWidget();
          QPalette p = table->palette();
          p.setColor(QPalette::Base, QColor(250, 250, 120));
          p.setColor(QPalette::Text, QColor(120, 0, 0));
          p.setColor(QPalette::Window, QColor(0, 60, 0));
          p.setColor(QPalette::Mid, QColor(200, 0, 200));
          table->setPalette(p);
          t.SetItemText(7, 7, L"pal");
        },
        [](ListTable& t, QWidget& view) {
          // Mirrors the column order, so cells positioned for left to right are no longer in the
          // right place.
          view.parentWidget()->setLayoutDirection(Qt::RightToLeft);
          t.SetItemText(8, 8, L"rtl");
        },
        [](ListTable& t, QWidget& view) {
          view.parentWidget()->setLayoutDirection(Qt::LeftToRight);
          t.SetItemText(9, 9, L"ltr");
        },
        [](ListTable& t, QWidget& view) {
          // The columns after the hidden one move left, including the one written next.
          qobject_cast<QTableWidget*>(view.parentWidget())->hideColumn(2);
          t.SetItemText(10, 3, L"hid");
        },
        [](ListTable& t, QWidget& view) {
          qobject_cast<QTableWidget*>(view.parentWidget())->showColumn(2);
          t.SetItemText(11, 2, L"back");
        },
        [](ListTable& t, QWidget& view) {
          // Moves the section at visual position 1 to position 4. Cells are still addressed by
          // logical column, so the text for column 1 must appear at the new place.
          qobject_cast<QTableWidget*>(view.parentWidget())->horizontalHeader()->moveSection(1, 4);
          t.SetItemText(12, 1, L"moved");
        },
        [](ListTable& t, QWidget& view) {
          // 20 pixels cannot hold nine digits, so the text must be cut off within its cell.
          qobject_cast<QTableWidget*>(view.parentWidget())->horizontalHeader()->resizeSection(3, 20);
          t.SetItemText(13, 3, L"123456789");
        },
        [](ListTable& t, QWidget& view) {
          qobject_cast<QTableWidget*>(view.parentWidget())->horizontalHeader()->resizeSection(3, 65);
          for (int r = 0; r < 23; ++r) t.SetItemText(r, 6, L"TP" + std::to_wstring(r));
        },
        [](ListTable& t, QWidget& view) {  // rendered into an image of another pixel layout, then written
          // Cached cells made for this image must not be copied to the screen, whose pixels may be
          // laid out differently.
          QImage other(view.size(), QImage::Format_RGBA8888);
          view.render(&other);
          for (int r = 0; r < 23; ++r) t.SetItemText(r, 7, L"c" + std::to_wstring(r * 3));
        }}},
  };
  for (const PaintCase& c : cases) {
    SCOPED_TRACE(c.name);
    TableDialog d;
    QTableWidget* table = ShowTable(d);
    ASSERT_NE(table, nullptr);
    ListTable t(&d, 1000);
    c.fill(t);
    QWidget* view = table->viewport();
    // The viewport's pixels on the window's backing store, after a paint by the table or by the item view.
    auto grab = [&] {
      // The grab takes coordinates relative to the top-level window, so the viewport's corner is
      // mapped to it.
      const QPoint at = view->mapTo(view->window(), QPoint(0, 0));
      return QGuiApplication::primaryScreen()
          ->grabWindow(view->window()->winId(), at.x(), at.y(), view->width(), view->height())
          .toImage()
          .convertToFormat(QImage::Format_RGB32);
    };
    auto ownPaint = [&] {
      table->setProperty("itemViewPaint", false);
      // The attribute tells Qt not to fill the background first, which is right only while the
      // table paints its whole viewport. It therefore changes together with the property.
      view->setAttribute(Qt::WA_OpaquePaintEvent, true);
    };
    // Switches the painting, repaints the whole view twice and returns its pixels. The switch
    // stays in force for whatever is painted next.
    auto shown = [&](bool itemView) {
      table->setProperty("itemViewPaint", itemView);
      view->setAttribute(Qt::WA_OpaquePaintEvent, !itemView);
      for (int i = 0; i < 2; ++i) {  // the second paint comes from the cached cells
        view->update();
        QApplication::processEvents();
      }
      return grab();
    };
    for (int step = 0; step < 2; ++step) {
      SCOPED_TRACE(step == 0 ? "first look" : "after the changes");
      QImage incremental;
      if (step == 1) {
        // The step before ended with the item view's painting, so the table's own must be back on
        // before the changes are written.
        ownPaint();
        c.change(t);
        if (!c.then.empty()) {
          // Paints the first changes separately, so that each batch starts from a finished
          // picture.
          QApplication::processEvents();
          for (const auto& batch : c.then) {
            batch(t, *view);
            QApplication::processEvents();
          }
          // Taken before shown() repaints everything, which would cover up any cell the partial
          // repaints had missed.
          incremental = grab();
        }
      }
      const QImage own = shown(false), reference = shown(true);
      // The image stays null in the first step and in cases without batches, so there is nothing
      // to compare.
      if (!incremental.isNull()) {
        EXPECT_TRUE(incremental == reference);
      }
      ASSERT_FALSE(own.isNull());
      ASSERT_EQ(own.size(), view->size());
      EXPECT_TRUE(own == reference);
      // Text was painted: more colours than fills and grid.
      QSet<QRgb> colours;
      for (int y = 0; y < own.height(); ++y)
        for (int x = 0; x < own.width(); ++x) colours.insert(own.pixel(x, y));
      EXPECT_GT(colours.size(), 8);
    }
  }
  // The language outlives the test, so the default is put back for the tests that follow.
  platform::SetThreadUILanguage(platform::kLangChinese);
}

// Rendered through a painter of the caller's, the cells keep the painter's settings as the item view's painting
// of them does: what lies outside the painter's clip stays as it was, the opacity blends the cells with what was
// there.
TEST(TablePaint, RenderedThroughAPainterKeepsItsSettings) {
  InstallQtServices();
  RegisterLayoutForTesting(kDlg, kLayout);
  platform::SetThreadUILanguage(platform::kLangEnglish);
  test::Answerer answer;
  struct RenderCase {
    const char* name;
    std::function<void(QPainter&)> set;
  };
  // The rectangle begins 5 pixels into column 1 and 6 pixels into row 1 (cells are 65 by 24), so
  // it cuts through cells and does not run along their edges.
  const RenderCase cases[] = {
      {"as it stands", [](QPainter&) {}},
      {"clipped to a rectangle within the cells", [](QPainter& p) { p.setClipRect(QRect(70, 30, 200, 150)); }},
      {"at half opacity", [](QPainter& p) { p.setOpacity(0.5); }},
  };
  for (const RenderCase& c : cases) {
    SCOPED_TRACE(c.name);
    TableDialog d;
    QTableWidget* table = ShowTable(d);
    ASSERT_NE(table, nullptr);
    ListTable t(&d, 1000);
    ChannelTable(t);
    QWidget* view = table->viewport();
    QApplication::processEvents();
    // The table records the cells' looks as it takes up the writes of a shown table.
    for (int r = 0; r < 23; ++r) t.SetItemText(r, 2, std::to_wstring(r * 13));
    QApplication::processEvents();
    // One pixel is grabbed only to learn the screen's format. An image of that format lets the
    // table copy its cached cells where the painter's settings allow it.
    const QImage::Format format =
        QGuiApplication::primaryScreen()->grabWindow(view->window()->winId(), 0, 0, 1, 1).toImage().format();
    auto render = [&](bool itemView) {
      table->setProperty("itemViewPaint", itemView);
      QImage image(view->size(), format);
      // A known colour under the cells: it must remain outside the clip and shine through at half
      // opacity. A new QImage has undefined content, which would make the comparison meaningless.
      image.fill(QColor(30, 90, 160));
      {
        // The inner block ends the painter before the image is converted and returned.
        QPainter p(&image);
        c.set(p);
        // Draws the view and its background without child widgets, through the painter with the
        // settings made above.
        view->render(&p, QPoint(), QRegion(), QWidget::DrawWindowBackground);
      }
      return image.convertToFormat(QImage::Format_RGB32);
    };
    const QImage own = render(false), reference = render(true);
    ASSERT_FALSE(own.isNull());
    EXPECT_TRUE(own == reference);
  }
  platform::SetThreadUILanguage(platform::kLangChinese);
}

}  // namespace
