// The table of audio drivers: every name finds its own row again and makes an output, and the
// order the automatic choice follows is the one the README promises.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "audio/audio_drivers.h"

namespace {

TEST(AudioDrivers, EveryNameRoundTripsToItsOwnRow)
{
    std::set<std::string_view> names, displayNames;
    std::string list;
    for (const AudioDriver& driver : AudioDrivers()) {
        SCOPED_TRACE(driver.name);
        EXPECT_EQ(FindAudioDriver(driver.name), &driver);
        EXPECT_TRUE(names.insert(driver.name).second) << "name twice";
        EXPECT_FALSE(driver.displayName.empty());
        EXPECT_TRUE(displayNames.insert(driver.displayName).second) << "display name twice";
        EXPECT_NE(driver.create(), nullptr);
        list += (list.empty() ? "" : ", ") + std::string(driver.name);
    }
    EXPECT_EQ(AudioDriverNameList(), list);
    for (const char* unknown : {"", "nosuch", "JACK", "pulse", "alsa "})
        EXPECT_EQ(FindAudioDriver(unknown), nullptr) << '"' << unknown << '"';
}

TEST(AudioDrivers, TheAutomaticChoiceTriesPipeWireThenJackThenPulseAudioThenAlsa)
{
    std::vector<std::string_view> automatic, onRequest;
    for (const AudioDriver& driver : AudioDrivers())
        (driver.automatic ? automatic : onRequest).push_back(driver.name);
    EXPECT_EQ(automatic, (std::vector<std::string_view>{"pipewire", "jack", "pulseaudio", "alsa"}));
    EXPECT_EQ(onRequest, (std::vector<std::string_view>{"file"}));
}

} // namespace
