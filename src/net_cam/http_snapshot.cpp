#include "net_cam/http_snapshot.h"

#include <chrono>
#include <optional>
#include <string_view>
#include <vector>

#include "base/camera_url.h"
#include "base/redact.h"
#include "base/text.h"
#include "image/jpeg_span.h"
#include "net_cam/http_auth.h"
#include "net_cam/tcp_client.h"

namespace glimmet::net_cam {
namespace {

constexpr std::size_t READ_SIZE = 32 * 1024;
constexpr std::size_t INITIAL_BUFFER = 64 * 1024;

struct UrlParts {
  std::string shown;      // the authority as written, password masked: for messages
  std::string authority;  // what is connected to, e.g. 192.168.1.50:8080 (no user information)
  std::string host;       // the Host header: the authority up to its first ":"
  std::string path;       // the request target, query and fragment included
  std::optional<Credentials> credentials;  // from "user:password@" before the host
};

UrlParts split_url(std::string_view url) {
  std::string_view rest = url.substr(std::string_view("http://").size());
  UrlParts parts;
  std::string_view written = rest;
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) {
    parts.path = "/";
  } else {
    written = rest.substr(0, slash);
    parts.path = "/" + std::string(rest.substr(slash + 1));
  }
  parts.shown = redact_password(written);
  auto [credentials, address] = split_user_info(written);
  parts.credentials = std::move(credentials);
  parts.authority = std::move(address);
  parts.host = parts.authority.substr(0, parts.authority.find(':'));
  return parts;
}

// `shown` names the camera in messages: the authority as written, without its password.
Result<Socket> connect_to(const std::string& authority, const std::string& shown) {
  auto socket = tcp_connect(authority, SOCKET_TIME_LIMIT);
  if (!socket) return fail("cannot reach the camera at " + shown + ": " + socket.error());
  return socket;
}

Status write_all(const Socket& socket, std::string_view bytes) {
  auto sent = send_all(socket, bytes);
  if (sent) return {};
  if (sent.error().timed_out) return fail("write request: timed out after 8s");
  return fail("write request: " + sent.error().text);
}

// Accepts the response when its status line (up to the first CR LF) holds " 200".
Status check_status(std::string_view buffer) {
  std::string line = utf8_lossy(buffer.substr(0, buffer.find("\r\n")));
  if (line.find(" 200") != std::string::npos) return {};
  return fail("the camera answered '" + trim_unicode(line) + "', not 200 OK");
}

// The challenges of a 401 answer: every WWW-Authenticate header of the header
// block (which ends before `head_end`). Any other status has none.
std::vector<Challenge> challenges_of(std::string_view buffer, std::size_t head_end) {
  std::string_view head = buffer.substr(0, head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view status = head.substr(0, line_end);
  auto space = status.find(' ');
  if (space == std::string_view::npos || status.substr(space + 1, 3) != "401" ||
      (status.size() > space + 4 && status[space + 4] != ' '))
    return {};
  std::vector<Challenge> challenges;
  while (line_end != std::string_view::npos) {
    std::size_t start = line_end + 2;
    line_end = head.find("\r\n", start);
    std::string_view line = head.substr(start, line_end == std::string_view::npos ? std::string_view::npos : line_end - start);
    auto colon = line.find(':');
    if (colon == std::string_view::npos || ascii_lower(trim_ascii(line.substr(0, colon))) != "www-authenticate") continue;
    for (Challenge& c : parse_challenges(line.substr(colon + 1))) challenges.push_back(std::move(c));
  }
  return challenges;
}

// One connection, one GET (with `authorization` as an extra header when it is
// not empty), the first complete JPEG of the raw body. A 401 answer also
// leaves its challenges in `challenges` when that is given.
Result<std::string> fetch_once(const UrlParts& parts, const std::string& authorization,
                               std::vector<Challenge>* challenges) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + FETCH_TIME_LIMIT;
  auto connected = connect_to(parts.authority, parts.shown);
  if (!connected) return fail(connected.error());
  Socket socket = std::move(*connected);
  set_time_limits(socket, SOCKET_TIME_LIMIT);

  std::string request = "GET " + parts.path + " HTTP/1.1\r\nHost: " + parts.host +
                        "\r\nUser-Agent: glimmet\r\nAccept: image/jpeg\r\n";
  if (!authorization.empty()) request += "Authorization: " + authorization + "\r\n";
  request += "Connection: close\r\n\r\n";
  if (auto written = write_all(socket, request); !written) return fail(written.error());

  std::string buffer;
  buffer.reserve(INITIAL_BUFFER);
  std::optional<std::size_t> body_start;
  std::size_t header_searched = 0;  // the CR LF CR LF search resumes here
  image::JpegScanner scanner;
  auto body = [&] { return std::string_view(buffer).substr(*body_start); };
  auto take_span = [&](const image::Span& span) -> Result<std::string> { return image::frame_of(body(), span); };

  const std::string too_slow = "the camera did not send a whole frame within " +
                               std::to_string(FETCH_TIME_LIMIT.count()) + "s";
  bool near_deadline = false;
  for (;;) {
    // The last reads before the deadline wait only for what is left of it.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return fail(too_slow);
    if (left < SOCKET_TIME_LIMIT) {
      near_deadline = true;
      set_receive_limit(socket, left);
    }
    std::size_t old_size = buffer.size();
    buffer.resize(old_size + READ_SIZE);
    auto n = receive(socket, buffer.data() + old_size, READ_SIZE);
    buffer.resize(old_size + (n ? *n : 0));
    if (!n) {
      if (n.error().timed_out) return fail(near_deadline ? too_slow : "the camera did not send a frame in time (8s)");
      return fail("read from camera: " + n.error().text);
    }
    if (*n == 0) break;

    if (!body_start) {
      auto end = buffer.find("\r\n\r\n", header_searched);
      if (end != std::string::npos) {
        if (auto status = check_status(buffer); !status) {
          if (challenges) *challenges = challenges_of(buffer, end);
          return fail(status.error());
        }
        body_start = end + 4;
      } else {
        header_searched = buffer.size() < 3 ? 0 : buffer.size() - 3;
      }
    }
    if (body_start) {
      if (auto span = scanner.scan(body())) return take_span(*span);
    }
    if (buffer.size() > MAX_RESPONSE_BYTES)
      return fail("read 25 MB without a complete JPEG frame — is this an MJPEG camera URL?");
  }

  if (!body_start) return fail("the camera sent no HTTP response");
  if (auto span = scanner.scan(body())) return take_span(*span);
  return fail("the camera closed the connection before sending a full JPEG");
}

}  // namespace

Result<std::string> http_snapshot(const std::string& url) {
  // Checked here too, where the request is written: the URL may come from a
  // state.json older than the registry's own check.
  if (auto refusal = url_control_refusal(url)) return fail(*refusal);
  UrlParts parts = split_url(encode_spaces(url));
  if (!parts.credentials) return fetch_once(parts, {}, nullptr);

  // With credentials the first request is still the plain one; a 401 that
  // names a scheme this client speaks gets one answer on a new connection.
  std::vector<Challenge> challenges;
  auto first = fetch_once(parts, {}, &challenges);
  if (first || challenges.empty()) return first;
  std::string cnonce = new_cnonce();
  auto authorization =
      answer_challenges(challenges, *parts.credentials, DigestRequest{"GET", parts.path, cnonce, 1});
  if (!authorization) return first;
  return fetch_once(parts, *authorization, nullptr);
}

}  // namespace glimmet::net_cam
