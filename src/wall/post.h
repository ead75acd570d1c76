// Posting a message: the post dialogue with the hidden RUNMENU command and
// the author choice, the word filter over REPLACE.DAT, storing the new entry
// in WALL.DAT, and the record appended to Graffito.Log.
#pragma once

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "wall/word_filter.h"

namespace graffito::wall {

struct WallSession;
struct WallEntry;
enum class FlowStep;

inline constexpr std::string_view kReplaceFileName = "REPLACE.DAT";
inline constexpr std::string_view kLogFileName = "Graffito.Log";
// The most word-filter entries held; entries beyond it are not read.
inline constexpr size_t kReplaceCapacity = 1000;

// The filter entries held by the lines of REPLACE.DAT, at most
// kReplaceCapacity. A first line holding a number is the count: the entries
// follow it, as many as it says (a negative count reads as none, a file
// ending early gives the entries it has). A first line holding no number
// makes the whole file a plain list of words, one a line, blank lines
// skipped. Never fails: no post is lost to a badly kept word list.
std::vector<std::string> ParseReplaceList(const std::vector<std::string>& lines);

// Stars the first character of every place where an entry occurs in the
// message, letter case aside, through a WordFilter of the entries (empty
// entries never match); `after_pass` then runs once per character of the
// message (the caller prints the post's progress dots there).
FilterResult FilterWords(std::string_view message, const std::vector<std::string>& entries,
                         const std::function<void()>& after_pass);

// The lines of one log record for a post, dated `when`.
std::vector<std::string> LogRecord(std::string_view name, bool hidden, bool matched,
                                   std::string_view message, const std::tm& when);

// Adds the entry to WALL.DAT under program error 2, so that a failure names
// the wall; returns how many older entries were written with it (the caller
// prints one dot for each).
int StoreWall(WallSession& session, const WallEntry& entry);
// Appends the post's record to Graffito.Log under program error 5, the log's.
void WriteLog(WallSession& session, std::string_view name, bool hidden, bool matched,
              std::string_view message);

// The post dialogue, from the question after the wall to storing the post.
// Returns the next step: the main menu after RUNMENU; every other way
// returns to the BBS.
FlowStep PostMessage(WallSession& session);

}  // namespace graffito::wall
