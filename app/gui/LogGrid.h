#pragma once
// The check log's grid: two columns (0 = line number, 1 = text), no header rows or columns, rows 18
// pixels high, whole-row selection, a vertical scroll bar only, and every cell drawn by
// TLogGridDelegate::paint (GridDrawCell):
//   - background aqua in the selected row while the log has lines, white otherwise;
//   - the drawing rectangle is the cell narrowed by 2 pixels left and right; rows beyond the last
//     line stay empty;
//   - the text colour follows the line's kind (blue for banners and headings, red for exceptions and
//     errors, orange RGB(240, 120, 0) for warnings, fuchsia for repairs, black otherwise), bold only
//     in the text column and only for banners, exceptions, errors and warnings;
//   - column 0 shows the number as Format("%4.4u"), column 1 the text indented 8 pixels per level, on
//     one line, vertically centred, "&" shown as itself and cut with an ellipsis when it does not fit.
//
// The model shows as many rows as the grid has been told of (at least one). Lines are read from the
// check log, which the run thread appends to; the window brings the grid up to the log on its own
// thread, many lines at a time (one row insertion per batch), so the row count never runs ahead of
// what is drawn.
//
// Scrolling is by whole rows: the top visible row is always whole, also at the end of the log, where
// the toolkit would otherwise align the last row with the bottom edge and cut the top one; the space
// left below the last row stays empty.

#include <QAbstractTableModel>
#include <QColor>
#include <QStyledItemDelegate>
#include <QTableView>

namespace crvnt {

class TCheckLog;

// The colour and weight of a line's kind.
QColor LogLineColor(int kind);
bool LogLineBold(int kind, int column);

class TLogGridModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit TLogGridModel(TCheckLog* log, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;

    // The log holds count lines now (more than LineCount()): the new rows are inserted at once.
    void LinesAdded(int count);
    // The log was emptied: one empty row remains.
    void Cleared();
    // The log was released (after Shutdown): nothing is drawn any more.
    void Detach();

    int LineCount() const { return Lines; }
    TCheckLog* Log() const { return FLog; }

private:
    TCheckLog* FLog;
    int Lines = 0;
};

class TLogGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TLogGridDelegate(TLogGridModel* model, QObject* parent = nullptr);
    // GridDrawCell.
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    TLogGridModel* Model;
};

class TLogGrid : public QTableView {
    Q_OBJECT
public:
    explicit TLogGrid(TCheckLog* log, QWidget* parent = nullptr);

    TLogGridModel* GridModel() const { return Model; }
    // Sizes the two columns: column 0 the width of "00000" in the grid's font, column 1 the rest of
    // the client width less one pixel.
    void SizeColumns();
    // AddLogLine's part in the grid, for every line the log gained since the last call: new rows
    // (beyond the first), the last made current, grid lines on, the last row scrolled into view.
    void CatchUp();
    // ClearLog's part: one empty row, grid lines off.
    void Cleared();

protected:
    void scrollContentsBy(int dx, int dy) override;
    void updateGeometries() override;

private:
    // Puts the top visible row at the scroll bar's position, whole.
    void AlignTopRow();

    TLogGridModel* Model;
};

} // namespace crvnt
