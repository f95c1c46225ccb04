/*
 * Checks how a detached tab's key and title become a window's label, page address and title, which
 * labels are accepted, and how the open command hands the result to the installed WindowHost. The
 * host is a shared pointer that the command needs to be set beforehand.
 */
#include "app/shell/windows.hpp"

#include <gtest/gtest.h>

#include "app/shell/shell_commands.hpp"
#include "core/error.hpp"

namespace quorsql::app::shell {
namespace {

TEST(DetachedWindow, LabelAddressTitleAndSize) {
  struct Case {
    std::string key, title, label, address, window_title;
  };
  // The label drops the dashes and keeps the first twelve characters left, so
  // 0a1b-2c3d-4e5f-6a7b-8c9d gives tab-0a1b2c3d4e5f. The address carries the whole key,
  // percent-encoded.
  const Case cases[] = {
      {"0a1b-2c3d-4e5f-6a7b-8c9d", "orders", "tab-0a1b2c3d4e5f",
       "?detached=0a1b-2c3d-4e5f-6a7b-8c9d", "QuorSQL \u2014 orders"},
      {"abc", "x", "tab-abc", "?detached=abc", "QuorSQL \u2014 x"},
      {"", "", "tab-", "?detached=", "QuorSQL \u2014 "},
      // Twelve characters, not twelve bytes.
      {"\u010D\u0107\u017E\u0161\u0111-\u010D\u0107\u017E\u0161\u0111\u010D\u0107\u017E", "t",
       "tab-\u010D\u0107\u017E\u0161\u0111\u010D\u0107\u017E\u0161\u0111\u010D\u0107",
       "?detached=%C4%8D%C4%87%C5%BE%C5%A1%C4%91-%C4%8D%C4%87%C5%BE%C5%A1%C4%91%C4%8D%C4%87%C5%BE",
       "QuorSQL \u2014 t"},
      // A key that would end the query keeps its meaning for the page.
      {"a#b&c", "t", "tab-a#b&c", "?detached=a%23b%26c", "QuorSQL \u2014 t"},
  };
  for (const auto& c : cases) {
    const auto spec = detached_window_spec(c.key, c.title);
    EXPECT_EQ(spec.label, c.label) << c.key;
    EXPECT_EQ(spec.address, c.address) << c.key;
    EXPECT_EQ(spec.title, c.window_title) << c.key;
    EXPECT_EQ(spec.width, 1100);
    EXPECT_EQ(spec.height, 750);
  }
}

// Letters and digits of other scripts pass, but a dot, a space, a dash outside ASCII or invalid
// UTF-8 does not.
TEST(DetachedWindow, LabelCharacters) {
  for (const char* ok :
       {"main", "tab-0a1b2c3d4e5f", "a/b:c_d", "tab-\u010D\u0107", "tab-\u0664\u0665"})
    EXPECT_TRUE(window_label_allowed(ok)) << ok;
  for (const char* bad : {"tab-a#b", "tab a", "tab-.", "tab-\xff", "tab-\u2014"})
    EXPECT_FALSE(window_label_allowed(bad)) << bad;
}

// The match is case-sensitive: exactly main, or anything that starts with tab- including the bare
// prefix.
TEST(DetachedWindow, ShellOperationsOnlyForMainAndTabWindows) {
  for (const char* ok : {"main", "tab-0a1b2c3d4e5f", "tab-"})
    EXPECT_TRUE(framework_window_allowed(ok)) << ok;
  for (const char* bad : {"", "Main", "main2", "tab", "tab_1", "other", "x-tab-1"})
    EXPECT_FALSE(framework_window_allowed(bad)) << bad;
}

// Records what the command asked the host for.
struct RecordingHost : WindowHost {
  std::vector<WindowSpec> opened;
  void open_window(const WindowSpec& spec) override {
    if (!opened.empty() && opened.back().label == spec.label) throw Error("label in use");
    opened.push_back(spec);
  }
};

TEST(DetachedWindow, CommandOpensThroughTheHostAndPassesItsRefusal) {
  RecordingHost host;
  set_window_host(&host);
  EXPECT_EQ(open_detached_window("0a1b-2c3d-4e5f-6a7b-8c9d", "orders"), "null");
  ASSERT_EQ(host.opened.size(), 1u);
  EXPECT_EQ(host.opened[0].label, "tab-0a1b2c3d4e5f");
  try {
    // Another key, but its first twelve characters without the dash are again 0a1b2c3d4e5f, so the
    // labels collide.
    open_detached_window("0a1b2c3d4e5f-ffff", "again");
    ADD_FAILURE() << "a second window with the same label opened";
  } catch (const Error& e) {
    EXPECT_STREQ(e.text(), "label in use");
  }
  // The host is a local object, so the pointer is cleared before it goes away. Without a host the
  // command throws.
  set_window_host(nullptr);
  EXPECT_THROW(open_detached_window("k", "t"), Error);
}

}  // namespace
}  // namespace quorsql::app::shell
