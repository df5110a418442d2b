// Screen units and the window utilities of the public operations.
#include "mod_RGN_UserFunction.h"
#include "shaping_support.h"

#include <algorithm>
#include <vector>

namespace {

enum class Conversion { PixToTwipX, PixToTwipY, TwipToPixX };

struct ConversionCase {
    Single twipsPerPixelX, twipsPerPixelY;
    Conversion conversion;
    double value;
    int32_t expected;
};

std::ostream& operator<<(std::ostream& out, const ConversionCase& c)
{
    const char* names[] = {"RGN_PixToTwipX", "RGN_PixToTwipY", "RGN_TwipToPixX"};
    return out << names[static_cast<int>(c.conversion)] << "(" << c.value << ") at "
               << c.twipsPerPixelX << "x" << c.twipsPerPixelY;
}

class ConversionTest : public ::testing::TestWithParam<ConversionCase> {
protected:
    static SessionOptions Options()
    {
        SessionOptions options;
        options.TwipsPerPixelX = GetParam().twipsPerPixelX;
        options.TwipsPerPixelY = GetParam().twipsPerPixelY;
        return options;
    }
    TestSession session{Options()};
};

// Products round half to even; twips-to-pixels makes both operands whole first, then truncates.
TEST_P(ConversionTest, RoundsAsTheScaleDemands)
{
    const ConversionCase& c = GetParam();
    Long result;
    switch (c.conversion) {
    case Conversion::PixToTwipX: result = RGN_PixToTwipX(c.value); break;
    case Conversion::PixToTwipY: result = RGN_PixToTwipY(c.value); break;
    case Conversion::TwipToPixX: result = RGN_TwipToPixX(c.value); break;
    }
    EXPECT_EQ(result.Value(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Scales, ConversionTest, ::testing::Values(
    ConversionCase{15, 15, Conversion::PixToTwipX, 8, 120},
    ConversionCase{15, 15, Conversion::PixToTwipY, 1, 15},
    ConversionCase{15, 15, Conversion::TwipToPixX, 1500, 100},
    ConversionCase{15, 15, Conversion::TwipToPixX, 1514, 100},
    ConversionCase{15, 15, Conversion::TwipToPixX, 14, 0},
    ConversionCase{15, 15, Conversion::TwipToPixX, -16, -1},
    ConversionCase{15, 15, Conversion::TwipToPixX, -37, -2},
    ConversionCase{15, 15, Conversion::TwipToPixX, 22.5, 1},      // 22.5 becomes 22
    ConversionCase{7.5, 7.5, Conversion::PixToTwipX, 1, 8},
    ConversionCase{7.5, 7.5, Conversion::PixToTwipX, 3, 22},
    ConversionCase{7.5, 7.5, Conversion::PixToTwipX, 5, 38},
    ConversionCase{7.5, 7.5, Conversion::PixToTwipY, 3, 22},
    ConversionCase{7.5, 7.5, Conversion::TwipToPixX, 22, 2},      // the divisor becomes 8
    ConversionCase{12, 12, Conversion::PixToTwipX, 100, 1200},
    ConversionCase{12, 12, Conversion::TwipToPixX, 1199, 99},
    ConversionCase{12.5, 12.5, Conversion::TwipToPixX, 1200, 100}, // 12.5 becomes 12
    ConversionCase{15, 12, Conversion::PixToTwipX, 10, 150},       // each axis has its own scale
    ConversionCase{15, 12, Conversion::PixToTwipY, 10, 120}));

struct BottomCase {
    Single twipsPerPixelY;
    int workAreaBottomPx, captionPx;
    int32_t fullScreenPx;                 // the client height of a full-screen window
    int32_t expected;
};

// The screen bottom is the full-screen client height plus one caption, times the vertical scale.
TEST(ScreenBottomTest, IsTheWorkAreaHeightInTwips)
{
    const BottomCase cases[] = {
        {15, 1040, 22, 1018, 15600},
        {15, 728, 22, 706, 10920},
        {12, 1040, 30, 1010, 12480},
        {7.5, 1041, 22, 1019, 7808},   // 7807.5 goes to the even neighbour
    };
    for (const BottomCase& c : cases) {
        SessionOptions options;
        options.TwipsPerPixelY = c.twipsPerPixelY;
        options.ScreenHeightPx = 1080;
        options.WorkAreaBottomPx = c.workAreaBottomPx;
        options.CaptionPx = c.captionPx;
        TestSession session(options);
        EXPECT_EQ(GetSystemMetrics(SM_CYFULLSCREEN), c.fullScreenPx);
        EXPECT_EQ(GetSystemMetrics(SM_CYCAPTION), c.captionPx);
        EXPECT_EQ(RGN_ScreenBottom().Value(), c.expected) << c.workAreaBottomPx << " px";
    }
}

// A conversion whose result leaves the 32-bit range stops with the runtime's overflow report.
TEST(ConversionOverflowTest, EndsWithTheRuntimeReport)
{
    EXPECT_EXIT(
        {
            TestSession session;
            RGN_PixToTwipX(200000000);
        },
        ::testing::ExitedWithCode(ErrOverflow), "Overflow");
}

class WindowUtilityTest : public ::testing::Test {
protected:
    TestSession session;
};

// Top-most placement shows a hidden window and lifts an already top-most one to the top.
TEST_F(WindowUtilityTest, TopMostShowsAndRaises)
{
    TestForm first("First"), second("Second");
    for (TestForm* form : {&first, &second}) {
        form->Load();
        form->Width = 1500;
        form->Height = 1500;
    }
    ASSERT_FALSE(first.Visible());

    RGN_TopMost(first);
    EXPECT_TRUE(first.Visible());
    EXPECT_TRUE(TestSession::IsTopMost(first));
    const RECT before = TestSession::NativeGeometry(first);

    RGN_TopMost(second);
    RGN_TopMost(first);
    const std::vector<std::string> order = TestSession::Stacking();
    ASSERT_FALSE(order.empty());
    EXPECT_EQ(order.back(), "First");
    const RECT after = TestSession::NativeGeometry(first);
    EXPECT_EQ(std::make_tuple(after.left, after.top, after.right, after.bottom),
              std::make_tuple(before.left, before.top, before.right, before.bottom));
}

// A form that notes when its presses arrive and how often it is unloaded.
class CountingForm : public Form {
public:
    explicit CountingForm(std::string name, TestSession* session = nullptr)
        : Form(std::move(name)), session_(session) {}
    void Form_MouseDown(int, int, Single, Single) override
    {
        pressedAt.push_back(session_ ? session_->Now() : 0);
    }
    void Form_QueryUnload(int&, int) override { ++unloads; }
    std::vector<double> pressedAt;
    int unloads = 0;

private:
    TestSession* session_;
};

// A wait runs the pending events first, then lets exactly its time pass, and no real time.
TEST_F(WindowUtilityTest, WaitRunsPendingEventsThenSleeps)
{
    CountingForm form("Pressed", &session);
    form.Load();
    form.Width = 1500;
    form.Height = 1500;
    form.Visible = true;

    for (const double ms : {0.0, 20.0, 2000.0, 19.5}) {
        form.pressedAt.clear();
        ASSERT_TRUE(session.Press(form, 1, 5, 5));
        const double start = session.Now();
        RGN_Wait(ms);
        ASSERT_EQ(form.pressedAt.size(), 1u) << ms << " ms";
        EXPECT_DOUBLE_EQ(form.pressedAt[0], start) << ms << " ms";
        EXPECT_DOUBLE_EQ(session.Now() - start, RoundHalfEven(ms)) << ms << " ms";
    }
}

// A negative wait is no wait at all, not a sleep the thread never wakes from.
TEST_F(WindowUtilityTest, NegativeWaitDoesNotSleep)
{
    const double start = session.Now();
    RGN_Wait(-1);
    RGN_Wait(-2000);
    EXPECT_DOUBLE_EQ(session.Now(), start);
}

// Every loaded window but the named one is unloaded exactly once; names compare exactly.
TEST(UnloadOthersTest, KeepsOnlyTheNamedWindow)
{
    struct Case {
        std::vector<std::string> loaded;
        std::string keep;
        std::vector<std::string> remaining;
    };
    const Case cases[] = {
        {{"frmA", "frmB"}, "frmNobody", {}},
        {{"frmMenu"}, "frmMenu", {"frmMenu"}},
        {{"frmA", "frmMenu", "frmB"}, "frmMenu", {"frmMenu"}},
        {{"frmMenu"}, "FRMMENU", {}},
        {{"frmMenu"}, "frmMenu ", {}},
    };
    for (const Case& c : cases) {
        TestSession session;
        std::vector<std::unique_ptr<CountingForm>> forms;
        for (const std::string& name : c.loaded) {
            forms.push_back(std::make_unique<CountingForm>(name));
            forms.back()->Load();
        }

        RGN_UnloadOthers(c.keep);

        std::vector<std::string> remaining;
        for (Form* form : Forms())
            remaining.push_back(form->Name);
        EXPECT_EQ(remaining, c.remaining) << "keeping \"" << c.keep << "\"";
        for (const auto& form : forms)
            EXPECT_EQ(form->unloads, form->Name == c.keep ? 0 : 1) << form->Name;
    }
}

// A window that closes another one of the list while it unloads leaves that one alone.
TEST(UnloadOthersTest, SkipsWindowsAlreadyClosedMeanwhile)
{
    TestSession session;
    CountingForm second("frmSecond");
    class ClosingForm : public Form {
    public:
        explicit ClosingForm(Form& other) : Form("frmFirst"), other_(other) {}
        void Form_QueryUnload(int&, int) override { Unload(other_); }

    private:
        Form& other_;
    } first(second);
    first.Load();
    second.Load();

    RGN_UnloadOthers("frmMenu");

    EXPECT_TRUE(Forms().empty());
    EXPECT_EQ(second.unloads, 1);
}

} // namespace
