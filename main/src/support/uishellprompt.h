#pragma once

#include "support/ishellprompt.h"

// The shell services' prompts as the window shows them: a modal question box
// before a move to the trash and the program's own properties dialog.
class UIShellPrompt final : public IShellPrompt {
public:
    bool confirmTrash(const QString& path) override;
    bool confirmDelete(const QString& path) override;
    void showProperties(const QString& path) override;

    // Hands the one process-wide prompt to the shell services.
    static void install();
};
