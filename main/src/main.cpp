#include <QFileInfo>
#include <QTranslator>

#include "app/app.h"
#include "support/fileutil.h"
#include "window/uimainwindow.h"

int main(int argc, char* argv[])
{
    App::installMessageOutput();
    App app(argc, argv);

    QTranslator translator;
    if (isFile(QStringLiteral("translations/qt_ja.qm")))
        translator.load(QStringLiteral("qt_ja"), QStringLiteral("translations"));
    QCoreApplication::installTranslator(&translator);

    UIMainWindow window;
    UIMainWindow::addRefreshShortcut(&window);
    window.start();

    app.setStyleSheet(readText(QStringLiteral(":/res/style.qss"), 1));
    window.show();
    return app.exec();
}
