#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QHash>
#include <QVector>

#include "filedb/kindtotals.h"
#include "support/measuredsize.h"
#include "support/sizeformat.h"

// The rows of the kinds view: the totals per kind of one analysed tree, with
// the shell's type name, the kind's colour and its share of the tree in the
// shown basis. GUI thread.
class KindsModel final : public QAbstractTableModel {
public:
    enum Column { KindColumn, ExtensionColumn, SizeColumn, ShareColumn, FilesColumn, ColumnCount };
    // The share of a row (a double from 0 to 1) for the share bar.
    static constexpr int ShareRole = Qt::UserRole + 1;

    explicit KindsModel(QObject* parent = nullptr);

    // New rows, the largest by basis first.
    void setKinds(const QVector<KindTotal>& kinds, SizeBasis basis, SizeUnit unit);
    const QVector<KindTotal>& kinds() const { return m_kinds; }
    const KindTotal& kindAt(int row) const { return m_kinds.at(row); }
    int rowOf(const QString& extension) const;
    SizeBasis basis() const { return m_basis; }
    // The bytes of all kinds in the basis.
    qint64 total() const { return m_total; }
    double share(int row) const;

    // "(拡張子なし)" for names without one, ".pdf" otherwise.
    static QString extensionText(const QString& extension);
    // The shell's name of the kind's type.
    static QString typeName(const QString& extension);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

private:
    QVector<KindTotal> m_kinds;
    QVector<QString> m_typeNames;
    QVector<QColor> m_colours;
    SizeBasis m_basis = SizeBasis::Allocated;
    SizeUnit m_unit = SizeUnit::Kilobytes;
    qint64 m_total = 0;
};
