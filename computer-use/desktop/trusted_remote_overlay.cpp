#include "computer-use/desktop/trusted_remote_overlay.hpp"

#include "computer-use/common/failure.hpp"
#include "computer-use/common/process_identity.hpp"

namespace velm::link {

std::string TrustedRemoteOverlay::requirement() {
  std::string text =
      "anchor apple generic and certificate 1[field.1.2.840.113635.100.6.2.6] and certificate "
      "leaf[field.1.2.840.113635.100.6.1.13] and certificate leaf[subject.OU] = ";
  text += '"';
  text += trustedTeamID;
  text += "\" and identifier \"";
  text += trustedIdentifier;
  text += '"';
  return text;
}

bool TrustedRemoteOverlay::matches(const platform::WindowListRow& row,
                                   const platform::WindowServer& server, const Verify& verify) {
  const std::optional<int32_t> layer = platform::int32Field(row, platform::kCGWindowLayer);
  if (!layer ||
      *layer < server.windowLevel(platform::WindowLevelKey::kCGScreenSaverWindowLevelKey)) {
    return false;
  }
  if (platform::int64Field(row, platform::kCGWindowSharingState) != 0) return false;
  const std::optional<int32_t> pid = platform::int32Field(row, platform::kCGWindowOwnerPID);
  if (!pid || *pid < 1) return false;
  const std::optional<SigningIdentity> identity = verify(*pid);
  return identity && identity->teamID == trustedTeamID &&
         identity->identifier == trustedIdentifier && (identity->flags & runtimeFlag) != 0;
}

bool TrustedRemoteOverlay::matches(const platform::WindowListRow& row,
                                   const platform::Desktop& desktop,
                                   const platform::ProcessInformation& processes) {
  return matches(row, desktop.windowServer, [&](int32_t pid) {
    return verify(pid, desktop.signatures, processes);
  });
}

std::optional<TrustedRemoteOverlay::SigningIdentity> TrustedRemoteOverlay::verify(
    int32_t pid, const platform::CodeSignatures& signatures,
    const platform::ProcessInformation& processes) {
  try {
    const ProcessIdentity identity = ProcessIdentity::read(pid, processes);
    const std::optional<platform::RowDictionary> information =
        signatures.validSigningInformation(pid, requirement());
    if (!information) return std::nullopt;
    const std::string* team = platform::stringField(*information, platform::kSecCodeInfoTeamIdentifier);
    const std::string* identifier = platform::stringField(*information, platform::kSecCodeInfoIdentifier);
    const std::optional<uint32_t> flags = platform::uint32Field(*information, platform::kSecCodeInfoFlags);
    if (team == nullptr || identifier == nullptr || !flags) return std::nullopt;
    // The pid must not have been reused while its signature was checked.
    identity.verify(processes);
    return SigningIdentity{*team, *identifier, *flags};
  } catch (const Failure&) {
    return std::nullopt;
  }
}

}  // namespace velm::link
