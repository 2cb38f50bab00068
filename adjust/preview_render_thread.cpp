// The preview's render thread: a worker waiting on one slot for the newest request. The state
// the worker reads is shared with it (shared_ptr), so that the GUI thread can let go of the
// object without waiting for a render: a fusion failure alert raised on the worker waits for
// the GUI thread, which would otherwise wait for the worker.
#include "adjust/preview_render_thread.h"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace adjust {

struct PreviewRenderThread::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::pair<uint64_t, PreviewRenderRequest>> pending;
    bool stop = false;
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
    std::thread worker([state = m_state] {
        for (;;) {
            std::pair<uint64_t, PreviewRenderRequest> job;
            {
                std::unique_lock<std::mutex> lock(state->mutex);
                state->wake.wait(lock, [&] { return state->stop || state->pending.has_value(); });
                if (state->stop) return;
                job = std::move(*state->pending);
                state->pending.reset();
            }
            PreviewRenderResult result =
                state->renderer ? state->renderer(job.second) : renderPreviewRequest(job.second);
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->stop || !state->receiver) return;
            // Posted under the lock: the owner clears receiver under it before the receiver
            // goes, and a receiver that goes drops what was posted to it.
            QMetaObject::invokeMethod(
                state->receiver,
                [state, serial = job.first, r = std::move(result)]() mutable {
                    Delivered delivered;
                    {
                        std::lock_guard<std::mutex> guard(state->mutex);
                        if (state->stop) return;
                        delivered = state->delivered;
                    }
                    delivered(serial, std::move(r));
                },
                Qt::QueuedConnection);
        }
    });
    worker.detach();
}

PreviewRenderThread::~PreviewRenderThread() {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->stop = true;
        m_state->receiver = nullptr;
        m_state->pending.reset();
    }
    m_state->wake.notify_all();
}

void PreviewRenderThread::submit(uint64_t serial, PreviewRenderRequest request) {
    {
        std::lock_guard<std::mutex> lock(m_state->mutex);
        m_state->pending.emplace(serial, std::move(request));
    }
    m_state->wake.notify_one();
}

}  // namespace adjust
