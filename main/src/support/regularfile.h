#pragma once

#include <QString>

class QFile;

// Opens a file for reading only when it is a regular file: a FIFO, a device,
// a socket or a link to one of them is refused without waiting on it. On
// success file is open and *size holds its length; otherwise *reason says
// why, in the user's words.
bool openRegularFile(QFile& file, const QString& path, qint64* size, QString* reason);
