// The JSON and HTML forms of the wall: code page 437 to UTF-8, the escapes
// of each form, and the wall screen laid out on 80 columns.
#include "web/wall_page.h"

#include <array>
#include <cstdint>

#include "text/cp437.h"
#include "text/text.h"
#include "text/utf8.h"
#include "wall/wallfile.h"

namespace graffito::web {

namespace {

constexpr size_t kColumns = 80;

// The sixteen PC text colours as a VGA text screen shows them.
constexpr std::array<const char*, 16> kPalette = {
    "#000000", "#0000aa", "#00aa00", "#00aaaa", "#aa0000", "#aa00aa", "#aa5500", "#aaaaaa",
    "#555555", "#5555ff", "#55ff55", "#55ffff", "#ff5555", "#ff55ff", "#ffff55", "#ffffff"};

// A colour as the screen shows it: the foreground nibble of the attribute
// it sets (a configuration's colour may be any 16-bit number).
int ScreenColor(Color color) { return color.value & 15; }

// Characters that mean something in HTML, in text and in attribute values.
void AppendHtml(std::string& out, char32_t glyph) {
  switch (glyph) {
    case U'&':
      out += "&amp;";
      return;
    case U'<':
      out += "&lt;";
      return;
    case U'>':
      out += "&gt;";
      return;
    case U'"':
      out += "&quot;";
      return;
    case U'\'':
      out += "&#39;";
      return;
    default:
      out += Utf8Encode(glyph);
  }
}

// Code page 437 text for HTML: glyphs escaped, control bytes dropped.
std::string HtmlText(const std::string& cp437) {
  std::string out;
  for (const char c : cp437) {
    if (IsControlByte(c)) continue;
    AppendHtml(out, Cp437ToUnicode(static_cast<uint8_t>(c)));
  }
  return out;
}

// A JSON string of UTF-8 text. <, > and & are escaped too, so the text is
// safe even where a page puts the JSON inside a script element.
std::string JsonString(const std::string& utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : utf8) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || c == '<' || c == '>' || c == '&') {
      out += "\\u00";
      out += kHex[u >> 4];
      out += kHex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

struct Cell {
  char32_t glyph;
  int color;
};
using Row = std::vector<Cell>;

// The wall screen's steps laid out as a terminal of 80 columns does: a
// character past the last column goes on at the start of the next row, and
// a line end moves to the next row (once, also after a full row).
std::vector<Row> ScreenRows(const std::vector<wall::ScreenStep>& steps) {
  std::vector<Row> rows(1);
  bool pending = false;  // the last row is full: the next character wraps
  int color = 7;
  for (const wall::ScreenStep& step : steps) {
    if (step.kind == wall::ScreenStep::Kind::kColor) {
      color = ScreenColor(step.color);
      continue;
    }
    for (const char c : step.text) {
      if (IsControlByte(c)) continue;
      if (pending) {
        rows.emplace_back();
        pending = false;
      }
      rows.back().push_back({Cp437ToUnicode(static_cast<uint8_t>(c)), color});
      pending = rows.back().size() == kColumns;
    }
    if (step.kind == wall::ScreenStep::Kind::kLine) {
      rows.emplace_back();
      pending = false;
    }
  }
  if (rows.size() > 1 && rows.back().empty()) rows.pop_back();
  return rows;
}

// One row as colour runs.
std::string RowHtml(const Row& row) {
  std::string out;
  for (size_t i = 0; i < row.size();) {
    const int color = row[i].color;
    out += "<span class=\"c" + std::to_string(color) +
           "\" style=\"color:" + kPalette[static_cast<size_t>(color)] + "\">";
    for (; i < row.size() && row[i].color == color; ++i) AppendHtml(out, row[i].glyph);
    out += "</span>";
  }
  return out;
}

wall::Wall ScreenWall(const WebWall& web) {
  wall::Wall w;
  for (const WebEntry& e : web.entries) w.entries.push_back({e.author, e.text});
  return w;
}

// Styles that keep text out of sight but in reach of screen readers.
constexpr const char* kForReadersOnly =
    "position:absolute;width:1px;height:1px;margin:-1px;padding:0;overflow:hidden;"
    "clip:rect(0 0 0 0);white-space:nowrap;border:0";

}  // namespace

std::string Rfc3339(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  const size_t n = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return std::string(text, n);
}

std::string WebText(const std::string& cp437) {
  std::string out;
  for (const char c : cp437) {
    if (!IsControlByte(c)) out += Utf8Encode(Cp437ToUnicode(static_cast<uint8_t>(c)));
  }
  return out;
}

std::string WallJson(const WebWall& wall, std::time_t updated) {
  std::string out = "{\n  \"version\": 1,\n  \"updated\": " + JsonString(Rfc3339(updated)) +
                    ",\n  \"entries\": [";
  const char* separator = "\n    ";
  for (const WebEntry& e : wall.entries) {
    out += separator;
    separator = ",\n    ";
    out += "{\"author\": " + JsonString(WebText(e.author)) +
           ", \"text\": " + JsonString(WebText(e.text));
    if (!e.bbs.empty()) out += ", \"bbs\": " + JsonString(WebText(e.bbs));
    if (!e.date.empty()) out += ", \"date\": " + JsonString(WebText(e.date));
    out += "}";
  }
  out += wall.entries.empty() ? "]\n}\n" : "\n  ]\n}\n";
  return out;
}

std::string WallFragment(const WebWall& wall) {
  const std::vector<wall::ScreenStep> steps =
      wall::WallScreen(ScreenWall(wall), wall.line_color, wall.name_color, wall.message_color);
  std::string out =
      "<div class=\"graffito-wall\" style=\"position:relative;display:inline-block;"
      "background:#000000;color:#aaaaaa;padding:0.5em\">\n"
      "<pre aria-hidden=\"true\" style=\"margin:0;width:80ch;overflow:hidden;"
      "font-family:'DejaVu Sans Mono',Consolas,'Courier New',monospace;font-size:1em;"
      "line-height:1.2;white-space:pre\">";
  const std::vector<Row> rows = ScreenRows(steps);
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) out += "\n";
    out += RowHtml(rows[i]);
  }
  out += "</pre>\n<section class=\"graffito-entries\" aria-label=\"Messages on the wall\" style=\"";
  out += kForReadersOnly;
  out += "\">\n";
  if (wall.entries.empty()) out += "<p>The Wall is Blank, Why Don&#39;t you Post a Message?</p>\n";
  for (const WebEntry& e : wall.entries) {
    out += "<article><header class=\"author\">" + HtmlText(e.author) +
           "</header><p class=\"text\">" + HtmlText(e.text) + "</p>";
    if (!e.bbs.empty() || !e.date.empty()) {
      out += "<footer>";
      if (!e.bbs.empty()) out += "from " + HtmlText(e.bbs);
      if (!e.date.empty()) {
        const std::string date = HtmlText(e.date);
        out += (e.bbs.empty() ? "" : ", ") + std::string("<time datetime=\"") + date + "\">" +
               date + "</time>";
      }
      out += "</footer>";
    }
    out += "</article>\n";
  }
  out += "</section>\n</div>\n";
  return out;
}

