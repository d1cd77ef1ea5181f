// The SPU and audio commands over the real SPU and audio trace, with a host
// stand-in for the output figures and the turbo audio sink.
#include <gtest/gtest.h>

#include <string>

#include "audio_trace.h"
#include "debug_reply_fields.h"
#include "spu.h"

namespace debug_audio_test {

int g_sink_enabled = 0;

TEST(DebugAudio, SoundRamCopyStopsAtItsEnd) {
    struct Case {
        int addr, len;
        const char *shown;
    };
    // Sound RAM ends at 0x80000, so 64 bytes from 0x7FFF0 are cut to 16 and a start at the end
    // gives 0. Away from the end the length is held between 1 and 4096. The trailing space comes
    // from reply_values, which puts one after every value.
    const Case cases[] = {{0x7FFF0, 64, "16 "}, {0x80000, 16, "0 "}, {0, 5000, "4096 "}, {0, 0, "1 "}};
    for (const Case &c : cases)
        EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"spu_ram\",\"id\":1,\"addr\":" + std::to_string(c.addr) +
                                         ",\"len\":" + std::to_string(c.len) + "}"),
                               "len"),
                  c.shown)
            << c.addr << " " << c.len;
    EXPECT_EQ(debug_run("{\"cmd\":\"spu_ram\",\"id\":2,\"addr\":524288}"),
              "{\"id\":2,\"ok\":true,\"addr\":\"0x80000\",\"len\":0,\"hex\":\"\"}\n");
}

TEST(DebugAudio, StatsListTheThreeTapsAndWavAlwaysFails) {
    const std::string stats = debug_run("{\"cmd\":\"audio_stats\",\"id\":3}");
    EXPECT_EQ(reply_values(stats, "name"), "\"spu_out\" \"cd_in\" \"host\" ") << stats;
    EXPECT_NE(stats.find("\"out\":{\"active\":0,\"mode\":\"legacy-push\",\"host_rate\":44100,"), std::string::npos) << stats;
    // A missing path is refused with its own message; with a path given, the dump itself fails and
    // one shared text covers the possible causes.
    EXPECT_EQ(debug_run("{\"cmd\":\"audio_wav\",\"id\":4}"), "{\"id\":4,\"ok\":false,\"err\":\"missing path\"}\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"audio_wav\",\"id\":4,\"path\":\"a.wav\"}"),
              "{\"id\":4,\"ok\":false,\"err\":\"dump failed (bad tap/path or empty ring)\"}\n");
}

TEST(DebugAudio, EventRingsListOldestFirst) {
    EXPECT_EQ(debug_run("{\"cmd\":\"spu_events_reset\",\"id\":5}"), "{\"id\":5,\"ok\":true}\n\n");
    EXPECT_EQ(debug_run("{\"cmd\":\"spu_events\",\"id\":6}"), "{\"id\":6,\"ok\":true,\"total\":0,\"count\":0,\"events\":[]}\n");
    audio_trace_init();
    // Records MUTE, UNMUTE, MUTE with a = 0, -1, -2. Asking for two must drop the oldest and keep
    // the order, so UNMUTE comes first and the reply ends with a = -2, shown signed while b is in
    // hex.
    for (int i = 0; i < 3; ++i) audio_trace_event(AUDIO_EV_MUTE + i % 2, -i, 0xAB);
    const std::string events = debug_run("{\"cmd\":\"audio_events\",\"id\":7,\"count\":2}");
    EXPECT_EQ(reply_values(events, "kind"), "\"UNMUTE\" \"MUTE\" ") << events;
    EXPECT_NE(events.find("\"a\":-2,\"b\":\"0xAB\"}]}"), std::string::npos) << events;
    // A count of 0 is raised to 1, not taken as an empty list.
    EXPECT_EQ(reply_values(debug_run("{\"cmd\":\"audio_events\",\"id\":7,\"count\":0}"), "count"), "1 ");
}

TEST(DebugAudio, TurboAudioSinkChangesOnlyOnZeroOrOne) {
    DebugAudioHost host{};
    host.turbo_audio_sink = [](int enable, int *active, u64 *frames) {
        if (enable == 0 || enable == 1) g_sink_enabled = enable;
        *active = 0, *frames = 42;
        return g_sink_enabled;
    };
    debug_server_set_audio_host(&host);
    EXPECT_EQ(debug_run("{\"cmd\":\"turbo_audio_sink\",\"id\":8,\"n\":1}"),
              "{\"id\":8,\"ok\":true,\"enabled\":1,\"active\":0,\"discarded_spu_frames\":42}\n\n");
    // The sink is already on, so a missing n must not arrive as 0, or enabled would drop to 0.
    for (const char *request : {"{\"cmd\":\"turbo_audio_sink\",\"id\":8,\"n\":2}", "{\"cmd\":\"turbo_audio_sink\",\"id\":8}"})
        EXPECT_EQ(reply_values(debug_run(request), "enabled"), "1 ") << request;
    debug_server_set_audio_host(nullptr);
}

}  // namespace debug_audio_test
