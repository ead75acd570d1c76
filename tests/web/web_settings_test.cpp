// The [web] section of Graffito.net read beside [network], as the door
// reads the file once: the values each key takes, the defaults, and the
// mistakes of either section, named by file, line and key, each switching
// its own section off.
#include "web/web_settings.h"

#include <gtest/gtest.h>

#include "net/settings.h"

namespace graffito::web {
namespace {

namespace fs = std::filesystem;

// What the door takes from one file: the network's settings with the
// mistakes of the whole file, and the web copies' settings.
struct Door {
  net::LoadedSettings net;
  WebFileSettings web;
};

// Parses the text once for both sections. "G.net" is the name that appears in the error texts, and
// data_dir is the base for relative directories.
Door Read(std::string_view text, const fs::path& data_dir = "/d") {
  WebSection web(data_dir);
  // The parser hands the lines of [web] to this section object through the pointer, so the object
  // has to exist before the parsing and outlive it.
  files::SettingsSection* const others[] = {&web};
  Door d;
  d.net = net::ParseNetSettings(text, "G.net", data_dir, others);
  // Asked for only after the parsing, because the section has taken in no lines before that.
  d.web = web.Settings();
  return d;
}

const std::string kNetworkRest =
    "uplink = 21:1/100\narea = FSX_GRAF\nbbs_name = Board A\nsend_dir = /s\nreceive_dir = /r\n";

TEST(WebSettingsFile, EveryKeyIsReadBesideTheNetworkAndDefaultsWhenLeftOut) {
  // The heading is written with a capital N here and in small letters elsewhere, and both are
  // accepted. The refresh of 0 must stay 0 and not turn into the default.
  const Door both = Read("[Network]\naddress = 21:1/100.7\n" + kNetworkRest +
                             "\n[web]\ndir = /var/www/graffito\nrefresh = 0\n",
                         "/door");
  // The streamed text is evaluated only when the expectation fails, so errors[0] is not touched
  // while the list is empty.
  EXPECT_TRUE(both.net.errors.empty()) << both.net.errors[0].reason();
  EXPECT_TRUE(both.net.settings.network);
  EXPECT_TRUE(both.web.web);
  EXPECT_EQ(both.web.dir, fs::path("/var/www/graffito"));
  EXPECT_EQ(both.web.refresh, 0);

  const Door only_web = Read("[web]\ndir = w\n");
  EXPECT_TRUE(only_web.net.errors.empty());
  // A file without [network] leaves the network off, and that is not reported as a mistake.
  EXPECT_FALSE(only_web.net.settings.network);
  EXPECT_TRUE(only_web.web.web);
  EXPECT_EQ(only_web.web.refresh, 60);
  // The relative "w" is joined to the default data folder "/d".
  EXPECT_EQ(only_web.web.dir, fs::path("/d/w"));

  const Door no_web = Read("[network]\naddress = 21:1/100.7\n" + kNetworkRest);
  EXPECT_TRUE(no_web.net.errors.empty()) << no_web.net.errors[0].reason();
  EXPECT_FALSE(no_web.web.web);
}

// Each mistake: the file's text, the one error expected, and whether the
// network and web sections stay on.
struct Mistake {
  std::string text;
  // Only the beginning of the first error, so a case can stop before wording it does not care
  // about.
  std::string error;
  bool network_on;
  bool web_on;
};

TEST(WebSettingsFile, EachMistakeNamesFileLineAndKeyAndSwitchesItsSectionOff) {
  const std::vector<Mistake> cases = {
      {"[network]\naddress = 21:1/x\n" + kNetworkRest,
       "G.net line 2: key \"address\": \"21:1/x\" is not an FTN address (ZONE:NET/NODE[.POINT])",
       false, false},
      {"[network]\naddress = 0:1/100.7\n" + kNetworkRest, "G.net line 2: key \"address\"", false,
       false},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest + "password = TOOLONGPW\n",
       "G.net line 8: key \"password\": a packet password is 1 to 8", false, false},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest + "area = TWO WORDS\n",
       "G.net line 8: key \"area\": given twice (first on line 4", false, false},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest + "export = maybe\n",
       "G.net line 8: key \"export\": \"maybe\" is neither yes nor no", false, false},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest + "adress = 1:1/1\n",
       "G.net line 8: key \"adress\": not a key of [network]", false, false},
      {"[network]\naddress = 21:1/100.7\nuplink = 21:1/100.7\narea = A\nbbs_name = B\n"
       "send_dir = /s\nreceive_dir = /r\n",
       "G.net line 3: key \"uplink\": the same address as the door's own", false, false},
      {"[network]\naddress = 21:1/100.7\nuplink = 21:1/100\narea = A\nbbs_name = B\n"
       "send_dir = /s\nreceive_dir = /s/\n",
       "G.net line 7: key \"receive_dir\": the same directory as send_dir", false, false},
      {"[network]\naddress = 21:1/100.7\n[web]\ndir = /w\n",
       "G.net line 1: key \"uplink\": missing from [network]", false, true},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest + "bbs_name\n",
       "G.net line 8: not a [section] line nor a key = value line", false, false},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest + "[web]\nrefresh = soon\n",
       "G.net line 9: key \"refresh\": \"soon\" is not a whole number of seconds", true, false},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest + "[web]\nrefresh = 86401\n",
       "G.net line 9: key \"refresh\"", true, false},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest +
           "[web]\ndir = /w\nbbs_name = " + std::string(300, 'x') + "\n",
       "G.net line 10: longer than 199 characters", true, false},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest + "max_per_board = 0\n",
       "G.net line 8: key \"max_per_board\": \"0\" is not a whole number from 1 to 10", false,
       false},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest + "max_per_board = 11\n",
       "G.net line 8: key \"max_per_board\"", false, false},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest + "block_authors = Caf\xC3\xA9\n",
       "G.net line 8: key \"block_authors\": names are printable ASCII characters", false, false},
      {"[netwrok]\naddress = 21:1/100.7\n", "G.net line 2: [netwrok] is not a section of this file",
       false, false},
      {"address = 21:1/100.7\n[web]\ndir = /w\n",
       "G.net line 1: key \"address\": outside any section ([network] or [web])", false, true},
      {"[network]\naddress = 21:1/100.7\n" + kNetworkRest + "bbs_name = Caf\xC3\xA9\n",
       "G.net line 8: key \"bbs_name\"", false, false},
  };
  for (const Mistake& c : cases) {
    SCOPED_TRACE(c.text);
    const Door d = Read(c.text);
    // An assertion, because reading errors[0] from an empty list would be undefined.
    ASSERT_FALSE(d.net.errors.empty());
    // The reason is cut to the length of the expected text. One that is shorter is taken whole and
    // then differs.
    EXPECT_EQ(d.net.errors[0].reason().substr(0, c.error.size()), c.error);
    EXPECT_EQ(d.net.settings.network, c.network_on);
    EXPECT_EQ(d.web.web, c.web_on);
  }
}

