#pragma once

// The title bar follows the user's light or dark app setting.
#include <windows.h>

namespace vellumby::host {

// The window manager's immersive dark mode attribute, a 4-byte BOOL.
inline constexpr DWORD kDarkModeAttribute = 20;

// The setting that announces a change of the light or dark setting in WM_SETTINGCHANGE.
inline constexpr wchar_t kColorSetChange[] = L"ImmersiveColorSet";

// Reads "AppsUseLightTheme" of the current user (a REG_DWORD only): 0 makes the title bar dark,
// anything else light; a missing or other-typed value changes nothing.
void applySystemTheme(HWND window);

// How a window attribute is set; tests record the calls instead of asking the window manager.
using SetWindowAttribute = HRESULT(WINAPI*)(HWND window, DWORD attribute, LPCVOID value,
                                            DWORD size);
// Replaces the setter and answers the previous one.
SetWindowAttribute replaceWindowAttributeSetter(SetWindowAttribute setter);

}  // namespace vellumby::host
