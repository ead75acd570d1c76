// The published page in a real browser: headless Chromium, driven over its
// DevTools pipe, loads wall.html (and the fragment inside a page of the
// sysop's own, without the page's protections) and reports what it shows:
// the entries' text as rendered, code page 437 letters and box characters
// included, the computed colours of the frame, the authors and the messages
// against the wall screen's colours, no script run and no request made for
// hostile posts, which show as the text they are, and no console error. A
// screenshot is kept in the build directory. Skipped when Chromium is not
// installed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "files/datafile.h"
#include "support/paths.h"
#include "support/recording_event_log.h"
#include "web/publish.h"

namespace graffito::web {
namespace {

namespace fs = std::filesystem;
using graffito::testing::TempDir;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The browser program, from PATH; nullopt when there is none.
std::optional<fs::path> FindChromium() {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (size_t start = 0; start <= dirs.size();) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / "chromium";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    start = end + 1;
  }
  return std::nullopt;
}

std::string DecodeBase64(const std::string& text) {
  std::array<int, 256> value{};
  value.fill(-1);
  const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (size_t i = 0; i < alphabet.size(); ++i)
    value[static_cast<unsigned char>(alphabet[i])] = int(i);
  std::string out;
  int bits = 0, buffer = 0;
  for (const char c : text) {
    const int v = value[static_cast<unsigned char>(c)];
    if (v < 0) continue;
    buffer = (buffer << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return out;
}

// One headless Chromium with a fresh profile, spoken to over the DevTools
// protocol on its pipe (descriptors 3 and 4 of the browser): JSON
// messages ended by a NUL byte. Every wait blocks in poll until the
// browser writes or the deadline passes.
class Chromium {
 public:
  Chromium(const fs::path& program, const fs::path& profile) {
    int to_browser[2], from_browser[2];
    if (::pipe2(to_browser, O_CLOEXEC) != 0 || ::pipe2(from_browser, O_CLOEXEC) != 0) return;
    std::vector<std::string> args = {program.string(),
                                     "--headless",
                                     "--remote-debugging-pipe",
                                     "--disable-gpu",
                                     "--no-first-run",
                                     "--no-default-browser-check",
                                     "--disable-background-networking",
                                     "--disable-component-update",
                                     "--disable-sync",
                                     "--disable-extensions",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + profile.string(),
                                     "about:blank"};
    // Chromium's sandbox refuses to run as root; an ordinary user keeps it.
    if (::geteuid() == 0) args.insert(args.begin() + 1, "--no-sandbox");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      // Moved out of the way first: a pipe may already sit on 3 or 4.
      const int in = ::fcntl(to_browser[0], F_DUPFD_CLOEXEC, 10);
      const int out = ::fcntl(from_browser[1], F_DUPFD_CLOEXEC, 10);
      ::dup2(in, 3);
      ::dup2(out, 4);
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(to_browser[0]);
    ::close(from_browser[1]);
    to_ = to_browser[1];
    from_ = from_browser[0];
  }

  ~Chromium() {
    if (pid_ <= 0) return;
    if (to_ >= 0) {
      Send("Browser.close", json::object(), "");
      ::close(to_);
    }
    // The browser closes its end of the pipe as it goes.
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (ReadMore(deadline)) {
    }
    ::kill(-pid_, SIGKILL);  // whatever of its own process group is left
    ::waitpid(pid_, nullptr, 0);
    if (from_ >= 0) ::close(from_);
  }

  bool Started() const { return pid_ > 0 && to_ >= 0; }

  // Sends a command and returns its result; events that arrive meanwhile
  // are kept. A protocol error fails the test and returns null.
  json Call(const std::string& method, const json& params = json::object(),
            const std::string& session = "") {
    const int id = Send(method, params, session);
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    for (;;) {
      std::optional<json> m = Next(deadline);
      if (!m) {
        ADD_FAILURE() << "no answer to " << method;
        return nullptr;
      }
      if (m->contains("id") && (*m)["id"] == id) {
        if (m->contains("error")) {
          ADD_FAILURE() << method << ": " << (*m)["error"].dump();
          return nullptr;
        }
        return (*m)["result"];
      }
      events_.push_back(*m);
    }
  }

  // Waits for the event `method` (one already kept counts), handing every
  // other event to `on_event` as it comes.
  bool WaitEvent(const std::string& method, const std::function<void(const json&)>& on_event) {
    for (const json& e : events_) {
      if (e.value("method", "") == method) return true;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (std::optional<json> m = Next(deadline)) {
      events_.push_back(*m);
      if (m->value("method", "") == method) return true;
      on_event(*m);
    }
    return false;
  }

  const std::vector<json>& Events() const { return events_; }
  void ForgetEvents() { events_.clear(); }

 private:
  int Send(const std::string& method, const json& params, const std::string& session) {
    json message = {{"id", ++next_id_}, {"method", method}, {"params", params}};
    if (!session.empty()) message["sessionId"] = session;
    std::string bytes = message.dump();
    bytes.push_back('\0');
    // A browser that has gone makes the write fail, not the test die.
    sigset_t pipe_signal, old;
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    bool broken = false;
    for (std::string_view rest = bytes; !rest.empty();) {
      const ssize_t n = ::write(to_, rest.data(), rest.size());
      if (n <= 0) {
        broken = true;
        break;
      }
      rest.remove_prefix(static_cast<size_t>(n));
    }
    if (broken) {
      const timespec now{0, 0};
      ::sigtimedwait(&pipe_signal, nullptr, &now);
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return next_id_;
  }

  // Reads what the browser has written, blocking until it writes or the
  // deadline passes; false at the deadline or the pipe's end.
  bool ReadMore(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    pollfd p{from_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::read(from_, chunk, sizeof chunk);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(n));
    return true;
  }

  std::optional<json> Next(Clock::time_point deadline) {
    for (;;) {
      const size_t end = buffer_.find('\0');
      if (end != std::string::npos) {
        json m = json::parse(buffer_.substr(0, end));
        buffer_.erase(0, end + 1);
        return m;
      }
      if (!ReadMore(deadline)) return std::nullopt;
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  int next_id_ = 0;
  std::string buffer_;
  std::vector<json> events_;
};

// A page opened in its own tab, with what it made the browser do.
class Tab {
 public:
  Tab(Chromium& browser, const std::string& url) : browser_(browser), url_(url) {
    const json target = browser_.Call("Target.createTarget", {{"url", "about:blank"}});
    const json attached = browser_.Call(
        "Target.attachToTarget", {{"targetId", target.value("targetId", "")}, {"flatten", true}});
    session_ = attached.value("sessionId", "");
    for (const char* domain : {"Page.enable", "Runtime.enable", "Log.enable", "Network.enable"}) {
      browser_.Call(domain, json::object(), session_);
    }
    browser_.Call("Emulation.setDeviceMetricsOverride",
                  {{"width", 900}, {"height", 700}, {"deviceScaleFactor", 1}, {"mobile", false}},
                  session_);
    browser_.ForgetEvents();
    browser_.Call("Page.navigate", {{"url", url}}, session_);
    // A dialog holds the page until it is answered: each is dismissed (and
    // stays among the events, where Misdeeds finds it).
    loaded_ = browser_.WaitEvent("Page.loadEventFired", [&](const json& e) {
      if (e.value("method", "") == "Page.javascriptDialogOpening") {
        browser_.Call("Page.handleJavaScriptDialog", {{"accept", false}}, session_);
      }
    });
  }

  bool Loaded() const { return loaded_; }

  // The value of a JavaScript expression that yields a JSON text.
  json Evaluate(const std::string& expression) {
    const json r = browser_.Call("Runtime.evaluate",
                                 {{"expression", expression}, {"returnByValue", true}}, session_);
    if (r.is_null() || !r.contains("result") || !r["result"].contains("value")) {
      ADD_FAILURE() << "evaluation failed: " << r.dump();
      return nullptr;
    }
    return json::parse(r["result"]["value"].get<std::string>());
  }

  std::string Screenshot() {
    const json r = browser_.Call("Page.captureScreenshot", {{"format", "png"}}, session_);
    return DecodeBase64(r.value("data", ""));
  }

  // What the page made the browser do beyond loading itself: dialogs,
  // requests for anything else, console messages and errors.
  std::vector<std::string> Misdeeds() const {
    std::vector<std::string> found;
    for (const json& e : browser_.Events()) {
      if (e.value("sessionId", "") != session_) continue;
      const std::string method = e.value("method", "");
      const json& p = e.contains("params") ? e["params"] : json::object();
      if (method == "Page.javascriptDialogOpening") {
        found.push_back("dialog: " + p.value("message", ""));
      } else if (method == "Network.requestWillBeSent") {
        const std::string url = p.contains("request") ? p["request"].value("url", "") : "";
        if (url != url_) found.push_back("request: " + url);
      } else if (method == "Runtime.consoleAPICalled" || method == "Runtime.exceptionThrown") {
        found.push_back(method + ": " + p.dump());
      } else if (method == "Log.entryAdded") {
        found.push_back("console " + p["entry"].value("level", "") + ": " +
                        p["entry"].value("text", ""));
      }
    }
    return found;
  }

 private:
  Chromium& browser_;
  std::string url_;
  std::string session_;
  bool loaded_ = false;
};

// What the page shows: the block's rows, each colour run of the block with
// its computed colour, the articles, and any element a post could smuggle in.
constexpr const char* kReadPage = R"js(JSON.stringify((() => {
  const pre = document.querySelector('pre');
  const style = getComputedStyle(pre);
  return {
    rows: pre.innerText.split('\n'),
    runs: [...pre.querySelectorAll('span')].map(s => [s.textContent, getComputedStyle(s).color]),
    articles: [...document.querySelectorAll('article')].map(
        a => [a.querySelector('header').textContent, a.querySelector('p').textContent]),
    smuggled: [...document.body.querySelectorAll('script,img,iframe,svg,style,object,embed,a')]
        .map(e => e.outerHTML),
    lines: Math.round(pre.getBoundingClientRect().height / parseFloat(style.lineHeight)),
    clipped: pre.scrollWidth > pre.clientWidth,
    monospace: style.fontFamily,
  };
})()))js";

// The VGA colours of the PC text attributes, as computed CSS colours.
std::string Css(int attribute) {
  static constexpr std::array<std::array<int, 3>, 16> kVga = {{{0, 0, 0},
                                                               {0, 0, 170},
                                                               {0, 170, 0},
                                                               {0, 170, 170},
                                                               {170, 0, 0},
                                                               {170, 0, 170},
                                                               {170, 85, 0},
                                                               {170, 170, 170},
                                                               {85, 85, 85},
                                                               {85, 85, 255},
                                                               {85, 255, 85},
                                                               {85, 255, 255},
                                                               {255, 85, 85},
                                                               {255, 85, 255},
                                                               {255, 255, 85},
                                                               {255, 255, 255}}};
  const auto& c = kVga[static_cast<size_t>(attribute)];
  return "rgb(" + std::to_string(c[0]) + ", " + std::to_string(c[1]) + ", " + std::to_string(c[2]) +
         ")";
}

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    chromium_ = FindChromium();
    if (!chromium_) {
      GTEST_SKIP() << "chromium is not installed (Debian's chromium package, tools/deps): the "
                      "page is not checked in a browser";
    }
    // Frame 9, names 14, messages 12, as the wall screen draws them.
    data_.Write(
        "Graffito.cfg",
        " 0 \r\nSysop\r\nBoard\r\nNO\r\nYES\r\nNO\r\nYES\r\n 90 \r\n 9 , 14 , 12 , 11 ,>\r\n");
    std::string wall = " " + std::to_string(std::size(kEntries)) + " \r\n";
    for (const auto& [author, text] : kEntries)
      wall += std::string(author) + "\r\n" + text + "\r\n";
    data_.Write("WALL.DAT", wall);
    WallPublisher(WebSettings{web_.path(), PageSettings{0}}, log_, [] {
      return std::time_t{0};
    }).Publish(files::DataDir(data_.path()));
    ASSERT_TRUE(log_.entries.empty());
  }

  static constexpr std::pair<const char*, const char*> kEntries[] = {
      {"Ren\x82"
       "e",
       "Caf\x82 cr\x8A"
       "me at the \xDA\xC4\xC4\xBF corner \xB0\xB1\xB2\xDB"},
      {"Sea Dog",
       "Stra\xE1"
       "e \x9C"
       "5 \xE3 \xF8 \xAE"
       "fog\xAF"},
      {"<script>alert(1)</script>", "<script>alert(document.domain)</script>"},
      {"\"><img src=x onerror=alert(1)>", "'><img src=x onerror=alert(2)><b>bold</b>"},
      {"</pre><iframe src=//x>", "<svg onload=alert(3)> & <style>*{display:none}</style>"},
  };
  // The same entries as UTF-8, as a visitor reads them.
  static constexpr std::pair<const char*, const char*> kShown[] = {
      {"Renée", "Café crème at the ┌──┐ corner ░▒▓█"},
      {"Sea Dog", "Straße £5 π ° «fog»"},
      {"<script>alert(1)</script>", "<script>alert(document.domain)</script>"},
      {"\"><img src=x onerror=alert(1)>", "'><img src=x onerror=alert(2)><b>bold</b>"},
      {"</pre><iframe src=//x>", "<svg onload=alert(3)> & <style>*{display:none}</style>"},
  };

  // Opens `file` and checks everything the page shows.
  void CheckPage(Chromium& browser, const fs::path& file, const char* screenshot) {
    const std::string url = "file://" + file.string();
    Tab tab(browser, url);
    ASSERT_TRUE(tab.Loaded()) << url;
    const json page = tab.Evaluate(kReadPage);
    const std::vector<std::string> misdeeds = tab.Misdeeds();
    EXPECT_TRUE(misdeeds.empty()) << ::testing::PrintToString(misdeeds);
    ASSERT_FALSE(page.is_null());

    // The block: title, credit, then a name line of 80 columns and a text
    // line per entry, all of it on screen in one column of 80 characters.
    const auto rows = page.at("rows").get<std::vector<std::string>>();
    ASSERT_EQ(rows.size(), 2 + 2 * std::size(kShown)) << page.dump(1);
    EXPECT_EQ(rows[0], "Graffito v4.6 ─────┤");
    for (size_t i = 0; i < std::size(kShown); ++i) {
      const std::string author = kShown[i].first;
      EXPECT_TRUE(rows[2 + 2 * i].starts_with("───┤ " + author + " ├─")) << rows[2 + 2 * i];
      EXPECT_EQ(rows[3 + 2 * i], kShown[i].second);
    }
    EXPECT_EQ(page.at("lines"), rows.size()) << "rows of the block wrap";
    EXPECT_FALSE(page.at("clipped")) << "the block is wider than its 80 columns";
    EXPECT_NE(page.at("monospace").get<std::string>().find("monospace"), std::string::npos);

    // The colours: frame 9, authors 14, messages 12, the title's G in 8.
    std::vector<std::pair<std::string, std::string>> runs;
    for (const auto& r : page.at("runs")) runs.emplace_back(r[0], r[1]);
    ASSERT_FALSE(runs.empty());
    EXPECT_EQ(runs[0], (std::pair<std::string, std::string>{"G", Css(8)}));
    for (const auto& [author, text] : kShown) {
      const auto at =
          std::find(runs.begin(), runs.end(), std::pair<std::string, std::string>{author, Css(14)});
      ASSERT_NE(at, runs.end()) << author << " in the name colour";
      ASSERT_GE(at - runs.begin(), 1);
      EXPECT_EQ(*(at - 1), (std::pair<std::string, std::string>{"───┤ ", Css(9)}));
      ASSERT_LT(at + 2, runs.end());
      EXPECT_EQ((at + 1)->second, Css(9));
      EXPECT_EQ(*(at + 2), (std::pair<std::string, std::string>{text, Css(12)}));
    }

    // One article per entry, hostile ones as the literal text typed.
    std::vector<std::pair<std::string, std::string>> articles, shown;
    for (const auto& a : page.at("articles")) articles.emplace_back(a[0], a[1]);
    for (const auto& [author, text] : kShown) shown.emplace_back(author, text);
    EXPECT_EQ(articles, shown);
    EXPECT_TRUE(page.at("smuggled").empty()) << page.at("smuggled").dump();

    if (screenshot != nullptr) {
      const std::string png = tab.Screenshot();
      EXPECT_TRUE(png.starts_with("\x89PNG")) << "no screenshot";
      std::ofstream(fs::path(GRAFFITO_BUILD_DIR) / screenshot, std::ios::binary) << png;
    }
  }

  std::optional<fs::path> chromium_;
  TempDir data_, web_, profile_;
  RecordingEventLog log_;
};

TEST_F(BrowserTest, ThePageShowsTheWallInItsColoursAndRunsNothing) {
  Chromium browser(*chromium_, profile_.path() / "profile");
  ASSERT_TRUE(browser.Started());
  CheckPage(browser, web_.path() / "wall.html", "web_wall_screenshot.png");
}

TEST_F(BrowserTest, TheFragmentInAPageWithoutProtectionsRunsNothingEither) {
  // A sysop's own page, with no policy of its own, that includes the block.
  const std::string fragment = graffito::testing::ReadFileBytes(web_.path() / "wall.fragment.html");
  const fs::path page =
      web_.Write("index.html",
                 "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Board"
                 "</title></head><body>\n" +
                     fragment + "</body></html>\n");
  Chromium browser(*chromium_, profile_.path() / "profile");
  ASSERT_TRUE(browser.Started());
  CheckPage(browser, page, nullptr);
}

}  // namespace
}  // namespace graffito::web
