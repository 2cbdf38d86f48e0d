// Camera authentication: the Authorization values against RFC 7616's worked
// example, challenge parsing and choice, user information in URLs, masking of
// passwords, and whole fetches from cameras that demand Digest or Basic.
#include <gtest/gtest.h>

#include "base/redact.h"
#include "net_cam/fetch_network_frame.h"
#include "net_cam/http_auth.h"
#include "net_cam/http_snapshot.h"
#include "support/http_client.h"
#include "support/run_sync.h"
#include "support/test_camera.h"

namespace glimmet::net_cam {
namespace {

using test::CameraAuth;
using test::CameraMode;
using test::TestCamera;

const Credentials MUFASA{"Mufasa", "Circle of Life"};
const std::string CNONCE = "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ";

Challenge rfc_challenge(const std::string& algorithm) {
  return Challenge{"digest",
                   {{"realm", test::RFC7616_REALM},
                    {"qop", "auth, auth-int"},
                    {"algorithm", algorithm},
                    {"nonce", test::RFC7616_NONCE},
                    {"opaque", test::RFC7616_OPAQUE}}};
}

TEST(HttpAuth, DigestMatchesTheRfcWorkedExample) {
  const DigestRequest request{"GET", "/dir/index.html", CNONCE, 1};
  auto md5 = digest_authorization(rfc_challenge("MD5"), MUFASA, request);
  ASSERT_TRUE(md5);
  EXPECT_EQ(*md5,
            "Digest username=\"Mufasa\", realm=\"http-auth@example.org\", uri=\"/dir/index.html\", algorithm=MD5, "
            "nonce=\"7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v\", nc=00000001, "
            "cnonce=\"f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ\", qop=auth, "
            "response=\"8ca523f5e9506fed4657c9700eebdbec\", opaque=\"FQhe/qaU925kfnzjCev0ciny7QMkPqMAFRtzCUYo5tdS\"");
  auto sha = digest_authorization(rfc_challenge("SHA-256"), MUFASA, request);
  ASSERT_TRUE(sha);
  EXPECT_NE(sha->find(", algorithm=SHA-256, "), std::string::npos);
  EXPECT_NE(sha->find("response=\"753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1\""),
            std::string::npos)
      << *sha;

  // Without qop the older form: no nc, cnonce or qop, response = H(HA1:nonce:HA2)
  // (RFC 2069's example, with its corrected response value).
  Challenge old{"digest", {{"realm", "testrealm@host.com"}, {"nonce", "dcd98b7102dd2f0e8b11d0f600bfb0c093"}}};
  auto legacy = digest_authorization(old, {"Mufasa", "CircleOfLife"}, {"GET", "/dir/index.html", "x", 1});
  ASSERT_TRUE(legacy);
  EXPECT_EQ(*legacy,
            "Digest username=\"Mufasa\", realm=\"testrealm@host.com\", uri=\"/dir/index.html\", "
            "nonce=\"dcd98b7102dd2f0e8b11d0f600bfb0c093\", response=\"1949323746fe6a43ef61f9606e7febea\"");

  EXPECT_EQ(basic_authorization({"Aladdin", "open sesame"}), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
}

TEST(HttpAuth, ParsesAndChoosesChallenges) {
  auto parsed = parse_challenges(
      "Digest realm=\"a \\\"b\\\"\", qop=\"auth,auth-int\", algorithm=SHA-256, nonce=\"n1\", "
      "DIGEST realm=\"r\",algorithm=MD5,nonce=n2 ,Basic realm=\"r\", Negotiate");
  ASSERT_EQ(parsed.size(), 4u);
  EXPECT_EQ(parsed[0].scheme, "digest");
  EXPECT_EQ(parsed[0].param("realm"), "a \"b\"");
  EXPECT_EQ(parsed[0].param("qop"), "auth,auth-int");
  EXPECT_EQ(parsed[0].param("algorithm"), "SHA-256");
  EXPECT_EQ(parsed[1].scheme, "digest");
  EXPECT_EQ(parsed[1].param("nonce"), "n2");
  EXPECT_EQ(parsed[2].scheme, "basic");
  EXPECT_EQ(parsed[3].scheme, "negotiate");
  EXPECT_TRUE(parsed[3].params.empty());

  const DigestRequest request{"GET", "/", "c", 1};
  auto choose = [&](const std::string& header) { return answer_challenges(parse_challenges(header), MUFASA, request); };
  auto starts = [](const std::optional<std::string>& v, const std::string& prefix) {
    return v && v->starts_with(prefix);
  };
  // The strongest digest wins whatever the order; Basic only when it is all there is.
  EXPECT_TRUE(choose("Basic realm=x, Digest realm=x, nonce=n, qop=auth, algorithm=SHA-256, Digest realm=x, nonce=n, "
                     "qop=auth")
                  ->find("algorithm=SHA-256") != std::string::npos);
  EXPECT_TRUE(starts(choose("Basic realm=x"), "Basic "));
  EXPECT_TRUE(starts(choose("Digest realm=x, nonce=n, qop=auth, algorithm=MD5-sess"), "Digest "));
  EXPECT_TRUE(starts(choose("Digest realm=x, nonce=n, qop=auth-int, Basic realm=x"), "Basic "));
  EXPECT_EQ(choose("Digest realm=x, nonce=n, qop=auth-int"), std::nullopt);
  EXPECT_EQ(choose("Digest realm=x, nonce=n, algorithm=SHA-1"), std::nullopt);
  EXPECT_EQ(choose("Negotiate abc=="), std::nullopt);
  EXPECT_EQ(choose(""), std::nullopt);
}

TEST(HttpAuth, UserInformationAndMasking) {
  struct Case {
    std::string authority;
    std::optional<Credentials> credentials;
    std::string address;
  } split[] = {
      {"192.168.1.64:80", std::nullopt, "192.168.1.64:80"},
      {"admin:secret@192.168.1.64:80", Credentials{"admin", "secret"}, "192.168.1.64:80"},
      {"Mufasa:Circle%20of%20Life@h:1", MUFASA, "h:1"},
      {"a%40b:p@ss:w@rd@h:1", Credentials{"a@b", "p@ss:w@rd"}, "h:1"},  // the last "@" ends the user information
      {"admin@h:1", Credentials{"admin", ""}, "h:1"},
      {"u:100%@h:1", Credentials{"u", "100%"}, "h:1"},  // a lone "%" stays
  };
  for (const auto& c : split) {
    auto parts = split_user_info(c.authority);
    EXPECT_EQ(parts.credentials, c.credentials) << c.authority;
    EXPECT_EQ(parts.address, c.address) << c.authority;
  }

  struct Masked {
    std::string in;
    std::string out;
  } masked[] = {
      {"http://admin:secret@192.168.1.64/ISAPI/picture", "http://admin:***@192.168.1.64/ISAPI/picture"},
      {"rtsp://u:p%40ss@cam:554/s?x=a:b@c", "rtsp://u:***@cam:554/s?x=a:b@c"},
      {"http://u:p@ss@cam", "http://u:***@cam"},
      {"admin:secret@10.0.0.2:80", "admin:***@10.0.0.2:80"},  // a bare authority
      {"HTTP://admin:secret@cam/x", "HTTP://admin:***@cam/x"},
      {"http://admin@cam/x", "http://admin@cam/x"},
      {"http://admin:@cam/x", "http://admin:@cam/x"},
      {"http://cam:8080/snap@2x.jpg", "http://cam:8080/snap@2x.jpg"},  // "@" in the path is no user information
      {"", ""},
  };
  for (const auto& c : masked) EXPECT_EQ(redact_password(c.in), c.out) << c.in;
}

TEST(HttpAuth, CamerasThatDemandCredentials) {
  using Kind = CameraAuth::Kind;
  const std::string unauthorized = "the camera answered 'HTTP/1.1 401 Unauthorized', not 200 OK";
  struct Case {
    CameraAuth auth;
    std::string user_info;
    Result<std::string> expected;
    std::string scheme;  // of the second request's Authorization
  } cases[] = {
      {{Kind::Digest, "MD5"}, "Mufasa:Circle%20of%20Life@", test::sample_jpeg(), "Digest "},
      {{Kind::Digest, "MD5-sess"}, "Mufasa:Circle%20of%20Life@", test::sample_jpeg(), "Digest "},
      {{Kind::Digest, "SHA-256"}, "Mufasa:Circle%20of%20Life@", test::sample_jpeg(), "Digest "},
      {{Kind::Basic}, "Mufasa:Circle%20of%20Life@", test::sample_jpeg(), "Basic "},
      {{Kind::Digest, "SHA-256"}, "Mufasa:wrong@", fail(unauthorized), "Digest "},
      {{Kind::RejectAll}, "Mufasa:Circle%20of%20Life@", fail(unauthorized), "Digest "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.auth.algorithm + " " + c.user_info);
    TestCamera camera(CameraMode::Snapshot, c.auth);
    std::string url = "http://" + c.user_info + "127.0.0.1:" + std::to_string(camera.port()) + "/dir/index.html";
    EXPECT_EQ(http_snapshot(url), c.expected);
    auto requests = camera.requests();
    ASSERT_EQ(requests.size(), 2u);
    // The first request is the plain one; the second adds only the Authorization line.
    EXPECT_EQ(requests[0],
              "GET /dir/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Agent: glimmet\r\nAccept: image/jpeg\r\n"
              "Connection: close\r\n\r\n");
    auto at = requests[1].find("Authorization: " + c.scheme);
    ASSERT_NE(at, std::string::npos) << requests[1];
    auto line_end = requests[1].find("\r\n", at);
    EXPECT_EQ(requests[1].substr(0, at) + requests[1].substr(line_end + 2), requests[0]);
  }

  // Without credentials a 401 is final: one request, the message as always.
  TestCamera guarded(CameraMode::Snapshot, {Kind::Digest, "MD5"});
  EXPECT_EQ(http_snapshot(guarded.url()), fail(unauthorized));
  EXPECT_EQ(guarded.requests().size(), 1u);

  // An MJPEG stream behind Digest gives its first frame.
  TestCamera stream(CameraMode::Mjpeg, {Kind::Digest, "SHA-256"});
  EXPECT_EQ(http_snapshot("http://Mufasa:Circle%20of%20Life@127.0.0.1:" + std::to_string(stream.port()) + "/video"),
            TestCamera::mjpeg_frame(0));
}

TEST(HttpAuth, MessagesMaskThePassword) {
  std::string authority = "127.0.0.1:" + std::to_string(test::free_port());
  auto refused = http_snapshot("http://admin:s3cret@" + authority + "/shot.jpg");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "cannot reach the camera at admin:***@" + authority + ": Connection refused");
  auto unresolved = http_snapshot("http://admin:s3cret@camera.invalid/shot.jpg");
  ASSERT_FALSE(unresolved);
  EXPECT_TRUE(unresolved.error().starts_with("cannot reach the camera at admin:***@camera.invalid: "))
      << unresolved.error();
  EXPECT_EQ(test::run_sync(fetch_network_frame(glimmet::test::blocking_pool(), "ftp://admin:s3cret@cam/x")),
            fail("'ftp://admin:***@cam/x' is not a camera URL. Expected http://…/shot.jpg (a phone IP-webcam app) or "
                 "rtsp://…"));
}

}  // namespace
}  // namespace glimmet::net_cam
