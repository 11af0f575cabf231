#include "computer-use/desktop/trusted_dock_overlay.hpp"

#include "computer-use/common/failure.hpp"
#include "computer-use/common/process_identity.hpp"

namespace velm::link {

std::string TrustedDockOverlay::requirement() {
  std::string text = "anchor apple and identifier \"";
  text += identifier;
  text += '"';
  return text;
}

const std::optional<std::string>& TrustedDockOverlay::expectedCanonicalPath() {
  // A fact of the installed system, not of any one desktop: resolved once per process.
  static const std::optional<std::string> path = canonicalPath(std::string(executablePath));
  return path;
}

std::optional<TrustedDockOverlay::Recheck> TrustedDockOverlay::verified(
    const platform::WindowListRow& row, const std::optional<std::string>& expectedCanonicalPath,
    const platform::WindowServer& server, const Verify& verify) {
  if (!expectedCanonicalPath || expectedCanonicalPath->empty()) return std::nullopt;
  const std::optional<int32_t> layer = platform::int32Field(row, platform::kCGWindowLayer);
  if (!layer || *layer != server.windowLevel(platform::WindowLevelKey::kCGDockWindowLevelKey)) {
    return std::nullopt;
  }
  const std::optional<uint32_t> window = platform::uint32Field(row, platform::kCGWindowNumber);
  if (!window || *window == 0) return std::nullopt;
  const std::optional<int32_t> pid = platform::int32Field(row, platform::kCGWindowOwnerPID);
  if (!pid || *pid <= 0) return std::nullopt;
  std::optional<Verified> dock = verify(*pid);
  if (!dock) return std::nullopt;
  const Identity& identity = dock->identity;
  if (identity.canonicalPath != expectedCanonicalPath) return std::nullopt;
  if (identity.executablePath != executablePath &&
      identity.executablePath != *expectedCanonicalPath) {
    return std::nullopt;
  }
  if (identity.identifier != identifier) return std::nullopt;
  return std::move(dock->recheck);
}

std::optional<TrustedDockOverlay::Recheck> TrustedDockOverlay::verified(
    const platform::WindowListRow& row, const platform::Desktop& desktop,
    const platform::ProcessInformation& processes) {
  return verified(row, expectedCanonicalPath(), desktop.windowServer, [&](int32_t pid) {
    return verify(pid, desktop.signatures, processes);
  });
}

std::optional<TrustedDockOverlay::Verified> TrustedDockOverlay::verify(
    int32_t pid, const platform::CodeSignatures& signatures,
    const platform::ProcessInformation& processes) {
  try {
    ProcessIdentity identity = ProcessIdentity::read(pid, processes);
    std::optional<std::string> canonical = canonicalPath(identity.executable);
    if (!canonical) return std::nullopt;
    const std::optional<platform::RowDictionary> information =
        signatures.validSigningInformation(pid, requirement());
    if (!information) return std::nullopt;
    const std::string* signedAs = platform::stringField(*information, platform::kSecCodeInfoIdentifier);
    if (signedAs == nullptr || *signedAs != identifier) return std::nullopt;
    identity.verify(processes);
    Identity dock{identity.executable, std::move(canonical), *signedAs};
    Recheck recheck = [identity = std::move(identity), &processes] {
      try {
        identity.verify(processes);
        return true;
      } catch (const Failure&) {
        return false;
      }
    };
    return Verified{std::move(dock), std::move(recheck)};
  } catch (const Failure&) {
    return std::nullopt;
  }
}

}  // namespace velm::link
