/*
 * Fills an EntryState from QFileInfo, testing isSymLink() beside each question that would
 * otherwise be answered for a link's target.
 */
#include "entrystate.h"

#include <algorithm>

#include <QDateTime>
#include <QFileInfo>

#include "support/fileutil.h"

EntryState EntryState::of(const QByteArray& nativePath)
{
    EntryState state;
    const QFileInfo info(fromNativeBytes(nativePath));
    // exists() follows a link, so one whose target is gone is noticed only by isSymLink().
    if (!info.exists() && !info.isSymLink())
        return state;
    state.changedMs = std::max(info.lastModified().toMSecsSinceEpoch(), info.metadataChangeTime().toMSecsSinceEpoch());
    if (info.isDir() && !info.isSymLink()) {
        state.kind = Kind::Folder;
        return state;
    }
    state.kind = Kind::Other;
    state.regular = info.isFile() && !info.isSymLink();
    state.size = MeasuredSize::ofEntry(info.isSymLink() ? 0 : info.size(), info.isSymLink() ? 0 : info.size());
    return state;
}
