#pragma once

#include <functional>

#include <QtGlobal>

#include "support/ishellprompt.h"

// The shell services' prompts as the window shows them: a modal question box
// before a move to the trash and the program's own properties dialog, which
// shows a folder's analysed total as the given lookup has it.
class UIShellPrompt final : public IShellPrompt {
public:
    bool confirmTrash(const QString& path) override;
    bool confirmDelete(const QString& path) override;
    void showProperties(const QString& path) override;

    using TotalLookup = std::function<qint64(const QString&)>;

    // Hands the one process-wide prompt to the shell services; analysedTotal
    // gives a folder's analysed total in bytes (none: no totals shown).
    static void install(TotalLookup analysedTotal);

private:
    TotalLookup m_analysedTotal;
};
