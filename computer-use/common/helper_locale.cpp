#include "computer-use/common/helper_locale.hpp"

#include <cstddef>
#include <ostream>

namespace velm::link {
namespace {

// Indexed by locale case, then by text raw value. Constant-initialised, so it exists
// before any code runs and never changes.
constexpr std::array<std::array<std::string_view, HelperLocale::textCount>, 4> texts = {
    // en
    std::array<std::string_view, HelperLocale::textCount>{
        "Set Up Computer Use",  // setupTitle
        "Accessibility",  // setupAccessibility
        "Device Control and Data Access",  // setupDeviceControl
        "System & App Protection Override",  // setupSystemProtectionOverride
        "Screen Recording",  // setupScreenRecording
        "Screen & System Audio Recording",  // setupScreenAndAudioRecording
        "Allowed",  // setupGranted
        "Needs permission",  // setupPending
        "Turn on Velm in System Settings. If it is missing, drag the app below into the list.",  // setupInstructions
        "Turn on Velm in System Settings (drag the app below into the list if missing). If macOS offers “Quit & Reopen”, choose “Later”: Velm does not need to restart.",  // setupScreenInstructions
        "Drag into System Settings",  // setupDragHint
        "This permission is on. Select the other step to finish.",  // setupGrantedDetail
        "All set!",  // setupComplete
        "Velm has both permissions.",  // setupCompleteDetail
        "Close the macOS Accessibility alerts",  // setupCloseAlerts
        "Close any Accessibility alert still on screen. If an alert names Velm, click Deny to close it and keep both permissions on.",  // setupCloseAlertsDetail
        "Open System Settings",  // setupOpenSettings
        "Show in Finder",  // setupShowInFinder
        "Done",  // setupDone
        "Close",  // setupClose
    },
    // zhHans
    std::array<std::string_view, HelperLocale::textCount>{
        "设置电脑控制权限",  // setupTitle
        "辅助功能",  // setupAccessibility
        "设备控制和数据访问",  // setupDeviceControl
        "系统与 App 保护覆盖",  // setupSystemProtectionOverride
        "屏幕录制",  // setupScreenRecording
        "录屏与系统录音",  // setupScreenAndAudioRecording
        "已允许",  // setupGranted
        "待授权",  // setupPending
        "在「系统设置」中打开 Velm 的开关。如果列表中没有此项，请将下方的应用拖入列表。",  // setupInstructions
        "在「系统设置」中打开 Velm 的开关（如果列表中没有，请将下方应用拖入列表）。若系统提示「退出并重新打开」，选择「以后」即可，Velm 不需要重新启动。",  // setupScreenInstructions
        "拖入「系统设置」",  // setupDragHint
        "此权限已开启。请选择另一项完成设置。",  // setupGrantedDetail
        "设置完成！",  // setupComplete
        "Velm 已获得两项权限。",  // setupCompleteDetail
        "关闭 macOS 辅助功能提示",  // setupCloseAlerts
        "关闭屏幕上仍显示的辅助功能提示。如果提示提到 Velm，请点击「拒绝」关闭提示，两项权限都会保持开启。",  // setupCloseAlertsDetail
        "打开系统设置",  // setupOpenSettings
        "在访达中显示",  // setupShowInFinder
        "完成",  // setupDone
        "关闭",  // setupClose
    },
    // zhHant
    std::array<std::string_view, HelperLocale::textCount>{
        "設定電腦控制權限",  // setupTitle
        "輔助使用",  // setupAccessibility
        "裝置控制和資料取用",  // setupDeviceControl
        "系統與 App 保護覆寫",  // setupSystemProtectionOverride
        "螢幕錄製",  // setupScreenRecording
        "螢幕與系統錄音",  // setupScreenAndAudioRecording
        "已允許",  // setupGranted
        "待授權",  // setupPending
        "在「系統設定」中開啟 Velm 的開關。如果列表中沒有這個項目，請將下方的 App 拖入列表。",  // setupInstructions
        "在「系統設定」中開啟 Velm 的開關（如果列表中沒有，請將下方 App 拖入列表）。若系統提示「結束並重新打開」，選擇「稍後」即可，Velm 不需要重新啟動。",  // setupScreenInstructions
        "拖入「系統設定」",  // setupDragHint
        "這項權限已開啟。請選取另一項以完成設定。",  // setupGrantedDetail
        "設定完成！",  // setupComplete
        "Velm 已取得兩項權限。",  // setupCompleteDetail
        "關閉 macOS 輔助使用提示",  // setupCloseAlerts
        "關閉畫面上仍顯示的輔助使用提示。如果提示提到 Velm，請點選「拒絕」關閉提示，兩項權限都會保持開啟。",  // setupCloseAlertsDetail
        "打開系統設定",  // setupOpenSettings
        "在 Finder 中顯示",  // setupShowInFinder
        "完成",  // setupDone
        "關閉",  // setupClose
    },
    // ja
    std::array<std::string_view, HelperLocale::textCount>{
        "コンピュータ操作の権限設定",  // setupTitle
        "アクセシビリティ",  // setupAccessibility
        "デバイスの制御とデータへのアクセス",  // setupDeviceControl
        "システムとアプリ保護の上書き",  // setupSystemProtectionOverride
        "画面収録",  // setupScreenRecording
        "画面収録とシステムオーディオ録音",  // setupScreenAndAudioRecording
        "許可済み",  // setupGranted
        "許可が必要",  // setupPending
        "「システム設定」で Velm をオンにしてください。一覧にない場合は、下のアプリを一覧へドラッグしてください。",  // setupInstructions
        "「システム設定」で Velm をオンにしてください（一覧にない場合は下のアプリをドラッグ）。「終了して再度開く」が表示されたら「後で」を選んでください。Velm を再起動する必要はありません。",  // setupScreenInstructions
        "「システム設定」へドラッグ",  // setupDragHint
        "この権限は許可済みです。もう一方の項目を選んで設定を完了してください。",  // setupGrantedDetail
        "設定が完了しました",  // setupComplete
        "Velm に両方の権限が付与されました。",  // setupCompleteDetail
        "macOS のアクセシビリティの警告を閉じてください",  // setupCloseAlerts
        "画面に残っているアクセシビリティの警告を閉じてください。Velm の名前が表示されている警告は「拒否」で閉じても、両方の権限が維持されます。",  // setupCloseAlertsDetail
        "システム設定を開く",  // setupOpenSettings
        "Finder で表示",  // setupShowInFinder
        "完了",  // setupDone
        "閉じる",  // setupClose
    },
};

constexpr std::array<std::string_view, 4> rawValues = {"en", "zh-Hans", "zh-Hant", "ja"};

constexpr bool isTagPieceCharacter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The locale a single language tag names, or nothing.
std::optional<HelperLocale> parse(std::string_view tag) {
  if (tag.size() > 64) {
    return std::nullopt;
  }
  std::string lower;
  lower.reserve(tag.size());
  for (char c : tag) {
    auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80) {
      return std::nullopt;
    }
    lower.push_back(byte >= 'A' && byte <= 'Z' ? static_cast<char>(byte - 'A' + 'a') : c);
  }

