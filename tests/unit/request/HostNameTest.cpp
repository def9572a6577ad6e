#include "request/HostName.h"

#include <gtest/gtest.h>

TEST(HostName, OnlyTheLaunchersOwnNamesPass) {
  struct Case {
    const char* host;
    bool allowed;
  } cases[] = {
      {"localhost", true},          {"LocalHost:8080", true},    {"localhost.", true},
      {"localhost.:1", true},       {"127.0.0.1", true},         {"127.0.0.1:49152", true},
      {"[::1]", true},              {"[::1]:80", true},          {"localhost:", true},
      {"localhost  ", true},        {"evil.example", false},     {"localhost.evil.example", false},
      {"evil.localhost", false},    {"127.0.0.2", false},        {"127.0.0.1.evil", false},
      {"localhost:80x", false},     {"localhost..", false},      {"[::1", false},
      {"::1", false},               {"localhost:80:80", false},  {"0.0.0.0", false},
      {"l\xf6" "calhost", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsLoopbackHost(c.host) != FALSE, c.allowed) << c.host;
  }
}
