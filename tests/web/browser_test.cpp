// The published page in a real browser: headless Chromium, driven over its
// DevTools pipe, loads wall.html (and the fragment inside a page of the
// sysop's own, without the page's protections) and reports what it shows:
// the entries' text as rendered, code page 437 letters and box characters
// included, the computed colours of the frame, the authors and the messages
// against the wall screen's colours, no script run and no request made for
// hostile posts, which show as the text they are, and no console error. A
// screenshot is kept in the build directory. The same page is also served
// by Debian's nginx with the location block docs/web.md gives, and loaded
// through it. Skipped when Chromium (or, for that test, nginx) is not
// installed.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include "support/data_files.h"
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

// nginx from the system directories; nullopt when it is not installed.
std::optional<fs::path> FindNginx() {
  for (const char* dir : {"/usr/sbin", "/usr/bin", "/usr/local/sbin", "/usr/local/bin"}) {
    const fs::path candidate = fs::path(dir) / "nginx";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::nullopt;
}

// The location block docs/web.md gives for nginx, as the sysop copies it,
// with its folder of the copies changed to `web_dir`.
std::string DocsNginxLocation(const fs::path& web_dir) {
  const std::string doc =
      graffito::testing::ReadFileBytes(graffito::testing::SourceDir() / "docs" / "web.md");
  const size_t section = doc.find("\n## nginx\n");
  if (section == std::string::npos) return "";
  size_t at = doc.find("\n    location ", section);
  if (at == std::string::npos) return "";
  // The indented lines from there on.
  std::string block;
  for (++at; at < doc.size();) {
    const size_t end = std::min(doc.find('\n', at), doc.size());
    const std::string line = doc.substr(at, end - at);
    if (!line.empty() && !line.starts_with("    ")) break;
    block += (line.empty() ? line : line.substr(4)) + "\n";
    at = end + 1;
  }
  const std::string kDocFolder = "/var/www/bbs/graffito/";
  const size_t folder = block.find(kDocFolder);
  if (folder == std::string::npos) return "";
  return block.replace(folder, kDocFolder.size(), web_dir.string() + "/");
}

// nginx started by the test with a prefix of its own (configuration, pid
// file, logs, temporary folders), serving `location` on a loopback port,
// as user nobody when the test runs as root. Stopped when the object dies.
class Nginx {
 public:
  Nginx(const fs::path& program, const fs::path& prefix, const std::string& location) {
    port_ = FreeLoopbackPort();
    const std::string p = prefix.string();
    std::string conf = "daemon off;\nworker_processes 1;\npid " + p + "/nginx.pid;\nerror_log " +
                       p + "/error.log;\nevents {\n}\nhttp {\naccess_log " + p + "/access.log;\n";
    for (const char* temp : {"client_body_temp_path", "proxy_temp_path", "fastcgi_temp_path",
                             "uwsgi_temp_path", "scgi_temp_path"}) {
      conf += std::string(temp) + " " + p + "/" + temp + ";\n";
    }
    conf += "server {\nlisten 127.0.0.1:" + std::to_string(port_) + ";\nroot " + p + "/root;\n" +
            location + "}\n}\n";
    fs::create_directories(prefix / "root");
    std::ofstream(prefix / "nginx.conf") << conf;
    std::vector<std::string> args;
    if (::geteuid() == 0) {
      // nginx itself as nobody: its prefix is nobody's, and nothing it
      // serves is readable by it except through the folder's own modes.
      for (const fs::path& f : {prefix, prefix / "root"}) {
        if (::chown(f.c_str(), 65534, 65534) != 0) return;
      }
      args = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    }
    for (const std::string& a : {program.string(), std::string("-p"), p, std::string("-e"),
                                 p + "/error.log", std::string("-c"), p + "/nginx.conf"}) {
      args.push_back(a);
    }
    const int notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify < 0 || ::inotify_add_watch(notify, p.c_str(), IN_CLOSE_WRITE) < 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      const int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      std::vector<char*> argv;
      for (std::string& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    // nginx writes its pid file once it listens.
    const auto deadline = Clock::now() + std::chrono::seconds(20);
    while (!fs::exists(prefix / "nginx.pid") && Clock::now() < deadline) {
      pollfd pfd{notify, POLLIN, 0};
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left, 0))) <= 0) break;
      char events[4096];
      while (::read(notify, events, sizeof events) > 0) {
      }
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        break;
      }
    }
    ::close(notify);
    started_ = pid_ > 0 && fs::exists(prefix / "nginx.pid");
    error_log_ = prefix / "error.log";
  }
  ~Nginx() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  Nginx(const Nginx&) = delete;
  Nginx& operator=(const Nginx&) = delete;

  bool Started() const { return started_; }
  int port() const { return port_; }
  std::string ErrorLog() const {
    std::error_code ec;
    return fs::exists(error_log_, ec) ? graffito::testing::ReadFileBytes(error_log_) : "";
  }

 private:
  static int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
      port = ntohs(addr.sin_port);
    }
    ::close(fd);
    return port;
  }

  pid_t pid_ = -1;
  int port_ = 0;
  bool started_ = false;
  fs::path error_log_;
};

