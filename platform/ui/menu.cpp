/*
 * Keeps menus as item lists, mirrors them into Qt menus and bars, and loads menus and accelerators
 * from embedded tables. The items are the master copy: adding or removing one rebuilds the Qt
 * side, while a change of state goes through a CmdUI to the item and then to its recorded action.
 * A triggered action sends its id to the owner window as a command. The owner can update items
 * just before a popup opens or the bar reacts to input. Submenus are linked by raw pointer, so a
 * popup passed without ownership must outlive its use here.
 */
#include "platform/ui/menu.h"

#include <QApplication>
#include <QEvent>

#include <functional>

#include "platform/resources.h"
#include "platform/text.h"
#include "platform/tsv.h"
#include "platform/ui/detail.h"
#include "platform/ui/menu_detail.h"
#include "platform/ui/testing_detail.h"
#include "platform/ui/window.h"

namespace ui {

using namespace detail;

namespace {


void SyncAction(QAction* a, const Menu::Item& item) {
  if (!a) return;
  a->setText(Q(item.text));
  a->setEnabled(item.enabled);
  // An action must be checkable before setChecked has an effect. Unchecked items stay not
  // checkable, so a click does not put a mark on them by itself.
  a->setCheckable(item.checked);
  a->setChecked(item.checked);
}

// Runs the owner's update pass for the bar's own commands before the bar reacts to the pointer or a key, so a
// command its handler disables is shown greyed and cannot be triggered.
class BarUpdateFilter : public QObject {
 public:
  // As a child of the bar the filter is deleted with it, and BarFilterOf can find it among the
  // children.
  BarUpdateFilter(QMenuBar* bar, Window* owner) : QObject(bar), owner_(owner) {}
  void SetOwner(Window* owner) { owner_ = owner; }

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override {
    switch (e->type()) {
      case QEvent::Enter:
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonDblClick:
      case QEvent::Shortcut:
      case QEvent::ShortcutOverride:
      case QEvent::KeyPress:
      case QEvent::FocusIn:
        // An event filter runs before the bar's own handling, so the bar already sees the new
        // states. The owner is null after Detach.
        if (owner_) owner_->UpdateMenuBar();
        break;
      default:
        break;
    }
    // The event is passed on, not consumed: the bar still has to act on it.
    return QObject::eventFilter(watched, e);
  }

