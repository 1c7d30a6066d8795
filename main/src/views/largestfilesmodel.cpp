/*
 * Holds the rows of a largest-files list and, separately, a hash from path to what a look at the
 * disk found. As states hang on the path and not on the row, they outlive sorting and new rows,
 * and results may arrive after rows have moved or gone. stateOnDisk is static and uses no member,
 * so it can run on another thread; its results then come in through setState on the GUI thread.
 * data merges row and state into text, tooltip, colour and font.
 */
#include "largestfilesmodel.h"

#include <algorithm>

#include <QBrush>
#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QPalette>

#include "support/fileutil.h"

namespace {
QString nameOf(const QString& path)
{
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

// "/data/a.txt" gives "/data". A slash at position 0, as in "/a.txt", would leave an empty string,
// so that case gives "/", and so does a path without a slash.
QString folderOf(const QString& path)
{
    const int slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// A negative time counts as not known: the cell stays blank, and stateOnDisk leaves the time out
// of its comparison.
QString timeText(qint64 msecs)
{
    if (msecs < 0)
        return QString();
    return QDateTime::fromMSecsSinceEpoch(msecs).toString(QStringLiteral("yyyy/MM/dd HH:mm"));
}
} // namespace

LargestFilesModel::LargestFilesModel(QObject* parent)
    : QAbstractTableModel(parent)
{
}

void LargestFilesModel::setFiles(const QVector<LargestFile>& files, SizeBasis basis, SizeUnit unit)
{
    beginResetModel();
    m_files = files;
    LargestFiles::sort(m_files, basis);
    m_unit = unit;
    // What the disk said of a file still shown stays known.
    QHash<QString, State> kept;
    for (const LargestFile& f : qAsConst(m_files)) {
        const auto it = m_states.constFind(f.path);
        if (it != m_states.cend())
            kept.insert(f.path, it.value());
    }
    // States of paths no longer listed are dropped here, so the hash does not grow from one folder
    // to the next.
    m_states = kept;
    endResetModel();
}

void LargestFilesModel::setUnit(SizeUnit unit)
{
    if (unit == m_unit)
        return;
    m_unit = unit;
    // Only the two size columns depend on the unit, and they are neighbours in Column, so one
    // range covers both. An empty model has no last row to name.
    if (!m_files.isEmpty())
        emit dataChanged(index(0, SizeColumn), index(m_files.size() - 1, AllocatedColumn));
}

int LargestFilesModel::rowOf(const QString& path) const
{
    for (int i = 0; i < m_files.size(); ++i) {
        if (m_files.at(i).path == path)
            return i;
    }
    return -1;
}

bool LargestFilesModel::removeFile(const QString& path)
{
    const int row = rowOf(path);
    if (row < 0)
        return false;
    beginRemoveRows(QModelIndex(), row, row);
    m_files.remove(row);
    // Forgetting the state means the path starts as Unchecked if a later setFiles lists it again.
    m_states.remove(path);
    endRemoveRows();
    return true;
}

LargestFilesModel::State LargestFilesModel::state(int row) const
{
    return m_states.value(m_files.at(row).path, State::Unchecked);
}

void LargestFilesModel::setState(const QString& path, State state)
{
    const int row = rowOf(path);
    // A result for a path that has left the list is ignored, and an unchanged state sends no
    // signal, so a repeated check that finds nothing new causes no repaint.
    if (row < 0 || m_states.value(path, State::Unchecked) == state)
        return;
    m_states.insert(path, state);
    // The whole row is announced, because the state shows in the colour, font and tooltip of every
    // column.
    emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
}

LargestFilesModel::State LargestFilesModel::stateOnDisk(const LargestFile& file)
{
    const QFileInfo info(file.path);
    if (!info.exists() && !info.isSymLink())
        return State::Gone;
    // isFile follows links, so a link whose target is missing counts as Gone, as does a folder
    // that now stands at the path.
    if (!info.isFile())
        return State::Gone;
    if (info.size() != file.length)
        return State::Changed;
    // Compared to the millisecond: a file of the same length with a newer or older time is
    // Changed, even if its content is the same.
    if (file.modified >= 0 && info.lastModified().toMSecsSinceEpoch() != file.modified)
        return State::Changed;
    return State::Same;
}

int LargestFilesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : m_files.size();
}

int LargestFilesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant LargestFilesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= m_files.size())
        return QVariant();
    const LargestFile& f = m_files.at(index.row());
    const State s = state(index.row());
    switch (role) {
    case Qt::DisplayRole:
        switch (index.column()) {
        case NameColumn:
            return visibleName(nameOf(f.path));
        case SizeColumn:
            return sizeTextIn(f.length, m_unit);
        case AllocatedColumn:
            return sizeTextIn(f.allocated, m_unit);
        case ModifiedColumn:
            return timeText(f.modified);
        case FolderColumn:
            return visibleName(folderOf(f.path));
        }
        break;
    case Qt::ToolTipRole: {
        QString text = visibleName(f.path);
        if (index.column() == SizeColumn)
            text = exactSizeTextIn(f.length, m_unit);
        else if (index.column() == AllocatedColumn)
            text = exactSizeTextIn(f.allocated, m_unit);
        // The warning goes in front of whatever the column would show, so the exact size or path
        // stays readable after it.
        if (s == State::Gone)
            return tr("見つかりません (解析のあとで移動または削除されました): ") + text;
        if (s == State::Changed)
            return tr("解析のあとで変更されています: ") + text;
        return text;
    }
    case Qt::ForegroundRole:
        if (s == State::Gone || s == State::Changed)
            return QGuiApplication::palette().brush(QPalette::Disabled, QPalette::Text);
        break;
    case Qt::FontRole:
        // Only missing files are struck out; changed ones are merely greyed.
        if (s == State::Gone) {
            QFont font;
            font.setStrikeOut(true);
            return font;
        }
        break;
    case Qt::TextAlignmentRole:
        if (index.column() == SizeColumn || index.column() == AllocatedColumn)
            return int(Qt::AlignRight | Qt::AlignVCenter);
        break;
    }
    return QVariant();
}

