// The sysop's moderation of the wall from the shell: `graffito --list`
// prints the wall numbered (with where and when each network entry was
// written), `graffito --remove N` takes entry N off it under the wall's
// lock, and the key of a network entry so removed is kept, so that the
// network never brings the same message back.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <string_view>
#include <unordered_set>

#include "system/status.h"

namespace graffito {
class EventLog;
}

namespace graffito::files {
class ChangeObserver;
}

namespace graffito::net {

inline constexpr std::string_view kRemovedFileName = "removed";
// The most removed messages' keys kept (the oldest forgotten first): far
// more than a sysop removes, and a bound for a file every toss reads.
inline constexpr size_t kRemovedCapacity = 1024;

// `graffito --list [DIR]`: the wall of `data_dir`, oldest first, one entry
// a line as "N. AUTHOR: TEXT" (the wall's code page 437 shown as UTF-8),
// a network entry followed by the board and date it came with. Returns the
// exit status: 0, or 1 when the wall or the network entries' side record
// cannot be read (the reason on `err`).
int RunList(const std::filesystem::path& data_dir, std::ostream& out, std::ostream& err);

// `graffito --remove N [DIR]`: removes entry `number` (1 the oldest, as
// --list numbers them) from the wall of `data_dir` under the wall's lock
// and atomic rewrite, with its network record; a network entry's message
// key joins the removed record the toss reads with the seen one. The
// removal goes to the log and `observer` (not owned; nullptr: none) hears
// of the change to WALL.DAT. Returns 0, or 1 when there is no such entry
// or a file cannot be written (the reason on `err` and in the log).
int RunRemove(const std::filesystem::path& data_dir, long long number, EventLog& log,
              std::ostream& out, std::ostream& err, files::ChangeObserver* observer = nullptr);

// The removed record of a data directory's network folder `state_dir`
// into `keys` (empty when there is none); the file's failure when it
// cannot be read.
Status ReadRemovedKeys(const std::filesystem::path& state_dir,
                       std::unordered_set<std::string>* keys);

}  // namespace graffito::net
