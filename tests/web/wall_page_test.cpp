// The web forms of the wall: wall.json read back by a JSON parser and held
// against its schema in docs/, the page's block laid out as the wall screen
// (words, columns, colours), the escapes that keep a stranger's post text,
// and the page's own parts.
#include "web/wall_page.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

#include "support/paths.h"

namespace graffito::web {
namespace {

using namespace std::string_literals;

constexpr std::time_t kNoon = 1798200000;  // 2026-12-25 12:00:00 UTC

// Three different colours make a mix-up between frame, name and message visible in the runs. The
// board stays empty, so a page built from this wall has the general title unless a test sets one.
WebWall WallOf(std::vector<WebEntry> entries) {
  WebWall w;
  w.entries = std::move(entries);
  w.line_color = Color::kLightBlue;
  w.name_color = Color::kYellow;
  w.message_color = Color::kLightRed;
  return w;
}

// The text between the first `open` and the next `close`.
std::string Between(const std::string& s, const std::string& open, const std::string& close) {
  const size_t a = s.find(open);
  // A missing opening text gives an empty result, which then fails the caller's comparison.
  if (a == std::string::npos) return "";
  const size_t b = s.find(close, a + open.size());
  // The search for the end starts after the opening text. In "<p>hi</p>" with "<p>" and "</p>", a
  // is 0 and b is 5, so 5 - 0 - 3 = 2 characters are taken from position 3: "hi". Without an end,
  // the rest of the string is returned.
  return s.substr(a + open.size(),
                  b == std::string::npos ? std::string::npos : b - a - open.size());
}

std::string Unescape(std::string s) {
  // The ampersand must come last. "&amp;lt;" stands for the typed text "&lt;"; if "&amp;" were
  // replaced first, the result would be taken for an entity again and end as "<".
  static const std::pair<const char*, const char*> kEntities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : kEntities) {
    // Each replacement is one character long, so going on at at + 1 skips it and never reads a
    // replaced character as the start of another entity.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) {
      s.replace(at, std::string_view(from).size(), to);
    }
  }
  return s;
}

// A stretch of text in one colour. The defaulted comparison lets whole vectors of runs be checked
// in one expectation.
struct ColourRun {
  std::string color;  // "#rrggbb"
  std::string text;   // unescaped UTF-8
  bool operator==(const ColourRun&) const = default;
};
// The text is the runs joined together, so a test can check wording and columns without caring
// where the colour changes.
struct Row {
  std::string text;
  std::vector<ColourRun> runs;
};

