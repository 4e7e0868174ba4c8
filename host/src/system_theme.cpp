/*
 * Sets a window's title bar from the user's app theme, through a replaceable function pointer
 * shared by the whole process.
 */
#include "system_theme.h"

#include <dwmapi.h>

namespace vellumby::host {
namespace {

SetWindowAttribute windowAttributeSetter = &DwmSetWindowAttribute;

}  // namespace

void applySystemTheme(HWND window) {
    DWORD light = 0;
    DWORD size = sizeof light;
    // RRF_RT_REG_DWORD makes a value of another type fail, so light is used only when it was
    // really filled.
    if (RegGetValueW(
            HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
            L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size) != ERROR_SUCCESS) {
        return;
    }
    const BOOL dark = light == 0 ? TRUE : FALSE;
    windowAttributeSetter(window, kDarkModeAttribute, &dark, sizeof dark);
}

SetWindowAttribute replaceWindowAttributeSetter(SetWindowAttribute setter) {
    const auto previous = windowAttributeSetter;
    windowAttributeSetter = setter;
    return previous;
}

}  // namespace vellumby::host
