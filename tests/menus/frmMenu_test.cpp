// The pop-up menu window: its menu tree and the program's exit.
#include "frmMenu.h"
#include "frm_Version.h"
#include "testing.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace {

enum class Kind { Submenu, Separator, Command, Plain };

const char* KindName(Kind kind)
{
    switch (kind) {
    case Kind::Submenu: return "submenu";
    case Kind::Separator: return "separator";
    case Kind::Command: return "command";
    case Kind::Plain: return "plain item";
    }
    return "?";
}

Kind KindOf(const Menu& item)
{
    if (!item.Items().empty()) return Kind::Submenu;
    if (item.IsSeparator()) return Kind::Separator;
    if (item.Click) return Kind::Command;
    return Kind::Plain;
}

struct Item {
    std::string Path;                     // names from mpop down, joined by "/"
    std::string Caption;
    Kind ItemKind;
    bool Enabled, Visible, Checked;
};

// The tree in the order a pop-up shows it, each item after its parent.
void Flatten(const Menu& menu, const std::string& parent, std::vector<Item>& out)
{
    for (const auto& item : menu.Items()) {
        std::string path = parent + "/" + item->Name;
        out.push_back({path, item->Caption, KindOf(*item), item->Enabled, item->Visible,
                       item->Checked});
        Flatten(*item, path, out);
    }
}

class frmMenuTest : public ::testing::Test {
protected:
    TestSession session;
};

// The menu opened as the pop-up holds exactly these items, in this order, with these captions
// and kinds, all enabled, visible and unchecked.
TEST_F(frmMenuTest, MenuTreeHasTheItemsInOrder)
{
    struct Expected {
        const char* Path;
        const char* Caption;
        Kind ItemKind;
    };
    const Expected expected[] = {
        {"mpop/mhiscr", "ハイスコア", Kind::Submenu},
        {"mpop/mhiscr/hiscr", " 0 pt", Kind::Plain},
        {"mpop/sep002", "-", Kind::Separator},
        {"mpop/mver", "バージョン情報", Kind::Command},
        {"mpop/sep001", "-", Kind::Separator},
        {"mpop/mend", "終了", Kind::Command},
    };

    EXPECT_EQ(frmMenu->mpop.Name, "mpop");
    std::vector<Item> items;
    Flatten(frmMenu->mpop, "mpop", items);
    ASSERT_EQ(items.size(), std::size(expected));
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(expected[i].Path);
        EXPECT_EQ(items[i].Path, expected[i].Path);
        EXPECT_EQ(items[i].Caption, expected[i].Caption);
        EXPECT_STREQ(KindName(items[i].ItemKind), KindName(expected[i].ItemKind));
        EXPECT_TRUE(items[i].Enabled);
        EXPECT_TRUE(items[i].Visible);
        EXPECT_FALSE(items[i].Checked);
    }
}

// The named members are the very items of the tree, so the game's writes to hiscr show up
// in the pop-up.
TEST_F(frmMenuTest, NamedMembersAreTheTreeItems)
{
    frmMenuForm& menu = *frmMenu;
    const std::vector<std::pair<const Menu*, const Menu*>> pairs = {
        {&menu.mhiscr, menu.mpop.Items().at(0).get()},
        {&menu.hiscr, menu.mpop.Items().at(0)->Items().at(0).get()},
        {&menu.sep002, menu.mpop.Items().at(1).get()},
        {&menu.mver, menu.mpop.Items().at(2).get()},
        {&menu.sep001, menu.mpop.Items().at(3).get()},
        {&menu.mend, menu.mpop.Items().at(4).get()},
    };
    for (const auto& [member, item] : pairs)
        EXPECT_EQ(member, item) << member->Name;
}

// The menu window is loaded hidden, named frmMenu, with the caption Form1, and using it again
// does not show it.
TEST_F(frmMenuTest, WindowStaysHidden)
{
    frmMenu->hiscr.Caption = " 40 pt";
    EXPECT_EQ(frmMenu->Name, "frmMenu");
    EXPECT_EQ(std::string(frmMenu->Caption), "Form1");
    EXPECT_TRUE(frmMenu->Loaded());
    EXPECT_FALSE(frmMenu->Visible);
    session.RunFor(100);
    EXPECT_FALSE(frmMenu->Visible);
    EXPECT_EQ(frmMenu->hiscr.Caption, " 40 pt");
}

// Choosing the version command shows the version box modally and returns once it is closed.
TEST_F(frmMenuTest, VersionCommandShowsTheBoxModally)
{
    std::vector<std::string> shown;
    session.OnModal = [&](Form& form) {
        shown.push_back(form.Name);
        EXPECT_TRUE(form.Visible);
    };
    frmMenu->mver.Click();
    ASSERT_EQ(shown, std::vector<std::string>{"frm_Version"});
    for (Form* form : Forms())
        EXPECT_NE(form->Name, "frm_Version") << "the box stayed loaded after closing";
}

// A form that reports on stderr when it is unloaded, and whether frmMenu was still loaded then.
class WitnessForm : public Form {
public:
    explicit WitnessForm(std::string name) : Form(std::move(name)) {}
    void Form_QueryUnload(int&, int) override
    {
        bool menuLoaded = false;
        for (Form* form : Forms())
            menuLoaded = menuLoaded || form->Name == "frmMenu";
        std::fprintf(stderr, "unloaded %s, frmMenu loaded %d\n", Name.c_str(), menuLoaded);
    }
};

struct ExitCase {
    const char* Name;
    std::function<void()> Leave;
};

void PrintTo(const ExitCase& c, std::ostream* out) { *out << c.Name; }

class frmMenuExitDeathTest : public ::testing::TestWithParam<ExitCase> {};

// Unloading frmMenu, by its exit command or by anything else, first unloads every other window
// while frmMenu stays, then ends the program with status 0 without returning to the caller.
TEST_P(frmMenuExitDeathTest, UnloadsEveryOtherWindowThenEnds)
{
    EXPECT_EXIT(
        {
            TestSession session;
            WitnessForm first("frmFirst");
            WitnessForm second("frmSecond");
            first.Load();
            second.Load();
            frmMenu->hiscr.Caption = " 0 pt";
            GetParam().Leave();
            std::fprintf(stderr, "returned to the caller\n");
            std::exit(1);
        },
        ::testing::ExitedWithCode(0),
        "unloaded frmFirst, frmMenu loaded 1\nunloaded frmSecond, frmMenu loaded 1\n");
}

INSTANTIATE_TEST_SUITE_P(
    Ways, frmMenuExitDeathTest,
    ::testing::Values(ExitCase{"ExitCommand", [] { frmMenu->mend.Click(); }},
                      ExitCase{"UnloadedDirectly", [] { Unload(*frmMenu); }}),
    [](const auto& info) { return std::string(info.param.Name); });

} // namespace
