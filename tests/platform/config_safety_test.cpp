// Config files that cannot be read safely: a write never replaces a profile it could not read or one that is
// read-only, and a FIFO, a device or an oversized file in the config folder is refused at once. Permission
// cases run as a second user (nobody) when the tests run as root, since root may read any file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>

#include "platform/config_file.h"
#include "platform/ini_file.h"
#include "platform/port_catalogue.h"
#include "platform/profile.h"
#include "tests/support/answerer.h"

namespace fs = std::filesystem;

namespace {

constexpr uid_t kOtherUser = 65534;  // nobody
constexpr gid_t kOtherGroup = 65534;

std::string ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

const char kProfile[] = "[General]\r\nLangID=2052\r\n[Keys]\r\nKey1=00112233\r\nKey2=44556677\r\n";

// Runs fn as an unprivileged user: in a child process as nobody when this process is root, else here.
// Returns fn's result (or -1 when the child could not become that user).
int AsUnprivilegedUser(const std::function<int()>& fn) {
  if (::geteuid() != 0) return fn();
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(kOtherGroup) != 0 || ::setuid(kOtherUser) != 0) ::_exit(255);
    ::_exit(fn());
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status) == 255 ? -1 : WEXITSTATUS(status);
}

// Whether fn returns within 5 s (a read that blocks on a FIFO would not).
bool Prompt(const std::function<void()>& fn) {
  auto f = std::async(std::launch::async, fn);
  if (f.wait_for(std::chrono::seconds(5)) == std::future_status::ready) return true;
  std::fprintf(stderr, "FATAL: a config read blocked\n");
  std::fflush(stderr);
  std::_Exit(3);
}

class ConfigSafety : public ::testing::Test {
 protected:
  void SetUp() override {
    // The unprivileged user owns the config folder, as a user owns their own.
    if (::geteuid() == 0) {
      ASSERT_EQ(::chown(home.path().c_str(), kOtherUser, kOtherGroup), 0);
    }
    profile = platform::ProfilePath();
  }
  void WriteProfile(const std::string& text, mode_t mode, bool ownedByOther) {
    { std::ofstream(profile, std::ios::binary) << text; }
    ASSERT_EQ(::chmod(profile.c_str(), mode), 0);
    if (::geteuid() == 0 && ownedByOther) {
      ASSERT_EQ(::chown(profile.c_str(), kOtherUser, kOtherGroup), 0);
    }
  }
  test::TempHome home;
  std::string profile;
};

