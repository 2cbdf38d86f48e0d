// ONVIF discovery: the XML and UsernameToken pieces, and a whole discovery in
// a private network namespace against a stand-in camera (onvif_test_device.py)
// that answers only TTL-1 probes and only calls with the right password digest;
// the camera it finds is then registered and gives frames through the control plane.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "net_cam/onvif_discovery.h"
#include "support/http_client.h"
#include "support/in_process_server.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"

namespace glimmet::net_cam {
namespace {

using json = nlohmann::json;

TEST(OnvifPieces, PasswordDigestAndXml) {
  // base64(sha1(nonce + created + password)), computed independently.
  EXPECT_EQ(onvif::password_digest("0123456789abcdef", "2024-05-01T12:00:00Z", "Circle of Life"),
            "igvEXnRD18Bg49NswyL5YS6XJvk=");

  const std::string xml =
      "<?xml version=\"1.0\"?><env:Envelope xmlns:env=\"e\"><env:Body><trt:GetProfilesResponse>"
      "<trt:Profiles token='a&amp;b' fixed=\"true\"><tt:Name>main</tt:Name><tt:Extension><tt:Profiles/>"
      "</tt:Extension></trt:Profiles>"
      "<Profiles token=\"plain\"><Name> sub </Name></Profiles>"
      "<trt:Profiles/>"
      "<tt:Uri>http://10.0.0.5/snap?ch=1&amp;q=&#x41;&#66;</tt:Uri>"
      "<x:UriLike>no</x:UriLike><UriUnclosed>"
      "</trt:GetProfilesResponse></env:Body></env:Envelope>";
  auto profiles = onvif::elements(xml, "Profiles", "token");
  ASSERT_EQ(profiles.size(), 3u);  // prefixes differ; the nested <tt:Profiles/> is inside the first
  EXPECT_EQ(profiles[0].attribute, "a&b");
  EXPECT_EQ(onvif::element_text(profiles[0].inner, "Name"), "main");
  EXPECT_EQ(profiles[1].attribute, "plain");
  EXPECT_EQ(onvif::element_text(profiles[1].inner, "Name"), "sub");
  EXPECT_EQ(profiles[2].attribute, "");
  EXPECT_EQ(profiles[2].inner, "");
  EXPECT_EQ(onvif::element_text(xml, "Uri"), "http://10.0.0.5/snap?ch=1&q=AB");
  EXPECT_EQ(onvif::element_text(xml, "XAddr"), std::nullopt);
  EXPECT_EQ(onvif::element_text(xml, "UriUnclosed"), std::nullopt);
  EXPECT_EQ(onvif::element_text("<a:Uri>cut", "Uri"), std::nullopt);
}

// The namespace test runs this binary again under `unshare -n` with
// GLIMMET_IN_NETNS set; only then does the body below run.
bool in_private_network() { return std::getenv("GLIMMET_IN_NETNS") != nullptr; }

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return "popen failed";
  std::array<char, 4096> chunk;
  while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) out.append(chunk.data(), n);
  int status = ::pclose(pipe);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? std::string() : "failed (" + command + "): " + out;
}

// The stand-in camera as a child process, stopped when the test ends.
class StandInCamera {
 public:
  StandInCamera(const std::string& address, const std::string& jpeg_file) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      std::string script = std::string(GLIMMET_SOURCE_DIR) + "/tests/net_cam/onvif_test_device.py";
      ::execl("/usr/bin/python3", "python3", script.c_str(), address.c_str(), "admin", "Circle of Life",
              jpeg_file.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    FILE* lines = ::fdopen(out[0], "r");
    char line[64] = {};
    if (std::fgets(line, sizeof(line), lines)) std::sscanf(line, "ready %hu", &port_);
    std::fclose(lines);
  }
  ~StandInCamera() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::uint16_t port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

TEST(OnvifDiscovery, FindsTheStandInCameraInAPrivateNetwork) {
  if (!in_private_network()) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for a private network namespace (unshare -n)";
    std::string self = std::filesystem::read_symlink("/proc/self/exe");
    std::string output;
    FILE* pipe = ::popen(("GLIMMET_IN_NETNS=1 unshare -n " + self +
                          " --gtest_filter=OnvifDiscovery.FindsTheStandInCameraInAPrivateNetwork 2>&1")
                             .c_str(),
                         "r");
    ASSERT_NE(pipe, nullptr);
    std::array<char, 4096> chunk;
    while (std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) output.append(chunk.data(), n);
    int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
    return;
  }

