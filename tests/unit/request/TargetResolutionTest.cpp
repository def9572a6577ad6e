#include "ConnectionFixture.h"

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

using testing_support::Narrow;
using testing_support::Response;
using testing_support::ServerFor;
using testing_support::TempFolder;
using testing_support::TestConnection;
using testing_support::Wide;

namespace {

// A content folder with a file for every way a URL can resolve.
class TargetResolution : public testing::Test {
 protected:
  void SetUp() override {
    m_root.File("index.html", "root");
    m_root.File("docs/index.html");
    m_root.File("order/default.htm");
    m_root.File("order/index.htm");
    m_root.Folder("skip/index.html");  // a folder by a default document's name
    m_root.File("skip/index.htm");
    m_root.File("nodefault/readme.txt");
    m_root.File("a/page.html");
    m_root.File("my docs#1/index.html");
    m_root.File("\xC3\xA9t\xC3\xA9/index.html");
    m_root.File("a!$&'()*+,;=:@~b/index.html");
  }

  // Resolves the URL of a request line GET <url> HTTP/1.1 on the given port.
  TestConnection& Resolve(const std::string& url, UINT port = 1049) {
    m_connection = std::make_unique<TestConnection>(ServerFor(m_root, port));
    m_connection->Receive({"GET " + url + " HTTP/1.1"});
    CString scratch(u"left over");
    m_connection->socket.ResolveTarget(scratch);
    return *m_connection;
  }

  std::string RootName() const { return m_root.Path().substr(m_root.Path().rfind('/') + 1); }

  TempFolder m_root;
  std::unique_ptr<TestConnection> m_connection;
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
    TestConnection& connection = Resolve(c.url);
    Response response(connection.Output());
    EXPECT_EQ(connection.Request().m_status, 302);
    EXPECT_EQ(response.Status(), "HTTP/1.1 302 Redirection");
    EXPECT_EQ(response.Names(), (std::vector<std::string>{"Server", "Date", "Location"}));
    EXPECT_EQ(response.Header("Location"), "http://localhost:1049" + c.location);
    EXPECT_TRUE(response.complete);
    EXPECT_EQ(response.body, "");
  }
}

TEST_F(TargetResolution, PortEightyIsLeftOutOfTheLocation) {
  Response response(Resolve("/docs", 80).Output());
  EXPECT_EQ(response.Header("Location"), "http://localhost/docs/index.html");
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
    TestConnection& connection = Resolve(c.url);
    EXPECT_EQ(connection.Request().m_status, c.status);
    if (c.status == 0) {
      EXPECT_EQ(connection.Output(), "");
      EXPECT_EQ(Narrow(connection.Request().m_filePath), m_root / c.target);
      EXPECT_NE(connection.Request().m_attributes, INVALID_FILE_ATTRIBUTES);
    } else {
      Response response(connection.Output());
      EXPECT_EQ(response.Status(), c.status == 400 ? "HTTP/1.1 400 Bad Request" : "HTTP/1.1 404 Not Found");
      EXPECT_EQ(response.Names(), (std::vector<std::string>{"Server", "Date"}));
      EXPECT_TRUE(response.complete);
    }
  }
}

TEST_F(TargetResolution, ANameThatBeginsWithADotHidesAllBelowIt) {
  m_root.File(".git/config", "[core]");
  m_root.File("a/.b/c.txt");
  m_root.File(".x/index.html");
  TempFolder elsewhere;
  elsewhere.File("page.html");
  std::filesystem::create_directory_symlink(elsewhere.Path(), m_root / "linked");

  for (const std::string url : {"/.git/config", "/.git", "/.git/", "/a/.b/c.txt", "/a/.b/missing/x", "/.x/",
                                "/.x/index.html", "/a/page.html/.y", "/%2Egit/config"}) {
    SCOPED_TRACE(url);
    TestConnection& connection = Resolve(url);
    EXPECT_EQ(connection.Request().m_status, 403);
    Response response(connection.Output());
    EXPECT_EQ(response.Status(), "HTTP/1.1 403 Forbidden");
    EXPECT_EQ(response.Names(), (std::vector<std::string>{"Server", "Date"}));
  }
  // A folder linked in is the site's own; dots inside a name hide nothing.
  TestConnection& linked = Resolve("/linked/page.html");
  EXPECT_EQ(linked.Request().m_status, 0);
  EXPECT_EQ(Narrow(linked.Request().m_filePath), m_root / "linked/page.html");
  EXPECT_EQ(Resolve("/a/page.html").Request().m_status, 0);
}

TEST_F(TargetResolution, TheRootIsComparedLetterForLetter) {
  std::string upper = RootName();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  ASSERT_NE(upper, RootName());
  EXPECT_EQ(Resolve("/../" + upper + "/a/page.html").Request().m_status, 400);
}

TEST_F(TargetResolution, AMissingDocumentListLeavesTheFolder) {
  TestConnection connection(ServerFor(m_root));
  connection.Request().m_filePath = Wide(m_root / "docs");
  EXPECT_FALSE(connection.socket.TryDefaultDocuments(1));  // no such entry
  EXPECT_EQ(connection.Output(), "");
  EXPECT_TRUE(connection.socket.TryDefaultDocuments(131));
}

TEST(PathComponents, SplitAndAppendUseOneSeparator) {
  const struct {
    const char16_t* path;
    const char16_t* kept;
    const char16_t* cut;
  } splits[] = {
      {u"/r/a/b", u"/r/a", u"/b"}, {u"/r/a/", u"/r/a", u"/"}, {u"/x", u"", u"/x"}, {u"abc", u"", u"abc"},
      {u"", u"", u""},
  };
  TestConnection connection;
  for (const auto& s : splits) {
    SCOPED_TRACE(Narrow(s.path));
    CString path = s.path;
    EXPECT_EQ(connection.socket.SplitLastComponent(path), s.cut);
    EXPECT_EQ(path, s.kept);
  }

  CString plain = u"/r";
  AppendPathComponent(plain, u"x");
  CString ended = u"/r/";
  AppendPathComponent(ended, u"x");
  EXPECT_EQ(plain, u"/r/x");
  EXPECT_EQ(ended, u"/r/x");
}

}  // namespace
