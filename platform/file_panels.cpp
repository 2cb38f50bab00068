// The panels are Qt's own file dialog rather than the desktop's native one: it looks the same on
// every desktop, takes added widgets, and runs its modal loop in this process, where tests and
// the window pictures can reach it. Tests replace the dialog with a handler that answers as the
// user would. A folder to start in that no longer exists (a stored folder since removed) is
// left to the dialog's own choice. An accessory view (the save panel's format and application
// choices) goes below the dialog's own controls and leaves with the dialog, so that its owner
// can show it again in the next panel.
//
// Placement: Qt's own centres the dialog once it is made and before the window manager has
// framed it, so it asks for the place of the dialog's inside, which the window manager hangs
// the frame around: the title bar lands above the place meant, off the screen when that place
// is the screen's top edge. So the panel is placed here before it is made, by its frame, centred
// on the window that asked and within the screen's free area.
#include "platform/file_panels.h"

#include <algorithm>

#include <QApplication>
#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QLayout>
#include <QLocale>
#include <QPointer>
#include <QScreen>
#include <QSet>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

#include "platform/bundle.h"
#include "platform/diagnostics.h"

namespace platform {

namespace {

FilePanels::Handler& installedHandler() {
    static FilePanels::Handler handler;
    return handler;
}

// The window manager's frame around window: empty before it has framed it, and while what Qt
// has read of it is not a frame (a frame window caught half made by the window manager).
QMargins frameOf(const QWidget& window) {
    const QRect outer = window.frameGeometry(), inner = window.geometry();
    const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                         outer.right() - inner.right(), outer.bottom() - inner.bottom());
    const auto likely = [](int side) { return side >= 0 && side <= 64; };
    return likely(frame.left()) && likely(frame.top()) && likely(frame.right()) &&
                   likely(frame.bottom())
               ? frame
               : QMargins();
}

// Places panel, frame and all, centred on the window it serves (or on the screen without one)
// and within the screen's free area; a panel larger than that area is made smaller, down to its
// minimum, and then keeps its title bar on the screen. Before the panel is first shown the place
// goes to the window manager as the frame's, which it keeps whatever frame it draws; the frame's
// size, needed for the centre, is taken to be the serving window's until the panel has its own.
void centreOnOwner(QWidget& panel) {
    // The size the panel is shown at: its own, or its layout's minimum when larger.
    if (QLayout* layout = panel.layout()) layout->activate();
    const QWidget* owner = panel.parentWidget() ? panel.parentWidget()->window() : nullptr;
    if (owner && !owner->isVisible()) owner = nullptr;
    const QScreen* screen = owner ? owner->screen() : panel.screen();
    if (!screen) return;
    const QRect free = screen->availableGeometry();
    const QMargins ownerFrame = owner ? frameOf(*owner) : QMargins();
    QMargins frame = frameOf(panel);
    if (frame.isNull()) frame = ownerFrame;
    const QSize size =
        panel.size().boundedTo(free.size().shrunkBy(frame)).expandedTo(panel.minimumSize());
    QRect outer(QPoint(), size.grownBy(frame));
    outer.moveCenter(owner ? owner->geometry().marginsAdded(ownerFrame).center() : free.center());
    outer.moveLeft(std::max(free.left(), std::min(outer.left(), free.right() + 1 - outer.width())));
    outer.moveTop(std::max(free.top(), std::min(outer.top(), free.bottom() + 1 - outer.height())));
    if (size != panel.size()) panel.resize(size);
    panel.move(outer.topLeft());
}

// The dialog with an accessory it does not own: taken out before the dialog deletes its children.
class AccessoryFileDialog : public QFileDialog {
  public:
    using QFileDialog::QFileDialog;
    ~AccessoryFileDialog() override {
        if (m_accessory) {
            m_accessory->hide();
            m_accessory->setParent(nullptr);
        }
    }
    void setAccessory(QWidget* accessory) {
        m_accessory = accessory;
        auto* grid = qobject_cast<QGridLayout*>(layout());
        if (grid) {
            grid->addWidget(accessory, grid->rowCount(), 0, 1, grid->columnCount());
        } else if (layout()) {
            layout()->addWidget(accessory);
        } else {
            accessory->setParent(this);
        }
        accessory->show();
    }