 private:
  Window* owner_;
};

// The filter class has no Q_OBJECT macro, so it is found with dynamic_cast instead of
// qobject_cast.
BarUpdateFilter* BarFilterOf(QMenuBar* bar) {
  for (QObject* c : bar->children())
    if (auto* f = dynamic_cast<BarUpdateFilter*>(c)) return f;
  return nullptr;
}

}  // namespace

Menu::Menu() : impl_(std::make_unique<Impl>()) {}

// The QMenu belongs to this object and is deleted; the bar belongs to the window and is only
// emptied.
Menu::~Menu() {
  delete impl_->qmenu.data();
  if (impl_->bar) impl_->bar->clear();
}

std::unique_ptr<Menu> Menu::Load(int menuId) {
  auto root = std::make_unique<Menu>();
  const auto data = platform::ResourceData("data/menus/" + std::to_string(menuId) + ".tsv");
  // A missing table gives an empty menu, not a null pointer.
  if (!data) return root;
  const bool english = platform::GetThreadUILanguage() == platform::kLangEnglish;
  // stack[d] is the menu that takes lines of depth d. A popup at depth 0 becomes stack[1] and
  // receives the depth 1 lines after it; the next depth 0 line cuts the stack back to the root.
  std::vector<Menu*> stack{root.get()};
  std::string_view text = *data;
  platform::ForEachTsvLine(text, [&](int, std::string_view line) {
    const auto f = platform::SplitTsvFields(line);
    if (f.size() < 2) return;
    const int depth = std::atoi(std::string(f[0]).c_str());
    // A line deeper than the innermost open popup has no parent and is skipped: with only the root
    // open, depth 1 needs two entries.
    if (depth < 0 || depth + 1 > static_cast<int>(stack.size())) return;
    stack.resize(static_cast<size_t>(depth) + 1);
    Menu* parent = stack.back();
    // The fourth field is used when the UI language is not English and the field exists, else the
    // third, else an empty caption.
    const std::wstring caption =
        platform::Utf8ToWide(platform::UnescapeTsvField(f.size() > 3 && !english ? f[3] : f.size() > 2 ? f[2] : std::string_view()));
    if (f[1] == "separator") {
      parent->AppendSeparator();
    } else if (f[1] == "popup") {
      stack.push_back(parent->AppendPopup(caption, std::make_unique<Menu>()));
    } else {
      parent->AppendItem(std::atoi(std::string(f[1]).c_str()), caption);
    }
  });
  return root;
}

int Menu::AppendItem(int id, const std::wstring& text) {
  Item item;
  item.id = id;
  item.text = text;
  items_.push_back(item);
  // Does nothing until a bar or QMenu exists, so a menu can be filled before it is attached.
  MenuAccess::Rebuild(*this);
  return static_cast<int>(items_.size()) - 1;
}

void Menu::AppendSeparator() {
  Item item;
  item.separator = true;
  items_.push_back(item);
  MenuAccess::Rebuild(*this);
}

Menu* Menu::AppendPopup(const std::wstring& text, std::unique_ptr<Menu> popup) {
  return InsertPopup(GetItemCount(), text, std::move(popup));
}
Menu* Menu::AppendPopup(const std::wstring& text, Menu* popup) { return InsertPopup(GetItemCount(), text, popup); }

Menu* Menu::InsertPopup(int position, const std::wstring& text, std::unique_ptr<Menu> popup) {
  // The raw pointer is taken before the move empties popup; owned_ keeps the submenu alive while
  // the item refers to it.
  Menu* p = popup.get();
  owned_.push_back(std::move(popup));
  return InsertPopup(position, text, p);
}

Menu* Menu::InsertPopup(int position, const std::wstring& text, Menu* popup) {
  if (!popup) return nullptr;
  Item item;
  item.text = text;
  item.popup = popup;
  // A position out of range appends: with three items, both -1 and 7 insert at 3.
  const int at = position < 0 || position > GetItemCount() ? GetItemCount() : position;
  items_.insert(items_.begin() + at, item);
  MenuAccess::Rebuild(*this);
  return popup;
}

void Menu::RemoveAll() {
  // The items go first, so none points to a popup that clearing owned_ destroys. Popups added by
  // raw pointer survive.
  items_.clear();
  owned_.clear();
  MenuAccess::Rebuild(*this);
}

int Menu::GetItemCount() const { return static_cast<int>(items_.size()); }
// A bad position throws std::out_of_range here, while GetSubMenu returns null.
const Menu::Item& Menu::GetItem(int position) const { return items_.at(static_cast<size_t>(position)); }
Menu* Menu::GetSubMenu(int position) const {
  return position >= 0 && position < GetItemCount() ? items_[static_cast<size_t>(position)].popup : nullptr;
}

// Searches depth first and returns the first command with this id. The pointer is valid only until
// the items change.
const Menu::Item* Menu::FindItem(int id) const {
  for (const Item& i : items_) {
    if (!i.separator && !i.popup && i.id == id) return &i;
    if (i.popup)
      if (const Item* f = i.popup->FindItem(id)) return f;
  }
  return nullptr;
}

// The CmdUI carries just the one property set on it, so Apply leaves check mark and text alone;
// CheckItem and SetItemText work the same way. False means that no command has this id.
bool Menu::EnableItem(int id, bool enable) {
  CmdUI c(id);
  c.Enable(enable);
  Menu* m = MenuAccess::ParentOf(*this, id);
  if (!m) return false;
  MenuAccess::Apply(*m, c);
  return true;
}

bool Menu::CheckItem(int id, bool check) {
  CmdUI c(id);
  c.SetCheck(check);
  Menu* m = MenuAccess::ParentOf(*this, id);
  if (!m) return false;
  MenuAccess::Apply(*m, c);
  return true;
}

bool Menu::SetItemText(int id, const std::wstring& text) {
  CmdUI c(id);
  c.SetText(text);
  Menu* m = MenuAccess::ParentOf(*this, id);
  if (!m) return false;
  MenuAccess::Apply(*m, c);
  return true;
}

int Menu::TrackPopupMenu(Window& owner, int x, int y, bool sendCommand) {
  // The update pass comes first, so that the popup, or the test's answer, sees current states.
  owner.OnInitMenuPopup(*this);
  int chosen = 0;
  if (const auto& answer = testing_detail::PopupAnswer()) {
    chosen = answer(*this);
    // A test may choose only what a user could: an unknown or disabled id counts as dismissing the
    // menu.
    if (const Item* it = FindItem(chosen); !it || !it->enabled) chosen = 0;
  } else {
    QMenu* q = MenuAccess::BuildQMenu(*this, nullptr);
    QAction* a = q->exec(QPoint(x, y));
    if (a) chosen = a->data().toInt();
  }
  if (chosen && sendCommand) owner.SendCommand(chosen, BN_CLICKED);
  return chosen;
}

// --- toolkit side ---
template <class Target>
void MenuAccess::AddItems(Target* target, Menu& menu) {
  Menu::Impl& im = menu.impl();
  // Clearing deletes the actions the target owns, so the recorded pointers to them are dropped
  // right after.
  target->clear();
  im.actions.clear();
  for (const Menu::Item& item : menu.items_) {
    if (item.separator) {
      target->addSeparator();
    } else if (item.popup) {
      // Passing the owner down makes the whole tree report to one window. addMenu does not take
      // ownership, so the submenu's QMenu stays with its Menu.
      QMenu* sub = BuildQMenu(*item.popup, im.owner);
      sub->setTitle(Q(item.text));
      target->addMenu(sub);
    } else {
      QAction* a = target->addAction(Q(item.text));
      a->setData(item.id);
      SyncAction(a, item);
      Menu* self = &menu;
      // The id is copied because a reference to the item would dangle once items_ is changed.
      const int id = item.id;
      QObject::connect(a, &QAction::triggered, a, [self, id] {
        // A tracked popup has no owner here: it reports its choice through exec().
        if (self->impl().owner) self->impl().owner->SendCommand(id, BN_CLICKED);
      });
      im.actions[item.id] = a;
    }
  }
}

void MenuAccess::Rebuild(Menu& menu) {
  Menu::Impl& im = menu.impl();
  if (im.bar) AddItems(im.bar.data(), menu);
  if (im.qmenu) BuildQMenu(menu, im.owner);
}

QMenu* MenuAccess::BuildQMenu(Menu& menu, Window* owner) {
  Menu::Impl& im = menu.impl();
  // A null owner does not erase one set earlier.
  if (owner) im.owner = owner;
  // The QMenu is created once and refilled later, so a parent menu that shows it keeps a valid
  // pointer and the signal is connected only once.
  if (!im.qmenu) {
    im.qmenu = new QMenu();
    Menu* self = &menu;
    QObject::connect(im.qmenu.data(), &QMenu::aboutToShow, im.qmenu.data(), [self] {
      if (self->impl().owner) self->impl().owner->OnInitMenuPopup(*self);
    });
  }
  AddItems(im.qmenu.data(), menu);
  return im.qmenu;
}

void MenuAccess::AttachBar(Menu& menu, QMenuBar* bar, Window* owner) {
  menu.impl().bar = bar;
  menu.impl().owner = owner;
  if (bar) {
    // Reusing the filter matters when a bar is attached again: a second one would run the update
    // pass twice for each event.
    if (auto* f = BarFilterOf(bar)) {
      f->SetOwner(owner);
    } else {
      bar->installEventFilter(new BarUpdateFilter(bar, owner));
    }
  }
  // Comes last, because AddItems hands the owner set above to the submenus.
  Rebuild(menu);
}

void MenuAccess::Detach(Menu& menu) {
  if (QMenuBar* bar = menu.impl().bar) {
    bar->clear();
    // The filter stays on the bar but is idle without an owner, until AttachBar gives it a new
    // one.
    if (auto* f = BarFilterOf(bar)) f->SetOwner(nullptr);
  }
  menu.impl().bar = nullptr;
  menu.impl().actions.clear();
}

// Works on this menu's own items only, not on submenus; the callers above find the right level
// with ParentOf. Properties that cmd does not set are kept.
void MenuAccess::Apply(Menu& menu, const CmdUI& cmd) {
  for (Menu::Item& item : menu.items_) {
    if (item.separator || item.popup || item.id != cmd.m_nID) continue;
    if (cmd.enableSet()) item.enabled = cmd.enabled();
    if (cmd.checkSet()) item.checked = cmd.checked();
    if (cmd.textSet()) item.text = cmd.text();
    const auto it = menu.impl().actions.find(item.id);
    // Without a Qt side there is no action yet; the item keeps the state and AddItems applies it
    // later.
    if (it != menu.impl().actions.end()) SyncAction(it->second, item);
  }
}

// Returns the menu that directly holds the command, searching in the same order as FindItem, so
// both settle on the same item.
Menu* MenuAccess::ParentOf(Menu& root, int id) {
  for (const Menu::Item& i : root.items_) {
    if (!i.separator && !i.popup && i.id == id) return &root;
    if (i.popup)
      if (Menu* m = ParentOf(*i.popup, id)) return m;
  }
  return nullptr;
}

// --- accelerators ---
std::vector<Accelerator> LoadAccelerators(int tableId) {
  std::vector<Accelerator> out;
  const auto data = platform::ResourceData("data/menus/accel_" + std::to_string(tableId) + ".tsv");
  if (!data) return out;
  std::string_view text = *data;
  platform::ForEachTsvLine(text, [&](int, std::string_view line) {
    const auto f = platform::SplitTsvFields(line);
    if (f.size() != 2) return;
    Accelerator a;
    std::string keys(f[0]);
    size_t p = 0;
    std::string key;
    // "Ctrl+Shift+S" sets ctrl and shift and leaves "S" as the key. If several parts are not
    // modifiers, the last one counts.
    while (p <= keys.size()) {
      size_t plus = keys.find('+', p);
      if (plus == std::string::npos) plus = keys.size();
      const std::string part = keys.substr(p, plus - p);
      if (part == "Ctrl")
        a.ctrl = true;
      else if (part == "Shift")
        a.shift = true;
      else if (part == "Alt")
        a.alt = true;
      else
        key = part;
      p = plus + 1;
    }
    // Capital letters and digits serve as their own key codes. A lone "F" is taken here as a
    // letter, while "F5" goes on to the next branch and gives VK_F1 + 5 - 1.
    if (key.size() == 1 && ((key[0] >= 'A' && key[0] <= 'Z') || (key[0] >= '0' && key[0] <= '9')))
      a.key = key[0];
    else if (key.size() >= 2 && key[0] == 'F')
      a.key = VK_F1 + std::atoi(key.c_str() + 1) - 1;
    else if (key == "Enter")
      a.key = VK_RETURN;
    else if (key == "Delete")
      a.key = VK_DELETE;
    a.command = std::atoi(std::string(f[1]).c_str());
    // An unknown key leaves no key code and a command that is not a number reads as 0; either way
    // the line is dropped.
    if (a.key && a.command) out.push_back(a);
  });
  return out;
}

}  // namespace ui
