#include "platform/CommandLine.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Args = std::vector<std::u16string>;

TEST(CommandLineTest, SplitFollowsTheRunTimeRules) {
  const struct {
    std::u16string text;
    Args args;
  } cases[] = {
      {u"", {}},
      {u" \t ", {}},
      {u"prog", {u"prog"}},
      {u"  prog  a\tb  ", {u"prog", u"a", u"b"}},
      // The program name: quotes switch and vanish, backslashes are plain.
      {u"\"C:\\Program Files\\app.exe\" x", {u"C:\\Program Files\\app.exe", u"x"}},
      {u"a\"b c\"d\\\" e", {u"ab cd\\ e"}},
      // Quotes group and switch; empty quotes are an empty argument.
      {u"p \"a b\" c\"d e\"f \"\"", {u"p", u"a b", u"cd ef", u""}},
      // Backslashes: literal unless before a quote.
      {u"p a\\\\b \\a\\", {u"p", u"a\\\\b", u"\\a\\"}},
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},      // 2n: n backslashes, the quote groups
      {u"p a\\\\\\\"b c", {u"p", u"a\\\"b", u"c"}},  // 2n+1: n backslashes, a literal quote
      {u"p \\\"", {u"p", u"\""}},
      // Two quotes inside a quoted part: a literal quote, still quoted.
      {u"p \"a\"\"b c\"", {u"p", u"a\"b c"}},
      {u"p \"\"\"\"", {u"p", u"\""}},
      // Outside quotes, "" opens and closes an empty group.
      {u"p a\"\"b", {u"p", u"ab"}},
      // An open quote runs to the end.
      {u"p \"a b", {u"p", u"a b"}},
      // Only blanks and tabs separate.
      {u"p a\nb", {u"p", u"a\nb"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.text), c.args) << std::string(c.text.begin(), c.text.end());
}

TEST(CommandLineTest, QuoteOnlyWhenNeeded) {
  EXPECT_EQ(QuoteArgument(u"plain"), u"plain");
  EXPECT_EQ(QuoteArgument(u"a\\b\\"), u"a\\b\\");
  EXPECT_EQ(QuoteArgument(u""), u"\"\"");
  EXPECT_EQ(QuoteArgument(u"a b"), u"\"a b\"");
  EXPECT_EQ(QuoteArgument(u"a\\ b\\"), u"\"a\\ b\\\\\"");
  EXPECT_EQ(QuoteArgument(u"say \\\"hi\""), u"\"say \\\\\\\"hi\\\"\"");
}

TEST(CommandLineTest, BuiltLinesSplitBackIntoTheirArguments) {
  const Args cases[] = {
      {u"prog"},
      {u"/opt/my app/prog", u"a b", u"", u"x"},
      {u"prog", u"\"", u"\\", u"\\\\", u"a\\\"b", u"tail\\", u"mid\\ dle\\", u"\\\"\\\\\""},
      {u"prog", u"tab\there", u"new\nline", u"\"quoted\"", u"\"\""},
      {u"", u"after an empty program name"},
  };
  for (const Args& args : cases) EXPECT_EQ(SplitCommandLine(BuildCommandLine(args)), args);
}

TEST(CommandLineTest, ProgramNameCannotHoldQuotes) {
  EXPECT_EQ(BuildCommandLine({u"a\"b c", u"x"}), u"\"ab c\" x");
}

TEST(CommandLineTest, TailIsTheTextAfterTheProgramName) {
  const struct {
    const char16_t* line;
    const char16_t* tail;
  } cases[] = {
      {u"velmar", u""},
      {u"velmar   ", u""},
      {u"velmar docs/intro.html", u"docs/intro.html"},
      {u"velmar \t  a  \"b c\"  ", u"a  \"b c\"  "},
      {u"\"/opt/my apps/velmar\" page.html", u"page.html"},
      {u"/opt/my\" \"apps/velmar x", u"x"},
      {u"\"/opt/unclosed quote x", u""},
      {u"velmar\x01\x1Fnext", u"next"},
      {u"velmar \"\"", u"\"\""},
      {u"", u""},
  };
  for (const auto& c : cases) EXPECT_EQ(CommandLineTail(c.line), CString(c.tail));
  EXPECT_EQ(CommandLineTail(nullptr), CString());
}

}  // namespace
