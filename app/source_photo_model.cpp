// SourcePhotoModel: the step-1 list's rows for a table view.
#include "app/source_photo_model.h"

#include <QImage>

#include "app/image_selection_controller.h"
#include "app/source_list_layout.h"

// The model holds no rows of its own. Each count and value is read from the controller on every
// call, so the controller must outlive the model.
SourcePhotoModel::SourcePhotoModel(ImageSelectionController& controller, QObject* parent)
    : QAbstractTableModel(parent), m_controller(controller) {
    // The signals carry no row range, so any change to the controller's list or state resets the
    // whole model and views re-query every row.
    auto reset = [this] {
        beginResetModel();
        endResetModel();
    };
    connect(&m_controller, &ImageSelectionController::listChanged, this, reset);
    connect(&m_controller, &ImageSelectionController::stateChanged, this, reset);
}

int SourcePhotoModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(m_controller.sources().size());
}

int SourcePhotoModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant SourcePhotoModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section == SelectionState) return QStringLiteral("sourcePhotoSelectionState");
    if (section == Thumbnail) return QStringLiteral("sourcePhotoThumbnail");
    return {};
}

QVariant SourcePhotoModel::data(const QModelIndex& index, int role) const {
    const int row = index.row();
    // The row is checked against the live count, so an index kept from before a reset returns
    // nothing instead of reading past sources().
    if (!index.isValid() || row < 0 || row >= rowCount()) return {};
    if (index.column() == SelectionState) {
        const int state = m_controller.sources()[row].checkbox;
        if (role == Qt::DisplayRole || role == Qt::EditRole) return state;
        // Only the stored value 1 shows as checked; any other value shows unchecked.
        if (role == Qt::CheckStateRole) return state == 1 ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    if (index.column() != Thumbnail || role != Qt::DecorationRole) return {};
    const int w = m_controller.wThumbImage(), h = m_controller.hThumbImage();
    const int spp = m_controller.sppThumbImage();
    const QByteArray& data = m_controller.sources()[row].thumbnail;
    // The stored bytes must be exactly w x h x spp (for example 180 x 120 x 3 = 64800), or no
    // image is returned, so QImage never reads beyond the buffer.
    if (w < 1 || h < 1 || (spp != 1 && spp != 3) ||
        data.size() != qsizetype(w) * qsizetype(h) * spp)
        return {};
    // This QImage wraps the buffer without copying and is valid only while data lives. scaled()
    // makes a separate image, and that is what gets returned.
    const QImage image(reinterpret_cast<const uchar*>(data.constData()), w, h, w * spp,
                       spp == 1 ? QImage::Format_Grayscale8 : QImage::Format_RGB888);
    const QSize drawn = lv_app::sourceListDrawnSize(QSize(w, h));
    return image.scaled(drawn, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

// The value and role are ignored: any edit asks the controller to toggle the row. No dataChanged
// is emitted here; views update through the controller's signals.
bool SourcePhotoModel::setData(const QModelIndex& index, const QVariant&, int) {
    if (!index.isValid() || index.column() != SelectionState) return false;
    m_controller.handleChangedStateAtIndex(index.row());
    return true;
}

Qt::ItemFlags SourcePhotoModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled;
    // Only the check-box column is editable and checkable, which is how a view reaches setData.
    if (index.column() == SelectionState) f |= Qt::ItemIsEditable | Qt::ItemIsUserCheckable;
    return f;
}
