// The wall for a web server: wall.json (the entries as data) and wall.html
// with its fragment (the wall screen as a caller sees it, in its colours),
// made from the wall's entries, the wall screen's colours and a time alone.
// Nothing here touches a file; publish.h writes them.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "doorkit/doorkit.h"

namespace graffito::web {

// One entry of the wall, oldest first as on the wall. Texts are code page
// 437 as WALL.DAT holds them.
struct WebEntry {
  std::string author;
  std::string text;
  // An entry that came over the network: the board it was written on and
  // when (RFC 3339); both empty for an entry posted here.
  std::string bbs;
  std::string date;
  bool operator==(const WebEntry&) const = default;
};

struct WebWall {
  std::vector<WebEntry> entries;
  // The configuration's colours of the wall screen.
  Color line_color = Color::kLightGray;
  Color name_color = Color::kLightGray;
  Color message_color = Color::kLightGray;
  // The board's name (Graffito.cfg's BBS name, code page 437); "" for none.
  std::string board;
};

struct PageSettings {
  // Seconds of the page's meta refresh; 0 (or less) leaves the refresh out.
  int refresh_seconds = 60;
  // Where callers reach the board by telnet, HOST or HOST:PORT: the page
  // links telnet://HOST:PORT; "" leaves the link out.
  std::string telnet;
};

// `time` in RFC 3339 form, in UTC: "2026-12-25T01:02:03Z".
std::string Rfc3339(std::time_t time);

// Code page 437 text as UTF-8, control bytes (0-31, 127) dropped.
std::string WebText(const std::string& cp437);

// wall.json: {"version": 1, "updated": ..., "entries": [...]}, UTF-8.
std::string WallJson(const WebWall& wall, std::time_t updated);

// The block alone (wall.fragment.html): the wall screen in a monospaced
// block of 80 columns, hidden from screen readers, and an <article> per
// entry for them; every style inline, so it shows the same in any page.
std::string WallFragment(const WebWall& wall);

// wall.html: a whole UTF-8 page around the block, with no scripts and no
// other files, the board's name as its title and heading, and the meta
// refresh and telnet link of `settings`.
std::string WallHtml(const WebWall& wall, const PageSettings& settings, std::time_t updated);

}  // namespace graffito::web
