// The frame format of the host link and the builders of every reply it carries.
//
// A frame is an 8-byte header (JSON length, then binary length, each an unsigned 32-bit
// big-endian number), one compact JSON object, and a binary tail (none from the host; a
// PNG of at most 8 MiB from the agent). Frames follow each other on the stream with no
// magic number or padding.
//
// Byte strings: frames and tails are std::string holding raw bytes (not text); inputs
// that are only read are std::string_view.
//
// Every function is pure apart from allocation and may run on any thread. A builder
// returns the whole frame or throws; it never leaves part of a frame behind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "computer-use/common/failure.hpp"
#include "computer-use/desktop/window_occluder.hpp"
#include "computer-use/link/wire_frame.hpp"
#include "computer-use/link/wire_image.hpp"
#include "platform/json.hpp"

namespace velm::link::Wire {

// Largest JSON part of any frame, in both directions.
inline constexpr uint32_t metadataLimit = 262144;
// Largest binary tail of a frame from the agent, and largest PNG.
inline constexpr uint32_t imageLimit = 8388608;
// Largest width and height of a screenshot, in pixels.
inline constexpr int dimensionLimit = 1568;

// Reads a frame header: returns (JSON length, binary length). `request` is true for
// frames from the host, which carry no tail. Throws Failure "invalid_frame" when the
// header is not 8 bytes, "frame_limit" for a JSON length outside 1 to 262144 or a binary
// length over 0 (from the host) or over 8388608 (from the agent).
[[nodiscard]] std::pair<uint32_t, uint32_t> lengths(std::string_view header, bool request);

// The big-endian unsigned value of at most 4 bytes (the header uses exactly 4). Longer
// input throws std::length_error rather than wrapping.
[[nodiscard]] uint32_t integer(std::string_view bytes);

// Header and compact JSON of `object`, with `binary` (shared, not copied) as the tail.
// `object` must be a JSON object (std::invalid_argument otherwise). The writer's
// platform::JsonWriteError (a non-finite number, text that is not UTF-8) passes through
// unchanged: it is not a Failure. Throws Failure "frame_limit" for an empty or oversized
// JSON part or a tail over 8388608 bytes.
[[nodiscard]] Frame frame(const platform::Json& object,
                          std::shared_ptr<const std::string> binary = nullptr);

// {"v":1,"id":id or null,"ok":true,"result":result}. With an image, the result's
// "screenshot" becomes {"mimeType":"image/png","width","height","bytes"} (replacing any
// given one) and the PNG is the tail. `result` must be a JSON object. Throws as frame().
[[nodiscard]] Frame reply(const std::optional<std::string>& id, platform::Json result,
                          const std::optional<Image>& image = std::nullopt);

// {"v":1,"id":id or null,"ok":false,"error":{"code", "completedSteps" when given,
// "occluder" when given}}. Masking: "security_prompt_active" without promptCode and
// "screen_covered" without coverCode are sent as "console_unavailable", without the
// occluder, so the masked code cannot be read back from it. Other codes go unchanged,
// whatever the flags. Throws as frame(). The form for a decoded Request, which applies
// the occluder rule first, is in wire_request.hpp.
[[nodiscard]] std::string failure(const std::optional<std::string>& id, std::string_view code,
                                  bool promptCode = false, bool coverCode = false,
                                  const std::optional<WindowOccluder>& occluder = std::nullopt,
                                  std::optional<int64_t> completedSteps = std::nullopt);

}  // namespace velm::link::Wire
