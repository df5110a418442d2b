// One game per settings file: the claim the system keeps for it.
#include "system.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include <poll.h>
#include <unistd.h>

namespace {

using State = rt::GameClaim::State;

std::string Folder(const char* name)
{
    const auto folder = std::filesystem::temp_directory_path() /
                        ("picoran-claim-" + std::to_string(::getpid()) + "-" + name);
    std::filesystem::create_directories(folder);
    return folder.string();
}

bool Readable(intptr_t handle)
{
    pollfd watched{static_cast<int>(handle), POLLIN, 0};
    return poll(&watched, 1, 0) == 1;
}

// The first claim of a settings file is granted; a second one for the same file, also reached
// through another way to its folder, is refused and asks the holder to come forward; another
// file may be claimed beside it; once the holder has gone the file can be claimed again.
TEST(GameClaimTest, OneHolderPerSettingsFile)
{
    const std::string folder = Folder("one"), other = Folder("other");
    const std::string link = folder + "-link";
    std::filesystem::remove(link);
    std::filesystem::create_directory_symlink(folder, link);
    {
        rt::GameClaim first(folder + "/picoran.ini");
        ASSERT_EQ(first.Claimed(), State::Ours);
        EXPECT_FALSE(Readable(first.RequestHandle()));
        EXPECT_FALSE(first.TakeRequests());

        for (const std::string& key : {folder + "/picoran.ini", link + "/picoran.ini",
                                       folder + "/./picoran.ini"}) {
            SCOPED_TRACE(key);
            rt::GameClaim second(key);
            EXPECT_EQ(second.Claimed(), State::HeldElsewhere);
            EXPECT_EQ(second.RequestHandle(), -1);
            EXPECT_TRUE(Readable(first.RequestHandle()));
            EXPECT_TRUE(first.TakeRequests());
            EXPECT_FALSE(first.TakeRequests());
        }

        rt::GameClaim beside(other + "/picoran.ini");
        EXPECT_EQ(beside.Claimed(), State::Ours);
        rt::GameClaim otherName(folder + "/picoran2.ini");
        EXPECT_EQ(otherName.Claimed(), State::Ours);
    }
    rt::GameClaim again(folder + "/picoran.ini");
    EXPECT_EQ(again.Claimed(), State::Ours);
    std::filesystem::remove(link);
    std::filesystem::remove_all(folder);
    std::filesystem::remove_all(other);
}

} // namespace
