// Tests put a recording or scripted handler in place of a platform service (alerts, file
// panels, child processes) for a scope, and the previous one comes back when it ends.
#pragma once

#include <utility>

namespace platform {

/// Installs handler through Service::setHandler for its lifetime and restores the previous
/// one afterwards. Service names its handler type Handler.
template <class Service>
class ScopedHandler {
  public:
    explicit ScopedHandler(typename Service::Handler handler)
        : m_previous(Service::setHandler(std::move(handler))) {}
    ~ScopedHandler() { Service::setHandler(std::move(m_previous)); }
    ScopedHandler(const ScopedHandler&) = delete;
    ScopedHandler& operator=(const ScopedHandler&) = delete;

  private:
    typename Service::Handler m_previous;
};

}  // namespace platform
