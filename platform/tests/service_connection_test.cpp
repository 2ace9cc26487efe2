// The connection file and the service's address: every address a user may write reads as the
// service folder it names or is refused with a reason; the file survives a round trip, replaces
// the old one whole and is the user's alone.
#include "platform/service_connection.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/paths.h"
#include "platform/tests/temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace torvo {
namespace {

namespace fs = std::filesystem;

struct Folder {
  fs::path path = testing::MakeTempFolder("torvo-connection-");
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(ServiceAddress, ReadsWhatUsersWrite) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    uint16_t port;
    const char* path;
    const char* url;  // as written back
  };
  const Case cases[] = {
      {"https://torvo.example.org/", "https", "torvo.example.org", 443, "/", "https://torvo.example.org/"},
      {"https://torvo.example.org", "https", "torvo.example.org", 443, "/", "https://torvo.example.org/"},
      {"http://192.168.0.10:8765/", "http", "192.168.0.10", 8765, "/", "http://192.168.0.10:8765/"},
      {"  HTTPS://Example.ORG/torvo  ", "https", "example.org", 443, "/torvo/", "https://example.org/torvo/"},
      {"https://example.org:443/a/b/", "https", "example.org", 443, "/a/b/", "https://example.org/a/b/"},
      {"http://example.org:443/", "http", "example.org", 443, "/", "http://example.org:443/"},
      {"https://example.org:80", "https", "example.org", 80, "/", "https://example.org:80/"},
      {"http://[::1]:8765/torvo/", "http", "::1", 8765, "/torvo/", "http://[::1]:8765/torvo/"},
      {"https://[FE80::1]", "https", "fe80::1", 443, "/", "https://[fe80::1]/"},
      {"http://nas_box.local/%7Euser/", "http", "nas_box.local", 80, "/%7Euser/", "http://nas_box.local/%7Euser/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    const auto address = ParseServiceAddress(c.text, &problem);
    ASSERT_TRUE(address) << problem;
    EXPECT_EQ(address->scheme, c.scheme);
    EXPECT_EQ(address->host, c.host);
    EXPECT_EQ(address->port, c.port);
    EXPECT_EQ(address->path, c.path);
    EXPECT_EQ(address->Url(), c.url);
    // What is written back reads as the same address.
    EXPECT_EQ(ParseServiceAddress(address->Url(), &problem), address);
  }
}

TEST(ServiceAddress, RefusesWithAReason) {
  struct Case {
    const char* text;
    const char* reasonPart;
  };
  const Case cases[] = {
      {"", "empty"},
      {"   ", "empty"},
      {"torvo.example.org", "http:// or https://"},
      {"ftp://example.org/", "http:// or https://"},
      {"https:/example.org/", "http:// or https://"},
      {"https://", "no host"},
      {"https:///torvo/", "no host"},
      {"https://user:secret@example.org/", "user name"},
      {"https://example.org:/", "port is empty"},
      {"https://example.org:0/", "1 to 65535"},
      {"https://example.org:65536/", "1 to 65535"},
      {"https://example.org:123456/", "1 to 65535"},
      {"https://example.org:8o/", "1 to 65535"},
      {"https://example.org/?tid=1", "query"},
      {"https://example.org/torvo/#x", "query"},
      {"https://exa mple.org/", "host may hold only"},
      {"https://예시.org/", "ASCII"},
      {"https://example.org/my album/", "spaces"},
      {"https://example.org/앨범/", "ASCII"},
      {"https://example.org\\torvo", "host may hold only"},
      {"https://example.org/a//b/", "\"//\""},
      {"http://[::1/", "closing"},
      {"http://[zz]/", "not an IPv6"},
      {"http://[::1]x/", "after its IPv6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::string problem;
    EXPECT_FALSE(ParseServiceAddress(c.text, &problem));
    EXPECT_NE(problem.find(c.reasonPart), std::string::npos) << problem;
  }
}

TEST(ConnectionFile, RoundTripsAndReplacesWhole) {
  Folder folder;
  const fs::path file = folder.path / "config" / "torvo" / "connection";
  ServiceConnection connection;
  std::string problem;
  connection.service = *ParseServiceAddress("https://127.0.0.1:18443/torvo/", &problem);
  connection.identity = "0123456789abcdef";
  connection.certificate = Utf8Path(folder.path / PathFromUtf8("내 인증서.pem"));
  ASSERT_EQ(WriteConnection(file, connection), std::nullopt);
  ConnectionFile read = ReadConnection(file);
  ASSERT_EQ(read.state, ConnectionFile::State::kRead) << read.problem;
  EXPECT_EQ(read.connection, connection);

  // A second connection replaces the first whole: no line of the old one stays.
  ServiceConnection other;
  other.service = *ParseServiceAddress("http://nas:8765", &problem);
  other.identity = "fedcba";
  ASSERT_EQ(WriteConnection(file, other), std::nullopt);
  read = ReadConnection(file);
  ASSERT_EQ(read.state, ConnectionFile::State::kRead) << read.problem;
  EXPECT_EQ(read.connection, other);
  EXPECT_TRUE(read.connection.certificate.empty());
  // No temporary file is left beside it.
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(file.parent_path())) ++entries;
  EXPECT_EQ(entries, 1);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif
}

TEST(ConnectionFile, ReadsHandWrittenFilesAndTellsWhatIsWrong) {
  const fs::path file = "/home/me/.config/torvo/connection";
  struct Case {
    const char* text;
    ConnectionFile::State state;
    const char* problemPart;
  };
  using S = ConnectionFile::State;
  const Case cases[] = {
      {"service = https://example.org/torvo\nidentity = abc\n", S::kRead, ""},
      {"\xEF\xBB\xBF# mine\r\n\r\n  Service=http://nas:8765/ \r\nidentity=abc\r\nfuture = 1\r\n", S::kRead, ""},
      {"identity = abc\n", S::kBroken, "names no service"},
      {"service = https://example.org/\n", S::kBroken, "no usable identity"},
      {"service = https://example.org/\nidentity = a b\n", S::kRead, ""},
      {"service = https://example.org/\nidentity = a\tb\n", S::kBroken, "no usable identity"},
      {"service = example.org\nidentity = abc\n", S::kBroken, "line 1: the address must begin"},
      {"service = https://example.org/\njust a line\n", S::kBroken, "line 2: not \"key = value\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const ConnectionFile read = ParseConnection(c.text, file);
    EXPECT_EQ(read.state, c.state);
    EXPECT_NE(read.problem.find(c.problemPart), std::string::npos) << read.problem;
    if (c.state == S::kBroken) {
      EXPECT_NE(read.problem.find(file.string()), std::string::npos) << read.problem;
    }
  }
}

TEST(ConnectionFile, AbsentFileIsNoConnection) {
  Folder folder;
  EXPECT_EQ(ReadConnection(folder.path / "connection").state, ConnectionFile::State::kAbsent);
  EXPECT_EQ(ReadConnection({}).state, ConnectionFile::State::kAbsent);
}

TEST(ConnectionFile, CertificateMustBeReadablePem) {
  Folder folder;
  ServiceConnection connection;
  std::string problem;
  EXPECT_EQ(ReadCertificatePem(connection, &problem), std::string());
  connection.certificate = (folder.path / "missing.pem").string();
  EXPECT_FALSE(ReadCertificatePem(connection, &problem));
  EXPECT_NE(problem.find("cannot be read"), std::string::npos);
  std::ofstream(folder.path / "der.crt", std::ios::binary) << "\x30\x82\x01\x0a";
  connection.certificate = (folder.path / "der.crt").string();
  EXPECT_FALSE(ReadCertificatePem(connection, &problem));
  EXPECT_NE(problem.find("no PEM"), std::string::npos);
  const std::string pem = "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n";
  std::ofstream(folder.path / "ca.pem", std::ios::binary) << pem;
  connection.certificate = (folder.path / "ca.pem").string();
  EXPECT_EQ(ReadCertificatePem(connection, &problem), pem);
}

TEST(ConnectionFile, IdentityIsNeverShownWhole) {
  const std::pair<std::string, std::string> cases[] = {
      {"0123456789abcdef", "0123...cdef"},
      {"short", "*****"},
      {"12345678", "********"},
      {"앨리스 phone", "앨리스 ...hone"},
      {"앨리스의 휴대전화 하나", "앨리스의...화 하나"},
      {"앨리스", "***"},
  };
  for (const auto& [identity, shown] : cases) EXPECT_EQ(MaskedIdentity(identity), shown) << identity;
}

}  // namespace
}  // namespace torvo
