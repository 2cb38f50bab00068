// The step-1 list as an item model, for a table view connected to a controller: one row per
// listed photo, the columns "sourcePhotoSelectionState" (the check box) and
// "sourcePhotoThumbnail" (the thumbnail at its drawn size). The window draws its own list; no
// view of ours shows this model.
#pragma once

#include <QAbstractTableModel>

class ImageSelectionController;

class SourcePhotoModel : public QAbstractTableModel {
    Q_OBJECT

  public:
    enum Column { SelectionState = 0, Thumbnail = 1 };

    /// controller must outlive the model; the model follows its list.
    explicit SourcePhotoModel(ImageSelectionController& controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    /// The column's identifier as its header.
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;
    /// SelectionState: the box's state (1 or 0, and as a check state); Thumbnail: the image
    /// (none when the stored pixels do not match the list's size).
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    /// Any value set in the SelectionState column toggles that row's box.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    /// Every row may be dragged.
    Qt::ItemFlags flags(const QModelIndex& index) const override;

  private:
    ImageSelectionController& m_controller;
};
