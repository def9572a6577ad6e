// The string table is the STRINGTABLE resource compiled from res/velmar.rc.
#include "platform/CString.h"
#include "resource.h"

#include <gtest/gtest.h>

namespace {

TEST(StringTable, TheResourceHoldsTheTextsByNumber) {
  struct {
    UINT id;
    const wchar_t* text;
  } cases[] = {
      {IDS_DATE_FORMAT, L"%a, %d %b %Y %H:%M:%S GMT"},
      {IDS_DEFAULT_DOCUMENTS, L"index.html\nindex.htm\ndefault.html\ndefault.htm"},
      {IDS_NO_WINSOCK, L"Failed to load WinSock services!"},
      {IDS_BROWSER_FAILED, L"Couldn't start IEXPLORE.EXE!"},
      {302, L"302 Redirection"},
      {503, L"503 Service Unavailable"},
  };
  for (const auto& c : cases) {
    CString text;
    EXPECT_TRUE(text.LoadString(c.id)) << c.id;
    EXPECT_EQ(text, c.text) << c.id;
  }
  CString none(L"left over");
  EXPECT_FALSE(none.LoadString(418));
  EXPECT_TRUE(none.IsEmpty());
}

}  // namespace
