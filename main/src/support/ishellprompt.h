#pragma once

#include <QString>

// What the shell services need a person for: the question before a move to
// the trash and the properties dialog. The user interface installs one with
// setShellPrompt; both calls come on the GUI thread.
class IShellPrompt {
public:
    virtual ~IShellPrompt() = default;
    // True when the person agrees to move the entry to the trash.
    virtual bool confirmTrash(const QString& path) = 0;
    // True when the person agrees to delete the entry for good (no trash).
    // Without an answer of its own a prompt never agrees.
    virtual bool confirmDelete(const QString& path)
    {
        Q_UNUSED(path)
        return false;
    }
    virtual void showProperties(const QString& path) = 0;
};
