#pragma once

#include <QAbstractTableModel>
#include <QHash>
#include <QVector>

#include "filedb/largestfiles.h"
#include "support/measuredsize.h"
#include "support/sizeformat.h"

// The rows of a largest-files list: files kept by an analysis, with both
// measures and the time of their last change. Rows can be marked as gone or
// changed since the analysis once someone has looked at the disk (checkDisk).
// GUI thread.
class LargestFilesModel final : public QAbstractTableModel {
public:
    enum Column { NameColumn, SizeColumn, AllocatedColumn, ModifiedColumn, FolderColumn, ColumnCount };
    // What the disk said of a row's file.
    enum class State { Unchecked, Same, Changed, Gone };

    explicit LargestFilesModel(QObject* parent = nullptr);

    // New rows, the largest by basis first.
    void setFiles(const QVector<LargestFile>& files, SizeBasis basis, SizeUnit unit);
    void setUnit(SizeUnit unit);
    const QVector<LargestFile>& files() const { return m_files; }
    const LargestFile& fileAt(int row) const { return m_files.at(row); }
    int rowOf(const QString& path) const;
    // Takes a row out (its file went to the trash); false when there is none.
    bool removeFile(const QString& path);

    State state(int row) const;
    void setState(const QString& path, State state);
    // What the disk says of a file now, against what the analysis saw.
    static State stateOnDisk(const LargestFile& file);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    QVector<LargestFile> m_files;
    QHash<QString, State> m_states;
    SizeUnit m_unit = SizeUnit::Kilobytes;
};