// The language switch writes one key: a profile that exists but cannot be read, or that is read-only, is kept
// as it is (every key under [Keys] included), and the write says it failed.
TEST_F(ConfigSafety, WriteRefusesAProfileItCouldNotReadOrMayNotReplace) {
  struct Row {
    const char* what;
    mode_t mode;
    bool ownedByOther;  // when root: the file belongs to the unprivileged user
    bool needsRoot;     // another user's file: only root can make one
  };
  const Row rows[] = {
      {"no read permission (another user's file)", 0600, false, true},
      {"write-only for its owner", 0200, true, false},
      {"read-only", 0444, true, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    if (r.needsRoot && ::geteuid() != 0) continue;
    WriteProfile(kProfile, r.mode, r.ownedByOther);
    const int rc = AsUnprivilegedUser([] { return platform::WriteProfileInt("General", "LangID", 1033) ? 1 : 0; });
    EXPECT_EQ(rc, 0) << "the write must report failure";
    struct stat st {};
    ASSERT_EQ(::stat(profile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, r.mode) << "the file was replaced";
    // A normal user running the test cannot read its own write-only file back: let it, then compare.
    fs::permissions(profile, fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(ReadAll(profile), kProfile);
    fs::remove(profile);
  }
  // The read-only file is kept for root as well.
  WriteProfile(kProfile, 0444, false);
  EXPECT_FALSE(platform::WriteProfileInt("General", "LangID", 1033));
  EXPECT_EQ(ReadAll(profile), kProfile);
}

TEST_F(ConfigSafety, WriteRefusesAnOversizedProfileAndKeepsAMissingOneWorking) {
  {
    std::ofstream f(profile, std::ios::binary);
    f << kProfile;
  }
  ASSERT_EQ(::truncate(profile.c_str(), (16 << 20) + 1), 0);
  EXPECT_FALSE(platform::WriteProfileInt("General", "LangID", 1033));
  EXPECT_EQ(fs::file_size(profile), (16u << 20) + 1);
  EXPECT_EQ(ReadAll(profile).substr(0, sizeof kProfile - 1), kProfile);

  fs::remove(profile);  // a missing profile is simply created
  EXPECT_TRUE(platform::WriteProfileInt("General", "LangID", 1033));
  EXPECT_EQ(platform::GetProfileInt("General", "LangID", 0), 1033);
  // A writable profile keeps its other keys and its permission bits.
  WriteProfile(kProfile, 0600, true);
  EXPECT_EQ(AsUnprivilegedUser([] { return platform::WriteProfileInt("General", "LangID", 1033) ? 1 : 0; }), 1);
  EXPECT_NE(ReadAll(profile).find("Key2=44556677"), std::string::npos);
  EXPECT_NE(ReadAll(profile).find("LangID=1033"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(profile.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// A FIFO (no writer) or a device in place of a config file is refused at once, never read.
TEST_F(ConfigSafety, FifoAndDeviceConfigFilesAreRefusedWithoutBlocking) {
  const std::string map = home.path() + "/com_ports.map";
  const std::string assigned = home.path() + "/com_ports.assigned";
  const std::string ini = home.path() + "/settings.ini";
  for (const bool device : {false, true}) {
    SCOPED_TRACE(device ? "a link to /dev/zero" : "a FIFO");
    for (const std::string& p : {profile, map, assigned, ini}) {
      fs::remove(p);
      if (device)
        fs::create_symlink("/dev/zero", p);
      else
        ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    }
    Prompt([&] {
      EXPECT_EQ(platform::GetProfileInt("General", "LangID", 7), 7);
      EXPECT_FALSE(platform::WriteProfileInt("General", "LangID", 1033));
      platform::IniFile f;
      EXPECT_EQ(f.Read(ini), platform::IniFile::LoadResult::kUnreadable);
      EXPECT_FALSE(f.Save(ini)) << "not replaced";
      EXPECT_TRUE(platform::PortCatalogue("", "", home.path()).List().empty());
    });
    for (const std::string& p : {profile, map, assigned, ini})
      EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(p))) << p << " was replaced";
  }
}

TEST_F(ConfigSafety, PortListsAreBoundedInSize) {
  const std::string map = home.path() + "/com_ports.map";
  {
    std::ofstream f(map);
    f << "COM7=/dev/pts/7\n";
  }
  EXPECT_EQ(platform::PortCatalogue("", "", home.path()).List().size(), 1u);
  ASSERT_EQ(::truncate(map.c_str(), (1 << 20) + 1), 0);
  EXPECT_TRUE(platform::PortCatalogue("", "", home.path()).List().empty());
}

TEST(ConfigFile, ReadTellsMissingFromRefused) {
  test::TempHome home;
  const std::string p = home.path() + "/f";
  EXPECT_EQ(platform::ReadConfigFile(p, 10).status, platform::ConfigReadStatus::kMissing);
  EXPECT_EQ(platform::ReadConfigFile(p + "/below", 10).status, platform::ConfigReadStatus::kMissing);
  { std::ofstream(p) << "0123456789"; }
  const platform::ConfigRead ok = platform::ReadConfigFile(p, 10);
  EXPECT_EQ(ok.status, platform::ConfigReadStatus::kOk);
  EXPECT_EQ(ok.text, "0123456789");
  const platform::ConfigRead big = platform::ReadConfigFile(p, 9);
  EXPECT_EQ(big.status, platform::ConfigReadStatus::kRefused);
  EXPECT_TRUE(big.text.empty());
  EXPECT_EQ(platform::ReadConfigFile(home.path(), 10).status, platform::ConfigReadStatus::kRefused);
}

}  // namespace
