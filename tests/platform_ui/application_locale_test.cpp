// The program's own application object keeps the C library's number formats of the "C" locale, whatever locale
// the user runs under (Qt switches the C library to it when the application is created).
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <filesystem>
#include <string>

#include "platform/ui/application.h"

namespace {

// A locale with a decimal comma: an installed one, else one built into folder (LOCPATH) from the system's
// locale sources; "" when none can be had.
std::string CommaLocale(const std::string& folder) {
  const char* const names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "ru_RU.UTF-8"};
  auto hasComma = [](const char* name) {
    if (!std::setlocale(LC_NUMERIC, name)) return false;
    const bool comma = std::localeconv()->decimal_point[0] == ',';
    std::setlocale(LC_NUMERIC, "C");
    return comma;
  };
  for (const char* n : names)
    if (hasComma(n)) return n;
  std::filesystem::create_directories(folder);
  const std::string cmd = "localedef -i de_DE -f UTF-8 '" + folder + "/de_DE.UTF-8' >/dev/null 2>&1";
  if (std::system(cmd.c_str()) != 0) return "";
  ::setenv("LOCPATH", folder.c_str(), 1);
  if (hasComma("de_DE.UTF-8")) return "de_DE.UTF-8";
  ::unsetenv("LOCPATH");
  return "";
}

TEST(ApplicationLocale, NumbersKeepTheDecimalPoint) {
  const std::string folder = ::testing::TempDir() + "/locale_test";
  std::string user = CommaLocale(folder);
  const bool comma = !user.empty();
  if (!comma) user = "C.UTF-8";  // at least shows that the number category is put back to "C"
  ::setenv("LC_ALL", user.c_str(), 1);
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);

  static char arg0[] = "locale_test";
  char* argv[] = {arg0, nullptr};
  int argc = 1;
  {
    ui::Application app(argc, argv);
    // Qt took the user's locale for the other categories ...
    const char* ctype = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(ctype, nullptr);
    EXPECT_EQ(std::string(ctype), user) << "the test needs the application to switch locales";
    // ... but not for numbers.
    EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", 1.5);
    EXPECT_STREQ(text, "1.500");
    wchar_t wide[32];
    std::swprintf(wide, 32, L"File size: %.3f KB", 1.5);
    EXPECT_STREQ(wide, L"File size: 1.500 KB");
  }
  if (!comma) std::printf("no locale with a decimal comma here; checked the number category only\n");
  ::unsetenv("LC_ALL");
  std::setlocale(LC_ALL, "C");
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

}  // namespace
