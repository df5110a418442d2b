// The Win32 host's keyed paint of shaped windows, how it hears of a changed screen, and what picoran.exe
// carries inside it: the ball icon, the version and the manifest. Run where the program runs: on Windows, or here under Wine.
#include "core/region.h"
#include "core/runtime.h"
#include "frm_Version.h"
#include "scratch.h"
#include "win32/host.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using rt::PixelRect;
using rt::PixelRegion;

namespace {

struct RegionCase {
    const char* name;
    PixelRegion region;
};

void PrintTo(const RegionCase& c, std::ostream* os)
{
    *os << c.name;
}

PixelRegion Rects(std::vector<PixelRect> rects) { return PixelRegion::FromRects(rects); }

const std::vector<RegionCase> RegionCases = {
    {"Empty", PixelRegion()},
    {"OneRectangle", PixelRegion(PixelRect{2, 3, 9, 7})},
    {"TwoApart", Rects({{0, 0, 3, 2}, {10, 5, 12, 9}})},
    {"LShape", Rects({{0, 0, 2, 8}, {0, 6, 9, 8}})},
    {"Ring", PixelRegion(PixelRect{0, 0, 10, 10}).Subtracted(PixelRegion(PixelRect{3, 3, 7, 7}))},
    {"NegativeCorner", Rects({{-4, -2, 1, 1}, {3, 3, 5, 4}})},
};

class KeyedPaint : public ::testing::TestWithParam<RegionCase> {};

// A shaped window's paint holds the window's pixels inside its outline and its own size and the
// key everywhere else; a pixel of the key's own colour inside stays visible, one bit apart.
TEST_P(KeyedPaint, KeysExactlyWhatLiesOutside)
{
    const PixelRegion& outline = GetParam().region;
    constexpr int width = 8, height = 6;
    const rt::Argb key = 0xFF000000u | (GetRValue(rt::OutlineKey) << 16) | (GetGValue(rt::OutlineKey) << 8) |
                         GetBValue(rt::OutlineKey);
    // The window's own pixels: distinct for each place, and the key's colour at (1, 1).
    const auto own = [&](int x, int y) { return x == 1 && y == 1 ? key : 0xFF000000u | (y << 8) | x; };
    const PixelRect box = outline.Bounds().United(PixelRect{0, 0, width, height});
    const PixelRect wide{box.left - 1, box.top - 1, box.right + 1, box.bottom + 1};
    std::vector<rt::Argb> out(static_cast<size_t>(wide.Width() * wide.Height()), 0);
    for (const PixelRegion* cut : {&outline, static_cast<const PixelRegion*>(nullptr)}) {
        rt::PaintKeyed(wide, width, height, cut, out.data(), wide.Width(),
                       [&](const PixelRect& part, rt::Argb* to, int stride) {
                           for (int y = part.top; y < part.bottom; ++y)
                               for (int x = part.left; x < part.right; ++x)
                                   to[(y - part.top) * stride + (x - part.left)] = own(x, y);
                       });
        for (int y = wide.top; y < wide.bottom; ++y)
            for (int x = wide.left; x < wide.right; ++x) {
                const rt::Argb shown = out[(y - wide.top) * wide.Width() + (x - wide.left)];
                const bool inside = PixelRect{0, 0, width, height}.Contains(x, y) && (!cut || cut->Contains(x, y));
                const rt::Argb expected = !inside ? key : own(x, y) == key ? key ^ 1 : own(x, y);
                EXPECT_EQ(shown, expected) << (cut ? "cut" : "uncut") << " at " << x << "," << y;
            }
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KeyedPaint, ::testing::ValuesIn(RegionCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ScreenMessage {
    const char* name;
    UINT message;
    WPARAM wParam;
    bool heard;
};

const std::vector<ScreenMessage> ScreenMessages = {
    {"DisplayChanged", WM_DISPLAYCHANGE, 32, true},
    {"WorkAreaChanged", WM_SETTINGCHANGE, SPI_SETWORKAREA, true},
    {"OtherSettingChanged", WM_SETTINGCHANGE, SPI_SETDESKWALLPAPER, false},
};

void PrintTo(const ScreenMessage& m, std::ostream* os)
{
    *os << m.name;
}

class ScreenChange : public ::testing::TestWithParam<ScreenMessage> {};

// A new display mode or work area the system announces reaches the core once it has settled,
// and the core then reads the screen again; another setting changed does not.
TEST_P(ScreenChange, ReachesTheCoreOnceSettled)
{
    rt::Win32Host host;
    // The host's window hears the system's announcements; Wine makes no such window without a
    // display, so there the desktop case wine.host-screen-change runs this test on one.
    if (!host.ProgramWindow())
        GTEST_SKIP() << "no top-level window can be made here (no display)";
    rt::SetHost(&host);
    // The program saw no screen at all yet: the core reads it again when it hears of a change.
    rt::R().knownScreen = PixelRect{};
    // Sent, as the system sends them: a setting's message carries its name and cannot be posted.
    SendMessageW(host.ProgramWindow(), GetParam().message, GetParam().wParam, 0);
    // The settling takes a fraction of a second; three times that is waited for at most.
    const DWORD deadline = GetTickCount() + 450;
    while (rt::R().knownScreen.Width() == 0 && GetTickCount() < deadline) {
        MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        host.PumpEvents();
    }
    EXPECT_EQ(rt::R().knownScreen.Width() != 0, GetParam().heard);
    rt::SetHost(nullptr);
}

INSTANTIATE_TEST_SUITE_P(Cases, ScreenChange, ::testing::ValuesIn(ScreenMessages),
                         [](const auto& info) { return std::string(info.param.name); });

// picoran.exe beside this test, loaded for its resources only.
class Executable : public ::testing::Test {
protected:
    void SetUp() override
    {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        path = std::filesystem::path(self).parent_path() / L"picoran.exe";
        module = LoadLibraryExW(path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(module, nullptr) << test_support::Utf8(path);
    }
    void TearDown() override
    {
        if (module)
            FreeLibrary(module);
    }
    std::string Resource(LPCWSTR type)
    {
        HRSRC found = FindResourceW(module, MAKEINTRESOURCEW(1), type);
        if (!found)
            return "";
        const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, found)));
        return std::string(bytes, SizeofResource(module, found));
    }

    std::filesystem::path path;
    HMODULE module = nullptr;
};

// The program's icon is the ball icon, pixel for pixel at its own size, transparent around it.
TEST_F(Executable, IconIsTheBallIcon)
{
    const rt::Bitmap& ball = BallIcon().data()->image;
    HICON icon = static_cast<HICON>(LoadImageW(module, MAKEINTRESOURCEW(1), IMAGE_ICON, ball.width, ball.height, 0));
    ASSERT_NE(icon, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(icon, &info));
    BITMAPINFO format{};
    format.bmiHeader.biSize = sizeof format.bmiHeader;
    format.bmiHeader.biWidth = ball.width;
    format.bmiHeader.biHeight = -ball.height;
    format.bmiHeader.biPlanes = 1;
    format.bmiHeader.biBitCount = 32;
    format.bmiHeader.biCompression = BI_RGB;
    std::vector<uint32_t> pixels(static_cast<size_t>(ball.width) * ball.height);
    HDC dc = GetDC(nullptr);
    const int rows = GetDIBits(dc, info.hbmColor, 0, ball.height, pixels.data(), &format, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    DeleteObject(info.hbmColor);
    DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    ASSERT_EQ(rows, ball.height);
    int wrong = 0;
    for (int y = 0; y < ball.height; ++y)
        for (int x = 0; x < ball.width; ++x) {
            const uint32_t want = ball.At(x, y), got = pixels[static_cast<size_t>(y) * ball.width + x];
            // Where the picture is transparent only the alpha counts.
            wrong += rt::Transparent(want) ? (got >> 24) != 0 : got != want;
        }
    EXPECT_EQ(wrong, 0);
}

// The version resource says 1.0.0 and ピコラン, in Japanese.
TEST_F(Executable, VersionSaysPicoran)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, data.data()));
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    const auto text = [&](const wchar_t* name) {
        wchar_t* value = nullptr;
        const std::wstring key = std::wstring(L"\\StringFileInfo\\041104B0\\") + name;
        return VerQueryValueW(data.data(), key.c_str(), reinterpret_cast<void**>(&value), &length) && value
                   ? rt::Narrow(value)
                   : std::string();
    };
    EXPECT_EQ(text(L"ProductName"), "ピコラン");
    EXPECT_EQ(text(L"FileDescription"), "ピコラン");
    EXPECT_EQ(text(L"ProductVersion"), "1.0.0");
    EXPECT_EQ(text(L"FileVersion"), "1.0.0");
    EXPECT_EQ(text(L"OriginalFilename"), "picoran.exe");
}

// The manifest asks for per-monitor DPI awareness, UTF-8 as the narrow code page, and no
// elevation (which also keeps the system from redirecting writes into a protected folder).
TEST_F(Executable, ManifestDeclaresDpiAndCodePage)
{
    const std::string manifest = Resource(MAKEINTRESOURCEW(24));
    ASSERT_FALSE(manifest.empty());
    for (const char* part : {">PerMonitorV2</dpiAwareness>", ">true/pm</dpiAware>", ">UTF-8</activeCodePage>",
                             "level=\"asInvoker\""})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}

} // namespace