// The rows of the page's monospaced block, each with its colour runs.
std::vector<Row> BlockRows(const std::string& html) {
  // The style's end marks the start of the block. If it is not found, the block is empty and the
  // result is a single row without runs.
  const std::string block = Between(html, "white-space:pre\">", "</pre>");
  std::vector<Row> rows;
  size_t start = 0;
  // Rows are separated, not ended, by line feeds: n of them give n + 1 rows, so a line feed at the
  // very end would add an empty row.
  for (;;) {
    const size_t end = block.find('\n', start);
    const std::string line = block.substr(start, end == std::string::npos ? end : end - start);
    Row row;
    // Only spans of exactly this form are collected. Text outside a span is missing from the row,
    // and a raw "<" inside one stops the match, so either mistake in the writer shows as a
    // difference in the expected rows.
    static const std::regex kSpan(
        "<span class=\"c[0-9]+\" style=\"color:(#[0-9a-f]{6})\">([^<]*)</span>");
    for (std::sregex_iterator it(line.begin(), line.end(), kSpan), e; it != e; ++it) {
      row.runs.push_back({(*it)[1], Unescape((*it)[2])});
      row.text += row.runs.back().text;
    }
    rows.push_back(row);
    // The row is stored before this test, so the last one, which has no line feed after it, is
    // kept too.
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return rows;
}

// Counts code points by leaving out the continuation bytes, which have the form 10xxxxxx. "é" is
// C3 A9 and counts once, and so does the three-byte "─". This equals screen columns because each
// of the characters used here is one column wide.
size_t Columns(const std::string& utf8) {
  size_t n = 0;
  for (const char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// The box-drawing characters take several bytes in UTF-8, so the string constructor that repeats a
// single char cannot build such a line.
std::string Repeat(const std::string& s, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Rfc3339, IsUtcToTheSecond) {
  EXPECT_EQ(Rfc3339(0), "1970-01-01T00:00:00Z");
  EXPECT_EQ(Rfc3339(kNoon), "2026-12-25T12:00:00Z");
}

// Some literals are split because a hex escape takes in every hex digit that follows: without the
// split, the "e" after E1 and the "5" after 9C would become part of the number.
TEST(WebText, ConvertsCodePage437AndDropsControlBytes) {
  const struct {
    // A std::string, because one case holds a zero byte. Its literal carries the s suffix, which
    // keeps the full length; as a plain C string it would end there.
    std::string cp437;
    std::string utf8;
  } cases[] = {
      {"Caf\x82 cr\x8Ame", "Café crème"},
      {"\xC4\xC4\xB4 \xDA\xBF \xB0\xB1\xB2\xDB", "──┤ ┌┐ ░▒▓█"},
      {"Stra\xE1"
       "e \x9C"
       "5 \xE3",
       "Straße £5 π"},
      {"bell\x07 tab\t nul\x00 del\x7F end"s, "bell tab nul del end"},
      {"\xFF", "\u00A0"},
  };
  for (const auto& c : cases) EXPECT_EQ(WebText(c.cp437), c.utf8) << c.utf8;
}

TEST(WallJson, ReadsBackAsTheWallOldestFirst) {
  WebWall w = WallOf({{"Old Timer", "First! Caf\x82", "", ""},
                      {"Quote \"Man\"", "back\\slash </script> & <b>", "", ""},
                      {"Far Away", "From the net", "Other Board", "2026-12-24T22:10:00Z"}});
  // The parser throws on malformed text, so a broken escape fails the test here.
  const nlohmann::json j = nlohmann::json::parse(WallJson(w, kNoon));
  EXPECT_EQ(j.at("version"), 1);
  EXPECT_EQ(j.at("updated"), "2026-12-25T12:00:00Z");
  ASSERT_EQ(j.at("entries").size(), 3u);
  // Comparing the whole object also shows that a local entry has neither a bbs nor a date member,
  // not even an empty one.
  EXPECT_EQ(j["entries"][0], (nlohmann::json{{"author", "Old Timer"}, {"text", "First! Café"}}));
  EXPECT_EQ(j["entries"][1],
            (nlohmann::json{{"author", "Quote \"Man\""}, {"text", "back\\slash </script> & <b>"}}));
  EXPECT_EQ(j["entries"][2], (nlohmann::json{{"author", "Far Away"},
                                             {"text", "From the net"},
                                             {"bbs", "Other Board"},
                                             {"date", "2026-12-24T22:10:00Z"}}));
  // Markup characters never appear raw, so the JSON is safe inside a page.
  const std::string text = WallJson(w, kNoon);
  // The second entry contains both characters and came back intact from the parser above, so they
  // are escaped and not dropped.
  EXPECT_EQ(text.find('<'), std::string::npos);
  EXPECT_EQ(text.find('&'), std::string::npos);

  const nlohmann::json empty = nlohmann::json::parse(WallJson(WallOf({}), kNoon));
  // An empty wall must give an empty list and not null, so that a reader can loop over it without
  // a special case.
  EXPECT_TRUE(empty.at("entries").is_array());
  EXPECT_TRUE(empty.at("entries").empty());
}

// docs/wall.schema.json and the writer agree: every member written is
// described, every required one written, with the type and value given.
TEST(WallJson, TheSchemaBesideTheDocsDescribesWhatIsWritten) {
  const nlohmann::json schema = nlohmann::json::parse(
      graffito::testing::ReadFileBytes(graffito::testing::SourceDir() / "docs/wall.schema.json"));
  // One local and one network entry, so the optional members are written as well as the required
  // ones.
  const nlohmann::json wall = nlohmann::json::parse(WallJson(
      WallOf({{"Here", "local", "", ""}, {"Far", "net", "Other", "2026-12-24T22:10:00Z"}}), kNoon));
  // Checks in both directions: every required member is present, and every member present is
  // described. An assertion that fails here leaves only the lambda, and the test goes on with the
  // next object.
  const auto check = [](const nlohmann::json& object, const nlohmann::json& described) {
    ASSERT_TRUE(object.is_object());
    for (const auto& name : described.at("required")) EXPECT_TRUE(object.contains(name)) << name;
    for (const auto& [name, value] : object.items()) {
      ASSERT_TRUE(described.at("properties").contains(name)) << name << " is not in the schema";
      const nlohmann::json& p = described["properties"][name];
      if (p.contains("const")) {
        EXPECT_EQ(value, p["const"]) << name;
      }
      // A description without a type passes. Of the types, only string and array are understood,
      // so a schema that starts using another one fails here until the check learns it.
      const std::string type = p.value("type", "");
      EXPECT_TRUE(type.empty() || (type == "string" && value.is_string()) ||
                  (type == "array" && value.is_array()))
          << name << " is not a " << type;
    }
  };
  check(wall, schema);
  for (const auto& entry : wall.at("entries"))
    check(entry, schema["properties"]["entries"]["items"]);
  // Makes sure the optional members were really there to be checked; otherwise the loop above
  // would have passed without seeing them.
  EXPECT_TRUE(wall["entries"][1].contains("bbs"));
}

TEST(WallFragment, TheBlockIsTheWallScreenInItsColours) {
  const std::string html = WallFragment(WallOf({{"Sea Dog", "Caf\x82 \xC4 fog", "", ""}}));
  const std::vector<Row> rows = BlockRows(html);
  // Two title rows, then the entry's frame line and its text.
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(rows[0].text, "Graffito v4.6 ─────┤");
  EXPECT_EQ(rows[1].text, "A Hollowmere Development ");
  // The frame takes 3 + 1 + 1 columns before the name and 2 after it; with the 7 of "Sea Dog" that
  // is 14, and 66 more fill the line to 80.
  EXPECT_EQ(rows[2].text, "───┤ Sea Dog ├" + Repeat("─", 66));
  EXPECT_EQ(Columns(rows[2].text), 80u);
  EXPECT_EQ(rows[3].text, "Café ─ fog");
  // The title's runs as the wall screen sets them, the frame in the line
  // colour (9), the author in the name colour (14), the text in the
  // message colour (12).
  EXPECT_EQ(rows[0].runs, (std::vector<ColourRun>{{"#555555", "G"},
                                                  {"#aaaaaa", "r"},
                                                  {"#ffffff", "affi"},
                                                  {"#55ffff", "t"},
                                                  {"#5555ff", "o "},
                                                  {"#0000aa", "v"},
                                                  {"#5555ff", "4"},
                                                  {"#55ffff", ".6 "},
                                                  {"#5555ff", "─────┤"}}));
  // The spaces around the name belong to the frame's runs, so the name's colour covers the name
  // alone.
  EXPECT_EQ(rows[2].runs, (std::vector<ColourRun>{{"#5555ff", "───┤ "},
                                                  {"#ffff55", "Sea Dog"},
                                                  {"#5555ff", " ├" + Repeat("─", 66)}}));
  EXPECT_EQ(rows[3].runs, (std::vector<ColourRun>{{"#ff5555", "Café ─ fog"}}));
  // One article per entry for screen readers, the block hidden from them.
  EXPECT_NE(html.find("<pre aria-hidden=\"true\""), std::string::npos);
  // The article holds the converted text without the frame, so it is read out as plain words.
  EXPECT_NE(html.find("<article><header class=\"author\">Sea Dog</header><p class=\"text\">Café ─ "
                      "fog</p></article>"),
            std::string::npos);
}

TEST(WallFragment, NamesPastTheLineWrapAtEightyColumnsAsOnTheScreen) {
  // 73 characters fill the line exactly; 76 run three columns onto the
  // next row, where the text follows at once, as a terminal shows it.
  const std::string name73(73, 'n');
  const std::string name76(76, 'm');
  // The frame needs 7 columns around a name. 7 + 73 is exactly 80; 7 + 76 is 83, so the last "m",
  // the space and the "├" move down.
  const std::vector<Row> rows =
      BlockRows(WallFragment(WallOf({{name73, "short", "", ""}, {name76, "long", "", ""}})));
  // Two title rows and two for each entry. The line that is exactly full does not leave a blank
  // row behind it.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[2].text, "───┤ " + name73 + " ├");
  EXPECT_EQ(rows[3].text, "short");
  EXPECT_EQ(rows[4].text, "───┤ " + name76.substr(0, 75));
  // No line break comes between the wrapped rest of the frame and the message.
  EXPECT_EQ(rows[5].text, "m ├long");
}

TEST(WallFragment, AnEmptyWallSaysSo) {
  const std::vector<Row> rows = BlockRows(WallFragment(WallOf({})));
  // The two title rows, two blank rows and the notice.
  ASSERT_EQ(rows.size(), 5u);
  EXPECT_EQ(rows[2].text, "");
  EXPECT_EQ(rows[3].text, "");
  EXPECT_EQ(
      rows[4].runs,
      (std::vector<ColourRun>{{"#55ffff", "The Wall is Blank, Why Don't you Post a Message?"}}));
}

// Every tag and attribute name in `html`.
std::vector<std::string> Markup(const std::string& html) {
  std::vector<std::string> names;
  // The first group takes tag names, closing ones with their slash, and the second takes
  // attributes written with a quoted value. Escaped text has neither a raw "<" nor a raw quote, so
  // it adds no names.
  static const std::regex kTag("<(/?[a-zA-Z!][a-zA-Z0-9]*)|\\s([a-zA-Z-]+)=\"");
  for (std::sregex_iterator it(html.begin(), html.end(), kTag), e; it != e; ++it) {
    names.push_back((*it)[1].matched ? (*it)[1].str() : (*it)[2].str());
  }
  return names;
}

TEST(WallFragment, CallersWritingMarkupGetTheirTextShownAsText) {
  const std::string hostile[] = {
      "<script>alert(1)</script>",
      "\"><img src=x onerror=alert(1)>",
      "'><svg onload=alert(1)>",
      "</pre></div><iframe src=//x>",
      "&lt;already escaped&gt; &amp; <!-- comment",
      "<style>*{display:none}</style>",
  };
  // The harmless entry has a board and a date too, so it produces the same optional parts as the
  // entries it is compared with.
  const std::vector<std::string> plain_markup =
      Markup(WallFragment(WallOf({{"Plain", "Just words", "Some BBS", "2026-12-24T22:10:00Z"}})));
  for (const std::string& text : hostile) {
    SCOPED_TRACE(text);
    // The same text stands in all four fields, so a field written without escaping would add names
    // to the list.
    const std::string html = WallFragment(WallOf({{text, text, text, text}}));
    // The same tags and attributes as a harmless post: nothing the caller
    // typed became markup.
    EXPECT_EQ(Markup(html), plain_markup);
    EXPECT_EQ(Between(html, "<p class=\"text\">", "</p>"),
              Between(html, "<header class=\"author\">", "</header>"));
    // Undoing the escapes must give back exactly what was typed. The text that already contains
    // "&lt;" shows that its ampersand is escaped again and not taken for an entity.
    EXPECT_EQ(Unescape(Between(html, "<p class=\"text\">", "</p>")), text);
    const std::vector<Row> rows = BlockRows(html);
    // Makes sure the rows of the entry exist before the last one is read. Each of the texts is
    // shorter than 80 characters, so it fits on that one row.
    ASSERT_GE(rows.size(), 4u);
    EXPECT_EQ(rows.back().text, text);
  }
}

TEST(WallHtml, AWholePageWithNothingToLoadOrRun) {
  const WebWall w = WallOf({{"Sea Dog", "<script>alert(1)</script>", "", ""}});
  const std::string page = WallHtml(w, PageSettings{60, ""}, kNoon);
  EXPECT_TRUE(page.starts_with("<!DOCTYPE html>\n"));
  EXPECT_NE(page.find("<meta charset=\"utf-8\">"), std::string::npos);
  // The page contains the fragment unchanged, so what the fragment tests prove holds for the page
  // as well.
  EXPECT_NE(page.find(WallFragment(w)), std::string::npos);
  EXPECT_NE(page.find("<meta http-equiv=\"refresh\" content=\"60\">"), std::string::npos);
  EXPECT_NE(page.find("<time datetime=\"2026-12-25T12:00:00Z\">"), std::string::npos);
  // The script typed into the message must not appear among the tags, and without a telnet address
  // the page has no link at all.
  for (const std::string& name : Markup(page)) {
    EXPECT_NE(name, "script");
    EXPECT_NE(name, "link");
    EXPECT_NE(name, "src");
    EXPECT_NE(name, "href");
  }
  // Refresh 0 (or less) switches the refresh off.
  for (const int off : {0, -5}) {
    EXPECT_EQ(WallHtml(w, PageSettings{off, ""}, kNoon).find("http-equiv=\"refresh\""),
              std::string::npos);
  }
}

// Whose wall it is: the board's name as the page's title and heading, and
// where to call it, escaped as every caller's text is.
TEST(WallHtml, TheBoardNamesThePageAndItsTelnetLinkIsEscaped) {
  WebWall w = WallOf({{"Ann", "Hi", "", ""}});
  EXPECT_NE(WallHtml(w, PageSettings{0, ""}, kNoon).find("<title>The Graffito wall</title>"),
            std::string::npos);
  // The space in the search text matters: "<a" alone would also match the article tags.
  EXPECT_EQ(WallHtml(w, PageSettings{0, ""}, kNoon).find("<a "), std::string::npos);

  // The name is in code page 437 and contains markup, so it needs both the conversion and the
  // escapes before it is shown.
  w.board = "Caf\x82 <BBS> & \"Co\"";
  const std::string shown = "Caf\u00e9 &lt;BBS&gt; &amp; &quot;Co&quot;";
  // The second address is of a kind the settings file refuses, since it contains a quote. WallHtml
  // is called directly here and has to escape it without relying on that check.
  const struct {
    std::string telnet;
    std::string link;  // as it stands in the page
  } cases[] = {
      {"bbs.example.org:2323", "telnet://bbs.example.org:2323"},
      {"x\"><script>alert(1)</script>",
       "telnet://x&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;"},
  };
  for (const auto& c : cases) {
    const std::string page = WallHtml(w, PageSettings{0, c.telnet}, kNoon);
    EXPECT_NE(page.find("<title>" + shown + "</title>"), std::string::npos) << page;
    EXPECT_NE(page.find("<h1>" + shown + "</h1>"), std::string::npos) << page;
    // The address appears twice, as the attribute's value and as the visible text, and must be
    // escaped in both.
    EXPECT_NE(page.find("<a href=\"" + c.link + "\">" + c.link + "</a>"), std::string::npos)
        << page;
    const std::vector<std::string> names = Markup(page);
    EXPECT_EQ(std::count(names.begin(), names.end(), "script"), 0);
    // Closing tags are listed with their slash, so a single link counts once.
    EXPECT_EQ(std::count(names.begin(), names.end(), "a"), 1);
  }
}

}  // namespace
}  // namespace graffito::web
