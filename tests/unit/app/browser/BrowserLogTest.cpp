#include "app/browser/BrowserLog.h"

#include <gtest/gtest.h>

#include "TextConversion.h"

using test_text::Narrow;

TEST(BrowserFailureReason, AKnownReasonOutranksTheLastLineAndLosesTheLogsHeadAndLink) {
  const struct {
    const char* log;
    const char* reason;
  } cases[] = {
      {"[12:12:0104/150203.123456:ERROR:zygote_host_impl_linux.cc(127)] Running as root without --no-sandbox is "
       "not supported. See https://crbug.com/638180.\n[12:12:0104/150203.2:ERROR:other.cc(1)] later noise\n",
       "Running as root without --no-sandbox is not supported"},
      {"[9:9:0104/1.2:ERROR:ozone_platform_x11.cc(250)] Missing X server or $DISPLAY\n"
       "[9:9:0104/1.3:ERROR:env.cc(257)] The platform failed to initialize.  Exiting.\n",
       "Missing X server or $DISPLAY"},
      {"Error: no DISPLAY environment variable specified\n", "Error: no DISPLAY environment variable specified"},
      {"some start-up text\r\nError: cannot open display: :55\r\n\r\n", "Error: cannot open display: :55"},
      // No known reason: the last line with text, control characters left out.
      {"first\nthe \x1b[1mlast\x1b[0m words.\n  \n", "the [1mlast[0m words"},
      {"", ""},
      {"\n \n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    EXPECT_EQ(Narrow(BrowserFailureReason(c.log)), c.reason);
  }
  EXPECT_EQ(BrowserFailureReason(std::string(500, 'x')).GetLength(), 200);
}
