/*
 * Serves the totals per kind as a flat table held in three parallel vectors: totals, type names
 * and colours, where one row number fits all three. setKinds fills them together and adds up the
 * total that share divides by; sort moves all three by the same permutation. Type names and
 * colours are worked out once per setKinds, so data only looks them up while the view paints.
 */
#include "kindsmodel.h"

#include <algorithm>
#include <numeric>

#include <QCoreApplication>
#include <QLocale>

#include "support/fileutil.h"
#include "support/shell.h"
#include "views/kindcolours.h"

namespace {
qint64 bytesOf(const KindTotal& k, SizeBasis basis)
{
    return basis == SizeBasis::Allocated ? k.size.allocated : k.size.length;
}
} // namespace

KindsModel::KindsModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void KindsModel::setKinds(const QVector<KindTotal>& kinds, SizeBasis basis, SizeUnit unit)
{
    beginResetModel();
    m_kinds = kinds;
    m_basis = basis;
    m_unit = unit;
    KindTotals::sort(m_kinds, basis);
    // The sum has to be in the same basis as the rows, or the shares would not add up to 1.
    m_total = 0;
    for (const KindTotal& k : qAsConst(m_kinds))
        m_total += bytesOf(k, basis);
    KindColours colours;
    m_typeNames.clear();
    m_colours.clear();
    for (const KindTotal& k : qAsConst(m_kinds)) {
        m_typeNames.append(typeName(k.extension));
        m_colours.append(colours.forExtension(k.extension));
    }
    endResetModel();
}

// Compares the extension exactly. A null string equals "" here, so it finds the kind without an
// extension; a caller for whom null means "none" has to test that first.
int KindsModel::rowOf(const QString& extension) const
{
    for (int i = 0; i < m_kinds.size(); ++i) {
        if (m_kinds.at(i).extension == extension)
            return i;
    }
    return -1;
}

double KindsModel::share(int row) const
{
    // Covers bad rows and a tree whose files have no bytes, where the division would be by zero.
    // Otherwise 250 bytes of 1000 give 0.25.
    if (m_total <= 0 || row < 0 || row >= m_kinds.size())
        return 0;
    return double(bytesOf(m_kinds.at(row), m_basis)) / double(m_total);
}

QString KindsModel::extensionText(const QString& extension)
{
    return extension.isEmpty() ? tr("(拡張子なし)") : QLatin1Char('.') + visibleName(extension);
}

QString KindsModel::typeName(const QString& extension)
{
    // The shell names types by a name's suffix; "x" has none.
    const QString name = extension.isEmpty() ? QStringLiteral("x") : QStringLiteral("x.") + extension;
    const QString type = fileTypeName(name);
    return type.isEmpty() ? tr("ファイル") : type;
}

int KindsModel::rowCount(const QModelIndex& parent) const
{
    // A table has no children, so a valid parent gets no rows.
    return parent.isValid() ? 0 : m_kinds.size();
}

int KindsModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant KindsModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_kinds.size())
        return QVariant();
    const int row = index.row();
    const KindTotal& k = m_kinds.at(row);
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case KindColumn:
            return m_typeNames.at(row);
        case ExtensionColumn:
            return extensionText(k.extension);
        case SizeColumn:
            return sizeTextIn(bytesOf(k, m_basis), m_unit);
        case ShareColumn:
            return shareText(share(row));
        case FilesColumn:
            return QLocale(QLocale::Japanese).toString(k.size.files);
        }
        break;
    case Qt::DecorationRole:
        if (index.column() == KindColumn)
            return m_colours.at(row);
        break;
    // Answered for every column as a plain number, so a delegate can draw the bar without parsing
    // the text of the share column.
    case ShareRole:
        return share(row);
    case Qt::ToolTipRole:
        switch (index.column()) {
        case SizeColumn:
            return tr("サイズ: %1\nディスク上のサイズ: %2")
                .arg(exactSizeTextIn(k.size.length, m_unit), exactSizeTextIn(k.size.allocated, m_unit));
        case ExtensionColumn:
            return extensionText(k.extension);
        default:
            return QStringLiteral("%1 (%2)").arg(m_typeNames.at(row), extensionText(k.extension));
        }
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn || index.column() == FilesColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return QVariant();
}

QVariant KindsModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case KindColumn:
        return tr("種類");
    case ExtensionColumn:
        return tr("拡張子");
    case SizeColumn:
        return m_basis == SizeBasis::Allocated ? tr("ディスク上のサイズ") : tr("サイズ");
    case ShareColumn:
        return tr("割合");
    case FilesColumn:
        return tr("ファイル数");
    }
    return QVariant();
}

void KindsModel::sort(int column, Qt::SortOrder order)
{
    // Row numbers are sorted, not the rows themselves, because the comparison reads names by row
    // and the resulting order is applied to three vectors.
    QVector<int> rows(m_kinds.size());
    std::iota(rows.begin(), rows.end(), 0);
    const auto key = [&](int a, int b) -> int {
        const KindTotal& x = m_kinds.at(a);
        const KindTotal& y = m_kinds.at(b);
        switch (column) {
        case KindColumn:
            return QString::localeAwareCompare(m_typeNames.at(a), m_typeNames.at(b));
        case ExtensionColumn:
            return QString::compare(x.extension, y.extension);
        case FilesColumn:
            // The second comparison yields 0 or 1 as an int, so the result is -1, 0 or 1.
            return x.size.files < y.size.files ? -1 : x.size.files > y.size.files;
        // Size and share end here together: every share is the bytes over the same total, so both
        // give the same order.
        default: {
            const qint64 bx = bytesOf(x, m_basis);
            const qint64 by = bytesOf(y, m_basis);
            return bx < by ? -1 : bx > by;
        }
        }
    };
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        const int c = key(a, b);
        if (c != 0)
            return order == Qt::AscendingOrder ? c < 0 : c > 0;
        // Equal rows go by extension, ascending in both directions, so the result does not depend
        // on how the rows stood before.
        return m_kinds.at(a).extension < m_kinds.at(b).extension;
    });
    // Views may take persistent indexes in answer to this signal, so it comes before the list of
    // them is read and before a row moves.
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    // rows tells which old row stands at each new place; newRow is the inverse. With rows {2, 0,
    // 1} newRow becomes {1, 2, 0}, so an index on old row 2 moves to row 0.
    QVector<int> newRow(rows.size());
    for (int i = 0; i < rows.size(); ++i)
        newRow[rows.at(i)] = i;
    QVector<KindTotal> kinds;
    QVector<QString> names;
    QVector<QColor> colours;
    for (int r : qAsConst(rows)) {
        kinds.append(m_kinds.at(r));
        names.append(m_typeNames.at(r));
        colours.append(m_colours.at(r));
    }
    m_kinds = kinds;
    m_typeNames = names;
    m_colours = colours;
    QModelIndexList after;
    for (const QModelIndex& i : before)
        after.append(index(newRow.value(i.row()), i.column()));
    // Keeps the selection and the current row on the same kind rather than on the same row number.
    changePersistentIndexList(before, after);
    emit layoutChanged();
}
