// The program file's resources, read from Vellumby.exe as the system reads them.
#include <algorithm>

#include "harness.h"
#include "host_test_support.h"

using namespace host_test;

namespace {

std::wstring programPath() { return vellumby::host::programFolder() + L"Vellumby.exe"; }

// Loading as a data file maps the program without running its code. The handle is null on failure,
// so each test checks it before use.
struct ProgramResources {
    HMODULE module = LoadLibraryExW(programPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ~ProgramResources() {
        if (module) FreeLibrary(module);
    }
};

#pragma pack(push, 2)
// The packing matters: an entry takes 14 bytes in the resource, but with default alignment the
// compiler would round it up to 16 and the second entry would be read from the wrong place. The
// directory's 6-byte header would likewise be padded to 8.
struct IconDirectoryEntry {
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    WORD id;
};
struct IconDirectory {
    WORD reserved;
    WORD type;
    WORD count;
    // Declared with one element, but count entries follow in the resource, so loops must go by
    // count and not by the array's size.
    IconDirectoryEntry entries[1];
};
#pragma pack(pop)

// Resources are named by a number or by a string. A string name is stored as 0, so it still shows
// up as an extra entry in the comparison. Returning TRUE keeps the enumeration going.
BOOL CALLBACK collectName(HMODULE, LPCWSTR, LPWSTR name, LONG_PTR names) {
    reinterpret_cast<std::vector<std::uintptr_t>*>(names)->push_back(
        IS_INTRESOURCE(name) ? reinterpret_cast<std::uintptr_t>(name) : 0);
    return TRUE;
}

// The path selects the US English, Unicode string table. The value found points into block, so it
// is copied out here. A missing entry gives a readable text, which then fails the comparison
// instead of ending the test.
std::string versionText(const std::vector<std::uint8_t>& block, const wchar_t* name) {
    const std::wstring path = std::wstring(L"\\StringFileInfo\\040904b0\\") + name;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(block.data(), path.c_str(), reinterpret_cast<void**>(&value), &length))
        return "<missing>";
    std::string out;
    for (UINT i = 0; i < length && value[i]; ++i) out += static_cast<char>(value[i]);
    return out;
}

}  // namespace

HOST_TEST(Resources, IconGroup101HoldsEverySizeIn32BitColour) {
    ProgramResources program;
    ASSERT_TRUE(program.module != nullptr);
    HRSRC found = FindResourceW(program.module, MAKEINTRESOURCEW(101), RT_GROUP_ICON);
    ASSERT_TRUE(found != nullptr);
    const auto* directory =
        static_cast<const IconDirectory*>(LockResource(LoadResource(program.module, found)));
    ASSERT_TRUE(directory != nullptr);
    std::vector<int> sizes;
    for (WORD i = 0; i < directory->count; ++i) {
        const auto& entry = directory->entries[i];
        // The width is a single byte and cannot hold 256; the icon format writes 0 for it.
        sizes.push_back(entry.width == 0 ? 256 : entry.width);
        harness::Context context("icon of " + std::to_string(sizes.back()) + " px");
        EXPECT_EQ(static_cast<int>(entry.bitCount), 32);
        EXPECT_EQ(entry.width, entry.height);
    }
    // The order inside the group is free, so it is sorted away. The comparison is still exact: a
    // missing, extra or repeated size fails.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, std::vector<int>({16, 32, 48, 64, 128, 256}));

    // The directory only states sizes. Loading each icon through the system shows that the image
    // behind the entry can be read and has that size.
    for (int size : {16, 32, 48, 64, 128, 256}) {
        harness::Context context("LoadImageW at " + std::to_string(size) + " px");
        auto icon = static_cast<HICON>(
            LoadImageW(program.module, MAKEINTRESOURCEW(101), IMAGE_ICON, size, size, 0));
        if (!EXPECT_TRUE(icon != nullptr)) continue;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon, &info));
        BITMAP colour{};
        GetObjectW(info.hbmColor, sizeof colour, &colour);
        EXPECT_EQ(std::vector<long>({colour.bmWidth, colour.bmHeight}),
                  std::vector<long>({size, size}));
        // GetIconInfo creates both bitmaps for the caller, and the icon was loaded without
        // sharing, so all three have to be released here.
        DeleteObject(info.hbmColor);
        DeleteObject(info.hbmMask);
        DestroyIcon(icon);
    }
}

HOST_TEST(Resources, OneManifestAsksForDpiAwarenessAndWindows10) {
    ProgramResources program;
    ASSERT_TRUE(program.module != nullptr);
    std::vector<std::uintptr_t> names;
    // Collecting the names of all manifests, instead of looking up number 1 alone, also reveals a
    // second one.
    EnumResourceNamesW(program.module, RT_MANIFEST, &collectName,
                       reinterpret_cast<LONG_PTR>(&names));
    EXPECT_EQ(names, std::vector<std::uintptr_t>({1}));

    HRSRC found = FindResourceW(program.module, MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_TRUE(found != nullptr);
    const auto* text = static_cast<const char*>(LockResource(LoadResource(program.module, found)));
    // The resource is not null-terminated, so its length has to come from SizeofResource.
    const std::string manifest(text, SizeofResource(program.module, found));
    // These are plain text searches: different quotes or spacing in the manifest would fail, even
    // with the same meaning.
    for (const char* part : {"level=\"asInvoker\"", "uiAccess=\"false\"", ">PerMonitorV2<",
                             "<supportedOS Id=\"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}\"/>"}) {
        harness::Context context(std::string("manifest holds ") + part);
        EXPECT_TRUE(manifest.find(part) != std::string::npos);
    }
}

HOST_TEST(Resources, VersionBlockNamesTheProgram) {
    const std::wstring path = programPath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_TRUE(size > 0);
    std::vector<std::uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, block.data()));
    EXPECT_EQ(versionText(block, L"FileDescription"), std::string("Vellumby"));
    EXPECT_EQ(versionText(block, L"InternalName"), std::string("Vellumby"));
    EXPECT_EQ(versionText(block, L"ProductName"), std::string("Vellumby"));
    EXPECT_EQ(versionText(block, L"OriginalFilename"), std::string("Vellumby.exe"));
    EXPECT_EQ(versionText(block, L"FileVersion"), std::string("0.3.1+12"));
    EXPECT_EQ(versionText(block, L"ProductVersion"), std::string("0.3.1+12"));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(std::vector<DWORD>({fixed->dwFileVersionMS, fixed->dwFileVersionLS}),
              std::vector<DWORD>({0x00000003, 0x0001000C}));
}
