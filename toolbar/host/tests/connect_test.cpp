// The options page's connect and forget messages against a stand-in service: what is refused
// before the service is asked, what each answer of the service becomes, and that only an
// accepted connection is ever written.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "toolbar/host/connect_request.h"
#include "toolbar/host/host.h"

namespace torvo::toolbar {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class NoStarter final : public ToolStarter {
 public:
  std::optional<Refusal> Start(const std::string&, std::string_view) override {
    ADD_FAILURE() << "an options message started TorvoTool";
    return std::nullopt;
  }
};

class StandInService final : public ServiceConnector {
 public:
  ConnectOutcome SignIn(const ServiceAddress& service, const std::string& name, const std::string& password,
                        const std::string& device, const std::string& pem) override {
    calls.push_back("signin " + service.Url() + " " + name + " " + password + " " + device + " " +
                    std::to_string(pem.size()));
    return outcome;
  }
  ConnectOutcome Check(const ServiceAddress& service, const std::string& identity, const std::string& pem) override {
    calls.push_back("check " + service.Url() + " " + identity + " " + std::to_string(pem.size()));
    return outcome;
  }
  bool SignOut(const ServiceAddress& service, const std::string& identity, const std::string& pem) override {
    calls.push_back("signout " + service.Url() + " " + identity + " " + std::to_string(pem.size()));
    return true;
  }
  ConnectOutcome outcome;
  std::vector<std::string> calls;
};

const std::string kPem =
    "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIUQ0FfVGVzdA==\nAAAA\n-----END CERTIFICATE-----\n";

std::string ReadAll(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class ConnectMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    folder = fs::temp_directory_path() / ("torvo-connect-test-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(folder);
    place.connector = &service;
    place.file = folder / "torvo" / "connection";
  }
  void TearDown() override { fs::remove_all(folder); }
  json Send(const json& message) { return json::parse(HandleMessage(message.dump(), starter, place)); }

  fs::path folder;
  NoStarter starter;
  StandInService service;
  ConnectionPlace place;
};

TEST_F(ConnectMessage, RefusesBadMessagesBeforeAskingTheServiceAndWritesNothing) {
  struct Case {
    json message;
    std::string code;
  };
  const Case cases[] = {
      {{{"type", "connect"}, {"service", "ftp://a.example/"}, {"name", "n"}, {"password", "p"}}, "not_http"},
      {{{"type", "connect"}, {"service", "file:///etc/"}, {"name", "n"}, {"password", "p"}}, "not_http"},
      {{{"type", "connect"}, {"service", "a.example"}, {"name", "n"}, {"password", "p"}}, "not_http"},
      {{{"type", "connect"}, {"service", "http://a.example:99999/"}, {"name", "n"}, {"password", "p"}}, "bad_address"},
      {{{"type", "connect"}, {"service", "http://a.example/?q=1"}, {"name", "n"}, {"password", "p"}}, "bad_address"},
      {{{"type", "connect"}, {"service", "http://a/" + std::string(kMaxServiceBytes, 'x')}, {"name", "n"}, {"password", "p"}},
       "too_long"},
      {{{"type", "connect"}, {"service", "http://a/"}, {"name", "n"}, {"password", std::string(kMaxPasswordBytes + 1, 'p')}},
       "too_long"},
      {{{"type", "connect"}, {"service", "http://a/"}, {"name", std::string(kMaxNameBytes + 1, 'n')}, {"password", "p"}},
       "too_long"},
      {{{"type", "connect"}, {"service", "http://a/"}, {"toolbarId", "t"},
        {"certificate", std::string(kMaxCertificateBytes + 1, 'A')}}, "too_long"},
      {{{"type", "connect"}, {"service", "http://a/"}, {"toolbarId", "t"}, {"certificate", "not a certificate"}}, "not_pem"},
      {{{"type", "connect"}, {"service", "http://a/"}, {"toolbarId", "t"},
        {"certificate", "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n"}}, "not_pem"},
      {{{"type", "connect"}, {"service", "http://a/"}, {"name", "n"}}, "missing_field"},
      {{{"type", "connect"}, {"service", "http://a/"}}, "missing_field"},
      {{{"type", "connect"}, {"service", "http://a/"}, {"name", "n"}, {"password", "p"}, {"toolbarId", "t"}},
       "both_credentials"},
      {{{"type", "connect"}, {"service", "http://a/"}, {"toolbarId", "a;^;b"}}, "separator"},
      {{{"type", "connect"}, {"service", "http://a/"}, {"toolbarId", std::string("a\0b", 3)}}, "nul_character"},
      {{{"type", "connect"}, {"service", "http://a/"}, {"name", "n"}, {"password", "p"}, {"device", "a\nb"}}, "bad_device"},
      {{{"type", "connect"}, {"service", "http://a/"}, {"name", "n"}, {"password", "p"}, {"extra", "x"}}, "unknown_field"},
      {{{"type", "connect"}, {"service", 7}, {"name", "n"}, {"password", "p"}}, "not_string"},
      {{{"type", 1}}, "not_string"},
      {{{"type", "reconnect"}}, "unknown_type"},
      {{{"type", "forget"}, {"service", "http://a/"}}, "unknown_field"},
  };
  for (const auto& c : cases) {
    json answer = Send(c.message);
    EXPECT_EQ(answer["ok"], false) << c.message.dump();
    EXPECT_EQ(answer["code"], c.code) << c.message.dump() << " -> " << answer.dump();
    EXPECT_FALSE(answer.value("message", "").empty()) << c.message.dump();
  }
  EXPECT_TRUE(service.calls.empty());
  EXPECT_FALSE(fs::exists(folder));
}

TEST_F(ConnectMessage, SavesOnlyWhatTheServiceAccepted) {
  using Kind = ConnectOutcome::Kind;
  // A connection that is there already must survive every failed attempt unchanged.
  ServiceConnection before{*ParseServiceAddress("http://old.example/", nullptr), "old-id", ""};
  ASSERT_FALSE(WriteConnection(place.file, before));
  const std::string beforeText = ReadAll(place.file);
  const std::pair<Kind, std::string> failures[] = {
      {Kind::kUnreachable, "unreachable"},   {Kind::kNotTorvo, "not_torvo"},
      {Kind::kUntrusted, "untrusted_certificate"}, {Kind::kWrongProtocol, "wrong_protocol"},
      {Kind::kCredentials, "credentials"},   {Kind::kSlowed, "slowed"},
      {Kind::kSignedOut, "signed_out"},      {Kind::kFailed, "connect_failed"},
  };
  for (const auto& [kind, code] : failures) {
    service.outcome = {kind, "", "", 0, "what the service said"};
    json answer = Send({{"type", "connect"}, {"service", "https://a.example/torvo"}, {"name", "이름"},
                        {"password", "pw"}, {"certificate", kPem}});
    EXPECT_EQ(answer, json({{"ok", false}, {"code", code}, {"message", "what the service said"}}));
    EXPECT_EQ(ReadAll(place.file), beforeText) << code;
    EXPECT_FALSE(fs::exists(place.file.parent_path() / "certificate.pem")) << code;
  }
  EXPECT_EQ(service.calls.size(), std::size(failures));
  EXPECT_EQ(service.calls[0], "signin https://a.example/torvo/ 이름 pw browser " + std::to_string(kPem.size()));

  service.outcome = {Kind::kConnected, "이름", "new-id", 3, ""};
  json answer = Send({{"type", "connect"}, {"service", "https://a.example/torvo"}, {"name", "이름"},
                      {"password", "pw"}, {"device", "Chromium"}, {"certificate", kPem}});
  EXPECT_EQ(answer, json({{"ok", true}, {"name", "이름"}, {"folders", 3}, {"identity", "new-id"},
                          {"service", "https://a.example/torvo/"}}));
  ConnectionFile saved = ReadConnection(place.file);
  ASSERT_EQ(saved.state, ConnectionFile::State::kRead) << saved.problem;
  EXPECT_EQ(saved.connection.service.Url(), "https://a.example/torvo/");
  EXPECT_EQ(saved.connection.identity, "new-id");
  EXPECT_EQ(fs::path(saved.connection.certificate), place.file.parent_path() / "certificate.pem");
  EXPECT_EQ(ReadAll(saved.connection.certificate), kPem);
#ifndef _WIN32
  // On Windows the files are the user's by their place in the profile; mode bits mean nothing there.
  for (const fs::path& file : {place.file, fs::path(saved.connection.certificate)}) {
    EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write) << file;
  }
#endif