QVariant LargestFilesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QVariant();
    switch (section) {
    case NameColumn:
        return tr("名前");
    case SizeColumn:
        return tr("サイズ");
    case AllocatedColumn:
        return tr("ディスク上のサイズ");
    case ModifiedColumn:
        return tr("更新日時");
    case FolderColumn:
        return tr("場所");
    }
    return QVariant();
}

void LargestFilesModel::sort(int column, Qt::SortOrder order)
{
    // Gives a negative number, 0 or a positive number for ascending order; the comparison below
    // turns it round for descending. Every column not named here sorts by folder.
    const auto key = [column](const LargestFile& a, const LargestFile& b) -> int {
        switch (column) {
        case NameColumn:
            return QString::compare(nameOf(a.path), nameOf(b.path), Qt::CaseInsensitive);
        case SizeColumn:
            return a.length < b.length ? -1 : a.length > b.length;
        case AllocatedColumn:
            return a.allocated < b.allocated ? -1 : a.allocated > b.allocated;
        case ModifiedColumn:
            return a.modified < b.modified ? -1 : a.modified > b.modified;
        default:
            return QString::compare(folderOf(a.path), folderOf(b.path), Qt::CaseInsensitive);
        }
    };
    // Sent before the persistent indexes are read, since views may create some in answer to it.
    emit layoutAboutToBeChanged();
    const QModelIndexList before = persistentIndexList();
    // The vector is sorted in place, so old row numbers mean nothing afterwards. The paths are
    // noted first and looked up again once the rows have moved.
    QStringList paths;
    for (const QModelIndex& i : before)
        paths.append(m_files.value(i.row()).path);
    std::stable_sort(m_files.begin(), m_files.end(), [&](const LargestFile& a, const LargestFile& b) {
        const int c = key(a, b);
        if (c != 0)
            return order == Qt::AscendingOrder ? c < 0 : c > 0;
        // Ties go by path, ascending in both directions. Names that differ only in case, such as
        // A.txt and a.txt, tie above and are settled here.
        return a.path < b.path;
    });
    QModelIndexList after;
    // rowOf returns the first match, so this counts on each path being listed once.
    for (int i = 0; i < before.size(); ++i)
        after.append(index(rowOf(paths.at(i)), before.at(i).column()));
    changePersistentIndexList(before, after);
    emit layoutChanged();
}
