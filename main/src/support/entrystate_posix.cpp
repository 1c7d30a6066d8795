/*
 * Fills an EntryState from one lstat call, so a link is described by itself and a failed call
 * leaves the state Missing.
 */
#include "entrystate.h"

#include <algorithm>

#include <sys/stat.h>

EntryState EntryState::of(const QByteArray& nativePath)
{
    EntryState state;
    struct stat st;
    if (::lstat(nativePath.constData(), &st) != 0)
        return state;
    // Whole milliseconds: 2 s and 345678901 ns give 2345.
    const qint64 modified = qint64(st.st_mtim.tv_sec) * 1000 + qint64(st.st_mtim.tv_nsec / 1000000);
    const qint64 changed = qint64(st.st_ctim.tv_sec) * 1000 + qint64(st.st_ctim.tv_nsec / 1000000);
    state.changedMs = std::max(modified, changed);
    if (S_ISDIR(st.st_mode)) {
        state.kind = Kind::Folder;
        return state;
    }
    state.kind = Kind::Other;
    // st_blocks counts units of 512 bytes, whatever the file system's own block size.
    state.size = MeasuredSize::ofEntry(qint64(st.st_size), MeasuredSize::multiply(qint64(st.st_blocks), 512));
    state.regular = S_ISREG(st.st_mode);
    if (state.regular)
        state.links = quint32(std::min<nlink_t>(st.st_nlink, 0xffffffffu));
    return state;
}
