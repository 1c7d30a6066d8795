#pragma once

#include <QString>

// Deleting an entry for good, without the trash: a file or a link (never its
// target) is removed, a folder with everything below it. The codes are those
// of moveToTrash: 0 done, -1 the path is no entry, kTrashCancelled when the
// person said no, kTrashFailed when something could not be removed (*reason
// then says what, in the user's words; what was removed stays removed).
// Unless silent, the installed prompt asks first (GUI thread).
int deletePermanently(const QString& path, bool silent, QString* reason = nullptr);
