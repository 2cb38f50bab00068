// The preview's render thread: a worker waiting on one slot for the newest request. The owner
// joins it; a render cannot be stopped midway, so the owner waits for the one under way while
// the GUI thread still answers the alert a fusion failure raises on the worker, which would
// otherwise wait for the GUI thread while the GUI thread waits for it. Results are posted to the
// receiver with the shared state, so a delivery still queued when the owner goes does nothing.
#include "adjust/preview_render_thread.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

#include <QCoreApplication>
#include <QEvent>

#include "platform/threads.h"

namespace adjust {

struct PreviewRenderThread::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable ended;  // the worker has left its loop
    std::optional<std::pair<uint64_t, PreviewRenderRequest>> pending;
    bool stop = false;
    bool finished = false;
    QObject* receiver = nullptr;  // null once the owner is gone; read under mutex
    PreviewRenderer renderer;
    Delivered delivered;
};

PreviewRenderThread::PreviewRenderThread(PreviewRenderer renderer, QObject* receiver,
                                         Delivered delivered)
    : m_state(std::make_shared<State>()) {
    m_state->renderer = std::move(renderer);
    m_state->receiver = receiver;
    m_state->delivered = std::move(delivered);
    m_worker = std::thread([state = m_state] {
        for (;;) {
            std::pair<uint64_t, PreviewRenderRequest> job;
            {
                std::unique_lock<std::mutex> lock(state->mutex);
                state->wake.wait(lock, [&] { return state->stop || state->pending.has_value(); });
                if (state->stop) break;
                job = std::move(*state->pending);
                state->pending.reset();
            }
            PreviewRenderResult result =
                state->renderer ? state->renderer(job.second) : renderPreviewRequest(job.second);
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->stop || !state->receiver) break;
            // Posted under the lock: the owner clears receiver under it before the receiver
            // goes, and a receiver that goes drops what was posted to it.
            platform::postTo(state->receiver,
                             [state, serial = job.first, r = std::move(result)]() mutable {
                                 Delivered delivered;
                                 {
                                     std::lock_guard<std::mutex> guard(state->mutex);
                                     if (state->stop) return;
                                     delivered = state->delivered;
                                 }
                                 delivered(serial, std::move(r));
                             });
        }
        {
            std::lock_guard<std::mutex> lock(state->mutex);
            state->finished = true;
        }
        state->ended.notify_all();
    });
}

PreviewRenderThread::~PreviewRenderThread() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stop = true;
        m_state->receiver = nullptr;
        m_state->pending.reset();
    }
    m_state->wake.notify_all();
    // Alerts from other threads are calls queued to the application object, which the GUI
    // thread runs while it waits; a few milliseconds between looks keep it from spinning.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && platform::isMainThread()) {
        std::unique_lock<std::mutex> lock(m_state->mutex);
        while (!m_state->ended.wait_for(lock, std::chrono::milliseconds(5),
                                        [&] { return m_state->finished; })) {
            lock.unlock();
            QCoreApplication::sendPostedEvents(app, QEvent::MetaCall);
            lock.lock();
        }
    }
    m_worker.join();
}

void PreviewRenderThread::submit(uint64_t serial, PreviewRenderRequest request) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->pending.emplace(serial, std::move(request));
    }
    m_state->wake.notify_one();
}

}  // namespace adjust
