#pragma once

#include <QByteArray>
#include <QtGlobal>

#include "support/measuredsize.h"

// One entry of a folder as it is now, looked at by its full path without
// following a link, measured the way a folder's reading counts it (its length
// and the blocks the file system gave it).
struct EntryState {
    enum class Kind {
        Missing,
        Folder,
        // Anything that is not a folder (a link counts its own bytes).
        Other,
    };
    Kind kind = Kind::Missing;
    MeasuredSize size;
    // Names of a regular file (1 for anything else).
    quint32 links = 1;
    bool regular = false;
    // The later of its modified and changed times, milliseconds since the
    // epoch; -1 unknown.
    qint64 changedMs = -1;

    static EntryState of(const QByteArray& nativePath);
};
