// A grid of buttons in a grid layout, kept row by row. A click selects the clicked cell (one
// selection at a time, as radio buttons) and is reported with the cell's place.
#include <QAbstractButton>
#include <QGridLayout>

#include "adjust/custom_controls.h"

// Negative row or column counts become 0 and give an empty grid. Every slot is filled with nullptr
// first, so that setCellAt, which deletes a cell's previous button, deletes nothing on the first
// fill and then places a fresh LVAButton in each cell.
ButtonMatrix::ButtonMatrix(int rows, int columns, QWidget* parent)
    : QWidget(parent),
      m_rows(std::max(rows, 0)),
      m_columns(std::max(columns, 0)),
      m_grid(new QGridLayout(this)) {
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(0);
    for (int i = 0; i < m_rows * m_columns; ++i)
        m_cells << nullptr;
    for (int r = 0; r < m_rows; ++r)
        for (int c = 0; c < m_columns; ++c)
            setCellAt(r, c, new LVAButton(this));
}

QAbstractButton* ButtonMatrix::cellAt(int row, int column) const {
    // Any place outside the grid gives nullptr, and selectCell relies on that to ignore such
    // places.
    if (row < 0 || row >= m_rows || column < 0 || column >= m_columns) return nullptr;
    return m_cells[row * m_columns + column];
}

void ButtonMatrix::setCellAt(int row, int column, QAbstractButton* cell) {
    if (!cell || row < 0 || row >= m_rows || column < 0 || column >= m_columns) return;
    QAbstractButton*& slot = m_cells[row * m_columns + column];
    // Setting the button a cell already holds does nothing. Otherwise the previous button, or
    // nullptr on the first fill, is deleted before the new one takes its place.
    if (slot == cell) return;
    delete slot;
    slot = cell;
    cell->setParent(this);
    m_grid->addWidget(cell, row, column);
    cell->show();
    connect(cell, &QAbstractButton::clicked, this, [this, cell] {
        // The place comes from the button's position in the row-major list at click time. With 3
        // columns, index 7 is row 2, column 1.
        const qsizetype index = m_cells.indexOf(cell);
        if (index < 0) return;
        const int row = static_cast<int>(index / m_columns);
        const int column = static_cast<int>(index % m_columns);
        selectCell(row, column);
        emit cellClicked(row, column);
    });
}

void ButtonMatrix::setIntercellSpacing(int horizontal, int vertical) {
    m_grid->setHorizontalSpacing(horizontal);
    m_grid->setVerticalSpacing(vertical);
}

// Only the recorded place changes, not any button's checked state. An out-of-range place leaves
// the selection as it was.
void ButtonMatrix::selectCell(int row, int column) {
    if (!cellAt(row, column)) return;
    m_selectedRow = row;
    m_selectedColumn = column;
}

void ButtonMatrix::deselectAllCells() {
    // -1, -1 means no cell is selected.
    m_selectedRow = -1;
    m_selectedColumn = -1;
}
