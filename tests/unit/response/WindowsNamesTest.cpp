#include "response/WindowsNames.h"
#include "tests/TextConversion.h"

#include <gtest/gtest.h>

namespace {

using test_text::Wide;

TEST(WindowsNames, DevicesStreamsAndWildcardsInEveryPlace) {
  const struct {
    const char* path;
    bool alias;
  } cases[] = {
      {"/CON", true},
      {"/con", true},
      {"/NUL/x", true},
      {"/a/COM1/b.html", true},
      {"/a\\AUX\\b", true},
      {"/docs/lpt9", true},
      {"/COM0.txt", true},
      {"/nul.tar.gz", true},
      {"/PRN.", true},
      {"/Con  ", true},
      {"/aux .js", true},
      {"/LPT\u00B9", true},
      {"/com\u00B2/x", true},
      {"/COM\u00B3.log", true},
      {"/index.html::$DATA", true},
      {"/file:stream", true},
      {"/C:x", true},
      {"/a*", true},
      {"/a?b", true},
      {"/<x", true},
      {"/x>", true},
      {"/\"q\"", true},
      {"/", false},
      {"/index.html", false},
      {"/console.js", false},
      {"/CONX", false},
      {"/COM", false},
      {"/COM10", false},
      {"/LPT\u00B4", false},
      {"/COM\u2074", false},
      {"/a.CON", false},
      {"/ CON", false},
      {"/nuls/x", false},
      {"/docs/intro.html", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(HasWindowsAliasName(Wide(c.path).Str()), c.alias);
  }
  EXPECT_FALSE(IsWindowsAliasName(Wide("index.html").Str()));
  EXPECT_TRUE(IsWindowsAliasName(Wide("NUL.txt").Str()));
}

}  // namespace
