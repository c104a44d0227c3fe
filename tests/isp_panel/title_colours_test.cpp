// The ISP panel's title is drawn yellow on the panel's blue brush; the chip name beside it keeps the default
// colours.
#include <gtest/gtest.h>

#include "platform/ui/testing.h"
#include "platform/ui/types.h"
#include "tests/modes/window_rig.h"

namespace window_test {
namespace {

TEST(IspPanelTitle, TitleIsYellowOnThePanelBrushAndTheChipNameIsNotColoured) {
  WindowRig rig(Options(platform::kLangEnglish));
  ui::Control title = rig.isp().GetDlgItem(1057);
  ASSERT_FALSE(title.IsNull());
  EXPECT_EQ(title.GetTextColor(), 0x0000FFFFu);  // RGB(255, 255, 0)
  EXPECT_EQ(title.GetBkColor(), 0x00FF7D7Du);    // RGB(125, 125, 255)
  ui::Control chipName = rig.isp().GetDlgItem(1056);
  EXPECT_EQ(chipName.GetTextColor(), ui::kNoColor);
  EXPECT_EQ(chipName.GetBkColor(), ui::kNoColor);
}

}  // namespace
}  // namespace window_test
