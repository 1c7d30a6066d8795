#pragma once

#include <QString>

// What a pane says to the user in the status line: a timed message, or a busy
// text until it is over. The window's status bar implements it and hands it to
// the panes; a pane never looks the status bar up.
class IStatusReport {
public:
    virtual ~IStatusReport() = default;

    virtual void info(const QString& text, int milliseconds) = 0;
    virtual void warning(const QString& text, int milliseconds) = 0;
    virtual void error(const QString& text, int milliseconds) = 0;
    // A busy text with a turning character, until idle().
    virtual void busy(const QString& text) = 0;
    virtual void idle() = 0;
};
