// The team of the fusion call running on this thread: a stage's bands go to its workers (lv_core's
// WorkTeam) at the cost of a wake-up instead of a thread start per band.
#include "imaging/fusion/fusion_internal.h"

namespace lv_fusion_internal {

namespace {
thread_local BandTeam* t_current = nullptr;
}  // namespace

TeamScope::TeamScope(BandTeam* team) : previous_(t_current) {
    t_current = team;
}

TeamScope::~TeamScope() {
    t_current = previous_;
}

BandTeam* current_team() {
    return t_current;
}

}  // namespace lv_fusion_internal
