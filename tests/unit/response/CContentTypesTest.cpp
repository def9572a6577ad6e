#include "ConnectionFixture.h"
#include "response/CContentTypes.h"
#include "response/ContentCoding.h"

#include <cstdio>
#include <cstdlib>
#include <string>

using testing_support::Narrow;
using test::TempFolder;
using testing_support::Wide;

namespace {

// As CResponseTest's registry cases: the process-wide registry is built at
// its first use, so each case runs in a child that names its own first.
class ContentTypeTable : public testing::Test {
 protected:
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

// The table's answer for the file name, "<none>" for no line.
std::string Answer(CContentTypes& table, const std::string& name, LPCWSTR fallback = nullptr) {
  const CString path = Wide("/srv/" + name);
  CString::View type;
  if (!table.Find(path, StoredCoding{nullptr, path.GetLength(), fallback}, type)) return "<none>";
  return Narrow(CString(CString::Text(type)));
}

bool Expect(const std::string& what, const std::string& got, const std::string& want) {
  if (got == want) return true;
  std::fprintf(stderr, "%s: got [%s], want [%s]\n", what.c_str(), got.c_str(), want.c_str());
  return false;
}

[[noreturn]] void CheckKeptAnswers() {
  TempFolder root;
  root.Write("velmar.reg",
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\.vlm]\r\n\"Content Type\"=\"application/x-velmar\"\r\n\r\n"
            "[HKEY_CLASSES_ROOT\\.vlx]\r\n\"Content Type\"=\"application/x-velmar-late\"\r\n");
  setenv("VELMAR_REGISTRY", (root / "velmar.reg").c_str(), 1);
  CContentTypes table;
  bool ok = true;
  // Kept, and answered the same again; letter case makes another name.
  ok &= Expect("a.vlm", Answer(table, "a.vlm"), "application/x-velmar");
  ok &= Expect("b.vlm", Answer(table, "b.vlm"), "application/x-velmar");
  ok &= Expect("c.VLM", Answer(table, "c.VLM"), "application/x-velmar");
  ok &= Expect("count", std::to_string(table.Count()), "2");
  // The same name with and without a coding's fallback type: two answers.
  ok &= Expect("plain x.zzq", Answer(table, "x.zzq"), "<none>");
  ok &= Expect("stored x.zzq", Answer(table, "x.zzq", TEXT("application/octet-stream")), "application/octet-stream");
  ok &= Expect("plain x.zzq again", Answer(table, "x.zzq"), "<none>");
  // Past the limit, names are still answered, and the table grows no more.
  for (size_t i = 0; i < CContentTypes::kMaxTypes; ++i) Answer(table, "f.n" + std::to_string(i));
  ok &= Expect("full", std::to_string(table.Count()), std::to_string(CContentTypes::kMaxTypes));
  ok &= Expect("late.vlx", Answer(table, "late.vlx"), "application/x-velmar-late");
  ok &= Expect("d.vlm", Answer(table, "d.vlm"), "application/x-velmar");
  ok &= Expect("still full", std::to_string(table.Count()), std::to_string(CContentTypes::kMaxTypes));
  std::fflush(stderr);
  std::_Exit(ok ? 0 : 1);
}

TEST_F(ContentTypeTable, KeepsEachNameAndFallbackApartAndStaysWithinItsLimit) {
  EXPECT_EXIT(CheckKeptAnswers(), testing::ExitedWithCode(0), "");
}

}  // namespace
