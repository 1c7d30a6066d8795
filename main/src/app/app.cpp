#include "app.h"

#include <QIcon>
#include <QLocale>

#include "app/config.h"

App::App(int& argc, char** argv)
    : QApplication(argc, argv)
{
    setupEnvironment();
    Config::instance().load();
}

App::~App()
{
    Config::instance().save();
}

const char* App::messagePattern()
{
    return "[%{time yyyy-MM-dd hh:mm:ss}] [%{category}] [%{threadid}] %{file}:%{line} => %{message} ";
}

void App::setupEnvironment()
{
    // The interface is Japanese whatever the system locale says, so type
    // descriptions and Qt's own texts come out in Japanese too.
    QLocale::setDefault(QLocale(QLocale::Japanese, QLocale::Japan));
    // Outside a desktop session no platform theme names an icon theme.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));
}
