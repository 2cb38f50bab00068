// The windows' own controls: sliders that jump back to a default on a double click, the dark
// custom-drawn slider, button and pop-up, the thumbnail check box, the tab view that takes
// dropped photos, and the two containers the styling walk knows (a button matrix and a box).
//
// Notifications, posted on platform::NotificationCenter::defaultCenter() on the GUI thread:
//   "SliderDoubleClicked"       object: the slider; "sliderDefaultValue" (float), "LVSliderID"
//                               (the slider as a QObject* in the QVariant)
//   "ThumbnailCheckboxClicked"  object: the check box; "ThumbIndex" (int), "CheckboxState"
//                               (int: 0 off, 1 on, -1 mixed; the state before the press)
//   "draggedFilesToIcon"        object: the tab view; "draggedFiles" (QStringList of paths)
//
// Threads: GUI thread only.
#pragma once

#include <QCheckBox>
#include <QComboBox>
#include <QPushButton>
#include <QSlider>
#include <QStringList>
#include <QTabWidget>
#include <QWidget>

class QAbstractButton;
class QGridLayout;

/// A slider with a default value that a left double click restores. Values with one decimal
/// are kept as integers times valueScale (10); floatValue and setFloatValue convert.
class LVSlider : public QSlider {
    Q_OBJECT
  public:
    explicit LVSlider(QWidget* parent = nullptr);
    explicit LVSlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    /// The value a double click restores, in the slider's own units (0 until set).
    float defaultValue() const { return m_defaultValue; }
    void setDefaultValue(float value) { m_defaultValue = value; }

    /// Integer steps per unit: 1 (the default) or 10 for values with one decimal.
    float valueScale() const { return m_valueScale; }
    void setValueScale(float scale);
    float floatValue() const;
    void setFloatValue(float value);

  protected:
    /// A left double click sets the default value without emitting valueChanged, posts
    /// "SliderDoubleClicked" and stops the event: no tracking follows. Any other press (the
    /// first click of a double click and a third click included) tracks as usual.
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    float m_defaultValue = 0.0f;
    float m_valueScale = 1.0f;
};

/// The dark slider: a 5-pixel gradient bar along the groove and the knob image ("SliderThumb",
/// "SliderThumbDisabled" when disabled) at its own size, centred on the handle.
class LVASlider : public LVSlider {
    Q_OBJECT
  public:
    explicit LVASlider(QWidget* parent = nullptr);
    explicit LVASlider(Qt::Orientation orientation, QWidget* parent = nullptr);

    /// 3: the bar runs from grey 14/255 at its top to black; any other type from 32/255 to
    /// 50/255 (0 until set). Setters store and schedule a repaint.
    int lvaSliderCellType() const { return m_type; }
    void setLVASliderCellType(int type);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int m_type = 0;
};

/// A push button whose bezel is drawn by type: 20 and below the style's standard button, 21 to
/// 28 the dark custom bezel (21 preset buttons, 25 lighting-effect modes), above 28 none. The
/// selected look darkens the fill. The title is the style's own label.
class LVAButton : public QPushButton {
    Q_OBJECT
  public:
    explicit LVAButton(QWidget* parent = nullptr);
    explicit LVAButton(const QString& title, QWidget* parent = nullptr);

    int lvaButtonType() const { return m_type; }
    void setLVAButtonType(int type);
    bool isSelectedPreset() const { return m_selectedPreset; }
    void setIsSelectedPreset(bool selected);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int m_type = 0;
    bool m_selectedPreset = false;
};

/// A pop-up drawn as an image bezel stretched over the control ("popup_132x22",
/// "popup_150x22", "popup_195x26", "popup_240x26" for those types, else "popup_150x17") with
/// its title after two blanks in light grey (dimmer when disabled), in the preferred family at
/// 14 pixels for type 195 and types above 239, 12 otherwise, or the control's font without it.
class LVAPopUpButton : public QComboBox {
    Q_OBJECT
  public:
    explicit LVAPopUpButton(QWidget* parent = nullptr);

    int lvaPopupType() const { return m_type; }
    void setLVAPopupType(int type);

    /// The bezel image name of type.
    static QString bezelImageName(int type);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    int m_type = 0;
};

/// The check box of a photo in the step-1 list: a press posts "ThumbnailCheckboxClicked" and
/// does nothing else (no toggle; the observer decides).
class LVAThumbnailCheckbox : public QCheckBox {
    Q_OBJECT
  public:
    explicit LVAThumbnailCheckbox(QWidget* parent = nullptr);

    int thumbIndex() const { return m_thumbIndex; }
    void setThumbIndex(int index) { m_thumbIndex = index; }

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    int m_thumbIndex = 0;
};

/// A tab view that takes photo files dropped on it. The owner enables drops (setAcceptDrops)
/// and sets the extensions. A drag is taken when it carries local file paths only and every
/// path's extension (after the last dot of its name, compared exactly, case included) is in
/// the list; as a link when the source allows it, else as a copy. A drop posts
/// "draggedFilesToIcon" with the paths as they came.
class LVATabView : public QTabWidget {
    Q_OBJECT
  public:
    explicit LVATabView(QWidget* parent = nullptr);

    /// Keeps its own copy of the list.
    void setTypes4OpenPanel(const QStringList& types) { m_types = types; }
    const QStringList& types4OpenPanel() const { return m_types; }

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    QStringList m_types;
};

/// A grid of buttons with one selected cell: the preset buttons of step 2 are one. Cells are
/// LVAButtons until replaced; the matrix owns them. The styling walk recolours the cells'
/// titles whatever it is told about buttons.
class ButtonMatrix : public QWidget {
    Q_OBJECT
  public:
    ButtonMatrix(int rows, int columns, QWidget* parent = nullptr);

    int rows() const { return m_rows; }
    int columns() const { return m_columns; }
    /// The cell at (row, column), or null outside the grid.
    QAbstractButton* cellAt(int row, int column) const;
    /// Puts cell at (row, column) in place of the cell there, which is deleted.
    void setCellAt(int row, int column, QAbstractButton* cell);
    void setIntercellSpacing(int horizontal, int vertical);

    /// The selected cell's row and column, -1 when none is selected.
    int selectedRow() const { return m_selectedRow; }
    int selectedColumn() const { return m_selectedColumn; }
    void selectCell(int row, int column);
    void deselectAllCells();

  signals:
    /// A cell was clicked; it is the selected cell now.
    void cellClicked(int row, int column);

  private:
    int m_rows;
    int m_columns;
    int m_selectedRow = -1;
    int m_selectedColumn = -1;
    QList<QAbstractButton*> m_cells;  // row by row
    QGridLayout* m_grid;
};

/// A box: an optional fill and border, with one content view inside that holds the box's
/// controls (the styling walk goes through it). No fill and no border until set.
class BoxView : public QWidget {
    Q_OBJECT
  public:
    explicit BoxView(QWidget* parent = nullptr);

    QWidget* contentView() const { return m_content; }
    QColor fillColor() const { return m_fill; }
    /// An invalid colour draws no fill.
    void setFillColor(const QColor& colour);
    void setBorderColor(const QColor& colour);
    /// 0 draws no border. The content view sits inside the border and the margin.
    void setBorderWidth(int width);
    void setCornerRadius(qreal radius);
    void setContentMargin(int margin);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    void placeContent();

    QWidget* m_content;
    QColor m_fill;
    QColor m_border;
    int m_borderWidth = 0;
    int m_margin = 0;
    qreal m_radius = 0;
};
