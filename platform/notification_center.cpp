// A post takes a snapshot of the matching registrations under the centre's lock and calls
// them without it, so that observers may post, add or remove freely. Each registration
// carries its own "active" flag and a list of the threads currently inside its observer:
// removal clears the flag and waits until only its own thread (if any) is inside, which is
// what makes "removed" final. Queued deliveries hold the registration, not the centre, and
// check the flag when they run. Ordering from one thread to the GUI thread comes from Qt's
// posted-event queue, which is first in, first out for one receiver.
#include "platform/notification_center.h"

#include <algorithm>
#include <condition_variable>
#include <thread>

#include <QCoreApplication>

#include "platform/threads.h"

namespace platform {

struct NotificationCenter::Registration {
    Token token = 0;
    QString name;
    const void* object = nullptr;
    Delivery delivery = Delivery::PostingThread;
    Observer observer;

    std::mutex mutex;
    std::condition_variable idle;
    bool active = true;
    std::vector<std::thread::id> running;  // threads inside observer now

    bool matches(const Notification& n) const {
        return (name.isEmpty() || name == n.name) && (object == nullptr || object == n.object);
    }

    void deliver(const Notification& n) {
        const auto self = std::this_thread::get_id();
        {
            std::lock_guard lock(mutex);
            if (!active) return;
            running.push_back(self);
        }
        struct Leave {
            Registration* r;
            std::thread::id self;
            ~Leave() {
                {
                    std::lock_guard lock(r->mutex);
                    r->running.erase(std::find(r->running.begin(), r->running.end(), self));
                }
                r->idle.notify_all();
            }
        } leave{this, self};
        observer(n);
    }

    void deactivate() {
        const auto self = std::this_thread::get_id();
        std::unique_lock lock(mutex);
        active = false;
        idle.wait(lock, [&] {
            return std::all_of(running.begin(), running.end(),
                               [&](std::thread::id t) { return t == self; });
        });
    }
};

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter center;
    return center;
}

NotificationCenter::NotificationCenter() = default;

NotificationCenter::~NotificationCenter() {
    for (const auto& r : m_registrations)
        r->deactivate();
}

NotificationCenter::Token NotificationCenter::addObserver(const QString& name, const void* object,
                                                          Delivery delivery, Observer observer) {
    auto r = std::make_shared<Registration>();
    r->name = name;
    r->object = object;
    r->delivery = delivery;
    r->observer = std::move(observer);
    std::lock_guard lock(m_mutex);
    r->token = m_nextToken++;
    m_registrations.push_back(r);
    return r->token;
}

void NotificationCenter::removeObserver(Token token) {
    std::shared_ptr<Registration> removed;
    {
        std::lock_guard lock(m_mutex);
        const auto it = std::find_if(m_registrations.begin(), m_registrations.end(),
                                     [&](const auto& r) { return r->token == token; });
        if (it == m_registrations.end()) return;
        removed = *it;
        m_registrations.erase(it);
    }
    // Outside the centre's lock: a running observer may be posting.
    removed->deactivate();
}

void NotificationCenter::post(const QString& name, const void* object,
                              const QVariantMap& userInfo) {
    post(Notification{name, object, userInfo});
}

void NotificationCenter::post(const Notification& notification) {
    std::vector<std::shared_ptr<Registration>> targets;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& r : m_registrations)
            if (r->matches(notification)) targets.push_back(r);
    }
    // One queued call per post carries it to all of its GUI-thread observers.
    std::vector<std::shared_ptr<Registration>> queued;
    QCoreApplication* app = QCoreApplication::instance();
    const bool onGuiThread = isMainThread();
    for (const auto& r : targets) {
        if (r->delivery == Delivery::GuiThread && app != nullptr && !onGuiThread)
            queued.push_back(r);
        else
            r->deliver(notification);
    }
    if (!queued.empty()) {
        runOnMainThread(
            [queued = std::move(queued), notification] {
                for (const auto& r : queued)
                    r->deliver(notification);
            },
            false);
    }
}

}  // namespace platform
