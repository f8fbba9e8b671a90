/*
 * Keeps each successful emit in one ordered list, with a single mutex guarding the list, the
 * windows and the failure settings. Both delivery overrides end in record(), which tries the
 * configured throw, then the configured failure, and appends only when neither applies. Queries
 * return copies made under the lock, so a result stays valid after later emits or clear(). Windows
 * are looked at when a query is made, not when an emit arrives.
 */
#include "testing/recording_emitter/recording_emitter.hpp"

#include <algorithm>

namespace morvalen::testing {

RecordingEmitter::RecordingEmitter(std::vector<std::string> window_labels)
    : windows_(std::move(window_labels)) {}

void RecordingEmitter::fail_with(std::string error) {
  std::lock_guard lock(mutex_);
  failure_ = std::move(error);
}

void RecordingEmitter::clear_failure() {
  std::lock_guard lock(mutex_);
  failure_.reset();
  throw_on_.reset();
}

// Holds one event at a time: a second call replaces the first event and its exception.
void RecordingEmitter::throw_on(std::string event, std::exception_ptr error) {
  std::lock_guard lock(mutex_);
  throw_on_.emplace(std::move(event), std::move(error));
}

void RecordingEmitter::set_windows(std::vector<std::string> window_labels) {
  std::lock_guard lock(mutex_);
  windows_ = std::move(window_labels);
}

std::vector<RecordingEmitter::Emission> RecordingEmitter::emissions() const {
  std::lock_guard lock(mutex_);
  return emissions_;
}

// With windows {"main"}, asking for "main" gives emits to "main" and to "*"; asking for "chart"
// gives nothing, even if an emit was addressed to "chart".
std::vector<RecordingEmitter::Emission> RecordingEmitter::received_by(
    const std::string& label) const {
  std::lock_guard lock(mutex_);
  std::vector<Emission> out;
  if (std::find(windows_.begin(), windows_.end(), label) == windows_.end()) {
    return out;
  }
  for (const auto& e : emissions_) {
    if (e.target == kAllWindows || e.target == label) {
      out.push_back(e);
    }
  }
  return out;
}

std::vector<RecordingEmitter::Emission> RecordingEmitter::of_event(const std::string& event) const {
  std::lock_guard lock(mutex_);
  std::vector<Emission> out;
  for (const auto& e : emissions_) {
    if (e.event == event) {
      out.push_back(e);
    }
  }
  return out;
}

// Forgets the emits only; the windows and a configured failure or throw stay in force.
void RecordingEmitter::clear() {
  std::lock_guard lock(mutex_);
  emissions_.clear();
}

std::size_t RecordingEmitter::window_count() const {
  std::lock_guard lock(mutex_);
  return windows_.size();
}

Result<void, std::string> RecordingEmitter::deliver_to(std::string_view label,
                                                       std::string_view event,
                                                       std::string_view json) {
  return record(std::string(label), event, json);
}

Result<void, std::string> RecordingEmitter::deliver_all(std::string_view event,
                                                        std::string_view json) {
  return record(kAllWindows, event, json);
}

Result<void, std::string> RecordingEmitter::record(std::string target, std::string_view event,
                                                   std::string_view json) {
  std::lock_guard lock(mutex_);
  // Checked before failure_, so the exception wins when both are set; the lock is released as it
  // unwinds.
  if (throw_on_ && throw_on_->first == event) {
    std::rethrow_exception(throw_on_->second);
  }
  if (failure_) {
    // Copied, not moved, because the same error must serve later emits too.
    return err(*failure_);
  }
  emissions_.push_back({std::move(target), std::string(event), std::string(json)});
  return {};
}

}  // namespace morvalen::testing
