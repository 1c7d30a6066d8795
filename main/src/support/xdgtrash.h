#pragma once

#include <QString>

// The freedesktop trash: the user's own under the XDG data folder, and the
// per-user trash at the top of another mounted file system. Nothing moves
// unless the trash folder is usable (an absolute path, a folder that exists
// or can be made, writable, on a writable file system), and a move counts
// only when the entry is found in the trash and gone from its old place.
// An entry is moved as it is: a symbolic link, broken or not, as a link.
struct XdgTrash final {
    struct Outcome {
        bool moved = false;
        QString trashedAs; // the entry's path inside the trash
        QString reason; // why nothing moved, in the user's words
    };

    // The user's home trash folder: the XDG data folder + "/Trash".
    static QString homeTrash();
    static Outcome moveToTrash(const QString& path);
};
