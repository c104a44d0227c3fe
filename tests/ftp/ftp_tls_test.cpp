// Downloads over FTP with TLS from a real vsftpd on loopback (certificate verification on).
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "device/ftp_download.h"
#include "platform/profile.h"
#include "tests/crypto/temp_home.h"
#include "tests/support/vsftpd_server.h"

namespace fs = std::filesystem;

namespace {

// Gives the same bytes for the same seed in every run.
std::vector<std::uint8_t> RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v) b = static_cast<std::uint8_t>(rng());
  return v;
}

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The server's stop reads /proc/<pid>/stat of every process while processes come and go; a read that fails
// (ESRCH there, EISDIR here) must give what was read instead of ending the test program.
TEST(VsftpdServerFiles, AFailingReadGivesNoTextAndNoException) {
  const std::string dir = fs::temp_directory_path().string();
  std::string text = "x";
  // A folder can be opened but not read, which gives the failing read. The starting "x" shows that
  // the result really was assigned.
  EXPECT_NO_THROW(text = test::ReadTextOrEmpty(dir));
  EXPECT_EQ(text, "");
  EXPECT_EQ(test::ReadTextOrEmpty(dir + "/no-such-file-here"), "");
  const std::string stat = test::ReadTextOrEmpty("/proc/self/stat");
  // rfind with position 0 matches only at the start, so the text must begin with, for example,
  // "4321 (" for process 4321.
  EXPECT_EQ(stat.rfind(std::to_string(getpid()) + " (", 0), 0u) << stat;
}

// The server is an ordinary member, so every test gets a fresh one with its own log. home_ is
// declared before it and therefore outlives it.
class FtpTls : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server_.running()) GTEST_SKIP() << "no vsftpd test server: " << server_.error();
    image_ = RandomBytes(200 * 1024 + 3, 7);
    server_.Put("dir/image.bin", image_);
  }
  // requireTls keeps its default here; only the certificate file varies between the tests. An
  // empty ca leaves the choice to the system's trust store.
  FtpOptions Options(const std::string& ca) const {
    FtpOptions o;
    o.port = server_.port();
    o.caFile = ca;
    o.connectTimeout = std::chrono::seconds(5);
    o.stallTimeout = std::chrono::seconds(5);
    return o;
  }
  std::vector<std::uint8_t> Read(const std::string& path, const std::string& password, const std::string& ca,
                                 const ProgressCallback& progress = {}) const {
    return FtpReadToMemory(server_.host(), server_.user(), password, progress, path, Options(ca));
  }

  TempHome home_;
  test::VsftpdServer server_;
  std::vector<std::uint8_t> image_;
};

// Covers both ways of downloading 200 * 1024 + 3 = 204803 bytes; the odd size makes the last block
// a partial one.
TEST_F(FtpTls, DownloadsWithTheTrustedCertificate) {
  std::vector<int> progress;
  EXPECT_EQ(image_, Read("dir/image.bin", server_.password(), server_.caFile(),
                         [&](int p) { progress.push_back(p); }))
      << server_.Log();
  ASSERT_GE(progress.size(), 2u);
  EXPECT_EQ(0, progress.front());
  EXPECT_EQ(100, progress.back());

  const fs::path local = fs::path(home_.path()) / "image.bin";
  EXPECT_TRUE(FtpReadToFile(server_.host(), server_.user(), server_.password(), {}, "dir/image.bin",
                            local.string(), Options(server_.caFile())));
  EXPECT_EQ(image_, ReadFile(local));
  EXPECT_NE(std::string::npos, server_.Log().find("OK DOWNLOAD")) << server_.Log();
}

TEST_F(FtpTls, AbsolutePathsCountFromTheServedFolder) {
  // Without chroot a leading slash would count from the machine's own root, where this file does
  // not exist.
  if (!server_.rootIsServerRoot()) GTEST_SKIP() << "vsftpd runs without chroot when not root";
  EXPECT_EQ(image_, Read("/dir/image.bin", server_.password(), server_.caFile())) << server_.Log();
}

TEST_F(FtpTls, RefusedWithoutTrustOrWithAWrongPassword) {
  // Another self-signed certificate: the handshake fails before the login.
  EXPECT_TRUE(Read("dir/image.bin", server_.password(), server_.untrustedCaFile()).empty());
  // This must come before the wrong-password attempt below, which trusts the certificate and so
  // does get as far as sending a password.
  EXPECT_EQ(std::string::npos, server_.Log().find("PASS")) << server_.Log();
  // The system's trust store does not know the test certificate either.
  EXPECT_TRUE(Read("dir/image.bin", server_.password(), "").empty());
  EXPECT_TRUE(Read("dir/image.bin", "wrong-password", server_.caFile()).empty());
  // Here trust and login are right, so only the missing file can make the result empty.
  EXPECT_TRUE(Read("dir/missing.bin", server_.password(), server_.caFile()).empty());
}

TEST_F(FtpTls, FromTheUpdateServerSettings) {
  server_.WriteUpdateServerSettings();
  EXPECT_EQ(image_, DownloadToMemory("dir/image.bin", {})) << server_.Log();
  // Only the trusted certificate changes, so the failure below shows that the setting is used for
  // verification.
  server_.WriteUpdateServerSettings(server_.untrustedCaFile());
  EXPECT_TRUE(DownloadToMemory("dir/image.bin", {}).empty());
}

}  // namespace
