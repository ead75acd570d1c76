// The drop-file readers through start-up's own entry: the input is written
// under the name of every format in turn and read the way the program reads
// its command tail, then turned into the door's texts and settings.
#include <string>
#include <string_view>

#include "fuzz/fuzz_support.h"
#include "startup/dropfiles.h"
#include "startup/file_exists.h"
#include "startup/startup.h"
#include "wall/wall.h"

namespace {

struct Format {
  const char* name;
  int16_t type;
};
constexpr Format kFormats[] = {
    {"DORINFO1.DEF", graffito::kDorinfo},   {"DOOR.SYS", graffito::kDoorSys},
    {"NODEINFO.BBS", graffito::kInfoBbs},   {"CALLINFO.BBS", graffito::kCallinfo},
    {"SFDOORS.DAT", graffito::kSfDat},      {"CHAIN.TXT", graffito::kChainTxt},
    {"PCBOARD.SYS", graffito::kPcboardSys}, {"DOBBS.BAT", graffito::kDobbsBat},
    {"XTRN.DAT", graffito::kXtrnDat},       {"DOOR32.SYS", graffito::kDoor32Sys},
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace graffito;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  fuzz::ScratchDir dir;
  for (const Format& f : kFormats) {
    const std::string path = dir.Write(f.name, bytes).string();
    const StartupPlan plan = ReadCall(path, PlainFileExists);
    FUZZ_CHECK(plan.drop_file_path == path);
    FUZZ_CHECK(plan.drop_file_type == f.type);
    if (!plan.ok()) {
      FUZZ_CHECK(plan.error.rfind("ERROR: " + path, 0) == 0);
      continue;
    }
    FUZZ_CHECK(plan.record.caller_name.size() <= kMaxCallerName);
    FUZZ_CHECK(plan.hint.from_door32 == (f.type == kDoor32Sys));
    const DoorConfig config = BuildDoorConfig(plan.record, 0, WallIdentity());
    FUZZ_CHECK(config.texts.status_title.size() == 80);
  }
  return 0;
}
