// Qt's own texts in the UI language, and MFC file-dialog filters in Qt's form.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QLibraryInfo>

#include <string>
#include <vector>

#include "platform/lang.h"
#include "platform/ui/application.h"

namespace {

TEST(FileFilter, PatternShownOnceAndInQtForm) {
  using V = std::vector<std::wstring>;
  EXPECT_EQ(ui::ConvertFileFilter(
                L"程序文件(*.bin;*.hex;*.zkb;*.zkp)|*.bin;*.hex;*.zkb;*.zkp|所有文件(*.*)|*.*||"),
            (V{L"程序文件(*.bin *.hex *.zkb *.zkp)", L"所有文件(*.*)"}));
  EXPECT_EQ(ui::ConvertFileFilter(
                L"Program files (*.bin;*.hex;*.zkb;*.zkp)|*.bin;*.hex;*.zkb;*.zkp|All files (*.*)|*.*||"),
            (V{L"Program files (*.bin *.hex *.zkb *.zkp)", L"All files (*.*)"}));
  // A description without a pattern gets one.
  EXPECT_EQ(ui::ConvertFileFilter(L"*.bin|*.bin|*.txt|*.txt||"), (V{L"*.bin (*.bin)", L"*.txt (*.txt)"}));
  EXPECT_EQ(ui::ConvertFileFilter(L"zkp文件(*.zkp)|*.zkp||"), (V{L"zkp文件(*.zkp)"}));
  EXPECT_TRUE(ui::ConvertFileFilter(L"").empty());
}

// Qt's Chinese texts come with the Chinese UI and go with the English one.
TEST(ToolkitTranslation, FollowsTheUiLanguage) {
  const QString qm = QLibraryInfo::path(QLibraryInfo::TranslationsPath) + QStringLiteral("/qtbase_zh_CN.qm");
  if (!QFile::exists(qm)) GTEST_SKIP() << "Qt's translations are not installed";
  const QString source = QStringLiteral("Look in:");
  ASSERT_TRUE(ui::LoadToolkitTranslation(platform::kLangChinese));
  EXPECT_NE(QCoreApplication::translate("QFileDialog", "Look in:"), source);
  EXPECT_FALSE(ui::LoadToolkitTranslation(platform::kLangEnglish));
  EXPECT_EQ(QCoreApplication::translate("QFileDialog", "Look in:"), source);
}

}  // namespace
