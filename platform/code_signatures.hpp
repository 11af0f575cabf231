// Code signatures of running processes.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/window_server.hpp"

namespace velm::platform {

// The signing-information keys.
inline constexpr std::string_view kSecCodeInfoTeamIdentifier = "kSecCodeInfoTeamIdentifier";
inline constexpr std::string_view kSecCodeInfoIdentifier = "kSecCodeInfoIdentifier";
inline constexpr std::string_view kSecCodeInfoFlags = "kSecCodeInfoFlags";

// Any thread. One call validates afresh (nothing is cached); the object outlives its
// callers.
class CodeSignatures {
 public:
  virtual ~CodeSignatures() = default;

  // The signing information (kSecCodeInfo... keys, untyped as rows are) of the code that
  // runs as `pid`, when that code is validly signed, under strict validation, to satisfy
  // `requirement` (a code-requirement text); absent otherwise and on every error. Where no
  // signature can be verified, always absent, so nothing is trusted by its signature.
  [[nodiscard]] virtual std::optional<RowDictionary> validSigningInformation(
      int32_t pid, std::string_view requirement) const = 0;
};

}  // namespace velm::platform