  // Two ends of a veth pair: this side 10.77.0.1, the camera's 10.77.0.2.
  ASSERT_EQ(run("ip link set lo up && ip link add v0 type veth peer name v1 && ip addr add 10.77.0.1/24 dev v0 && "
                "ip addr add 10.77.0.2/24 dev v1 && ip link set v0 up && ip link set v1 up && "
                "ip route add 239.0.0.0/8 dev v0"),
            "");
  test::TempDir dir;
  const std::string jpeg = test::sample_jpeg(3000, 9);
  std::ofstream(dir.path() / "snap.jpg", std::ios::binary) << jpeg;
  StandInCamera device("10.77.0.2", (dir.path() / "snap.jpg").string());
  ASSERT_NE(device.port(), 0);
  const std::string snapshot = "http://10.77.0.2:" + std::to_string(device.port()) + "/snapshot.jpg?ch=1&q=hi";

  DiscoveryOptions options;
  options.probe_time = std::chrono::milliseconds(1500);
  struct Case {
    std::optional<Credentials> credentials;
    bool refused;
  } cases[] = {
      {Credentials{"admin", "Circle of Life"}, false},
      {Credentials{"admin", "wrong"}, true},
      {std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.credentials ? c.credentials->password : "no credentials");
    options.credentials = c.credentials;
    auto found = discover_onvif(options);
    ASSERT_TRUE(found) << found.error();
    ASSERT_EQ(found->size(), 1u);
    const DiscoveredCamera& camera = found->front();
    EXPECT_EQ(camera.name, "Stand-in Camera");
    EXPECT_EQ(camera.address, "10.77.0.2");
    EXPECT_EQ(camera.needs_credentials, c.refused);
    EXPECT_EQ(camera.snapshot_url, c.refused ? "" : snapshot);
    EXPECT_EQ(camera.stream_url, c.refused ? "" : "rtsp://10.77.0.2:554/Streaming/101");
  }

  // Through the control plane: discover, register the snapshot URL, get frames.
  test::InProcessServer server;
  auto answer = test::http_post_json(server.port(), "/api/discover",
                                     json{{"user", "admin"}, {"password", "Circle of Life"}}.dump());
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(json::parse(answer.body),
            (json{{"cameras", json::array({json{{"name", "Stand-in Camera"},
                                                {"address", "10.77.0.2"},
                                                {"snapshotUrl", snapshot},
                                                {"streamUrl", "rtsp://10.77.0.2:554/Streaming/101"},
                                                {"needsCredentials", false}}})}}));
  EXPECT_EQ(answer.body.find("Circle"), std::string::npos);
  auto anonymous = test::http_request(server.port(), "POST", "/api/discover");
  ASSERT_EQ(anonymous.status, 200) << anonymous.body;
  EXPECT_EQ(json::parse(anonymous.body)["cameras"][0]["needsCredentials"], true);

  auto url = json::parse(answer.body)["cameras"][0]["snapshotUrl"].get<std::string>();
  ASSERT_EQ(test::http_post_json(server.port(), "/api/sources", json{{"name", "found"}, {"url", url}}.dump()).status, 200);
  auto frame = test::http_get(server.port(), "/api/frame.jpg?device=net:found");
  EXPECT_EQ(frame.status, 200);
  EXPECT_EQ(frame.body, jpeg);
}

TEST(OnvifDiscovery, ApiRefusesABodyThatIsNotCredentials) {
  test::InProcessServer server;
  auto bad = test::http_post_json(server.port(), "/api/discover", json{{"user", 5}}.dump());
  EXPECT_EQ(bad.status, 422) << bad.body;
}

}  // namespace
}  // namespace glimmet::net_cam
