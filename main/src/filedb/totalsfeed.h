#pragma once

#include <functional>
#include <vector>

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVector>

#include "filedb/filedb.h"

// The folders the views follow, and the values last sent for each: after an
// analysis, a re-check, a live change or records of another process, one
// collection gives the followed folders whose values changed since (a folder
// followed anew counts as changed). Guarded by the registry lock.
class TotalsFeed final {
public:
    // What a view shows: its folders replace what it followed (none: it
    // follows nothing). follower is a key only, never used.
    void follow(const void* follower, const QStringList& folders);
    // Adds one folder to what follower follows. Followed by nobody before,
    // it counts as sent with values (what the follower was given as they
    // are now): it is sent again only once they change.
    void followAsSent(const void* follower, const FolderTotals& values);
    // Takes folders out of what follower follows.
    void unfollow(const void* follower, const QStringList& folders);
    // The followed folders whose values differ from what was last sent, read
    // with read; what is returned counts as sent. One pass over a flat array:
    // no lookup per folder beyond read's own.
    QVector<FolderTotals> collect(const std::function<FolderTotals(const QString&)>& read);
    // The same in slices, the lock let go in between (one collection at a
    // time): beginCollect, then collectSome until it returns false. Folders
    // followed meanwhile are read in a later slice, those no longer followed
    // are not sent.
    void beginCollect();
    bool collectSome(
        const std::function<FolderTotals(const QString&)>& read, int count, QVector<FolderTotals>* changed);
    bool isEmpty() const { return m_index.isEmpty(); }
    // How many folders are followed (by anyone), and whether follower follows folder.
    int size() const { return m_index.size(); }
    bool follows(const void* follower, const QString& folder) const;

private:
    struct Folder {
        QString path;
        FolderTotals sent;
        bool hasSent = false;
        int followers = 0;
        // Followed by nobody any more: its place is given up at the next collection.
        bool gone = false;
    };
    // The folder's place in m_folders, added (followed by nobody, not sent)
    // when it was not there.
    int add(const QString& folder, bool* added);
    void release(const QString& folder);

    std::vector<Folder> m_folders;
    int m_goneCount = 0;
    size_t m_cursor = 0;
    QHash<QString, int> m_index;
    QHash<const void*, QSet<QString>> m_followed;
};
