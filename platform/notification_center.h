// Notifications by name between objects that do not know each other.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include <QString>
#include <QVariantMap>

namespace platform {

/// One notification: its name, the object that sent it (compared by address only, never
/// dereferenced; may be null) and its user info.
struct Notification {
    QString name;
    const void* object = nullptr;
    QVariantMap userInfo;
};

/// Where an observer is called.
enum class Delivery {
    /// Inside post, on the posting thread.
    PostingThread,
    /// On the GUI thread: at once when posted there, else queued, in the order of posting.
    /// Observers that touch widgets use this.
    GuiThread,
};

/// Observers by name, optionally filtered by sender.
///
/// Each observer sees the notifications of one posting thread in the order they were posted.
/// After removeObserver returns, the observer is not called again: removal waits for calls
/// running on other threads to end (a call may remove its own observer), and queued
/// deliveries that have not started are dropped.
///
/// Threads: every method may be called from any thread. GuiThread observers need an
/// application object; without one they are called on the posting thread.
class NotificationCenter {
  public:
    using Observer = std::function<void(const Notification&)>;
    /// Identifies one registration; 0 is never a valid token.
    using Token = unsigned long long;

    /// The process-wide centre.
    static NotificationCenter& defaultCenter();

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    /// Registers observer for notifications called name (any name when empty) sent by object
    /// (any sender when null). Returns the token that removes it.
    Token addObserver(const QString& name, const void* object, Delivery delivery,
                      Observer observer);

    /// Removes the observer of token; unknown and 0 tokens are ignored.
    void removeObserver(Token token);

    /// Sends a notification to every matching observer.
    void post(const QString& name, const void* object = nullptr, const QVariantMap& userInfo = {});
    void post(const Notification& notification);

  private:
    struct Registration;

    std::mutex m_mutex;
    std::vector<std::shared_ptr<Registration>> m_registrations;
    Token m_nextToken = 1;
};

}  // namespace platform
