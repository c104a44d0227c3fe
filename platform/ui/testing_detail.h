#pragma once
// Private to platform/ui: the hooks that ui::testing installs.
#include <functional>

#include "platform/ui/dialog.h"
#include "platform/ui/menu.h"

namespace ui::testing_detail {

std::function<void(Dialog&)>& ModalHook();
std::function<int(const Menu&)>& PopupAnswer();

}  // namespace ui::testing_detail
