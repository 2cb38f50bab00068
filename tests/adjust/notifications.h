// Records the notifications of one name posted on the default centre while it lives.
#pragma once

#include <vector>

#include "platform/notification_center.h"

namespace lvtest {

// Each instance counts only the posts made while it exists.
class RecordedNotifications {
  public:
    // A null object means posts from any sender are recorded, on the posting thread. The callback
    // captures this, so the recorder must stay where it was built.
    explicit RecordedNotifications(const QString& name)
        : m_token(platform::NotificationCenter::defaultCenter().addObserver(
              name, nullptr, platform::Delivery::PostingThread,
              [this](const platform::Notification& n) { m_seen.push_back(n); })) {}
    // Removing the observer by its token stops the callback before m_seen is destroyed.
    ~RecordedNotifications() {
        platform::NotificationCenter::defaultCenter().removeObserver(m_token);
    }
    // Copies are deleted because the registered callback points at this instance.
    RecordedNotifications(const RecordedNotifications&) = delete;
    RecordedNotifications& operator=(const RecordedNotifications&) = delete;

    const std::vector<platform::Notification>& seen() const { return m_seen; }

  private:
    std::vector<platform::Notification> m_seen;
    // Declared after m_seen, so the vector already exists when the constructor registers the
    // callback.
    platform::NotificationCenter::Token m_token;
};

}  // namespace lvtest
