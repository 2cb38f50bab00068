// The player is made per movie and dropped when the movie stops, so a closed panel holds no
// decoder, file or network connection. Obviously unusable addresses are refused before a
// player exists; the rest is the player's call, reported through its status and error signals.
#include "platform/movie_panel.h"

#include <QAudioOutput>
#include <QCloseEvent>
#include <QFileInfo>
#include <QMediaPlayer>
#include <QVBoxLayout>
#include <QVideoWidget>

#include "platform/diagnostics.h"

namespace platform {

namespace {

void logLine(const QString& text) {
    logMessage(QStringLiteral("movie"), text);
}

}  // namespace

MoviePanel::MoviePanel(QWidget* parent) : QWidget(parent, Qt::Window) {
    // Qt 6.4's GStreamer backend crashes while making a player when one of the GStreamer
    // elements it expects is not installed; the FFmpeg backend needs nothing beyond the
    // libraries its package brings. The choice is read when the first media object is made,
    // so it is made here, before the video view; a user's own choice stands.
    if (qEnvironmentVariableIsEmpty("QT_MEDIA_BACKEND")) qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_video = new QVideoWidget(this);
    layout->addWidget(m_video);
    resize(640, 360);
}

MoviePanel::~MoviePanel() {
    release(true);
}

bool MoviePanel::play(const QUrl& url, const QString& title) {
    const QString scheme = url.scheme().toLower();
    const bool web = (scheme == QStringLiteral("http") || scheme == QStringLiteral("https")) &&
                     !url.host().isEmpty();
    if (!url.isValid() || (!web && !url.isLocalFile())) {
        logLine(QStringLiteral("cannot open the movie %1").arg(url.toDisplayString()));
        return false;
    }
    if (url.isLocalFile() && !QFileInfo(url.toLocalFile()).isReadable()) {
        logLine(QStringLiteral("no movie at %1").arg(url.toLocalFile()));
        return false;
    }
    stop();
    m_player = std::make_unique<QMediaPlayer>();
    if (!m_player->isAvailable()) {
        m_player.reset();
        logLine(QStringLiteral("no media support to play %1").arg(url.toDisplayString()));
        return false;
    }
    m_audio = std::make_unique<QAudioOutput>();
    m_player->setAudioOutput(m_audio.get());
    m_player->setVideoOutput(m_video);
    m_title = title;
    connect(m_player.get(), &QMediaPlayer::mediaStatusChanged, this,
            [this](QMediaPlayer::MediaStatus status) {
                if (status == QMediaPlayer::LoadedMedia) onLoaded();
                if (status == QMediaPlayer::InvalidMedia)
                    onFailed(QStringLiteral("the media cannot be read"));
            });
    connect(m_player.get(), &QMediaPlayer::errorOccurred, this,
            [this](QMediaPlayer::Error, const QString& message) { onFailed(message); });
    m_player->setSource(url);
    // A file the player refuses at once has already been reported and let go.
    return hasMovie();
}

void MoviePanel::stop() {
    release(false);
}

void MoviePanel::release(bool now) {
    if (!m_player) return;
    // Disconnect first: stopping must not report a failure or show the panel.
    m_player->disconnect(this);
    m_player->stop();
    m_player->setVideoOutput(static_cast<QObject*>(nullptr));
    if (now) {
        m_player.reset();
        m_audio.reset();
        return;
    }
    // stop may run inside one of the player's own signals: let it return before it goes.
    m_player.release()->deleteLater();
    m_audio.release()->deleteLater();
}

void MoviePanel::closeEvent(QCloseEvent* event) {
    stop();
    QWidget::closeEvent(event);
}

void MoviePanel::onLoaded() {
    if (!m_player || m_player->playbackState() == QMediaPlayer::PlayingState) return;
    setWindowTitle(m_title);
    show();
    raise();
    activateWindow();
    m_player->play();
    emit movieShown();
}

void MoviePanel::onFailed(const QString& reason) {
    if (!m_player) return;
    logLine(QStringLiteral("cannot play %1: %2").arg(m_player->source().toDisplayString(), reason));
    stop();
    hide();
    emit movieFailed();
}

}  // namespace platform
