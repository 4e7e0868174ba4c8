// The title bar follows "AppsUseLightTheme" of the current user (written here in the test
// prefix's registry); the window manager's attribute calls are recorded instead of drawn.
#include "harness.h"
#include "host_test_support.h"
#include "system_theme.h"

using namespace host_test;

namespace {

constexpr wchar_t kPersonalize[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

struct AttributeCall {
    DWORD attribute;
    DWORD size;
    int value;
    bool operator==(const AttributeCall&) const = default;
};

// Has to stay in the namespace of AttributeCall: that is how the harness templates find it and
// print the values instead of "<value>".
std::ostream& operator<<(std::ostream& out, const AttributeCall& call) {
    return out << "(attribute " << call.attribute << ", " << call.size << " bytes, " << call.value
               << ")";
}

std::vector<AttributeCall> calls;

HRESULT WINAPI recordAttribute(HWND, DWORD attribute, LPCVOID value, DWORD size) {
    // The value is read only when its size is that of a BOOL. Any other size leaves -1, which
    // matches neither the 0 nor the 1 that the tests expect.
    int number = -1;
    if (size == sizeof(BOOL)) number = *static_cast<const BOOL*>(value);
    calls.push_back({attribute, size, number});
    return S_OK;
}

// Records the attribute calls while it lives, and removes the registry value afterwards.
struct ThemeFixture {
    // Creating a window already applies the theme, so the fixture must exist before the
    // HostWindow. It is then also destroyed after it, and the window never meets the restored
    // setter.
    ThemeFixture() : previous(vellumby::host::replaceWindowAttributeSetter(&recordAttribute)) {
        calls.clear();
        // Starts from a missing value, so a setting left by an earlier test cannot decide the
        // outcome.
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
    }
    ~ThemeFixture() {
        vellumby::host::replaceWindowAttributeSetter(previous);
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme");
    }
    vellumby::host::SetWindowAttribute previous;
};

void writeDword(DWORD value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_DWORD, &value,
                    sizeof value);
}

// The size counts bytes with the terminating null: "0" takes (1 + 1) * 2 = 4, as many as a DWORD.
// Only the type tells the two apart.
void writeText(const wchar_t* value) {
    RegSetKeyValueW(HKEY_CURRENT_USER, kPersonalize, L"AppsUseLightTheme", REG_SZ, value,
                    static_cast<DWORD>((lstrlenW(value) + 1) * sizeof(wchar_t)));
}

// Exactly one call is expected, with the 4 bytes of a BOOL: 1 for dark, 0 for light.
std::vector<AttributeCall> dark(bool on) { return {{20, 4, on ? 1 : 0}}; }

}  // namespace

HOST_TEST(Theme, TitleBarFollowsTheLightOrDarkSetting) {
    struct Row {
        const char* name;
        void (*write)();
        std::vector<AttributeCall> expected;
    };
    // Any number but zero counts as light. Text or a missing value expects an empty list: no
    // attribute call at all, rather than a call with a default.
    const Row rows[] = {
        {"0 (dark)", [] { writeDword(0); }, dark(true)},
        {"1 (light)", [] { writeDword(1); }, dark(false)},
        {"2 (not zero: light)", [] { writeDword(2); }, dark(false)},
        {"REG_SZ \"0\"", [] { writeText(L"0"); }, {}},
        {"missing", [] {}, {}},
    };
    for (const auto& row : rows) {
        harness::Context context(std::string("AppsUseLightTheme ") + row.name);
        ThemeFixture fixture;
        row.write();
        HostWindow host;
        ASSERT_TRUE(host.create());
        EXPECT_EQ(calls, row.expected);

        // Cleared before each message so that the comparison sees only the calls that message
        // caused. SendMessageW returns after the window has handled it, so no pumping is needed.
        calls.clear();
        SendMessageW(host.handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
        EXPECT_EQ(calls, row.expected);

        calls.clear();
        SendMessageW(host.handle(), WM_SETTINGCHANGE, 0,
                     reinterpret_cast<LPARAM>(vellumby::host::kColorSetChange));
        EXPECT_EQ(calls, row.expected);

        calls.clear();
        // Another setting's name, and a change that names no setting, must leave the title bar
        // alone. The second also shows that a null pointer is handled.
        SendMessageW(host.handle(), WM_SETTINGCHANGE, 0, reinterpret_cast<LPARAM>(L"intl"));
        SendMessageW(host.handle(), WM_SETTINGCHANGE, 0, 0);
        EXPECT_EQ(calls, std::vector<AttributeCall>{});
    }
}

// Switching from light to dark while the program runs is announced as a setting change.
HOST_TEST(Theme, SwitchingWhileRunningUpdatesTheTitleBar) {
    ThemeFixture fixture;
    writeDword(1);
    HostWindow host;
    ASSERT_TRUE(host.create());
    EXPECT_EQ(calls, dark(false));

    calls.clear();
    // Writing the registry value tells the window nothing; it is the message below that makes it
    // read the setting again.
    writeDword(0);
    SendMessageW(host.handle(), WM_SETTINGCHANGE, 0,
                 reinterpret_cast<LPARAM>(vellumby::host::kColorSetChange));
    EXPECT_EQ(calls, dark(true));

    calls.clear();
    // Back to light, this time through the other message, which shows that both read the current
    // value.
    writeDword(1);
    SendMessageW(host.handle(), WM_DWMCOLORIZATIONCOLORCHANGED, 0, 0);
    EXPECT_EQ(calls, dark(false));
}
