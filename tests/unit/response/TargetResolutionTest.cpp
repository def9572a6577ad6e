#include "ConnectionFixture.h"
#include "response/TargetResolution.h"

#include <cctype>
#include <filesystem>
#include <string>

using testing_support::FakeServer;
using testing_support::FeedLines;
using testing_support::Narrow;
using test::TempFolder;
using testing_support::Wide;

namespace {

// A content folder with a file for every way a URL can resolve.
class TargetResolution : public testing::Test {
 protected:
  void SetUp() override {
    m_root.Write("index.html", "root");
    m_root.Write("docs/index.html");
    m_root.Write("order/default.htm");
    m_root.Write("order/index.htm");
    m_root.Folder("skip/index.html");  // a folder by a default document's name
    m_root.Write("skip/index.htm");
    m_root.Write("nodefault/readme.txt");
    m_root.Write("a/page.html");
    m_root.Write("my docs#1/index.html");
    m_root.Write("\xC3\xA9t\xC3\xA9/index.html");
    m_root.Write("a!$&'()*+,;=:@~b/index.html");
  }

  // Resolves the URL of a request line GET <url> HTTP/1.1 on the given port.
  Target Resolve(const std::string& url, UINT port = 1049) {
    FakeServer server(m_root.Path(), port);
    CRequestParser parser;
    FeedLines(parser, {"GET " + url + " HTTP/1.1"});
    return ResolveTarget(parser.Request()->m_url, server.site, server.host);
  }

  std::string RootName() const { return m_root.Path().substr(m_root.Path().rfind('/') + 1); }

  TempFolder m_root;
};

struct Redirect {
  std::string url;
  std::string location;  // after http://localhost:1049
};

TEST_F(TargetResolution, FoldersRedirectToTheirFirstDefaultDocument) {
  const Redirect cases[] = {
      {"/", "/index.html"},
      {"/docs", "/docs/index.html"},
      {"/docs/", "/docs/index.html"},
      {"/order/", "/order/index.htm"},  // list order, not folder order
      {"/skip", "/skip/index.htm"},     // the folder index.html is passed over
      {"/my%20docs%231/", "/my%20docs%231/index.html"},
      {"/%C3%A9t%C3%A9", "/%C3%A9t%C3%A9/index.html"},
      {"/a!$&'()*+,;=:@~b", "/a!$&'()*+,;=:@~b/index.html"},
  };
  for (const Redirect& c : cases) {
    SCOPED_TRACE(c.url);
    const Target target = Resolve(c.url);
    EXPECT_EQ(target.status, 302);
    EXPECT_EQ(Narrow(target.location), "http://localhost:1049" + c.location);
  }
}

TEST_F(TargetResolution, PortEightyIsLeftOutOfTheLocation) {
  EXPECT_EQ(Narrow(Resolve("/docs", 80).location), "http://localhost/docs/index.html");
}

struct Outcome {
  std::string url;
  LONG status;
  std::string target;  // relative to the root when nothing was written
};

TEST_F(TargetResolution, ConfinesToTheRootAndWalksUpToAFile) {
  const std::string longName(200, 'n');
  // Root, '/', 200 characters, '/', and the rest: a canonical path of 259
  // characters still fits, one of 260 does not.
  const int rest259 = 259 - static_cast<int>(m_root.Path().size()) - 2 - 200;
  const std::string fits = "/" + longName + "/" + std::string(static_cast<size_t>(rest259), 'x');
  const std::string tooLong = fits + "x";
  ASSERT_GT(rest259, 0);

  const Outcome cases[] = {
      {"/a/page.html", 0, "a/page.html"},
      {"/a/page.html/x/y", 0, "a/page.html"},
      {"/a/./page.html", 0, "a/page.html"},
      {"/nodefault/", 0, "nodefault"},
      {"/nodefault", 0, "nodefault"},
      {"/../" + RootName() + "/a/page.html", 0, "a/page.html"},
      {"/a/missing.html", 404, ""},
      {"/nowhere/x.html", 404, ""},
      {"/a/missing/deeper/x", 404, ""},
      {fits, 404, ""},
      {tooLong, 400, ""},
      {"/../x.html", 400, ""},
      {"/%2e%2e/x.html", 400, ""},
      {"/a/../../x.html", 400, ""},
      {"/../" + RootName() + "x/a/page.html", 400, ""},
      {"http://localhost:1049/index.html", 400, ""},
      {"x.html", 400, ""},
  };
  for (const Outcome& c : cases) {
    SCOPED_TRACE(c.url);
    const Target target = Resolve(c.url);
    EXPECT_EQ(target.status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(Narrow(target.filePath), m_root / c.target);
      EXPECT_NE(target.attributes, INVALID_FILE_ATTRIBUTES);
    }
  }
}

TEST_F(TargetResolution, ANameThatBeginsWithADotHidesAllBelowIt) {
  m_root.Write(".git/config", "[core]");
  m_root.Write("a/.b/c.txt");
  m_root.Write(".x/index.html");
  TempFolder elsewhere;
  elsewhere.Write("page.html");
  std::filesystem::create_directory_symlink(elsewhere.Path(), m_root / "linked");

  for (const std::string url : {"/.git/config", "/.git", "/.git/", "/a/.b/c.txt", "/a/.b/missing/x", "/.x/",
                                "/.x/index.html", "/a/page.html/.y", "/%2Egit/config"}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(Resolve(url).status, 403);
  }
  // A folder linked in is the site's own; dots inside a name hide nothing.
  const Target linked = Resolve("/linked/page.html");
  EXPECT_EQ(linked.status, 0);
  EXPECT_EQ(Narrow(linked.filePath), m_root / "linked/page.html");
  EXPECT_EQ(Resolve("/a/page.html").status, 0);
}

TEST_F(TargetResolution, TheRootIsComparedLetterForLetter) {
  std::string upper = RootName();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, RootName());
  EXPECT_EQ(Resolve("/../" + upper + "/a/page.html").status, 400);
}

TEST_F(TargetResolution, AMissingDocumentListLeavesTheFolder) {
  CString document = u"untouched";
  EXPECT_FALSE(FindDefaultDocument(1, Wide(m_root / "docs"), document));  // no such entry
  EXPECT_EQ(document, u"untouched");
  EXPECT_TRUE(FindDefaultDocument(131, Wide(m_root / "docs"), document));
  EXPECT_EQ(Narrow(document), m_root / "docs/index.html");
}

TEST(PathComponents, CutAndAppendUseOneSeparator) {
  const struct {
    const char16_t* path;
    const char16_t* kept;
  } cuts[] = {
      {u"/r/a/b", u"/r/a"}, {u"/r/a/", u"/r/a"}, {u"/x", u""}, {u"abc", u""}, {u"", u""},
  };
  for (const auto& c : cuts) {
    SCOPED_TRACE(Narrow(c.path));
    CString path = c.path;
    CutLastComponent(path);
    EXPECT_EQ(path, c.kept);
  }

  CString plain = u"/r";
  AppendPathComponent(plain, u"x");
  CString ended = u"/r/";
  AppendPathComponent(ended, u"x");
  EXPECT_EQ(plain, u"/r/x");
  EXPECT_EQ(ended, u"/r/x");
}

}  // namespace
