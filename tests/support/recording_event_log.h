// An event log that keeps every event in order, for tests to read back.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "system/event_log.h"

namespace graffito {

class RecordingEventLog : public EventLog {
 public:
  struct Entry {
    LogEvent event;
    std::string text;
    bool operator==(const Entry&) const = default;
  };
  void Write(LogEvent event, const std::string& text) override { entries.push_back({event, text}); }
  std::vector<Entry> entries;
};

// "failure screen: text", for test messages.
inline std::ostream& operator<<(std::ostream& os, const RecordingEventLog::Entry& entry) {
  return os << LogEventName(entry.event) << ": " << entry.text;
}

}  // namespace graffito
