// The web writers on any wall: entries of any bytes, colours and refresh of
// any value. wall.json must parse and give back every entry as its UTF-8
// text; in wall.html and its fragment every tag must be one of the page's
// own, and outside the tags no raw quote or '>' and no '&' that starts no
// entity may appear, whatever a caller typed.
#include <cctype>
#include <cstring>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "fuzz/fuzz_support.h"
#include "web/wall_page.h"

namespace {

using graffito::web::WebEntry;
using graffito::web::WebWall;

// Checks the markup of `html`: tags from `allowed` only, attribute values
// quoted and free of '<', text free of raw quotes, '>' and stray '&'.
void CheckMarkup(const std::string& html, const std::set<std::string>& allowed) {
  static const char* const kEntities[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&#39;"};
  for (size_t i = 0; i < html.size();) {
    const char c = html[i];
    if (c == '<') {
      size_t end = i + 1;
      if (end < html.size() && (html[end] == '/' || html[end] == '!')) ++end;
      size_t name_end = end;
      while (name_end < html.size() && std::isalnum(static_cast<unsigned char>(html[name_end]))) {
        ++name_end;
      }
      FUZZ_CHECK(allowed.count(html.substr(i + 1, name_end - i - 1)) == 1);
      bool quoted = false;
      for (i = name_end; i < html.size() && (quoted || html[i] != '>'); ++i) {
        if (html[i] == '"') quoted = !quoted;
        FUZZ_CHECK(html[i] != '<');
      }
      FUZZ_CHECK(i < html.size());
      ++i;
      continue;
    }
    FUZZ_CHECK(c != '>' && c != '"');
    if (c == '&') {
      bool entity = false;
      for (const char* e : kEntities) entity = entity || html.compare(i, std::strlen(e), e) == 0;
      FUZZ_CHECK(entity);
    }
    ++i;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  WebWall wall;
  wall.line_color = graffito::Color(in.ConsumeIntegral<int16_t>());
  wall.name_color = graffito::Color(in.ConsumeIntegral<int16_t>());
  wall.message_color = graffito::Color(in.ConsumeIntegral<int16_t>());
  const int refresh = in.ConsumeIntegral<int>();
  wall.board = in.ConsumeRandomLengthString(60);
  const std::string telnet = in.ConsumeRandomLengthString(60);
  const std::time_t when = in.ConsumeIntegralInRange<std::time_t>(0, 253402300799);  // to 9999
  const int count = in.ConsumeIntegralInRange(0, 12);
  for (int i = 0; i < count; ++i) {
    WebEntry e;
    e.author = in.ConsumeRandomLengthString(120);
    e.text = in.ConsumeRandomLengthString(120);
    if (in.ConsumeBool()) {
      e.bbs = in.ConsumeRandomLengthString(60);
      e.date = in.ConsumeRandomLengthString(40);
    }
    wall.entries.push_back(e);
  }

  const nlohmann::json j =
      nlohmann::json::parse(graffito::web::WallJson(wall, when), nullptr, false);
  FUZZ_CHECK(!j.is_discarded());
  FUZZ_CHECK(j.at("version") == 1);
  FUZZ_CHECK(j.at("updated") == graffito::web::Rfc3339(when));
  FUZZ_CHECK(j.at("entries").size() == wall.entries.size());
  for (size_t i = 0; i < wall.entries.size(); ++i) {
    const nlohmann::json& e = j["entries"][i];
    FUZZ_CHECK(e.at("author") == graffito::web::WebText(wall.entries[i].author));
    FUZZ_CHECK(e.at("text") == graffito::web::WebText(wall.entries[i].text));
    FUZZ_CHECK(e.contains("bbs") == !wall.entries[i].bbs.empty());
  }

  const std::set<std::string> block = {
      "div",      "/div",   "pre",     "/pre", "span", "/span",  "section", "/section", "article",
      "/article", "header", "/header", "p",    "/p",   "footer", "/footer", "time",     "/time"};
  const std::string fragment = graffito::web::WallFragment(wall);
  CheckMarkup(fragment, block);
  std::set<std::string> page = block;
  for (const char* t :
       {"!DOCTYPE", "html", "/html", "head", "/head", "meta", "title", "/title", "style", "/style",
        "body", "/body", "main", "/main", "h1", "/h1", "a", "/a"}) {
    page.insert(t);
  }
  const std::string html = graffito::web::WallHtml(wall, {refresh, telnet}, when);
  CheckMarkup(html, page);
  FUZZ_CHECK(html.find(fragment) != std::string::npos);
  return 0;
}
