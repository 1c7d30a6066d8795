#pragma once

#include <QApplication>

// The application object: loads the settings when it comes up and writes
// them back when it goes down.
class App final : public QApplication {
    Q_OBJECT
    Q_DISABLE_COPY(App)

public:
    App(int& argc, char** argv);
    ~App() override;

    // The message pattern installed before anything else.
    static const char* messagePattern();
    // Installs the pattern and the output that writes it; Qt's own messages,
    // which carry no file and line, are written without that part.
    static void installMessageOutput();
    // Prepares the icon theme, the UI language and the shell prompts; also
    // used by the tests.
    static void setupEnvironment();
};
