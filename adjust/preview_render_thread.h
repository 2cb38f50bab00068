// The step-2 preview's render thread: one worker that turns the newest render request into
// bytes, so that the window stays responsive while a method renders. A request made while a
// render runs replaces the one waiting; the results go back to the GUI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <thread>

#include <QObject>

#include "adjust/step2_preview.h"

namespace adjust {

/// One worker thread for the preview renders, owned and joined by this object.
///
/// Threads: made, fed and destroyed on the GUI thread; renders on its own thread; delivers
/// each result on the GUI thread (queued to receiver) in the order the renders end.
class PreviewRenderThread {
  public:
    /// delivered(serial, result) runs on receiver's thread for each finished render, unless
    /// receiver or this object is gone by then.
    using Delivered = std::function<void(uint64_t serial, PreviewRenderResult result)>;

    /// Starts the worker. renderer is called on the worker only; it must stay callable as long
    /// as a render may run (the real renderPreviewRequest always is).
    /// Throws std::system_error when the thread cannot start.
    PreviewRenderThread(PreviewRenderer renderer, QObject* receiver, Delivered delivered);
    /// Stops taking requests, drops the one waiting and waits for a render under way, whose
    /// result is dropped. Such a render may wait on an alert that only the GUI thread (this
    /// caller) can answer, so while it waits here the calls queued to the application object
    /// (where alerts from other threads go) keep running.
    ~PreviewRenderThread();
    PreviewRenderThread(const PreviewRenderThread&) = delete;
    PreviewRenderThread& operator=(const PreviewRenderThread&) = delete;

    /// Queues request as the next render, replacing one that still waits.
    void submit(uint64_t serial, PreviewRenderRequest request);

  private:
    struct State;
    // Shared with the deliveries queued to the receiver, which may outlive this object.
    std::shared_ptr<State> m_state;
    std::thread m_worker;
};

}  // namespace adjust