struct HttpAnswer {
  int status = 0;
  std::string head;  // the status line and headers, each line ending in CR LF
  std::string body;
};

// One HTTP/1.0 GET of `path` from 127.0.0.1:`port`, read to the server's
// close (at most 10 seconds).
HttpAnswer HttpGet(int port, const std::string& path) {
  HttpAnswer answer;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return answer;
  }
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return answer;
  }
  std::string all;
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (char buf[4096];;) {
    pollfd p{fd, POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) break;
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    all.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  const size_t blank = all.find("\r\n\r\n");
  if (blank == std::string::npos || !all.starts_with("HTTP/1.")) return answer;
  answer.head = all.substr(0, blank + 2);
  answer.body = all.substr(blank + 4);
  answer.status = std::atoi(all.c_str() + all.find(' ') + 1);
  return answer;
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
    EXPECT_OK(WallPublisher(WebSettings{web_.path(), PageSettings{0, ""}}, log_, [] {
                return std::time_t{0};
              }).Publish(files::DataDir(data_.path())));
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

  // Opens `url` and checks everything the page shows.
  void CheckPage(Chromium& browser, const std::string& url, const char* screenshot) {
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
  CheckPage(browser, "file://" + (web_.path() / "wall.html").string(), "web_wall_screenshot.png");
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
  CheckPage(browser, "file://" + page.string(), nullptr);
}

// The web folder served by Debian's nginx with the location block exactly
// as docs/web.md gives it: the page loads and shows the wall through it,
// with the headers the block sets, and the dotfiles a folder of copies
// could hold (a lock, a temporary) are refused to visitors.
TEST_F(BrowserTest, NginxServesThePageWithTheDocsBlockAndNoDotfiles) {
  const std::optional<fs::path> nginx = FindNginx();
  if (!nginx) {
    GTEST_SKIP() << "nginx is not installed (Debian's nginx package, tools/deps): the block in "
                    "docs/web.md is not tried";
  }
  // The door leaves nothing but the three copies in the folder.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(web_.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"wall.fragment.html", "wall.html", "wall.json"}));
  // Were a lock or a temporary there all the same, nobody may fetch it.
  web_.Write(".wall.json.lock", "");
  web_.Write(".graffito-1-1.tmp", "half a wall");
  // nginx runs as nobody: the folder and its files must be readable by all.
  fs::permissions(web_.path(), fs::perms::owner_all | fs::perms::group_read |
                                   fs::perms::group_exec | fs::perms::others_read |
                                   fs::perms::others_exec);
  const std::string location = DocsNginxLocation(web_.path());
  ASSERT_NE(location, "") << "no nginx location block in docs/web.md";
  TempDir prefix;
  Nginx server(*nginx, prefix.path(), location);
  ASSERT_TRUE(server.Started()) << server.ErrorLog();

  const HttpAnswer page = HttpGet(server.port(), "/graffito/wall.html");
  EXPECT_EQ(page.status, 200) << page.head << server.ErrorLog();
  EXPECT_NE(page.head.find("Content-Type: text/html; charset=utf-8\r\n"), std::string::npos)
      << page.head;
  EXPECT_NE(page.head.find("Cache-Control: no-cache\r\n"), std::string::npos) << page.head;
  EXPECT_EQ(page.body, graffito::testing::ReadFileBytes(web_.path() / "wall.html"));
  const HttpAnswer data = HttpGet(server.port(), "/graffito/wall.json");
  EXPECT_EQ(data.status, 200);
  EXPECT_NE(data.head.find("Content-Type: application/json; charset=utf-8\r\n"), std::string::npos)
      << data.head;
  for (const char* hidden : {"/graffito/.wall.json.lock", "/graffito/.graffito-1-1.tmp"}) {
    const HttpAnswer refused = HttpGet(server.port(), hidden);
    EXPECT_EQ(refused.status, 403) << hidden << "\n" << refused.head;
    EXPECT_EQ(refused.body.find("half a wall"), std::string::npos);
  }

  Chromium browser(*chromium_, profile_.path() / "profile");
  ASSERT_TRUE(browser.Started());
  CheckPage(browser, "http://127.0.0.1:" + std::to_string(server.port()) + "/graffito/wall.html",
            nullptr);
}

}  // namespace
}  // namespace graffito::web