TEST(WebSettingsFile, TelnetTakesAHostAndAnOptionalPort) {
  // The ports 0 and 65536 lie just outside the range on either side. An IPv6 address stands in
  // brackets, which keep its colons apart from the one before the port; empty brackets, or text
  // after them that is not a port, are refused.
  const struct {
    const char* value;
    bool taken;
  } cases[] = {
      {"bbs.example.org", true},
      {"bbs.example.org:2323", true},
      {"192.0.2.7:23", true},
      {"[2001:db8::7]:2323", true},
      {"[2001:db8::7]", true},
      {"bbs:0", false},
      {"bbs:65536", false},
      {"bbs:", false},
      {":23", false},
      {"telnet://bbs", false},
      {"bbs/x", false},
      {"b\"b", false},
      {"[]:23", false},
      {"[::1]x", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // The telnet line is always the third, which the expected error text relies on. The directory
    // is valid, so only the telnet value can switch the section off.
    const Door d = Read(std::string("[web]\ndir = /w\ntelnet = ") + c.value + "\n");
    EXPECT_EQ(d.web.web, c.taken);
    if (c.taken) {
      // The value is kept as written, with brackets and port, and not split into parts.
      EXPECT_EQ(d.web.telnet, c.value);
    } else {
      ASSERT_FALSE(d.net.errors.empty());
      // 26 is the length of the expected text up to the closing quote after telnet; the
      // explanation that follows is not compared.
      EXPECT_EQ(d.net.errors[0].reason().substr(0, 26), "G.net line 3: key \"telnet\"");
    }
  }
}

}  // namespace
}  // namespace graffito::web
