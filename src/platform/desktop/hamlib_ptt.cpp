// The PTT through Hamlib (see hamlib_ptt.h).
#include "platform/desktop/hamlib_ptt.h"

#include <hamlib/rig.h>

#include <algorithm>

namespace qx {

namespace {

void quietHamlib() {
  static const bool once = [] {
    rig_set_debug(RIG_DEBUG_NONE);
    return true;
  }();
  (void)once;
}

bool setConf(RIG* rig, const char* name, const std::string& value) {
  const token_t token = rig_token_lookup(rig, name);
  return token != RIG_CONF_END && rig_set_conf(rig, token, value.c_str()) == RIG_OK;
}

}  // namespace

HamlibPtt::HamlibPtt() {
  quietHamlib();
}

HamlibPtt::~HamlibPtt() {
  while (!rigs_.empty()) close(rigs_.begin()->first);
}

SerialLines::Handle HamlibPtt::open(const PttChoice& choice) {
  int model = 0;
  std::string port;
  if (choice.kind == PttChoice::Kind::Cat) {
    model = choice.rigModel;
    port = choice.rigPort;
  } else if (choice.kind == PttChoice::Kind::Rigctld) {
    model = kRigctldModel;
    port = choice.rigctldAddress;
  } else {
    return kInvalidHandle;
  }
  RIG* rig = rig_init(model);
  if (rig == nullptr) {
    lastError_ = "unknown rig model " + std::to_string(model);
    return kInvalidHandle;
  }
  bool configured = setConf(rig, "ptt_type", "RIG");
  if (!port.empty()) configured = configured && setConf(rig, "rig_pathname", port);
  if (choice.kind == PttChoice::Kind::Cat && choice.rigSpeed > 0)
    configured = configured && setConf(rig, "serial_speed", std::to_string(choice.rigSpeed));
  const int opened = configured ? rig_open(rig) : -RIG_EINVAL;
  if (opened != RIG_OK) {
    lastError_ = rigerror(opened);
    rig_cleanup(rig);
    return kInvalidHandle;
  }
  const Handle h = next_++;
  rigs_[h] = rig;
  setLines(h, false);  // whatever the rig was doing, the open leaves it receiving
  return h;
}

bool HamlibPtt::setLines(Handle handle, bool on) {
  const auto it = rigs_.find(handle);
  if (it == rigs_.end()) return true;
  const int result = rig_set_ptt(it->second, RIG_VFO_CURR, on ? RIG_PTT_ON : RIG_PTT_OFF);
  if (result == RIG_OK) return true;
  lastError_ = rigerror(result);
  return false;
}

void HamlibPtt::close(Handle handle) {
  const auto it = rigs_.find(handle);
  if (it == rigs_.end()) return;
  rig_set_ptt(it->second, RIG_VFO_CURR, RIG_PTT_OFF);
  rig_close(it->second);
  rig_cleanup(it->second);
  rigs_.erase(it);
}

std::optional<bool> HamlibPtt::keyed(Handle handle) {
  const auto it = rigs_.find(handle);
  if (it == rigs_.end()) return std::nullopt;
  ptt_t ptt = RIG_PTT_OFF;
  if (rig_get_ptt(it->second, RIG_VFO_CURR, &ptt) != RIG_OK) return std::nullopt;
  return ptt != RIG_PTT_OFF;
}

std::vector<HamlibPtt::RigModel> HamlibPtt::rigModels() {
  quietHamlib();
  static const std::vector<RigModel> models = [] {
    rig_load_all_backends();
    std::vector<RigModel> list;
    rig_list_foreach(
        [](const rig_caps* caps, rig_ptr_t data) {
          auto* out = static_cast<std::vector<RigModel>*>(data);
          out->push_back({static_cast<int>(caps->rig_model),
                          std::string(caps->mfg_name) + " " + caps->model_name});
          return 1;  // go on
        },
        &list);
    std::sort(list.begin(), list.end(),
              [](const RigModel& a, const RigModel& b) { return a.model < b.model; });
    return list;
  }();
  return models;
}

}  // namespace qx
