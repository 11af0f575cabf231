#include "computer-use/link/wire.hpp"

#include <limits>
#include <stdexcept>

namespace velm::link::Wire {
namespace {

using platform::Json;

constexpr size_t kHeaderSize = 8;

void appendBigEndian(std::string& out, uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    out.push_back(static_cast<char>((value >> shift) & 0xFF));
  }
}

uint32_t checkedLength(size_t size) {
  if (size > std::numeric_limits<uint32_t>::max()) throw Failure("frame_limit");
  return static_cast<uint32_t>(size);
}

Json envelope(const std::optional<std::string>& id, bool ok) {
  Json object = Json::object();
  object["v"] = 1;
  object["id"] = id ? Json(*id) : Json(nullptr);
  object["ok"] = ok;
  return object;
}

}  // namespace

uint32_t integer(std::string_view bytes) {
  if (bytes.size() > sizeof(uint32_t)) throw std::length_error("more than 4 bytes");
  uint32_t value = 0;
  for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
  return value;
}

std::pair<uint32_t, uint32_t> lengths(std::string_view header, bool request) {
  if (header.size() != kHeaderSize) throw Failure("invalid_frame");
  const uint32_t json = integer(header.substr(0, 4));
  const uint32_t binary = integer(header.substr(4, 4));
  const uint32_t binaryLimit = request ? 0 : imageLimit;
  if (json < 1 || json > metadataLimit || binary > binaryLimit) throw Failure("frame_limit");
  return {json, binary};
}

namespace {

// The frame whose JSON part follows the kHeaderSize bytes that `head` begins with, which
// are filled in here.
Frame finish(std::string head, std::shared_ptr<const std::string> binary) {
  std::string header;
  appendBigEndian(header, checkedLength(head.size() - kHeaderSize));
  appendBigEndian(header, checkedLength(binary ? binary->size() : 0));
  (void)lengths(header, false);
  head.replace(0, kHeaderSize, header);
  if (binary && binary->empty()) binary.reset();
  return Frame(std::move(head), std::move(binary));
}

}  // namespace

Frame frame(const Json& object, std::shared_ptr<const std::string> binary) {
  if (!object.is_object()) throw std::invalid_argument("a frame holds a JSON object");
  std::string head(kHeaderSize, '\0');
  platform::appendJson(head, object);
  return finish(std::move(head), std::move(binary));
}

Frame reply(const std::optional<std::string>& id, Json result, const std::optional<Image>& image) {
  if (!result.is_object()) throw std::invalid_argument("a result is a JSON object");
  if (image) {
    result["screenshot"] = {{"mimeType", "image/png"},
                            {"width", image->width()},
                            {"height", image->height()},
                            {"bytes", image->png().size()}};
  }
  // The envelope's keys in the writer's order, written around the result rather than
  // moving it into an object of its own.
  std::string head(kHeaderSize, '\0');
  head += "{\"id\":";
  if (id) {
    platform::appendJsonString(head, *id);
  } else {
    head += "null";
  }
  head += ",\"ok\":true,\"result\":";
  platform::appendJson(head, result);
  head += ",\"v\":1}";
  return finish(std::move(head), image ? image->shared() : nullptr);
}

std::string failure(const std::optional<std::string>& id, std::string_view code, bool promptCode,
                    bool coverCode, const std::optional<WindowOccluder>& occluder,
                    std::optional<int64_t> completedSteps) {
  const bool masked = (code == "security_prompt_active" && !promptCode) ||
                      (code == "screen_covered" && !coverCode);
  Json error = Json::object();
  error["code"] = masked ? std::string_view("console_unavailable") : code;
  if (completedSteps) error["completedSteps"] = *completedSteps;
  if (occluder && !masked) error["occluder"] = occluder->metadata();

  Json object = envelope(id, false);
  object["error"] = std::move(error);
  return frame(object).head;
}

}  // namespace velm::link::Wire