  std::vector<std::string_view> pieces;
  std::string_view rest = lower;
  while (true) {
    std::size_t dash = rest.find('-');
    std::string_view piece = rest.substr(0, dash);
    if (piece.empty() || piece.size() > 8) {
      return std::nullopt;
    }
    for (char c : piece) {
      if (!isTagPieceCharacter(c)) {
        return std::nullopt;
      }
    }
    if (pieces.size() < 2) {
      pieces.push_back(piece);
    }
    if (dash == std::string_view::npos) {
      break;
    }
    rest.remove_prefix(dash + 1);
  }

  if (pieces[0] == "en") {
    return HelperLocale::en;
  }
  if (pieces[0] == "ja") {
    return HelperLocale::ja;
  }
  if (pieces[0] == "zh") {
    if (pieces.size() == 1) {
      return HelperLocale::zhHans;
    }
    std::string_view second = pieces[1];
    if (second == "hant" || second == "tw" || second == "hk" || second == "mo") {
      return HelperLocale::zhHant;
    }
    if (second == "hans" || second == "cn" || second == "sg") {
      return HelperLocale::zhHans;
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<HelperLocale> HelperLocale::fromRawValue(std::string_view rawValue) {
  for (Case value : allCases) {
    if (rawValues[value] == rawValue) {
      return HelperLocale(value);
    }
  }
  return std::nullopt;
}

std::optional<HelperLocale::Text> HelperLocale::textFromRawValue(int64_t rawValue) {
  if (rawValue < 0 || rawValue >= textCount) {
    return std::nullopt;
  }
  return static_cast<Text>(rawValue);
}

std::string_view HelperLocale::rawValue() const { return rawValues[value_]; }

std::string_view HelperLocale::operator[](Text text) const {
  return texts[value_][static_cast<std::size_t>(text)];
}

std::ostream& operator<<(std::ostream& out, HelperLocale locale) {
  return out << locale.rawValue();
}

HelperLocale resolveLocale(std::optional<std::string> requested,
                           const std::vector<std::string>& preferred) {
  if (requested) {
    if (auto locale = parse(*requested)) {
      return *locale;
    }
  }
  for (const std::string& language : preferred) {
    if (auto locale = parse(language)) {
      return *locale;
    }
  }
  return HelperLocale::en;
}

}  // namespace velm::link
