/*
 * Pins two CString behaviours: a character search ends at an embedded 0 or at the end of the text,
 * and reserving room changes neither the text nor the place where the next character goes.
 */
#include "platform/CString.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A text with a character 0 inside: the framework's searches end there.
CString WithZero() { return CString(CString::Text(u"a:b\0c:d", 7)); }

TEST(CStringTest, FindOfACharacterStopsAtTheFirstZero) {
  const struct {
    CString text;
    WCHAR ch;
    int start;
    int found;
  } cases[] = {
      {CString(u"Host: x"), u':', 0, 4},
      {CString(u"Host: x"), u':', 4, 4},
      {CString(u"Host: x"), u':', 5, -1},
      {CString(u"Host: x"), u'?', 0, -1},
      {CString(u""), u':', 0, -1},
      {CString(u"abc"), u'a', -1, -1},
      {CString(u"abc"), u'c', 3, -1},
      {WithZero(), u':', 0, 1},
      {WithZero(), u'c', 0, -1},  // behind the 0
      {WithZero(), u'c', 4, -1},  // a start behind the 0 finds nothing either
      {WithZero(), 0, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.text.Find(c.ch, c.start), c.found) << "start " << c.start;
  }
}

// The loop appends right after "GET", so Preallocate must leave the length at 3; a length of 64
// would put the path behind filler.
TEST(CStringTest, PreallocateKeepsTheTextAndAppendsAfterIt) {
  CString text(u"GET");
  text.Preallocate(64);
  EXPECT_EQ(text, CString(u"GET"));
  for (WCHAR c : std::u16string(u" /index.html")) text += c;
  EXPECT_EQ(text, CString(u"GET /index.html"));
}

}  // namespace