  private:
    QPointer<QWidget> m_accessory;
};

// The name column takes the room the names of the folder shown need: a bracket's names often
// differ only near their end ("DSC_0412.jpg", "DSC_0413.jpg"), and a cut name hides just that.
// The panel widens for them, up to the screen; beyond that the column keeps their width and
// the list scrolls sideways. Fitted when the panel shows and whenever a folder's listing is in.
class NameColumnFitter : public QObject {
  public:
    NameColumnFitter(QFileDialog& dialog, QTreeView& tree)
        : QObject(&dialog), m_dialog(dialog), m_tree(tree) {
        dialog.installEventFilter(this);
        if (auto* model = qobject_cast<QFileSystemModel*>(tree.model()))
            connect(model, &QFileSystemModel::directoryLoaded, this, [this] { schedule(); });
    }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == &m_dialog && event->type() == QEvent::Show) schedule();
        return QObject::eventFilter(watched, event);
    }

  private:
    void schedule() {
        QTimer::singleShot(0, this, [this] { fit(); });
    }

    // The widest name of the folder shown, with its icon and padding.
    int namesWidth() const {
        const QAbstractItemModel* model = m_tree.model();
        if (!model) return 0;
        const QModelIndex root = m_tree.rootIndex();
        const QFontMetrics metrics(m_tree.font());
        int widest = 0;
        for (int row = 0, rows = model->rowCount(root); row < rows; ++row)
            widest = std::max(
                widest, metrics.horizontalAdvance(model->index(row, 0, root).data().toString()));
        if (widest == 0) return 0;
        const int icon = m_tree.iconSize().isValid()
                             ? m_tree.iconSize().width()
                             : m_tree.style()->pixelMetric(QStyle::PM_SmallIconSize);
        return widest + icon + metrics.horizontalAdvance(QStringLiteral("MMM"));
    }

    void fit() {
        if (!m_dialog.isVisible()) return;
        QHeaderView* header = m_tree.header();
        const int need = namesWidth();
        if (need <= 0 || header->count() < 1) return;
        int others = 0;
        for (int i = 1; i < header->count(); ++i)
            if (!header->isSectionHidden(i)) others += header->sectionSize(i);
        const int room = m_tree.viewport()->width() - others;
        if (need <= room) {
            header->setSectionResizeMode(0, QHeaderView::Stretch);
            return;
        }
        const QScreen* screen = m_dialog.screen();
        const int screenWidth = screen ? screen->availableGeometry().width() : m_dialog.width();
        const int frame = m_dialog.frameGeometry().width() - m_dialog.width();
        const int widest = std::max(m_dialog.width(), screenWidth - frame);
        const int wanted = std::min(widest, m_dialog.width() + need - room);
        if (wanted > m_dialog.width()) {
            m_dialog.resize(wanted, m_dialog.height());
            // The widened panel stays centred on its window, on the screen.
            centreOnOwner(m_dialog);
        }
        if (m_dialog.width() + need - room > widest) {
            // The screen is too narrow: the column keeps the names' width.
            header->setSectionResizeMode(0, QHeaderView::Interactive);
            header->resizeSection(0, need);
        }
    }

    QFileDialog& m_dialog;
    QTreeView& m_tree;
};

// Qt's own widths leave the details columns and the places list cut ("Com...", a date without
// its day): the name column takes what is left once the others have room for what they show.
void fitColumns(QFileDialog& dialog) {
    const QFontMetrics metrics(dialog.font());
    const int pad = metrics.horizontalAdvance(QStringLiteral("MM"));
    if (auto* splitter = dialog.findChild<QSplitter*>()) {
        const int places = metrics.horizontalAdvance(QStringLiteral("Computer")) + 3 * pad;
        splitter->setSizes({places, std::max(places, dialog.width() - places)});
    }
    auto* tree = dialog.findChild<QTreeView*>();
    if (!tree || tree->header()->count() < 4) return;
    QHeaderView* header = tree->header();
    header->setStretchLastSection(false);
    header->setSectionResizeMode(0, QHeaderView::Stretch);
    const QString date =
        QLocale().toString(QDateTime(QDate(2026, 12, 30), QTime(23, 59)), QLocale::ShortFormat);
    header->resizeSection(1, metrics.horizontalAdvance(QStringLiteral("999.9 MB")) + pad);
    header->resizeSection(2,
                          metrics.horizontalAdvance(QStringLiteral("plain text document")) + pad);
    header->resizeSection(3, metrics.horizontalAdvance(date) + pad);
    new NameColumnFitter(dialog, *tree);
}

bool choosesOne(const FilePanelRequest& request) {
    return request.kind != FilePanelRequest::Kind::OpenFiles;
}

// The folder itself, or the folder of a file (a stored path of the last photo chosen).
QString startFolder(const QString& directory) {
    if (directory.isEmpty()) return {};
    const QFileInfo info(directory);
    if (info.isDir()) return info.absoluteFilePath();
    const QFileInfo folder(info.absolutePath());
    return folder.isDir() ? folder.absoluteFilePath() : QString();
}

}  // namespace

