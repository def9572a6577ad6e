#include "request/HostName.h"

#include <gtest/gtest.h>

TEST(HostName, OnlyTheLaunchersOwnNamesPass) {
  struct Case {
    const char16_t* host;
    bool allowed;
  } cases[] = {
      {u"localhost", true},         {u"LocalHost:8080", true},   {u"localhost.", true},
      {u"localhost.:1", true},      {u"127.0.0.1", true},        {u"127.0.0.1:49152", true},
      {u"[::1]", true},             {u"[::1]:80", true},         {u"localhost:", true},
      {u"localhost  ", true},       {u"evil.example", false},    {u"localhost.evil.example", false},
      {u"evil.localhost", false},   {u"127.0.0.2", false},       {u"127.0.0.1.evil", false},
      {u"localhost:80x", false},    {u"localhost..", false},     {u"[::1", false},
      {u"::1", false},              {u"localhost:80:80", false}, {u"0.0.0.0", false},
      {u"l\u00f6calhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLoopbackHost(c.host) != FALSE, c.allowed) << std::string(c.host, c.host + std::char_traits<char16_t>::length(c.host));
  }
}
