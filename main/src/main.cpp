#include "app/app.h"
#include "app/qttranslations.h"
#include "support/fileutil.h"
#include "window/uimainwindow.h"

int main(int argc, char* argv[])
{
    App::installMessageOutput();
    App app(argc, argv);

    QtTranslations translations;

    UIMainWindow window;
    UIMainWindow::addRefreshShortcut(&window);
    window.start();

    app.setStyleSheet(readText(QStringLiteral(":/res/style.qss"), 1));
    window.show();
    return app.exec();
}
