#pragma once

#include <QObject>
#include <QString>
#include <QTimer>

class TreeViewFileBrowse;

// Makes an entry's row the file list's current and only selected row once
// the list shows the entry's folder: the rows of a folder just chosen come
// from a listing that is still on its way. It gives up when the list turns
// to another folder, when the listing has ended without the entry, or after
// a while; a newer request on the same list replaces it.
class ListEntrySelector final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ListEntrySelector)

public:
    // Starts selecting `path` in `list` (GUI thread); the list owns it.
    static ListEntrySelector* select(TreeViewFileBrowse* list, const QString& path);

    QString path() const { return m_path; }

private:
    ListEntrySelector(TreeViewFileBrowse* list, const QString& path);
    // True when done, found or not.
    bool tryNow();

    TreeViewFileBrowse* m_list;
    QString m_path;
    QString m_folder;
    QTimer m_timer;
    int m_tries = 0;
};
