#include "app/gui/LogGrid.h"

#include "app/core/CheckLog.h"
#include "platform/CodePage.h"

#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <limits>

namespace crvnt {

namespace {
constexpr int RowHeight = 18;
constexpr int CellMargin = 2;
constexpr int IndentPerLevel = 8;

QString ToQString(const std::string& engineText) {
    return QString::fromStdString(Win1252ToUtf8(engineText));
}
} // namespace

QColor LogLineColor(int kind) {
    switch (kind) {
    case lkDatabase:
    case lkHeading:
        return QColor(0, 0, 255); // blue
    case lkException:
    case lkError:
        return QColor(255, 0, 0); // red
    case lkWarning:
        return QColor(240, 120, 0); // orange
    case lkRepaired:
        return QColor(255, 0, 255); // fuchsia
    default:
        return QColor(0, 0, 0);
    }
}

bool LogLineBold(int kind, int column) {
    return column == 1 && (kind == lkDatabase || kind == lkException || kind == lkError || kind == lkWarning);
}

// ---------------------------------------------------------------------------------------------------

TLogGridModel::TLogGridModel(TCheckLog* log, QObject* parent) : QAbstractTableModel(parent), FLog(log) {}

int TLogGridModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : std::max(1, Lines);
}

int TLogGridModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 2;
}

QVariant TLogGridModel::data(const QModelIndex& index, int role) const {
    if (!FLog || !index.isValid() || index.row() >= Lines)
        return {};
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole) {
        if (index.column() == 0)
            return QString::fromStdString(FormatLogLineNumber(static_cast<size_t>(index.row()) + 1));
        return ToQString(FLog->Line(static_cast<size_t>(index.row())).Text);
    }
    if (role == Qt::ForegroundRole)
        return LogLineColor(FLog->Line(static_cast<size_t>(index.row())).Kind());
    return {};
}

void TLogGridModel::LinesAdded(int count) {
    if (count <= Lines)
        return;
    if (Lines == 0) {
        // The first line uses the grid's existing empty row.
        Lines = 1;
        emit dataChanged(index(0, 0), index(0, 1));
    }
    if (count > Lines) {
        beginInsertRows({}, Lines, count - 1);
        Lines = count;
        endInsertRows();
    }
}

void TLogGridModel::Cleared() {
    beginResetModel();
    Lines = 0;
    endResetModel();
}

void TLogGridModel::Detach() {
    beginResetModel();
    FLog = nullptr;
    Lines = 0;
    endResetModel();
}

// ---------------------------------------------------------------------------------------------------

TLogGridDelegate::TLogGridDelegate(TLogGridModel* model, QObject* parent)
    : QStyledItemDelegate(parent), Model(model) {}

void TLogGridDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    TCheckLog* log = Model->Log();
    if (!log)
        return;
    const int row = index.row();
    const int lines = Model->LineCount();
    bool selected = (option.state & QStyle::State_Selected) && lines > 0;
    painter->fillRect(option.rect, selected ? QColor(0, 255, 255) : QColor(255, 255, 255));
    QRect rect = option.rect.adjusted(CellMargin, 0, -CellMargin, 0);
    if (row >= lines)
        return;

    TLogLine line = log->Line(static_cast<size_t>(row));
    painter->save();
    QFont font = option.font;
    font.setBold(LogLineBold(line.Kind(), index.column()));
    painter->setFont(font);
    painter->setPen(LogLineColor(line.Kind()));
    QString text;
    if (index.column() == 0) {
        text = QString::fromStdString(FormatLogLineNumber(static_cast<size_t>(row) + 1));
    } else {
        rect.setLeft(rect.left() + IndentPerLevel * line.Level());
        // Drawn without mnemonic processing, so "&" shows as itself.
        text = QFontMetrics(font).elidedText(ToQString(line.Text), Qt::ElideRight, std::max(0, rect.width()));
    }
    painter->drawText(rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text);
    painter->restore();
}

// ---------------------------------------------------------------------------------------------------

TLogGrid::TLogGrid(TCheckLog* log, QWidget* parent)
    : QTableView(parent), Model(new TLogGridModel(log, this)) {
    setModel(Model);
    setItemDelegate(new TLogGridDelegate(Model, this));
    horizontalHeader()->hide();
    verticalHeader()->hide();
    verticalHeader()->setMinimumSectionSize(RowHeight);
    verticalHeader()->setDefaultSectionSize(RowHeight);
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
    setWordWrap(false);
    setShowGrid(false);
    setGridStyle(Qt::SolidLine);
    setCornerButtonEnabled(false);
}

void TLogGrid::SizeColumns() {
    int number = QFontMetrics(font()).horizontalAdvance(QStringLiteral("00000"));
    setColumnWidth(0, number);
    int client = width() - 2 * frameWidth();
    setColumnWidth(1, std::max(0, client - number - 1));
}

void TLogGrid::CatchUp() {
    TCheckLog* log = Model->Log();
    if (!log)
        return;
    const int count = static_cast<int>(std::min<size_t>(log->Count(), std::numeric_limits<int>::max()));
    if (count <= Model->LineCount())
        return;
    Model->LinesAdded(count);
    QModelIndex last = Model->index(Model->rowCount() - 1, 0);
    selectionModel()->setCurrentIndex(last, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    setShowGrid(true);
    scrollTo(last, QAbstractItemView::EnsureVisible);
    viewport()->update();
}

void TLogGrid::scrollContentsBy(int dx, int dy) {
    QTableView::scrollContentsBy(dx, dy);
    if (dy != 0)
        AlignTopRow();
}

void TLogGrid::updateGeometries() {
    QTableView::updateGeometries();
    AlignTopRow();
}

void TLogGrid::AlignTopRow() {
    if (verticalScrollMode() != QAbstractItemView::ScrollPerItem || Model->rowCount() == 0)
        return;
    const int top = std::clamp(verticalScrollBar()->value(), 0, Model->rowCount() - 1);
    const int offset = verticalHeader()->sectionPosition(top);
    if (verticalHeader()->offset() == offset)
        return;
    verticalHeader()->setOffset(offset);
    viewport()->update();
}

void TLogGrid::Cleared() {
    Model->Cleared();
    setShowGrid(false);
    viewport()->update();
}

} // namespace crvnt
