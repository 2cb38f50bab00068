// The team of the Contrast Optimizer call running on this thread. Its stages are many and
// short at preview size (a reduction, each pyramid level, the collapse, the rendering), so
// they run on one team a call (lv_core's WorkTeam) instead of starting threads per stage.
#include "imaging/tonemap/tonemap_internal.h"

namespace lv_tonemap_internal {

namespace {
thread_local CoTeam* t_current = nullptr;
}  // namespace

CoTeamScope::CoTeamScope(CoTeam* team) : previous_(t_current) {
    t_current = team;
}

CoTeamScope::~CoTeamScope() {
    t_current = previous_;
}

CoTeam* co_current_team() {
    return t_current;
}

}  // namespace lv_tonemap_internal
