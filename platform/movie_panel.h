// A panel that plays one movie: the tutorial video of the help.
#pragma once

#include <memory>

#include <QString>
#include <QUrl>
#include <QWidget>

class QAudioOutput;
class QMediaPlayer;
class QVideoWidget;

namespace platform {

/// A window with a video view. play() loads a movie and shows the panel, titled, once the
/// player has the media; a movie that cannot be opened logs a line and the panel stays hidden.
/// Closing the panel (or destroying it with its owner) stops the movie and lets it go.
///
/// Threads: GUI thread.
class MoviePanel : public QWidget {
    Q_OBJECT

  public:
    /// A panel of its own window, owned by parent (its step-1 window) when given.
    explicit MoviePanel(QWidget* parent = nullptr);
    ~MoviePanel() override;

    /// Starts loading url (a local file or an http/https address) to play it with title as
    /// the panel's title. Returns false, with a log line, when the address cannot be opened at
    /// all (not a file or web address, a missing file, no media support on this system); the
    /// panel then stays as it was. A movie the player later fails to read is logged and the
    /// panel stays hidden (movieFailed).
    bool play(const QUrl& url, const QString& title);

    /// Stops the movie and lets go of it; the panel keeps its place.
    void stop();

    /// True while a movie is loaded or loading.
    bool hasMovie() const { return m_player != nullptr; }

  signals:
    /// The player has the media and the panel shows it.
    void movieShown();
    /// The player could not read the media; nothing is shown.
    void movieFailed();

  protected:
    void closeEvent(QCloseEvent* event) override;

  private:
    void onLoaded();
    void onFailed(const QString& reason);
    void release(bool now);

    QVideoWidget* m_video = nullptr;
    std::unique_ptr<QMediaPlayer> m_player;
    std::unique_ptr<QAudioOutput> m_audio;
    QString m_title;
};

}  // namespace platform