QString FilePanels::nameFilter(const QStringList& fileTypes) {
    QStringList patterns;
    QSet<QString> seen;
    for (const QString& type : fileTypes) {
        // The dialog matches patterns without regard to case, so "jpg" and "JPG" are one.
        if (type.isEmpty() || seen.contains(type.toLower())) continue;
        seen.insert(type.toLower());
        patterns << QStringLiteral("*.") + type;
    }
    if (patterns.isEmpty()) return {};
    return localizedString(QStringLiteral("Supported files")) + QStringLiteral(" (") +
           patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
}

std::unique_ptr<QFileDialog> FilePanels::makeDialog(const FilePanelRequest& request,
                                                    QWidget* parent) {
    auto dialog = std::make_unique<AccessoryFileDialog>(parent, request.title);
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    switch (request.kind) {
        case FilePanelRequest::Kind::OpenFiles:
            dialog->setFileMode(QFileDialog::ExistingFiles);
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case FilePanelRequest::Kind::OpenFile:
            dialog->setFileMode(QFileDialog::ExistingFile);
            dialog->setAcceptMode(QFileDialog::AcceptOpen);
            break;
        case FilePanelRequest::Kind::Save:
            dialog->setFileMode(QFileDialog::AnyFile);
            dialog->setAcceptMode(QFileDialog::AcceptSave);
            dialog->setOption(QFileDialog::DontConfirmOverwrite, !request.confirmOverwrite);
            dialog->setDefaultSuffix(request.defaultSuffix);
            break;
    }
    if (!request.prompt.isEmpty()) dialog->setLabelText(QFileDialog::Accept, request.prompt);
    const QString filter = nameFilter(request.fileTypes);
    if (!filter.isEmpty()) dialog->setNameFilter(filter);
    const QString folder = startFolder(request.directory);
    if (!folder.isEmpty()) dialog->setDirectory(folder);
    if (request.kind == FilePanelRequest::Kind::Save && !request.proposedName.isEmpty())
        dialog->selectFile(request.proposedName);
    if (request.accessory) dialog->setAccessory(request.accessory);
    // A panel takes the look of the window it serves: the dark windows get a dark panel.
    if (parent) dialog->setPalette(parent->window()->palette());
    fitColumns(*dialog);
    return dialog;
}

QStringList FilePanels::run(const FilePanelRequest& request, QWidget* parent) {
    QStringList chosen;
    // A copy: the handler may install another while it answers.
    if (const Handler handler = installedHandler()) {
        chosen = handler(request);
    } else if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) {
        logMessage(QStringLiteral("panels"),
                   QStringLiteral("no window system for the panel \"%1\"").arg(request.title));
    } else {
        const std::unique_ptr<QFileDialog> dialog = makeDialog(request, parent);
        centreOnOwner(*dialog);
        if (dialog->exec() == QDialog::Accepted) chosen = dialog->selectedFiles();
    }
    // A one-file panel gives at most one path, whatever answered it.
    if (choosesOne(request) && chosen.size() > 1) chosen = chosen.mid(0, 1);
    return chosen;
}

QStringList FilePanels::openFiles(const QString& title, const QString& prompt,
                                  const QStringList& fileTypes, const QString& directory,
                                  QWidget* parent) {
    FilePanelRequest request;
    request.kind = FilePanelRequest::Kind::OpenFiles;
    request.title = title;
    request.prompt = prompt;
    request.fileTypes = fileTypes;
    request.directory = directory;
    return run(request, parent);
}

QString FilePanels::openFile(const QString& title, const QString& prompt,
                             const QStringList& fileTypes, const QString& directory,
                             QWidget* parent) {
    FilePanelRequest request;
    request.kind = FilePanelRequest::Kind::OpenFile;
    request.title = title;
    request.prompt = prompt;
    request.fileTypes = fileTypes;
    request.directory = directory;
    const QStringList chosen = run(request, parent);
    return chosen.isEmpty() ? QString() : chosen.front();
}

QString FilePanels::save(FilePanelRequest request, QWidget* parent) {
    request.kind = FilePanelRequest::Kind::Save;
    const QStringList chosen = run(request, parent);
    return chosen.isEmpty() ? QString() : chosen.front();
}

FilePanels::Handler FilePanels::setHandler(Handler handler) {
    Handler previous = std::move(installedHandler());
    installedHandler() = std::move(handler);
    return previous;
}

}  // namespace platform
