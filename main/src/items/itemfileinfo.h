#pragma once

#include <QString>

#include "support/shell.h"
#include "items/orvtreewidgetitem.h"

class QTreeWidget;

// A row that stands for a file-system entry: the base of the folder tree's,
// the file list's and the link list's items. Built complete in its
// constructor, usually on a worker thread.
class ItemFileInfo : public OrvTreeWidgetItem {
public:
    ItemFileInfo(QTreeWidget* ownerView, const QString& path);
    // With the entry's file information as a listing read it.
    ItemFileInfo(QTreeWidget* ownerView, const QFileInfo& fileInfo, const QString& path);
    ~ItemFileInfo() override;

    QString fullPath;
    PathInfo info;
    QTreeWidget* ownerView;

    // Opens the entry with its associated program (folders in the file manager).
    bool openFile();
    // Opens the folder itself, or the folder that holds a file.
    bool openLocation();
    // Opens a file; folders and missing entries are refused.
    bool launchFile();
    // Renames the entry to newName in its folder (never over an existing
    // name); the stored sizes follow. Says in the status bar how it went.
    bool renameTo(const QString& newName);

    // The same for an entry known by its path alone (rows that are no tree
    // items, and entries picked elsewhere).
    static bool openFileAt(const QString& path);
    static bool openLocationOf(const PathInfo& entry);
    static bool launchFileAt(const QString& path);
    // On success *path is the new path.
    static bool renameEntry(QString* path, const QString& newName);
};
