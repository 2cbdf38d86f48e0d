#include "mcp/resources.h"

#include "base/text.h"
#include "client/picture.h"
#include "mcp/tools.h"

namespace glimmet::mcp {

namespace {

constexpr std::string_view DEVICE_PREFIX = "glimmet://device/";

std::string describe(const Json& device) {
  std::string kind = device.value("kind", std::string("device"));
  bool focusable = device.contains("focusable") && device["focusable"].is_boolean() && device["focusable"].get<bool>();
  std::string text = "A current picture (JPEG) from the " + kind + " " + device.value("id", std::string());
  if (kind == "camera") text += focusable ? ", whose focus can be set from software" : ", without software focus";
  return text + ". Reading it takes a new frame without refocusing.";
}

ResourceRefusal refusal(const client::ApiFailure& failure) {
  return {failure.status == 404 ? RESOURCE_NOT_FOUND : INTERNAL_ERROR, failure.message};
}

}  // namespace

std::string device_uri(const std::string& device) {
  std::string uri(DEVICE_PREFIX);
  std::size_t from = 0;
  for (;;) {
    std::size_t colon = device.find(':', from);
    uri += percent_encode(std::string_view(device).substr(from, colon - from));
    if (colon == std::string::npos) break;
    uri += ':';
    from = colon + 1;
  }
  return uri;
}

const Json& resource_templates() {
  static const Json templates = Json::array(
      {{{"uriTemplate", "glimmet://device/{id}"},
        {"name", "device"},
        {"description", "A current picture (JPEG) from any device by its id, as list_devices names it (\"0\", "
                        "\"net:NAME\", \"live:NAME\", \"screen\")."},
        {"mimeType", "image/jpeg"}}});
  return templates;
}

boost::asio::awaitable<ResourceResult<Json>> list_resources(client::Backend& backend) {
  auto listing = backend.devices();
  auto answer = co_await std::move(listing);
  if (!answer) co_return std::unexpected(refusal(answer.error()));
  Json resources = Json::array();
  if (answer->contains("devices") && (*answer)["devices"].is_array()) {
    for (const auto& device : (*answer)["devices"]) {
      std::string id = device.value("id", std::string());
      if (id.empty()) continue;
      std::string name = device.value("name", std::string());
      resources.push_back({{"uri", device_uri(id)},
                           {"name", name.empty() ? id : name},
                           {"description", describe(device)},
                           {"mimeType", "image/jpeg"}});
    }
  }
  co_return Json{{"resources", std::move(resources)}};
}

boost::asio::awaitable<ResourceResult<Json>> read_resource(client::Backend& backend, const Json& params) {
  if (!params.contains("uri") || !params["uri"].is_string())
    co_return std::unexpected(ResourceRefusal{-32602, "Invalid params: resources/read needs a uri (a string)"});
  std::string uri = params["uri"].get<std::string>();
  if (!uri.starts_with(DEVICE_PREFIX) || uri.size() == DEVICE_PREFIX.size())
    co_return std::unexpected(ResourceRefusal{
        RESOURCE_NOT_FOUND, "Resource not found: " + uri + " (Glimmet's resources are glimmet://device/ID)"});
  std::string device = percent_decode(std::string_view(uri).substr(DEVICE_PREFIX.size()));
  auto taking = backend.frame(client::FrameAsk{device, std::nullopt, std::nullopt});
  auto frame = co_await std::move(taking);
  if (!frame) co_return std::unexpected(refusal(frame.error()));
  // The blob as base64 and the rest of the answer keep within the tools' default answer size.
  std::size_t others = 256 + 2 * uri.size();
  std::size_t blob_chars = DEFAULT_MAX_BYTES > others ? DEFAULT_MAX_BYTES - others : 0;
  auto fitting =
      client::fit_picture(backend, frame->jpeg, image::FitLimits{DEFAULT_MAX_SIDE, bytes_within(blob_chars)});
  auto fitted = co_await std::move(fitting);
  if (!fitted && fitted.error().kind != image::FitRefusal::Unreadable)
    co_return std::unexpected(
        ResourceRefusal{INTERNAL_ERROR, "device " + device + " gave a picture Glimmet does not size: " + fitted.error().text});
  // Bytes this decoder cannot read are passed on as the source made them.
  const std::string& jpeg = fitted ? fitted->jpeg : frame->jpeg;
  co_return Json{{"contents", Json::array({{{"uri", uri}, {"mimeType", "image/jpeg"}, {"blob", base64(jpeg)}}})}};
}

}  // namespace glimmet::mcp
