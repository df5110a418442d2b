// One game per settings file on Windows: the claim the system keeps for it.
#include "scratch.h"
#include "system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <string>
#include <thread>
#include <vector>

namespace {

using State = rt::GameClaim::State;

std::string Key(const char* name)
{
    static const std::filesystem::path folder = test_support::MakeScratchFolder("picoran-claim");
    return test_support::Utf8(folder / name / "picoran.ini");
}

// The first claim of a settings file is granted; a second one for the same file, also spelt
// in other letters and separators, is refused and asks the holder to come forward; another
// file may be claimed beside it; once the holder has gone the file can be claimed again.
TEST(GameClaimTest, OneHolderPerSettingsFile)
{
    const std::string key = Key("one");
    {
        rt::GameClaim first(key);
        ASSERT_EQ(first.Claimed(), State::Ours);
        EXPECT_FALSE(first.TakeRequests());
        std::string otherSpelling = key;
        for (char& c : otherSpelling)
            c = c == '\\' ? '/' : static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& again : {key, otherSpelling}) {
            SCOPED_TRACE(again);
            rt::GameClaim second(again);
            EXPECT_EQ(second.Claimed(), State::HeldElsewhere);
            EXPECT_TRUE(first.TakeRequests());
            EXPECT_FALSE(first.TakeRequests());
        }
        rt::GameClaim beside(Key("other"));
        EXPECT_EQ(beside.Claimed(), State::Ours);
    }
    rt::GameClaim again(key);
    EXPECT_EQ(again.Claimed(), State::Ours);
}

// Of many claims of one settings file made at the same instant, exactly one holds it and
// every other one is told that it is held.
TEST(GameClaimTest, ManyAtOnceMakeOneHolder)
{
    constexpr int Starts = 16;
    const std::string key = Key("together");
    std::latch go(Starts), tried(Starts);
    std::vector<State> states(Starts, State::Unavailable);
    std::vector<std::thread> starts;
    for (int i = 0; i < Starts; ++i)
        starts.emplace_back([&, i] {
            go.arrive_and_wait();
            rt::GameClaim claim(key);
            states[i] = claim.Claimed();
            // Held until every start has tried.
            tried.arrive_and_wait();
        });
    for (std::thread& start : starts)
        start.join();
    int held = 0, refused = 0;
    for (const State state : states) {
        held += state == State::Ours;
        refused += state == State::HeldElsewhere;
    }
    EXPECT_EQ(held, 1);
    EXPECT_EQ(refused, Starts - 1);
}

} // namespace
