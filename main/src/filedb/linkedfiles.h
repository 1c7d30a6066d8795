#pragma once

#include <vector>

#include <QByteArray>
#include <QHash>
#include <QPair>
#include <QString>
#include <QVector>
#include <QtGlobal>

// Files with several names (hard links) as the analyses of this run counted
// them: an analysis counts such a file's bytes once, under one of the names
// it met, and leaves them out wherever the other names are. This remembers
// which name carried the bytes, so a row can tell whether its name counted,
// and which folders' totals leave a file out because it counted elsewhere.
class LinkedFiles final {
public:
    // The rule every walk of the analysis counts by: of the names a file has
    // in the analysed tree, the one whose full path (the system's bytes)
    // sorts first carries its bytes, whatever order the names were met in.
    static bool countsBefore(const QByteArray& path, const QByteArray& other) { return path < other; }

    // One file an analysis met under several names: the name that counted
    // and the others it met, all full paths in the system's bytes.
    void add(quint64 device, quint64 inode, const QByteArray& counted, const std::vector<QByteArray>& others);
    // Forgets the files an analysis of root counts afresh: those counted at
    // or below root.
    void forgetBelow(const QString& root);
    // The name that carries the file's bytes; empty when no analysis of this
    // run met the file.
    QString countedName(quint64 device, quint64 inode) const;
    // How many files have a name at or below folder but counted outside it,
    // so the folder's total leaves them out.
    int leftOutOf(const QString& folder) const;

private:
    struct File {
        QString counted;
        // The folders whose totals leave the file out.
        QVector<QString> leftOutOf;
    };
    void drop(const File& file);

    QHash<QPair<quint64, quint64>, File> m_files;
    QHash<QString, int> m_leftOut;
};
