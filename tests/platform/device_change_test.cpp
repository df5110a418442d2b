// Which XInput events the desktop host keeps from the toolkit: those telling that a device's
// classes changed, which the toolkit's X11 platform cannot take for a pointer it has not set up.
#include "qt/host.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

namespace {

constexpr uint8_t InputOpcode = 131;      // as the server gave it at the connection's start

// An event as the X server sends it, 32 bytes: a generic event of an extension with its event
// type and the reason of a device-changed event, or a core event.
struct EventCase {
    const char* name;
    uint8_t responseType;
    uint8_t extension;
    uint16_t eventType;
    uint8_t reason;
    uint8_t knownOpcode;                  // the extension's opcode as the host knows it
    bool kept;
};

std::ostream& operator<<(std::ostream& out, const EventCase& c)
{
    return out << c.name;
}

std::array<uint8_t, 32> Bytes(const EventCase& c)
{
    std::array<uint8_t, 32> bytes{};
    bytes[0] = c.responseType;
    bytes[1] = c.extension;
    std::memcpy(&bytes[8], &c.eventType, sizeof c.eventType);
    bytes[20] = c.reason;
    return bytes;
}

const std::vector<EventCase> EventCases = {
    {"DeviceClassesChanged", 35, InputOpcode, 1, 2, InputOpcode, true},
    {"SlaveSwitched", 35, InputOpcode, 1, 1, InputOpcode, false},
    {"HierarchyChanged", 35, InputOpcode, 11, 2, InputOpcode, false},
    {"ButtonPressOfXInput", 35, InputOpcode, 4, 2, InputOpcode, false},
    {"MotionOfXInput", 35, InputOpcode, 6, 2, InputOpcode, false},
    {"AnotherExtensionsEvent", 35, InputOpcode + 1, 1, 2, InputOpcode, false},
    {"NoXInputOnTheServer", 35, 0, 1, 2, 0, false},
    {"CoreButtonPress", 4, 0, 1, 2, InputOpcode, false},
    {"CorePropertyNotify", 28, InputOpcode, 1, 2, InputOpcode, false},
    {"SentByAClient", 35 | 0x80, InputOpcode, 1, 2, InputOpcode, true},
};

class DeviceChange : public ::testing::TestWithParam<EventCase> {};

TEST_P(DeviceChange, KeptFromTheToolkitOnlyWhenADevicesClassesChanged)
{
    const EventCase& c = GetParam();
    const std::array<uint8_t, 32> event = Bytes(c);
    EXPECT_EQ(rt::InputDeviceChangeKeptFromToolkit(event.data(), c.knownOpcode), c.kept);
}

INSTANTIATE_TEST_SUITE_P(Events, DeviceChange, ::testing::ValuesIn(EventCases),
                         [](const auto& info) { return info.param.name; });

} // namespace
