/*
 * Tests of afpLoadLogonMessage, which reads afpLogonMessage from the settings folder. The text up
 * to the first zero byte becomes the message, a missing, empty or all-zero file gives an empty
 * one, and 199 bytes are kept while files of 200 and 300 bytes are refused.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "server/admin/server_messages.h"
#include "server/app/corvane_application.h"
#include "server/volume/settings_folder.h"
#include "tests/client/temp_dir.h"

namespace {

// Loads the logon message from a settings folder holding `content` (or no
// file at all) and returns the resulting message.
std::string LoadFrom(const std::string* content) {
  afptest::TempDir folder;
  if (content != nullptr) {
    std::ofstream file(folder.path() / "afpLogonMessage", std::ios::binary);
    file << *content;
  }
  // The current folder is saved and put back so later tests keep their setting, and afp_Initialize
  // runs before the load and again after the message is read, around each case.
  const std::string restore = afpSettingsFolder();
  afpSetSettingsFolder(folder.path().string());
  afp_Initialize();
  afpLoadLogonMessage();
  afpSetSettingsFolder(restore);
  const std::string message = afpLogonMessage();
  afp_Initialize();
  return message;
}

TEST(LogonMessageFile, Cases) {
  struct Case {
    const char* what;
    bool present;
    std::string content;
    std::string expected;
  };
  const Case cases[] = {
      {"no file", false, "", ""},
      {"a text", true, "Welcome to the studio", "Welcome to the studio"},
      {"text up to the first zero byte", true, std::string("Hi\0there", 8), "Hi"},
      {"empty file", true, "", ""},
      {"only zero bytes", true, std::string(40, '\0'), ""},
      {"199 bytes", true, std::string(199, 'm'), std::string(199, 'm')},
      {"200 bytes: refused", true, std::string(200, 'm'), ""},
      {"256 bytes without a zero: refused", true, std::string(300, 'x'), ""},
  };
  for (const Case& c : cases) EXPECT_EQ(LoadFrom(c.present ? &c.content : nullptr), c.expected) << c.what;
}

}  // namespace