std::string WallHtml(const WebWall& wall, const PageSettings& settings, std::time_t updated) {
  const std::string when = Rfc3339(updated);
  const std::string board = HtmlText(wall.board);
  const std::string title = board.empty() ? "The Graffito wall" : board;
  std::string out =
      "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
      // Nothing but the inline styles may load or run, whatever a post holds.
      "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
      "style-src 'unsafe-inline'; base-uri 'none'; form-action 'none'\">\n";
  if (settings.refresh_seconds > 0) {
    out += "<meta http-equiv=\"refresh\" content=\"" + std::to_string(settings.refresh_seconds) +
           "\">\n";
  }
  out +=
      "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
      "<title>" +
      title +
      "</title>\n"
      "<style>body{margin:0;padding:1em;background:#000000;color:#aaaaaa;"
      "font-family:'DejaVu Sans Mono',Consolas,'Courier New',monospace}"
      "h1{font-size:1.2em;font-weight:normal;color:#ffffff}"
      ".graffito-updated{font-size:0.8em;color:#555555}"
      ".graffito-telnet a{color:#55ffff}</style>\n"
      "</head>\n<body>\n<main>\n<h1>" +
      title + "</h1>\n";
  if (!settings.telnet.empty()) {
    // Escaped as every other text: the settings allow a host name and a
    // port only, but the page never counts on that.
    const std::string link = HtmlText("telnet://" + settings.telnet);
    out += "<p class=\"graffito-telnet\"><a href=\"" + link + "\">" + link + "</a></p>\n";
  }
  out += WallFragment(wall);
  out += "<p class=\"graffito-updated\">Updated <time datetime=\"" + when + "\">" + when +
         "</time></p>\n</main>\n</body>\n</html>\n";
  return out;
}

}  // namespace graffito::web
