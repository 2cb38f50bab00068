// Drops on the tab view. The file-names type of a drag is its list of URLs; a drag that also
// carries anything but local files (a web address from a browser) is refused whole, so that a
// remote address never reaches the photo list as a path. An extension is the text after the
// last dot of the file's name (not of a folder on its path); a name without a dot has none and
// never counts. An empty list is taken, and posted as an empty list.
#include <optional>

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

#include "adjust/custom_controls.h"
#include "platform/notification_center.h"

namespace {

// The local paths of the drag in its order, or nothing when it carries no file names or
// anything that is not a local file.
std::optional<QStringList> localPaths(const QMimeData* mime) {
    if (!mime || !mime->hasUrls()) return std::nullopt;
    QStringList paths;
    for (const QUrl& url : mime->urls()) {
        if (!url.isLocalFile()) return std::nullopt;
        paths << url.toLocalFile();
    }
    return paths;
}

bool hasListedExtension(const QString& path, const QStringList& types) {
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot < 0) return false;
    return types.contains(name.mid(dot + 1), Qt::CaseSensitive);
}

// The operation a drag gets: link before copy; no action when refused.
Qt::DropAction operationFor(const QMimeData* mime, Qt::DropActions allowed,
                            const QStringList& types) {
    const std::optional<QStringList> paths = localPaths(mime);
    if (!paths) return Qt::IgnoreAction;
    for (const QString& path : *paths)
        if (!hasListedExtension(path, types)) return Qt::IgnoreAction;
    if (allowed & Qt::LinkAction) return Qt::LinkAction;
    if (allowed & Qt::CopyAction) return Qt::CopyAction;
    return Qt::IgnoreAction;
}

void answer(QDropEvent* event, Qt::DropAction action) {
    if (action == Qt::IgnoreAction) {
        event->ignore();
        return;
    }
    event->setDropAction(action);
    event->accept();
}

}  // namespace

LVATabView::LVATabView(QWidget* parent) : QTabWidget(parent) {}

void LVATabView::dragEnterEvent(QDragEnterEvent* event) {
    answer(event, operationFor(event->mimeData(), event->possibleActions(), m_types));
}

void LVATabView::dragMoveEvent(QDragMoveEvent* event) {
    answer(event, operationFor(event->mimeData(), event->possibleActions(), m_types));
}

void LVATabView::dropEvent(QDropEvent* event) {
    // The list is posted as it came, not filtered again; the drop is always taken.
    if (const std::optional<QStringList> paths = localPaths(event->mimeData()))
        platform::NotificationCenter::defaultCenter().post(
            QStringLiteral("draggedFilesToIcon"), this, {{QStringLiteral("draggedFiles"), *paths}});
    event->acceptProposedAction();
}
