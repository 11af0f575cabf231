#include "computer-use/link/wire_image.hpp"

#include <string_view>

#include "computer-use/common/failure.hpp"
#include "computer-use/link/wire.hpp"

namespace velm::link::Wire {
namespace {

// The PNG signature, then the IHDR chunk's data length (13) and type.
constexpr std::string_view kSignatureAndIhdr{"\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16};
// Signature (8) + chunk length (4) + type (4) + IHDR data (13) + CRC (4).
constexpr size_t kMinimumSize = 33;

}  // namespace

void Image::checkSize(int width, int height) {
  if (width < 1 || width > dimensionLimit || height < 1 || height > dimensionLimit) {
    throw Failure("capture_limit");
  }
}

Image::Image(std::string png, int width, int height)
    : png_(std::make_shared<const std::string>(std::move(png))), width_(width), height_(height) {
  checkSize(width, height);
  if (png_->size() < kMinimumSize || png_->size() > imageLimit) throw Failure("capture_limit");
  const std::string_view bytes(*png_);
  if (bytes.substr(0, kSignatureAndIhdr.size()) != kSignatureAndIhdr) {
    throw Failure("capture_limit");
  }
  // checkSize bounded both sides to 1..1568, so the conversions are exact.
  if (integer(bytes.substr(16, 4)) != static_cast<uint32_t>(width) ||
      integer(bytes.substr(20, 4)) != static_cast<uint32_t>(height)) {
    throw Failure("capture_limit");
  }
}

}  // namespace velm::link::Wire
