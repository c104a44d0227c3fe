/*
 * Builds dialogs and pages from a layout template and carries a dialog from creation to its
 * result. Creation builds the widgets, then calls OnInitDialog, and only afterwards shows a
 * dialog, so the handler can fill controls, or even end a modal dialog, before anything is
 * visible. Clicks arrive in OnCommand, go on to OnOK or OnCancel, and end in EndDialog, which
 * stores result_ and stops the modal loop or hides the frame. DoModal then destroys the widgets; a
 * hidden modeless dialog keeps them.
 */
#include "platform/ui/dialog.h"

#include <algorithm>

#include <QApplication>
#include <QScreen>
#include <QTimer>

#include "platform/ui/detail.h"
#include "platform/ui/testing_detail.h"

namespace ui {

using namespace detail;

Dialog::Dialog(int templateId, Window* parent) : Window(templateId), owner_(parent) {}

Dialog::~Dialog() = default;

bool Dialog::IsModal() const {
  auto* f = dynamic_cast<QDialog*>(GetWidget());
  return f && f->isModal() && f->isVisible();
}

namespace {

// A top-level window starts inside its screen's available area: one larger than the area (a large scale
// factor) is cut to the area, its client scrolling below the menu bar.
void KeepInsideScreen(QWidget* frame) {
  // A frame with a parent widget keeps the size and place it has.
  if (frame == nullptr || frame->parentWidget() != nullptr) return;
  QScreen* s = frame->screen() != nullptr ? frame->screen() : QGuiApplication::primaryScreen();
  if (s == nullptr) return;
  const QRect ar = s->availableGeometry();
  if (auto* fd = dynamic_cast<FrameDialog*>(frame)) {
    // Title bar and borders count in frameGeometry() but not in size(), so FitInto gets the area
    // without them: 1040 available pixels and 30 of decorations leave 1010.
    const QSize decorations = frame->frameGeometry().size() - frame->size();
    fd->FitInto(ar.size() - decorations);
  }
  const QRect fr = frame->frameGeometry();
  // QRect::right() is the last pixel inside, hence the + 1. In an area from 0 to 1919, a 600 wide
  // frame at 1500 moves to 1920 - 600 = 1320. The outer max wins for a frame wider than the area,
  // keeping its left edge visible.
  const int x = std::max(ar.left(), std::min(fr.left(), ar.right() + 1 - fr.width()));
  const int y = std::max(ar.top(), std::min(fr.top(), ar.bottom() + 1 - fr.height()));
  if (x != fr.left() || y != fr.top()) frame->move(frame->pos() + QPoint(x - fr.left(), y - fr.top()));
}

}  // namespace

bool Dialog::Create(Window* parent, bool show) {
  if (parent) owner_ = parent;
  SetParentWindow(owner_);
  QWidget* parentWidget = owner_ ? owner_->GetWidget() : nullptr;
  if (!CreateWidgets(parentWidget, true)) return false;
  result_ = 0;
  OnInitDialog();
  // The widget is read again because OnInitDialog may have destroyed it.
  if (show && GetWidget()) {
    KeepInsideScreen(GetWidget());
    GetWidget()->show();
  }
  return true;
}

int Dialog::DoModal() {
  SetParentWindow(owner_);
  QWidget* parentWidget = owner_ ? owner_->GetWidget() : nullptr;
  if (!CreateWidgets(parentWidget, true)) return -1;
  auto* frame = static_cast<FrameDialog*>(GetWidget());
  result_ = 0;
  frame->setModal(true);
  if (parentWidget) {
    // Centred on the owner, as dialog boxes are.
    const QRect pr = parentWidget->frameGeometry();
    frame->move(pr.center() - QPoint(frame->width() / 2, frame->height() / 2));
  } else if (QScreen* s = QGuiApplication::primaryScreen()) {
    const QRect ar = s->availableGeometry();
    frame->move(ar.center() - QPoint(frame->width() / 2, frame->height() / 2));
  }
  endedEarly_ = false;
  // OnInitDialog may destroy the widgets; the guard then turns null and the dangling frame is not
  // touched.
  QPointer<FrameDialog> guard(frame);
  OnInitDialog();
  if (!guard) return result_;
  // EndDialog called from OnInitDialog has no loop to stop yet, so the flag skips exec(), which
  // would otherwise wait for a second ending.
  if (!endedEarly_) {
    KeepInsideScreen(frame);
    if (auto hook = testing_detail::ModalHook()) {
      Dialog* self = this;
      // Queued before exec() because exec() blocks; the hook runs once the modal loop handles
      // events, and is dropped if the frame dies first.
      QTimer::singleShot(0, frame, [self, hook] { hook(*self); });
    }
    frame->exec();
  }
  DestroyWidgets();
  // result_ is returned rather than exec()'s value, so a loop that ends without EndDialog gives 0.
  return result_;
}

void Dialog::EndDialog(int result) {
  result_ = result;
  auto* frame = dynamic_cast<FrameDialog*>(GetWidget());
  if (!frame) return;
  // Visible and modal means that the loop is running. Otherwise the frame is only hidden, and the
  // flag tells DoModal not to start.
  if (frame->isVisible() && frame->isModal()) {
    frame->done(result);
  } else {
    endedEarly_ = true;
    frame->hide();
  }
}

void Dialog::DestroyWindow() { DestroyWidgets(); }

bool Dialog::OnInitDialog() {
  UpdateData(false);
  return true;
}

void Dialog::OnOK() {
  // When the transfer fails the dialog stays open and no result is set.
  if (!UpdateData(true)) return;
  EndDialog(IDOK);
}

void Dialog::OnCancel() { EndDialog(IDCANCEL); }

// Sent as a command, so an OnCommand override sees the close box just like the Cancel button.
void Dialog::OnClose() { SendCommand(IDCANCEL, BN_CLICKED); }

int Dialog::OnGetDefID() {
  if (const Layout* l = impl().layout ? &*impl().layout : nullptr)
    for (const LayoutItem& i : l->items)
      if (i.HasFlag("default")) return i.id;
  return IDOK;
}

bool Dialog::OnCommand(int id, int code) {
  // The base class goes first: a handler there that takes IDOK or IDCANCEL keeps OnOK or OnCancel
  // from running.
  if (Window::OnCommand(id, code)) return true;
  if (code != BN_CLICKED) return false;
  if (id == IDOK) {
    OnOK();
    return true;
  }
  if (id == IDCANCEL) {
    OnCancel();
    return true;
  }
  return false;
}

Page::Page(int templateId) : Window(templateId) {}
Page::~Page() = default;

bool Page::Create(Window& owner, Control host) {
  SetParentWindow(&owner);
  // A null host, or one whose widget is not found, falls back to the owner's client area.
  QWidget* parent = host.GetOwner() ? host.GetOwner()->FindControlWidget(host.GetDlgCtrlID()) : nullptr;
  if (!parent) parent = owner.GetClientWidget();
  if (!parent || !CreateWidgets(parent, false)) return false;
  OnInitDialog();
  return true;
}

void Page::DestroyWindow() { DestroyWidgets(); }

bool Page::OnInitDialog() {
  UpdateData(false);
  return true;
}

}  // namespace ui
