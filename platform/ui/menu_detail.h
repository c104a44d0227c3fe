#pragma once
// Private to platform/ui: the toolkit side of menus.
#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QPointer>

#include <map>

#include "platform/ui/menu.h"

namespace ui {

struct Menu::Impl {
  QPointer<QMenu> qmenu;     // this menu as a popup (owned)
  QPointer<QMenuBar> bar;    // the window's menu bar showing this menu (not owned)
  Window* owner = nullptr;
  std::map<int, QPointer<QAction>> actions;  // command items of this level
};

struct MenuAccess {
  static void AttachBar(Menu& menu, QMenuBar* bar, Window* owner);
  static void Detach(Menu& menu);
  // Applies what an update handler set to the item cmd.m_nID of menu.
  static void Apply(Menu& menu, const CmdUI& cmd);
  // The popup (or bar) menu that holds command id, searched from root.
  static Menu* ParentOf(Menu& root, int id);
  static QMenu* BuildQMenu(Menu& menu, Window* owner);
  static void Rebuild(Menu& menu);
  // Fills a bar or a popup with menu's items; a command goes to the menu's owner when it has one.
  template <class Target>
  static void AddItems(Target* target, Menu& menu);
};

}  // namespace ui
