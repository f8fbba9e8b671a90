/*
 * Exercises the event-name rule and delivery through a RecordingEmitter, which keeps accepted
 * emissions in order for the tests to read back. The name is checked before delivery, so a refused
 * one leaves no record. A failure set on the emitter leaves none either, and lasts until it is
 * cleared.
 */
#include "platform/shell/emitter.hpp"

#include <gtest/gtest.h>

#include "testing/recording_emitter/recording_emitter.hpp"

namespace morvalen::shell {
namespace {

using testing::RecordingEmitter;

TEST(EventNameTest, Rule) {
  const std::pair<const char*, bool> cases[] = {
      {"state-update", true},
      {"l2-connection-status", true},
      {"a/b:c_d", true},
      {"X9", true},
      {"", false},
      {"state update", false},
      {"state.update", false},
      {"état", false},
      {"a\nb", false},
  };
  for (const auto& [name, valid] : cases) {
    EXPECT_EQ(is_valid_event_name(name), valid) << name;
  }
}

TEST(EmitterTest, InvalidNameIsRefusedBeforeDelivery) {
  RecordingEmitter emitter;
  auto to = emitter.emit_to("main", "bad name", "{}");
  ASSERT_FALSE(to);
  // Matched as a substring, so the text around these words may change without breaking the test.
  EXPECT_NE(to.error().find("invalid event name"), std::string::npos);
  EXPECT_FALSE(emitter.emit_all("", "{}"));
  EXPECT_TRUE(emitter.emissions().empty());
}

TEST(EmitterTest, RecordsTargetsAndDeliversByLabel) {
  RecordingEmitter emitter({"main", "detached"});
  ASSERT_TRUE(emitter.emit_to("main", "state-update", "{\"a\":1}"));
  ASSERT_TRUE(emitter.emit_all("connection-status", "{}"));
  EXPECT_EQ(emitter.window_count(), 2u);
  auto all = emitter.emissions();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0], (RecordingEmitter::Emission{"main", "state-update", "{\"a\":1}"}));
  // A broadcast is kept once under the target "*", not once per window: two emits give two records
  // here, although both windows receive the second one.
  EXPECT_EQ(all[1], (RecordingEmitter::Emission{"*", "connection-status", "{}"}));
  EXPECT_EQ(emitter.received_by("main").size(), 2u);
  ASSERT_EQ(emitter.received_by("detached").size(), 1u);
  EXPECT_EQ(emitter.received_by("detached")[0].event, "connection-status");
  EXPECT_TRUE(emitter.received_by("nowhere").empty());
}

// The failure applies to a valid name, so the error must come from delivery and reach the caller
// unchanged.
TEST(EmitterTest, ToldToFailReturnsTheErrorAndKeepsNothing) {
  RecordingEmitter emitter;
  emitter.fail_with("window closed");
  auto result = emitter.emit_all("connection-status", "{}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "window closed");
  EXPECT_TRUE(emitter.emissions().empty());
  emitter.clear_failure();
  EXPECT_TRUE(emitter.emit_all("connection-status", "{}"));
  EXPECT_EQ(emitter.emissions().size(), 1u);
}

}  // namespace
}  // namespace morvalen::shell
