#pragma once
// The tray's hidden window as other programs (test tools) find and drive it:
// its class, the icon's callback message (NOTIFYICON_VERSION_4 form: the
// event in the low word of lParam, the icon in the high word, the anchor in
// wParam) and the icon's identity. Its window text is a description of the
// icon (see tray_shell.cpp).
#include <windows.h>

namespace qiv::platform {

inline constexpr const wchar_t* TRAY_WINDOW_CLASS = L"QivPrintAgentTray";
inline constexpr UINT TRAY_CALLBACK_MESSAGE = WM_APP + 1;
inline constexpr UINT TRAY_ICON_ID = 1;

}  // namespace qiv::platform
