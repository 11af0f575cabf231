// A PNG screenshot that has passed the frame's checks, ready to travel as the binary tail
// of a reply. Plain value; may be built and copied on any thread.
#pragma once

#include <memory>
#include <string>

namespace velm::link::Wire {

class Image {
 public:
  // Takes ownership of the PNG bytes (a std::string used as a byte string). Checks only
  // what the host relies on: both sides in 1 to 1568, 33 to 8388608 bytes, the PNG
  // signature followed by an IHDR chunk of length 13 whose width and height equal the
  // given size. Nothing else of the PNG is read (no CRC). Throws Failure "capture_limit".
  Image(std::string png, int width, int height);

  // Both sides in 1 to 1568 inclusive, else throws Failure "capture_limit". The capture
  // calls it on the sizes it computes before it encodes.
  static void checkSize(int width, int height);

  [[nodiscard]] const std::string& png() const { return *png_; }
  // The same bytes, shared: a reply frame carries them as its tail without a copy.
  [[nodiscard]] const std::shared_ptr<const std::string>& shared() const { return png_; }
  [[nodiscard]] int width() const { return width_; }
  [[nodiscard]] int height() const { return height_; }

  friend bool operator==(const Image& a, const Image& b) {
    return a.width_ == b.width_ && a.height_ == b.height_ && *a.png_ == *b.png_;
  }

 private:
  std::shared_ptr<const std::string> png_;
  int width_;
  int height_;
};

}  // namespace velm::link::Wire
