#include "computer-use/permissions/permission_setup_request.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "computer-use/common/failure.hpp"

namespace velm::permissions {
namespace {

using link::HelperLocale;
using Arguments = std::vector<std::string>;

const std::vector<std::string> preferredJapanese = {"ja-JP"};

struct ShapeCase {
  Arguments arguments;
  std::optional<PermissionStep> step;
  HelperLocale locale;
};

TEST(PermissionSetupRequest, ReadsThePaneAndLocaleInEitherOrder) {
  const ShapeCase cases[] = {
      {{}, std::nullopt, HelperLocale::ja},
      {{"--setup-permissions"}, std::nullopt, HelperLocale::ja},
      {{"--setup-permissions", "all"}, std::nullopt, HelperLocale::ja},
      {{"--setup-permissions", "accessibility"}, PermissionStep::accessibility, HelperLocale::ja},
      {{"--setup-permissions", "screen-recording"}, PermissionStep::screenRecording,
       HelperLocale::ja},
      {{"--setup-permissions", "--locale", "zh-TW"}, std::nullopt, HelperLocale::zhHant},
      {{"--setup-permissions", "--locale", "en", "accessibility"}, PermissionStep::accessibility,
       HelperLocale::en},
      {{"--setup-permissions", "accessibility", "--locale", "en"}, PermissionStep::accessibility,
       HelperLocale::en},
      {{"--setup-permissions", "screen-recording", "--locale", "zh"},
       PermissionStep::screenRecording, HelperLocale::zhHans},
      // A tag that names no locale falls back to the preferred languages.
      {{"--setup-permissions", "--locale", "xx"}, std::nullopt, HelperLocale::ja},
      // The word after "--locale" is always the tag, even when it looks like a pane.
      {{"--setup-permissions", "--locale", "all", "screen-recording"},
       PermissionStep::screenRecording, HelperLocale::ja},
  };
  for (const ShapeCase& c : cases) {
    std::string shown = testing::PrintToString(c.arguments);
    try {
      PermissionSetupRequest request(c.arguments, preferredJapanese, "");
      EXPECT_EQ(request.step, c.step) << shown;
      EXPECT_EQ(request.locale, c.locale) << shown;
    } catch (const link::Failure& failure) {
      ADD_FAILURE() << shown << " failed with " << failure.code;
    }
  }
}

TEST(PermissionSetupRequest, RefusesEveryOtherShapeWithInvalidRequest) {
  const Arguments cases[] = {
      {"accessibility"},
      {"--locale", "en", "--setup-permissions"},
      {"--check-permissions"},
      {"--setup-permissions=all"},
      {"--SETUP-PERMISSIONS"},
      {"--setup-permissions", "--setup-permissions"},
      {"--setup-permissions", "accessibility", "screen-recording"},
      {"--setup-permissions", "all", "all"},
      {"--setup-permissions", "--locale", "en", "--locale", "ja"},
      {"--setup-permissions", "--locale"},
      {"--setup-permissions", "accessibility", "--locale"},
      {"--setup-permissions", "--locale", ""},
      {"--setup-permissions", "--locale", "-x"},
      {"--setup-permissions", "--locale", "--locale"},
      {"--setup-permissions", "--locale", "-", "all"},
      {"--setup-permissions", "Accessibility"},
      {"--setup-permissions", "screen_recording"},
      {"--setup-permissions", "screenRecording"},
      {"--setup-permissions", ""},
      {"--setup-permissions", "--verbose"},
  };
  for (const Arguments& arguments : cases) {
    std::string shown = testing::PrintToString(arguments);
    try {
      PermissionSetupRequest request(arguments, preferredJapanese, "");
      ADD_FAILURE() << shown << " was accepted";
    } catch (const link::Failure& failure) {
      EXPECT_EQ(failure.code, "invalid_request") << shown;
    }
  }
}

class InstallationTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velm-installation-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    folder_ = pattern;
    std::ofstream(folder_ / "velm-computer-use") << "program";
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  static std::optional<link::FileIdentity> identityOf(const std::filesystem::path& path) {
    struct stat record {};
    if (::stat(path.c_str(), &record) != 0) {
      return std::nullopt;
    }
    return link::FileIdentity(record);
  }

  std::filesystem::path folder_;
};

TEST_F(InstallationTest, IsTheIdentityOfTheBundleFollowingLinks) {
  std::filesystem::path program = folder_ / "velm-computer-use";
  std::filesystem::create_symlink(program, folder_ / "link");
  ASSERT_TRUE(identityOf(program));

  PermissionSetupRequest direct({"--setup-permissions"}, {}, program.string());
  EXPECT_EQ(direct.installation, identityOf(program));
  PermissionSetupRequest linked({"--setup-permissions"}, {}, (folder_ / "link").string());
  EXPECT_EQ(linked.installation, identityOf(program));
}

TEST_F(InstallationTest, IsNothingWhenTheBundleCannotBeExamined) {
  std::filesystem::create_symlink(folder_ / "gone", folder_ / "dangling");
  for (std::string path : {(folder_ / "missing").string(), (folder_ / "dangling").string(),
                           std::string()}) {
    PermissionSetupRequest request({"--setup-permissions", "accessibility"}, {}, path);
    EXPECT_EQ(request.installation, std::nullopt) << path;
    EXPECT_EQ(request.step, PermissionStep::accessibility) << path;
  }
}

TEST(MainBundlePath, IsTheRunningExecutable) {
  std::string path = platform::mainBundlePath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_EQ(std::filesystem::path(path).filename(), "velm_tests_permissions");
  PermissionSetupRequest request({}, {});
  EXPECT_TRUE(request.installation);
}

}  // namespace
}  // namespace velm::permissions
