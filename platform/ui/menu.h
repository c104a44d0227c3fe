#pragma once
// Menus: the menu bar of a window, its popups, and context (track) popups. Menus of res/data/menus/<id>.tsv are
// loaded in the thread's UI language. A menu item's command goes to the owner window's command routing
// (Window::SendCommand, code 0); before a popup opens, the owner runs its update handlers for the popup's items
// (Window::OnInitMenuPopup -> the CmdUI handlers of the message map).
#include <memory>
#include <string>
#include <vector>

class QMenu;
class QMenuBar;

namespace ui {

class Window;

class Menu {
 public:
  struct Item {
    int id = 0;                  // command id; 0 for a separator or a popup
    std::wstring text;
    bool separator = false;
    Menu* popup = nullptr;       // a submenu (owned by this menu when added with AppendPopup(text, unique_ptr))
    bool enabled = true;
    bool checked = false;
  };

  Menu();
  ~Menu();
  Menu(const Menu&) = delete;
  Menu& operator=(const Menu&) = delete;

  // Loads menu resource id in the thread UI language; an empty menu when the resource is missing.
  static std::unique_ptr<Menu> Load(int menuId);

  int AppendItem(int id, const std::wstring& text);  // returns the position
  void AppendSeparator();
  // Adds a submenu. With a unique_ptr this menu owns it; with a raw pointer the caller keeps ownership and
  // must keep it alive as long as this menu.
  Menu* AppendPopup(const std::wstring& text, std::unique_ptr<Menu> popup);
  Menu* AppendPopup(const std::wstring& text, Menu* popup);
  Menu* InsertPopup(int position, const std::wstring& text, std::unique_ptr<Menu> popup);
  Menu* InsertPopup(int position, const std::wstring& text, Menu* popup);
  void RemoveAll();

  int GetItemCount() const;
  const Item& GetItem(int position) const;
  Menu* GetSubMenu(int position) const;
  // The item with command id, searched through the submenus too; nullptr when there is none.
  const Item* FindItem(int id) const;
  bool EnableItem(int id, bool enable);
  bool CheckItem(int id, bool check);
  bool SetItemText(int id, const std::wstring& text);

  // Shows this menu as a context popup at screen position (x, y) and waits for the choice. The update pass runs
  // first on owner. Returns the chosen command id (0: none); when sendCommand is true the command is also sent to
  // owner. Tests answer through ui::drive::SetPopupMenuAnswer.
  int TrackPopupMenu(Window& owner, int x, int y, bool sendCommand = false);

  // The toolkit side (platform/ui internal).
  struct Impl;
  Impl& impl() const { return *impl_; }

 private:
  std::vector<Item> items_;
  std::vector<std::unique_ptr<Menu>> owned_;
  std::unique_ptr<Impl> impl_;
  friend struct MenuAccess;
};

// The command-UI object of an update handler (CCmdUI): the handler enables, checks or renames one item.
class CmdUI {
 public:
  explicit CmdUI(int id) : m_nID(id) {}
  const int m_nID;  // the item's command id
  void Enable(bool on = true) { enabled_ = on; enableSet_ = true; }
  void SetCheck(int check = 1) { checked_ = check != 0; checkSet_ = true; }
  void SetText(const std::wstring& text) { text_ = text; textSet_ = true; }
  // What the handler did (read by the menu code and by tests).
  bool enableSet() const { return enableSet_; }
  bool enabled() const { return enabled_; }
  bool checkSet() const { return checkSet_; }
  bool checked() const { return checked_; }
  bool textSet() const { return textSet_; }
  const std::wstring& text() const { return text_; }

 private:
  bool enabled_ = true, enableSet_ = false;
  bool checked_ = false, checkSet_ = false;
  bool textSet_ = false;
  std::wstring text_;
};

// An accelerator table of res/data/menus/accel_<id>.tsv (lines "Ctrl+S<TAB>33016").
struct Accelerator {
  int key = 0;  // VK code
  bool ctrl = false, shift = false, alt = false;
  int command = 0;
};
std::vector<Accelerator> LoadAccelerators(int tableId);

}  // namespace ui
