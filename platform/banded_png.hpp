// The PNG writer behind encodePng for every fixed row filter: the image's rows split into
// bands that are filtered and deflated on threads of their own, then joined into one
// zlib stream (each band but the last ends on a byte boundary with an empty stored block,
// and the bands' Adler-32 sums are combined), as pigz does for gzip. Decoders see one
// ordinary non-interlaced PNG with a single IDAT chunk.
#pragma once

#include <optional>
#include <string>

#include "platform/images.hpp"

namespace velm::platform {

// The PNG of a well-formed `image`; absent when the encoder fails or `settings` asks for
// adaptive filtering, which this writer does not do. Any thread; blocks the caller until
// the bands are done.
[[nodiscard]] std::optional<std::string> encodeBandedPng(const Image& image,
                                                         const PngSettings& settings);

}  // namespace velm::platform
