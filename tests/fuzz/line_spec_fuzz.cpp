// The line settings on any text, as GRAFFITO_COM<n> or --line give them
// (stdio, fd:K, tcp:HOST:PORT, unix:PATH or a device path):
// blanks around a value and the letter case of its form do not change what
// it names; each line it names, written back in its own form, reads back as
// the same line; a descriptor, host or port is only ever what the text said.
// The other line settings take any text and give one of their values.
#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "serial/line_settings.h"

namespace {

using graffito::LineTarget;
using graffito::ParseLineTarget;
using Kind = LineTarget::Kind;

bool Same(const LineTarget& a, const LineTarget& b) {
  return a.kind == b.kind && a.descriptor == b.descriptor && a.path == b.path && a.port == b.port;
}

LineTarget Parse(const std::string& value) { return ParseLineTarget(&value); }

std::string Trimmed(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The line's setting in its own form.
std::string Written(const LineTarget& t) {
  switch (t.kind) {
    case Kind::kStdio:
      return "stdio";
    case Kind::kDescriptor:
      return "fd:" + std::to_string(t.descriptor);
    case Kind::kConnect:
      return "tcp:" + (t.path.find(':') != std::string::npos ? "[" + t.path + "]" : t.path) + ":" +
             t.port;
    case Kind::kUnixSocket:
      return "unix:" + t.path;
    case Kind::kDevice:
    case Kind::kInvalid:
      return t.path;
  }
  return "";
}

void CheckValue(const std::string& value, const std::string& pad_front,
                const std::string& pad_back) {
  const LineTarget t = Parse(value);
  FUZZ_CHECK(Same(Parse(pad_front + value + pad_back), t));
  switch (t.kind) {
    case Kind::kStdio:
      break;
    case Kind::kDescriptor:
      // "fd:" and nothing but the number's digits, blanks around them aside.
      FUZZ_CHECK(t.descriptor >= 0);
      FUZZ_CHECK(Lower(Trimmed(value)).starts_with("fd:"));
      FUZZ_CHECK(Trimmed(Trimmed(value).substr(3)).find_first_not_of("0123456789") ==
                 std::string::npos);
      FUZZ_CHECK(std::stol(Trimmed(value).substr(3)) == t.descriptor);
      break;
    case Kind::kConnect: {
      FUZZ_CHECK(!t.path.empty());
      FUZZ_CHECK(t.path.find_first_of("[] \t") == std::string::npos);
      const long port = std::stol(t.port);
      FUZZ_CHECK(port >= 1 && port <= 65535 && std::to_string(port) == t.port);
      FUZZ_CHECK(value.find(t.path) != std::string::npos);
      break;
    }
    case Kind::kUnixSocket:
      // The path exactly as written after "unix:".
      FUZZ_CHECK(!t.path.empty());
      FUZZ_CHECK(Lower(Trimmed(value)).starts_with("unix:"));
      FUZZ_CHECK(Trimmed(value).substr(5) == t.path);
      break;
    case Kind::kDevice:
      FUZZ_CHECK(!t.path.empty());
      FUZZ_CHECK(value.find(t.path) != std::string::npos);
      FUZZ_CHECK(!std::isspace(static_cast<unsigned char>(t.path.front())) &&
                 !std::isspace(static_cast<unsigned char>(t.path.back())));
      break;
    case Kind::kInvalid:
      FUZZ_CHECK(!t.path.empty());
      break;
  }
  // Read back from its own form, in either letter case of the form's word.
  if (t.kind != Kind::kInvalid) {
    const std::string written = Written(t);
    FUZZ_CHECK(Same(Parse(written), t));
    if (t.kind != Kind::kDevice) {
      std::string upper_form = written;
      for (size_t i = 0; i < upper_form.size() && upper_form[i] != ':'; ++i) {
        upper_form[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper_form[i])));
      }
      FUZZ_CHECK(Same(Parse(upper_form), t));
    }
  } else {
    FUZZ_CHECK(Same(Parse(t.path), t));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  static const char* const kForms[] = {
      "", "fd:", "tcp:", "unix:", "FD:", "Tcp:", "UNIX:", "stdio", "/dev/"};
  const std::string form = kForms[in.ConsumeIntegralInRange<size_t>(0, std::size(kForms) - 1)];
  const std::string pad_front(in.ConsumeIntegralInRange(0, 3),
                              " \t\n"[in.ConsumeIntegralInRange(0, 2)]);
  const std::string pad_back(in.ConsumeIntegralInRange(0, 3),
                             " \t\r"[in.ConsumeIntegralInRange(0, 2)]);
  // An environment value or an argument: never a NUL byte in it.
  std::string value = form + in.ConsumeRemainingBytesAsString().substr(0, 512);
  value.resize(std::min(value.find('\0'), value.size()));

  CheckValue(value, pad_front, pad_back);
  FUZZ_CHECK(Parse(std::string()).kind == Kind::kStdio);
  FUZZ_CHECK(ParseLineTarget(nullptr).kind == Kind::kStdio);

  // The other settings: always one of their values, whatever the text.
  const auto timeout = graffito::ParseSendTimeout(&value);
  FUZZ_CHECK(timeout >= std::chrono::milliseconds(50) &&
             timeout <= std::chrono::milliseconds(3600000));
  const graffito::TelnetMode mode = graffito::ParseTelnetMode(&value);
  FUZZ_CHECK(mode == graffito::TelnetMode::kRaw ||
             Lower(value).find(mode == graffito::TelnetMode::kServer ? "server" : "decoded") !=
                 std::string::npos);
  const graffito::LineCharset charset = graffito::ParseCharset(&value);
  FUZZ_CHECK(charset == graffito::LineCharset::kCp437 ||
             Lower(value).find(charset == graffito::LineCharset::kAuto ? "auto" : "utf") !=
                 std::string::npos);
  return 0;
}