  // A pasted ToolbarID is checked, not signed in, and needs no certificate.
  service.outcome = {Kind::kConnected, "", "pasted", 1, ""};
  answer = Send({{"type", "connect"}, {"service", "http://192.168.0.10:8765/"}, {"toolbarId", "pasted"}});
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(service.calls.back(), "check http://192.168.0.10:8765/ pasted 0");
  EXPECT_EQ(ReadConnection(place.file).connection.identity, "pasted");
}

TEST_F(ConnectMessage, ForgetRevokesTheDeviceAndRemovesTheFile) {
  json answer = Send({{"type", "forget"}});
  EXPECT_EQ(answer, json({{"ok", true}, {"revoked", false}}));  // nothing to forget
  EXPECT_TRUE(service.calls.empty());

  service.outcome = {ConnectOutcome::Kind::kConnected, "n", "device-id", 1, ""};
  Send({{"type", "connect"}, {"service", "https://a.example/"}, {"name", "n"}, {"password", "p"}, {"certificate", kPem}});
  answer = Send({{"type", "forget"}});
  EXPECT_EQ(answer, json({{"ok", true}, {"revoked", true}}));
  EXPECT_EQ(service.calls.back(), "signout https://a.example/ device-id " + std::to_string(kPem.size()));
  EXPECT_FALSE(fs::exists(place.file));
  EXPECT_FALSE(fs::exists(place.file.parent_path() / "certificate.pem"));
}

TEST(IsPemCertificate, TakesCertificatesOnly) {
  const std::pair<std::string, bool> cases[] = {
      {kPem, true},
      {"\r\n" + kPem + "\n" + kPem, true},
      {"-----BEGIN CERTIFICATE-----\r\nQUJD\r\n-----END CERTIFICATE-----\r\n", true},
      {"", false},
      {"-----BEGIN CERTIFICATE-----\n-----END CERTIFICATE-----\n", false},
      {"-----BEGIN CERTIFICATE-----\nQUJD\n", false},
      {"-----BEGIN CERTIFICATE-----\nQU JD\n-----END CERTIFICATE-----\n", false},
      {"junk\n" + kPem, false},
      {kPem + "junk\n", false},
      {"-----BEGIN RSA PRIVATE KEY-----\nQUJD\n-----END RSA PRIVATE KEY-----\n", false},
  };
  for (const auto& [text, pem] : cases) EXPECT_EQ(IsPemCertificate(text), pem) << text;
}

}  // namespace
}  // namespace torvo::toolbar
